#pragma once

// The whole text of one input file: opened, mapped or read, and checked.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace coarsen {

// The path that names standard input for the input files.
inline constexpr std::string_view kStandardInputPath = "-";

// The whole text of one input file, for reading in parallel: a regular file
// is mapped, anything else (standard input, named "-", a pipe, a device) is
// read into memory first. A UTF-8 byte-order mark at the very start is left
// out of the text: editors put it there, and it would otherwise turn the
// first id into no number.
class InputText {
public:
    explicit InputText(const std::string& path);
    ~InputText();
    InputText(const InputText&) = delete;
    InputText& operator=(const InputText&) = delete;

    bool isOpen() const { return m_opened; }
    // errno of the failed open, 0 when the file is open.
    int openError() const { return m_openError; }
    // errno of a failed read, 0 when the file read whole. The text then ends
    // at the last line feed read: the unfinished line was never read whole.
    int readError() const { return m_readError; }
    std::string_view text() const { return {m_data + m_skipped, m_size - m_skipped}; }
    // The size of a mapped file, known before reading; 0 for other inputs.
    long long mappedSize() const { return m_mapped ? static_cast<long long>(m_size) : 0; }
    // Gives the mapped pages inside [begin, end) of text back to the system,
    // which reads them again from the file when they are touched: a file of
    // gigabytes then never stands in memory whole. Does nothing for text
    // read into memory.
    void release(std::size_t begin, std::size_t end) const;

private:
    void readWhole(int fd);

    bool m_opened = false;
    int m_openError = 0;
    int m_readError = 0;
    bool m_mapped = false;
    const char* m_data = "";
    std::size_t m_size = 0;
    std::size_t m_skipped = 0;
    std::vector<char> m_buffer;
};

}  // namespace coarsen

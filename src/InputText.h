#pragma once

// The whole text of one input file: opened, mapped or read, and checked;
// and the page memory that text read into memory and the columns use.

#include <cstddef>
#include <string>
#include <string_view>

#include "Decompress.h"

namespace coarsen {

// The path that names standard input for the input files.
inline constexpr std::string_view kStandardInputPath = "-";

// Tells the readers that standard input was closed when the process started
// (its descriptor now holds /dev/null, so that no file takes its number):
// reading "-" then fails with EBADF instead of reading nothing.
void noteStandardInputClosed();

// Why an input's text cannot be trusted although every read succeeded.
enum class TextFault : unsigned char {
    none,
    // A mapped file lost bytes while it was read; the lost pages read as
    // zeros instead of ending the process with SIGBUS.
    shrank,
    // A mapped file held more edge lines when read than when counted.
    changed,
    // An input read into memory (a pipe, a device) went on past the bound;
    // for compressed input, its decoded text did.
    tooLarge,
    // Compressed input that is no valid stream, or that stops before its end.
    corruptGzip,
    truncatedGzip,
    corruptZstd,
    truncatedZstd,
};

// The reason a diagnostic gives for fault, e.g. "the file shrank while it
// was read"; bound is readBound() of the input.
std::string describeTextFault(TextFault fault, long long bound);

// The most bytes an input read into memory may hold: half of the physical
// memory, or of RLIMIT_AS or RLIMIT_DATA when set and smaller; the store
// built from the text needs as much again.
std::size_t inputReadBound();

// Memory for a column: whole pages mapped anew, read as zeros until touched.
// growColumnMemory gives at least bytes, keeps what memory held and moves
// its pages rather than copying them; it throws std::bad_alloc when the
// system has no room.
struct ColumnMemory {
    void* data = nullptr;
    std::size_t capacity = 0;  // bytes mapped
};
ColumnMemory growColumnMemory(ColumnMemory memory, std::size_t bytes);
void freeColumnMemory(ColumnMemory memory);

// Gives the whole pages inside [begin, end) of a decoded text back to the
// system: they read as zeros from then on. For lines read and done with, so
// that the text is never whole in memory beside what was read from it.
void releaseTextPages(const char* begin, const char* end);

// Told of the text of compressed input as it is decoded, when the decoding
// was deferred (see InputText::decodeDeferred): the reader can then work on
// the text decoded so far while the rest is decoded.
class DecodeListener {
public:
    virtual ~DecodeListener() = default;
    // text is the text decoded so far; its bytes never change, but the text
    // can still lose its unfinished last line when done comes. With done it
    // is the whole text, as text() gives it from then on. The decoding goes
    // on into the room bytes after text, whose pages the listener may fault
    // in beforehand (MADV_POPULATE_WRITE), off the decoding thread.
    virtual void decoded(std::string_view text, std::size_t room, bool done) = 0;
    // The text is about to move to a larger buffer: returns once no one
    // reads it, and keeps it so until endMove.
    virtual void beginMove() = 0;
    // text is the text decoded so far at its new place.
    virtual void endMove(std::string_view text) = 0;
};

// The whole text of one input file, for reading in parallel: a regular file
// is mapped, anything else (standard input, named "-", a pipe, a device) is
// read into memory first. Input that starts with the magic bytes of gzip or
// zstd is decoded block by block as it is read (a mapped file's pages go back
// to the system as they are decoded), and its text is the decoded bytes. A
// UTF-8 byte-order mark at the very start of the text is left out: editors
// put it there, and it would otherwise turn the first id into no number.
class InputText {
public:
    // With deferDecoding, compressed input is decoded only by decodeDeferred,
    // and its text() is empty until then.
    explicit InputText(const std::string& path, bool deferDecoding = false);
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
    // Whether the text can be trusted, asked once it was read: a mapped file
    // that shrank meanwhile says so, as does input read into memory that
    // went past inputReadBound(), whose text is then cut there.
    TextFault fault() const;
    long long readBound() const { return static_cast<long long>(m_bound); }
    // The size of a mapped file, known before reading, or of decoded text;
    // 0 for other inputs.
    long long mappedSize() const { return m_mapped || m_decoded ? static_cast<long long>(m_size) : 0; }
    // Gives the mapped pages inside [begin, end) of text back to the system,
    // which reads them again from the file when they are touched: a file of
    // gigabytes then never stands in memory whole. Does nothing for text
    // read into memory.
    void release(std::size_t begin, std::size_t end) const;

    // Whether compressed input waits for decodeDeferred.
    bool decodingDeferred() const { return m_pending.kind != Compression::none; }
    // Decodes the deferred input, telling listener of the text as it grows;
    // listener's calls come from the calling thread. Does nothing when
    // nothing was deferred.
    void decodeDeferred(DecodeListener& listener);

private:
    void readWhole(int fd, bool deferDecoding);
    // Decodes the compressed bytes [start, start + size), then, when fd is
    // not -1, the rest of fd, into the text.
    void decode(Compression kind, const char* start, std::size_t size, int fd,
                DecodeListener* listener = nullptr);
    // Decodes the mapped file's bytes, then gives its mapping back.
    void decodeMapped(Compression kind, int fd, const char* mapped, std::size_t length, std::size_t offset,
                      DecodeListener* listener);
    void skipByteOrderMark();

    // Compressed input left for decodeDeferred: the mapped file, or the
    // bytes read from fd so far and the rest of fd.
    struct PendingDecode {
        Compression kind = Compression::none;
        int fd = -1;
        bool closeFd = false;
        const char* mapped = nullptr;
        std::size_t mappedLength = 0;
        std::size_t offset = 0;
        std::string first;
    };
    void endPending();
    PendingDecode m_pending;

    bool m_opened = false;
    // Open while the file is mapped, for the size check at the end.
    int m_fd = -1;
    // The slot of the mapping among those the SIGBUS handler knows, or -1.
    int m_guard = -1;
    bool m_tooLarge = false;
    std::size_t m_bound = 0;
    int m_openError = 0;
    int m_readError = 0;
    bool m_mapped = false;
    bool m_decoded = false;
    TextFault m_decodeFault = TextFault::none;
    const char* m_data = "";
    std::size_t m_size = 0;
    std::size_t m_skipped = 0;
    ColumnMemory m_buffer;
};

}  // namespace coarsen

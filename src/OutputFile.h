#pragma once

// One output on its way to its target: its temporary file (or the target
// itself, written in place), the stream over it, and its part of the commit.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "OutputFiles.h"
#include "OutputPlan.h"

namespace coarsen {
class Progress;
}

namespace coarsen::detail {

// A diagnostic line built in a buffer made in advance, for the commit, which
// must not allocate once its first swap is done. Text beyond the buffer is cut.
class PreparedLine {
public:
    void reserve(std::size_t capacity);
    PreparedLine& text(std::string_view piece) noexcept;
    // piece as printable() shows it.
    PreparedLine& shown(std::string_view piece) noexcept;
    // Writes "coarsen: " and the line to standard error, and starts a new one.
    void report() noexcept;

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Six letters or digits, from the kernel's random source when it answers.
void fillRandomSuffix(char* suffix) noexcept;
// A hidden name beside destination, with room left for the suffix within the
// 255 bytes a name may have. The last six characters are to be filled.
std::string hiddenNameBeside(const std::string& destination);
bool exchangeUnsupported(int error) noexcept;

class OutputFile {
public:
    OutputFile(OutputJob job, Plan plan, Progress* progress);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    Placement placement() const { return m_plan.placement; }
    const Plan& plan() const { return m_plan; }
    const OutputTarget& target() const { return m_job.target; }

    // Creates the temporary file, or opens the target to write in place.
    bool open();
    bool isOpen() const { return m_fd >= 0; }
    // Runs the job into the file.
    void write();
    // Writes out what is buffered, syncs a temporary file and closes it;
    // reports and returns false when any of it failed.
    bool close();

    // The commit, inside a TableSection. prepareCommit() makes every name and
    // the room of every message that the rest may need, and says how large a
    // message line may get; the rest allocates nothing. install() puts the
    // new content in place of the target; restore() undoes it; discardOld()
    // removes the old content once every output is installed.
    std::size_t prepareCommit();
    bool install(bool* exchangeWorks, PreparedLine& line) noexcept;
    void restore(PreparedLine& line) noexcept;
    void discardOld(PreparedLine& line) noexcept;
    void unlist() noexcept;
    // The folder of the destination, made by prepareCommit().
    const std::string& directory() const { return m_directory; }
    void reportPrepared(PreparedLine& line, std::string_view action, int error) const noexcept;

    void report(std::string_view action, int error) const;
    void reportText(std::string_view message) const;

private:
    enum class Installed { No, Exchanged, Created, Replaced };

    bool openTemporary();
    bool openInPlace();
    bool createHiddenLink(bool* moved, PreparedLine& line) noexcept;
    void removeTemporary();
    void clearProgress() const noexcept;

    OutputJob m_job;
    Plan m_plan;
    Progress* m_progress;
    // The temporary file's path, listed for the signal handler while the
    // name exists; never changed while listed.
    std::string m_temporary;
    bool m_temporaryExists = false;
    bool m_keepTemporary = false;  // it holds a target's old content that could not be put back
    // The old content when the swap could not be had in one step; its name is
    // made before the commit, and in use only while m_backupExists.
    std::string m_backup;
    bool m_backupExists = false;
    std::string m_directory;
    Installed m_installed = Installed::No;
    int m_fd = -1;
    DescriptorStreamBuf m_buffer;
    std::ostream m_stream;
};

}  // namespace coarsen::detail

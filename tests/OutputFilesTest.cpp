/*
 * Runs the output code on real files in a temporary folder and judges it by what is left behind:
 * the bytes of the targets, the names in the folder and the text on standard error. A job pairs a
 * target with a function that writes to a stream; its bytes go to a temporary file first and reach
 * the target at a commit, so several tests look at the folder from inside a job or between
 * batches. The stream buffer is tested alone on a packet socket and on /dev/full, where single
 * writes and a failing device can be seen. The last test drives the task queue with tasks that
 * write no file.
 */
#include "OutputFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "EdgeLine.h"
#include "OutputQueue.h"
#include "TestSupport.h"
#include "Threads.h"

using namespace coarsen;

namespace {

namespace fs = std::filesystem;

// The names in dir that are not in known: the temporary files of a write.
std::vector<std::string> strangers(const TempDir& dir, const std::vector<std::string>& known) {
    // An empty known list gives back the whole folder; the test of block writing finds its one
    // temporary file that way.
    std::vector<std::string> found;
    for (const std::string& name : directoryEntries(dir.path(""))) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            found.push_back(name);
        }
    }
    return found;
}

// The LineWriter is a temporary object, gone at the end of the statement, so whatever its
// destructor does has happened before the caller looks at the stream or a file.
void writeLine(std::ostream& out, std::string_view text) {
    LineWriter(out).text(text).endLine();
}

// The second job does the looking: while it runs, the first job is finished and its own output is
// half written, which is the moment when an early replacement would show.
TEST(OutputFiles, TargetsAreReplacedOnlyAfterEveryJobIsWritten) {
    TempDir dir;
    const std::string first = dir.write("first.txt", "old first\n");
    const std::string second = dir.path("second.txt");
    const OutputJob jobs[] = {
        {{"first file", first}, [](std::ostream& out) { writeLine(out, "new first"); }},
        {{"second file", second},
         [&](std::ostream& out) {
             writeLine(out, "line 1");
             // The first job is done but not committed: beside the first
             // file there are only the two temporary files.
             EXPECT_EQ(readFile(first), "old first\n");
             // This target did not exist before, so it must not appear under its final name while
             // its job is still running, not even as an empty file.
             EXPECT_FALSE(fileExists(second));
             EXPECT_EQ(strangers(dir, {"first.txt"}).size(), 2u);
             writeLine(out, "line 2");
         }},
    };
    EXPECT_TRUE(writeOutputFiles(jobs));
    EXPECT_EQ(readFile(first), "new first\n");
    EXPECT_EQ(readFile(second), "line 1\nline 2\n");
    // The exact listing also shows that both temporary names are gone once the call returns.
    EXPECT_EQ(directoryEntries(dir.path("")), (std::vector<std::string>{"first.txt", "second.txt"}));
}

// What each write() carried: a sequenced-packet socket keeps one packet per write.
class Packets {
public:
    // A stream socket would run neighbouring writes together; with SOCK_SEQPACKET the packet
    // boundaries survive, so the tests can compare a list of writes and not just the joined bytes.
    Packets() {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, m_ends) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        // Asks for 4 MiB (4 << 20 = 4,194,304 bytes) at both ends, because the tests write first
        // and read afterwards on the same thread: a write into a full socket would block with
        // nobody to drain it.
        int size = 4 << 20;
        ::setsockopt(m_ends[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(m_ends[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~Packets() {
        ::close(m_ends[0]);
        ::close(m_ends[1]);
    }
    // Lends the descriptor. Packets keeps it and closes it, so it has to outlive a
    // DescriptorStreamBuf built on it; the tests declare it first, and locals are destroyed in
    // reverse order.
    int writeEnd() const { return m_ends[0]; }
    // Drains what has arrived and returns one string per packet. MSG_DONTWAIT turns an empty
    // socket into an error return that ends the loop, so a second call gives just the packets
    // written since the first.
    std::vector<std::string> take() {
        std::vector<std::string> packets;
        // recv() cuts a packet that is longer than the buffer and drops the rest, so the buffer is
        // twice the size asked for above.
        std::vector<char> buffer(8 << 20);
        ssize_t n = 0;
        while ((n = ::recv(m_ends[1], buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0) {
            packets.emplace_back(buffer.data(), static_cast<std::size_t>(n));
        }
        return packets;
    }

private:
    int m_ends[2] = {-1, -1};
};

// Leaving out the block size selects line mode. The chunk holds two whole lines and the start of a
// third, so one call on the stream has to be split at the line ends.
TEST(DescriptorStreamBuf, InLineModeEveryLineIsOneWriteWhateverTheStreamIsHanded) {
    Packets packets;
    DescriptorStreamBuf buffer(packets.writeEnd());
    std::ostream out(&buffer);
    const std::string chunk = "1\t2\t0.5\n3\t4\t1\n5";
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    out << "\t6\t2\n";
    out.flush();
    EXPECT_TRUE(out.good());
    // The unfinished "5" goes out by itself and is not held back for its line end; the rest of
    // that line is a packet of its own.
    EXPECT_EQ(packets.take(), (std::vector<std::string>{"1\t2\t0.5\n", "3\t4\t1\n", "5", "\t6\t2\n"}));
}

// The second constructor argument is the block size, 8 bytes here, small enough that a few
// characters reach each case: a piece that fits, one that does not, and one larger than the whole
// buffer.
TEST(DescriptorStreamBuf, InBlockModeFullBuffersGoOutAndALargePieceGoesStraightThrough) {
    Packets packets;
    DescriptorStreamBuf buffer(packets.writeEnd(), 8);
    std::ostream out(&buffer);
    // Seven bytes fit in eight and are kept. The next three would make ten, so the buffer is
    // emptied first and a line is not split across two writes.
    out.write("abcdef\n", 7);
    out.write("gh\n", 3);  // does not fit: the 7 bytes go, these stay
    EXPECT_EQ(packets.take(), (std::vector<std::string>{"abcdef\n"}));
    const std::string large(20, 'x');
    out.write(large.data(), static_cast<std::streamsize>(large.size()));
    // The three waiting bytes must leave before the 20 new ones, or the output would change its
    // order. The large piece then goes out as one write, not as blocks of 8.
    EXPECT_EQ(packets.take(), (std::vector<std::string>{"gh\n", large}));
    out.put('y');
    // A single byte stays in the buffer until it is asked for, so a caller that wants the tail on
    // disk has to flush.
    EXPECT_TRUE(packets.take().empty());
    EXPECT_TRUE(buffer.flushBuffer());
    EXPECT_EQ(packets.take(), (std::vector<std::string>{"y"}));
}

TEST(DescriptorStreamBuf, AFailedWriteIsRememberedAndFailsTheStream) {
    // Opening /dev/full succeeds and writing to it fails with ENOSPC, which gives a disk-full
    // error without filling a disk.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    DescriptorStreamBuf buffer(full, 4);
    std::ostream out(&buffer);
    out << "ab";
    // Two bytes fit in the buffer of four, so nothing has been written and the stream cannot know
    // of the fault yet. The five bytes that follow overflow it and force the write.
    EXPECT_TRUE(out.good());
    out << "cdef\n";
    EXPECT_FALSE(out.good());
    // The error number is read from the buffer and not from errno, which later calls may have
    // changed by the time the caller reports it.
    EXPECT_EQ(buffer.error(), ENOSPC);
    // A later flush must not report success, since bytes have already been lost.
    EXPECT_FALSE(buffer.flushBuffer());
    ::close(full);
}

// A regular output reaches its temporary file in blocks of 1 MiB, not a
// write() a line: 200,000 lines of 11 bytes need three writes.
TEST(OutputFiles, ARegularOutputIsWrittenInBlocks) {
    TempDir dir;
    const std::string path = dir.path("lines.txt");
    // Holds a size in bytes, despite its name. The job has to measure it, because the temporary
    // file has gone by the time writeOutputFiles() returns.
    std::size_t blocksSeenWhileWriting = 0;
    const OutputJob jobs[] = {{{"lines file", path}, [&](std::ostream& out) {
                                   for (int i = 0; i < 200000; ++i) {
                                       writeLine(out, "0123456789");
                                       // By now 50,001 lines of 11 bytes are written, 550,011
                                       // bytes, a little over half of the 1,048,576 in a block.
                                       if (i == 50000) {
                                           // Still in the first block: nothing written yet.
                                           const std::vector<std::string> temporary = strangers(dir, {});
                                           EXPECT_EQ(temporary.size(), 1u);
                                           // at(0) throws if the list is empty, where an index
                                           // would be undefined behaviour; the expectation above
                                           // records a failure and lets the code go on.
                                           blocksSeenWhileWriting =
                                               readFile(dir.path(temporary.at(0))).size();
                                       }
                                   }
                               }}};
    ASSERT_TRUE(writeOutputFiles(jobs));
    EXPECT_EQ(blocksSeenWhileWriting, 0u);
    // 2,200,000 bytes are more than two blocks (2,097,152), so the full size also proves that the
    // unfilled last block is flushed.
    EXPECT_EQ(readFile(path).size(), 200000u * 11);
}

TEST(OutputFiles, EveryOutputPathIsCheckedAndEveryFaultNamed) {
    // All cases share this folder and run in order. A check that left new.txt behind would make
    // the link "dangling" point at a real file and so change a later case.
    TempDir dir;
    const std::string existing = dir.write("existing.txt", "old\n");
    fs::create_directory(dir.path("sub"));
    ::symlink("new.txt", dir.path("dangling").c_str());
    struct Case {
        const char* label;
        std::vector<OutputTarget> targets;
        bool ok;
        std::string err;
    };
    // The messages are compared whole, so their order counts: faults come in the order of the
    // targets. A link and the file it would create count as one file though neither leads to an
    // existing one, while a device may be named twice.
    const Case cases[] = {
        {"writable new and existing files", {{"one", existing}, {"other", dir.path("new.txt")}}, true, ""},
        {"an empty path", {{"one", ""}}, false, "coarsen: cannot open one '': No such file or directory\n"},
        {"a missing directory",
         {{"one", dir.path("missing/x")}},
         false,
         "coarsen: cannot open one '" + dir.path("missing/x") + "': No such file or directory\n"},
        {"a folder",
         {{"one", dir.path("sub")}},
         false,
         "coarsen: cannot open one '" + dir.path("sub") + "': Is a directory\n"},
        {"a dangling link and the file it names",
         {{"one", dir.path("dangling")}, {"other", dir.path("new.txt")}},
         false,
         "coarsen: cannot write other '" + dir.path("new.txt") + "': it names the same file as the one '" +
             dir.path("dangling") + "'\n"},
        {"two faults, both named",
         {{"one", ""}, {"other", dir.path("missing/x")}},
         false,
         "coarsen: cannot open one '': No such file or directory\ncoarsen: cannot open other '" +
             dir.path("missing/x") + "': No such file or directory\n"},
        {"a device twice", {{"one", "/dev/null"}, {"other", "/dev/null"}}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Made anew for each case, so that one case's messages do not run into the next.
        const CapturedStandardError err;
        EXPECT_EQ(checkOutputTargets(c.targets), c.ok);
        EXPECT_EQ(err.text(), c.err);
    }
}

// The exception comes when one output is complete and the other has a line written, so both kinds
// of temporary file have to be cleaned up.
TEST(OutputFiles, AnExceptionInAJobRemovesEveryTemporaryFileAndKeepsTheOldBytes) {
    TempDir dir;
    const std::string first = dir.write("first.txt", "old first\n");
    const std::string second = dir.write("second.txt", "old second\n");
    const OutputJob jobs[] = {
        {{"first file", first}, [](std::ostream& out) { writeLine(out, "new first"); }},
        {{"second file", second},
         [](std::ostream& out) {
             writeLine(out, "half");
             throw std::bad_alloc();
         }},
    };
    // The exception leaves writeOutputFiles() with its own type, so a caller can still tell lack
    // of memory from a failed write.
    EXPECT_THROW(writeOutputFiles(jobs), std::bad_alloc);
    EXPECT_EQ(readFile(first), "old first\n");
    EXPECT_EQ(readFile(second), "old second\n");
    EXPECT_EQ(directoryEntries(dir.path("")), (std::vector<std::string>{"first.txt", "second.txt"}));
}

TEST(OutputFiles, AFailedTargetKeepsTheOthersUnchangedAndIsReported) {
    TempDir dir;
    const std::string kept = dir.write("kept.txt", "old\n");
    // The good job stands first on purpose: its output is complete before the fault in the second,
    // and its target must still keep the old bytes.
    const OutputJob jobs[] = {
        {{"kept file", kept}, [](std::ostream& out) { writeLine(out, "new"); }},
        {{"full file", "/dev/full"}, [](std::ostream& out) { writeLine(out, "lost"); }},
    };
    const CapturedStandardError err;
    EXPECT_FALSE(writeOutputFiles(jobs));
    EXPECT_EQ(err.text(), "coarsen: cannot write full file '/dev/full': No space left on device\n");
    EXPECT_EQ(readFile(kept), "old\n");
    EXPECT_EQ(directoryEntries(dir.path("")), std::vector<std::string>{"kept.txt"});
}

TEST(OutputFiles, ANewFileGetsWhatAPlainOpenGivesAndAnExistingOneKeepsItsBits) {
    TempDir dir;
    const std::string existing = dir.write("existing.txt", "old\n");
    ::chmod(existing.c_str(), 0751);
    const std::string created = dir.path("created.txt");
    const OutputJob jobs[] = {
        {{"existing file", existing}, [](std::ostream& out) { writeLine(out, "x"); }},
        {{"created file", created}, [](std::ostream& out) { writeLine(out, "y"); }},
    };
    // The umask belongs to the whole process, so it is put back before the assertion below, which
    // leaves the test on failure.
    const mode_t mask = ::umask(027);
    const bool written = writeOutputFiles(jobs);
    ::umask(mask);
    ASSERT_TRUE(written);
    struct stat status {};
    ::stat(existing.c_str(), &status);
    // The mask 07777 drops the file type and keeps the permission bits. Under umask 027 a plain
    // creation could not give 0751, the last digit would be lost (0750), so the old bits must have
    // been set again.
    EXPECT_EQ(status.st_mode & 07777, 0751u);
    ::stat(created.c_str(), &status);
    // A plain open asks for 0666, and the umask takes away 027, which leaves 0640. A temporary
    // file's narrower default mode must not show through.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(OutputFiles, DistinctOutputsAreThoseThatNameDifferentRegularFiles) {
    TempDir dir;
    const std::string existing = dir.write("existing.txt", "");
    ::link(existing.c_str(), dir.path("hard-link.txt").c_str());
    fs::create_directory(dir.path("sub"));
    struct Case {
        const char* label;
        std::string first;
        std::string second;
        bool distinct;
    };
    // Some of these names do not exist yet, as "a" and "sub/../a", so a comparison of existing
    // files is not enough: the folder a new name lies in has to be compared too.
    const Case cases[] = {
        {"two new names", dir.path("a"), dir.path("b"), true},
        {"one existing file, once more with ./", existing, dir.path("./existing.txt"), false},
        {"hard links to one file", existing, dir.path("hard-link.txt"), false},
        {"one new name through another directory", dir.path("a"), dir.path("sub/../a"), false},
        {"the same name in two directories", dir.path("a"), dir.path("sub/a"), true},
        {"a device twice", "/dev/null", "/dev/null", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const OutputTarget targets[] = {{"one", c.first}, {"other", c.second}};
        const CapturedStandardError err;
        EXPECT_EQ(checkDistinctOutputs(targets), c.distinct);
        // Checks both directions at once: a refusal comes with a message, and an accepted pair
        // stays silent.
        EXPECT_EQ(err.text().empty(), c.distinct) << err.text();
    }
}

// Outputs given a few at a time: nothing reaches a target before the one
// commit, a fault in any batch keeps every target, and an output taken back
// or a set never committed leaves no file behind.
TEST(OutputSet, BatchesAreCommittedAsOneChangeOrNotAtAll) {
    struct Case {
        const char* label;
        std::vector<std::vector<std::string>> batches;  // names in the folder, or absolute paths
        // Takes back the last job of the last batch, not the whole batch: with {"b", "new"} the
        // output "new" goes and "b" is still committed.
        bool removeLast;
        bool commit;
        // The combined result of the add() calls and the commit; false as well where no commit is
        // made.
        bool ok;
        std::vector<std::string> changed;  // the names whose content is new
        std::string err;                   // with DIR for the folder
    };
    const Case cases[] = {
        {"two batches", {{"a", "new"}, {"b"}}, false, true, true, {"a", "b", "new"}, ""},
        {"a fault in a later batch",
         {{"a"}, {"/dev/full"}},
         false,
         true,
         false,
         {},
         "coarsen: cannot write file '/dev/full': No space left on device\n"},
        {"a later batch leads to an earlier output",
         {{"a"}, {"toA"}},
         false,
         true,
         false,
         {},
         "coarsen: cannot write file 'DIR/toA': it names the same file as the file 'DIR/a'\n"},
        {"a later batch names a folder",
         {{"a"}, {"sub"}},
         false,
         true,
         false,
         {},
         "coarsen: cannot open file 'DIR/sub': Is a directory\n"},
        {"the last output taken back", {{"a"}, {"b", "new"}}, true, true, true, {"a", "b"}, ""},
        {"never committed", {{"a", "new"}}, false, false, false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write("a", "old a\n");
        dir.write("b", "old b\n");
        ASSERT_EQ(::symlink("a", dir.path("toA").c_str()), 0);
        fs::create_directory(dir.path("sub"));
        const std::vector<std::string> before = directoryEntries(dir.path(""));
        // An absolute name, such as /dev/full, is used as it is. The name must not be empty, since
        // front() needs a character.
        const auto pathOf = [&dir](const std::string& name) {
            return name.front() == '/' ? name : dir.path(name);
        };
        const CapturedStandardError err;
        bool ok = true;
        {
            // The inner block ends the set before the checks below, so the case without a commit
            // also tests what its destructor cleans up.
            OutputSet outputs;
            for (const std::vector<std::string>& batch : c.batches) {
                std::vector<OutputJob> jobs;
                jobs.reserve(batch.size());
                for (const std::string& name : batch) {
                    // The function keeps its own copy of the name. The jobs are destroyed at the
                    // end of the loop body, before commit(), so the set has to be finished with
                    // them when add() returns.
                    jobs.push_back({{"file", pathOf(name)},
                                    [name](std::ostream& out) { writeLine(out, "new " + name); }});
                }
                // add() stands left of the && so that it runs even after an earlier batch failed.
                ok = outputs.add(jobs) && ok;
                // Written, not committed.
                EXPECT_EQ(readFile(dir.path("a")), "old a\n");
                EXPECT_FALSE(fileExists(dir.path("new")));
            }
            if (c.removeLast) {
                outputs.removeLast();
            }
            // commit() is likewise called after a failed add(): it then has to refuse and leave
            // the earlier, good batch unapplied.
            ok = c.commit && outputs.commit() && ok;
        }
        EXPECT_EQ(ok, c.ok);
        std::string expectedErr = c.err;
        for (std::size_t at = expectedErr.find("DIR"); at != std::string::npos;
             at = expectedErr.find("DIR")) {
            // path("") without its last character is the folder without the closing slash, so
            // "DIR/a" becomes the path that appears in the message. The search repeats because one
            // message names two files.
            expectedErr.replace(at, 3, dir.path("").substr(0, dir.path("").size() - 1));
        }
        EXPECT_EQ(err.text(), expectedErr);
        const auto changed = [&c](const std::string& name) {
            return std::find(c.changed.begin(), c.changed.end(), name) != c.changed.end();
        };
        EXPECT_EQ(readFile(dir.path("a")), changed("a") ? "new a\n" : "old a\n");
        EXPECT_EQ(readFile(dir.path("b")), changed("b") ? "new b\n" : "old b\n");
        EXPECT_EQ(fileExists(dir.path("new")), changed("new"));
        if (changed("new")) {
            EXPECT_EQ(readFile(dir.path("new")), "new new\n");
        }
        std::vector<std::string> known = before;
        // Whether "new" exists is checked above. Counting it as known leaves temporary files as
        // the thing this comparison can find.
        known.emplace_back("new");
        EXPECT_EQ(strangers(dir, known), std::vector<std::string>{});
    }
}

// The writer's queue: tasks run in the order pushed; after a failure or an
// exception the later ones never run, and what they own is released before
// wait() returns, on one thread or several.
TEST(OutputQueue, RunsInOrderAndStopsAtTheFirstFailure) {
    struct Case {
        const char* label;
        std::vector<int> outcomes;  // per task: 1 succeeds, 0 fails, -1 throws
        // The numbers of the tasks that started. The failing task is among them: outcomes {1, 0,
        // 1, 1} give {0, 1}.
        std::vector<int> ran;
        bool ok;
        bool throws;
    };
    const Case cases[] = {
        {"all succeed", {1, 1, 1}, {0, 1, 2}, true, false},
        {"a failure drops the rest", {1, 0, 1, 1}, {0, 1}, false, false},
        {"the first fails", {0, 1}, {0}, false, false},
        {"an exception reaches wait", {1, -1, 1}, {0, 1}, false, true},
    };
    for (const int threads : {1, 4}) {
        const ThreadLimit limit(threads);
        for (const Case& c : cases) {
            const std::string label = std::string(c.label) + ", threads " + std::to_string(threads);
            OutputOptions options;
            options.removeTemporariesOnSignal = false;
            // No output is added to this set; the tasks receive it and ignore it, so what they
            // return depends on the table alone.
            OutputSet outputs(options);
            // Needs no lock: the tasks run one after another, and the test reads it after wait().
            // It is declared before the queue, so it is still there for a task that refers to it.
            std::vector<int> ran;
            // Weak pointers watch the data without keeping it alive.
            std::vector<std::weak_ptr<int>> owned;
            {
                OutputQueue queue(outputs);
                for (std::size_t k = 0; k < c.outcomes.size(); ++k) {
                    // This pointer ends with the loop body, so from then on the copy inside the
                    // task is what keeps the number alive.
                    auto data = std::make_shared<int>(static_cast<int>(k));
                    owned.push_back(data);
                    const int outcome = c.outcomes[k];
                    // Pushing goes on whatever earlier tasks did. With several threads a failure
                    // may already have happened here, and a task pushed after it must be dropped
                    // as well.
                    queue.push([&ran, data, outcome](OutputSet&) {
                        ran.push_back(*data);
                        if (outcome < 0) {
                            throw std::bad_alloc();
                        }
                        return outcome == 1;
                    });
                }
                if (c.throws) {
                    EXPECT_THROW(queue.wait(), std::bad_alloc) << label;
                    // The exception is handed over once; a further wait() returns false, so the
                    // failure is not forgotten.
                    EXPECT_FALSE(queue.wait()) << label;
                } else {
                    EXPECT_EQ(queue.wait(), c.ok) << label;
                }
                EXPECT_EQ(ran, c.ran) << label;
                for (std::size_t k = 0; k < owned.size(); ++k) {
                    // The queue still exists at this point, so expired data was released by wait()
                    // and not by the queue's destructor.
                    EXPECT_TRUE(owned[k].expired()) << label << ": task " << k << " still owns its data";
                }
            }
        }
    }
}

}  // namespace

/*
 * Checks diagnostics at two levels: printable, which escapes a string so that it stays on one
 * line, and the report functions, which write a whole line to standard error. Each test walks a
 * table of cases; the second stores its reports as callables, so that they run only while standard
 * error is captured.
 */
#include "Diagnostics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "TestSupport.h"

namespace {

using namespace std::string_literals;

TEST(Diagnostics, PrintableEscapesWhatWouldBreakTheLineAndKeepsTheRest) {
    struct Case {
        const char* label;
        std::string text;
        std::string shown;
    };
    // The UTF-8 literals are split before the letter e, which would otherwise be read as another
    // hex digit of the escape. The s suffix keeps the bytes after the NUL, where a plain literal
    // would end.
    const Case cases[] = {
        {"ordinary path", "out/coarse graph-1.tsv", "out/coarse graph-1.tsv"},
        {"quotes and UTF-8",
         "it's/gr\xc3\xbc\xc3\x9f"
         "e.tsv",
         "it's/gr\xc3\xbc\xc3\x9f"
         "e.tsv"},
        {"line feed", "a\nb", "a\\nb"},
        {"tab and carriage return", "a\tb\r", "a\\tb\\r"},
        {"backslash", "a\\n", "a\\\\n"},
        {"escape, delete and other control bytes", "\x1b[1m\x7f\x01", "\\x1b[1m\\x7f\\x01"},
        {"NUL byte", "a\0b"s, "a\\x00b"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(printable(c.text), c.shown);
    }
}

TEST(Diagnostics, EveryReportIsOneLineWithTheProgramName) {
    const std::string longPath(2000, 'p');
    struct Case {
        const char* label;
        std::function<void()> report;
        std::string line;
    };
    // An error number of 0 must still give a reason, the text of EIO.
    const Case cases[] = {
        {"plain message", [] { reportError("out of memory while loading"); },
         "coarsen: out of memory while loading\n"},
        {"message longer than the stack buffer", [&longPath] { reportError(longPath); },
         "coarsen: " + longPath + "\n"},
        {"file error with a path to escape",
         [] { reportFileError("cannot open", "graph file", "dir/a\nb.tsv", ENOENT); },
         "coarsen: cannot open graph file 'dir/a\\nb.tsv': No such file or directory\n"},
        {"file error without an errno", [] { reportFileError("cannot write", "map file", "m.txt", 0); },
         "coarsen: cannot write map file 'm.txt': Input/output error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Made anew before each report, so that the text holds that report's line alone.
        const CapturedStandardError err;
        c.report();
        EXPECT_EQ(err.text(), c.line);
    }
}

}  // namespace

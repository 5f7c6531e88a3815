#include <coarsen/EdgeLine.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#include "CLibraryReading.h"
#include "TestSupport.h"

using namespace coarsen;

namespace {

const std::string kByteOrderMark = "\xEF\xBB\xBF";

struct LineCase {
    const char* label;
    std::string line;
    int first;
    int second;
    double weight;
    bool complete;
};

TEST(EdgeLine, SplitsAndConvertsEveryLineShape) {
    const LineCase cases[] = {
        {"plain", "1\t2\t0.5", 1, 2, 0.5, true},
        {"carriage return stays in the weight", "1\t2\t0.5\r", 1, 2, 0.5, true},
        {"fourth field ignored", "1\t2\t0.5\t99", 1, 2, 0.5, true},
        {"two tabs are one separator", "1\t2\t\t0.5", 1, 2, 0.5, true},
        {"empty field before the second id", "1\t\t2\t0.5", 1, 2, 0.5, true},
        {"no weight field", "5\t7", 5, 7, 0.0, false},
        {"one field", "5", 5, 0, 0.0, false},
        {"empty line", "", 0, 0, 0.0, false},
        {"single spaces", "1 2 0.5", 1, 2, 0.5, true},
        {"runs of spaces and tabs", "1  \t 2\t\t  0.5", 1, 2, 0.5, true},
        {"blanks around the fields", "  \t1 2 0.5 \t ", 1, 2, 0.5, true},
        {"space before a carriage return", "1 2 0.5 \r", 1, 2, 0.5, true},
        {"blank-separated fourth field ignored", "1 2 0.5 {'weight': 0.5}", 1, 2, 0.5, true},
        {"header of words", "u\tv\tw", 0, 0, 0.0, true},
        {"signs and exponent", "+3\t-4\t1e-3", 3, -4, 0.001, true},
        {"garbage suffixes", "12abc\t7x\t2.5kg", 12, 7, 2.5, true},
        {"leading spaces", " 1\t 2\t 0.5", 1, 2, 0.5, true},
        {"vertical tab and form feed are no blanks", "\v1\t\f2\t\v0.5", 1, 2, 0.5, true},
        {"sign apart from its digits is a field of its own", "- 1\t2\t3", 0, 1, 2.0, true},
        {"hexadecimal weight", "1\t2\t0x1p-2", 1, 2, 0.25, true},
        {"carriage return in a short line", "5\t7\r", 5, 7, 0.0, false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.label);
        const EdgeLineFields fields = parseEdgeLine(c.line);
        EXPECT_EQ(fields.first, c.first);
        EXPECT_EQ(fields.second, c.second);
        EXPECT_EQ(fields.weight, c.weight);
        EXPECT_EQ(fields.complete, c.complete);
    }
}

TEST(EdgeLine, IdConversionFlagsValuesOutsideTheIntRange) {
    const struct {
        const char* text;
        IdStatus status;
    } cases[] = {
        {"2147483647", IdStatus::ok},
        {"-2147483648", IdStatus::ok},
        {"+2147483647", IdStatus::ok},
        {"  \t-2147483648\r", IdStatus::ok},
        {"2147483647abc", IdStatus::ok},
        {"000000000000000000000000002147483647", IdStatus::ok},
        {"-0", IdStatus::ok},
        {"0x7fffffff", IdStatus::ok},
        {"2147483648", IdStatus::outOfRange},
        {"-2147483649", IdStatus::outOfRange},
        {"+2147483648", IdStatus::outOfRange},
        {" \v-2147483649xyz", IdStatus::outOfRange},
        {"4294967298", IdStatus::outOfRange},
        {"-4294967298", IdStatus::outOfRange},
        {"4294967298\r", IdStatus::outOfRange},
        {"999999999999999999", IdStatus::outOfRange},
        {"1000000000000000000", IdStatus::outOfRange},
        {"9999999999999999999", IdStatus::outOfRange},
        {"9223372036854775807", IdStatus::outOfRange},
        {"9223372036854775808", IdStatus::outOfRange},
        {"-9223372036854775809", IdStatus::outOfRange},
        {"99999999999999999999", IdStatus::outOfRange},
        {"  -99999999999999999999 7", IdStatus::outOfRange},
        {"", IdStatus::noNumber},
        {"   ", IdStatus::noNumber},
        {"source", IdStatus::noNumber},
        {"# comment", IdStatus::noNumber},
        {"#1", IdStatus::noNumber},
        {"+", IdStatus::noNumber},
        {"-", IdStatus::noNumber},
        {"+-1", IdStatus::noNumber},
        {"- 1", IdStatus::noNumber},
        {".5", IdStatus::noNumber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const IdField id = parseVertexIdChecked(c.text);
        EXPECT_EQ(id.status, c.status);
        // Whatever the status, the value is the reading atoi gives today.
        EXPECT_EQ(id.value, std::atoi(c.text));
        EXPECT_EQ(parseVertexId(c.text), std::atoi(c.text));
    }
    EXPECT_EQ(parseVertexIdChecked("4294967298").value, 2);
    // A byte-order mark inside a field is no white space.
    EXPECT_EQ(parseVertexIdChecked(kByteOrderMark + "1").status, IdStatus::noNumber);
    EXPECT_EQ(parseVertexIdChecked("-2147483648").value, INT_MIN);
}

TEST(EdgeLine, WeightConversionTellsNoNumberFromZero) {
    const struct {
        const char* text;
        bool isNumber;
    } cases[] = {
        {"0", true},    {"-0.0", true},  {" 2.5kg", true},  {".5", true},         {"5.", true},
        {"1e", true},   {"1e400", true}, {"+inf", true},    {"-Infinity", true},  {"nan", true},
        {"nanx", true}, {"0x", true},    {"0x1p-2", true},  {"\t\v1\r", true},    {"", false},
        {" ", false},   {"\r", false},   {"weight", false}, {"# comment", false}, {".", false},
        {"-", false},   {"+.", false},   {"e5", false},     {"in", false},        {"x1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const WeightField weight = parseWeightChecked(c.text);
        EXPECT_EQ(weight.isNumber, c.isNumber);
        EXPECT_TRUE(sameDouble(weight.value, std::atof(c.text)));
    }
    EXPECT_FALSE(parseWeightChecked(kByteOrderMark + "1").isNumber);
}

TEST(EdgeLine, FieldsTellNumbersFromNoNumbersAndOutOfRangeIds) {
    constexpr IdStatus ok = IdStatus::ok;
    constexpr IdStatus none = IdStatus::noNumber;
    constexpr IdStatus range = IdStatus::outOfRange;
    const struct {
        const char* label;
        std::string line;
        IdStatus first;
        IdStatus second;
        bool weightIsNumber;
    } cases[] = {
        {"plain", "1\t2\t0.5", ok, ok, true},
        {"two fields", "1\t2", ok, ok, false},
        {"two fields and a carriage return", "1\t2\r", ok, ok, false},
        {"empty field before the weight", "1\t2\t\t0.5", ok, ok, true},
        {"empty field and then too few", "1\t\t2", ok, ok, false},
        {"carriage return alone is a field", "1\t2\t\r", ok, ok, false},
        {"word for a weight", "1\t2\theavy", ok, ok, false},
        {"header", "source\ttarget\tweight", none, none, false},
        // The file reader skips comment lines before they are split.
        {"comment", "# 1\t2\t3", none, ok, true},
        {"empty line", "", none, none, false},
        {"single spaces", "1 2 0.5", ok, ok, true},
        {"first id too large", "4294967298\t3\t1", range, ok, true},
        {"second id too small", "1\t-2147483649\t1", ok, range, true},
        {"both ids too large", "99999999999999999999\t2147483648", range, range, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const EdgeLineFields fields = parseEdgeLine(c.line);
        EXPECT_EQ(fields.firstStatus, c.first);
        EXPECT_EQ(fields.secondStatus, c.second);
        EXPECT_EQ(fields.weightIsNumber, c.weightIsNumber);
        EXPECT_EQ(fields.idOutOfRange(), c.first == range || c.second == range);
        EXPECT_EQ(fields.idsPresent(), c.first != none && c.second != none);
    }
}

TEST(EdgeLine, FieldTextIsTheRunOfNonBlankBytes) {
    const std::string_view line = " 12x\t\t-99999999999\r  more\v \t";
    EXPECT_EQ(edgeLineField(line, 0), "12x");
    EXPECT_EQ(edgeLineField(line, 1), "-99999999999\r");
    EXPECT_EQ(edgeLineField(line, 2), "more\v");
    EXPECT_EQ(edgeLineField(line, 3), "");
    EXPECT_EQ(edgeLineField(line, 7), "");
    EXPECT_EQ(edgeLineField("", 0), "");
    EXPECT_EQ(edgeLineField(" \t ", 0), "");
}

TEST(EdgeLine, CommentsAndBlankLinesAreSkipped) {
    const struct {
        const char* label;
        std::string line;
        bool skipped;
    } cases[] = {
        {"empty", "", true},
        {"spaces and tabs", " \t  \t", true},
        {"hash", "# Nodes: 4 Edges: 3", true},
        {"hash after blanks", "  \t# note", true},
        {"hash alone", "#", true},
        {"percent", "%%MatrixMarket matrix coordinate real general", true},
        {"percent after a tab", "\t% note", true},
        {"edge", "1\t2\t0.5", false},
        {"edge after blanks", "  1 2 0.5", false},
        {"hash after a field", "1 # 2 3", false},
        {"carriage return is no blank", "\r", false},
        {"vertical tab is no blank", "\v", false},
        {"word", "source\ttarget", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(isSkippedLine(c.line), c.skipped);
    }
}

std::vector<std::string> readAllLines(const std::string& path, std::size_t* count = nullptr) {
    std::vector<std::string> lines;
    EdgeLineReader reader(path);
    std::string_view line;
    while (reader.nextLine(&line)) {
        lines.emplace_back(line);
    }
    if (count != nullptr) {
        *count = lines.size();
    }
    return lines;
}

TEST(EdgeLineReader, OnlyLineFeedEndsALineAndTheLastNeedsNone) {
    TempDir dir;
    const struct {
        const char* label;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty file", "", {}},
        {"final line feed adds no line", "1\t2\t3\n", {"1\t2\t3"}},
        {"last line without line feed", "1\t2\t3\n4\t5\t6", {"1\t2\t3", "4\t5\t6"}},
        {"carriage return kept", "1\t2\t3\r\n", {"1\t2\t3\r"}},
        {"lone carriage return does not end a line", "1\r2\n", {"1\r2"}},
        {"empty lines are lines", "\n\n1\n", {"", "", "1"}},
        {"just a line feed", "\n", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(readAllLines(dir.write("f", c.content)), c.lines);
    }
}

TEST(EdgeLineReader, SkipsAByteOrderMarkOnlyAtTheStartOfTheFile) {
    TempDir dir;
    const std::string& mark = kByteOrderMark;
    const struct {
        const char* label;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"mark before the first line", mark + "1\t2\t3\n4\t5\t6\n", {"1\t2\t3", "4\t5\t6"}},
        {"mark alone", mark, {}},
        {"mark then an empty line", mark + "\n", {""}},
        {"mark on a later line stays", "1\t2\t3\n" + mark + "4\t5\t6\n", {"1\t2\t3", mark + "4\t5\t6"}},
        {"second mark stays", mark + mark + "1\n", {mark + "1"}},
        {"mark after a blank stays", " " + mark + "1\n", {" " + mark + "1"}},
        {"incomplete mark stays", mark.substr(0, 2) + "1\n", {mark.substr(0, 2) + "1"}},
        {"incomplete mark alone", mark.substr(0, 2), {mark.substr(0, 2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(readAllLines(dir.write("f", c.content)), c.lines);
    }
}

TEST(EdgeLineReader, LinesLongerThanOneBlockAndManyBlocksSurvive) {
    TempDir dir;
    const std::string longLine(3 * 1024 * 1024 + 17, '7');
    std::string content = "1\t2\t0.5\n" + longLine + "\n";
    for (int i = 0; i < 200000; ++i) {
        content += std::to_string(i) + "\t" + std::to_string(i + 1) + "\t0.25\n";
    }
    content += "tail";
    const std::vector<std::string> lines = readAllLines(dir.write("f", content));
    ASSERT_EQ(lines.size(), 200003u);
    EXPECT_EQ(lines[1], longLine);
    EXPECT_EQ(lines[2], "0\t1\t0.25");
    EXPECT_EQ(lines[200001], "199999\t200000\t0.25");
    EXPECT_EQ(lines.back(), "tail");
}

TEST(EdgeLineReader, ReportsOpenAndReadErrors) {
    TempDir dir;
    EdgeLineReader missing(dir.path("missing.txt"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.openError(), ENOENT);

    EdgeLineReader directory(dir.path(""));
    ASSERT_TRUE(directory.isOpen());
    std::string_view line;
    EXPECT_FALSE(directory.nextLine(&line));
    EXPECT_EQ(directory.readError(), EISDIR);
}

// Standard input taken from a descriptor while it lives.
class StandardInputFrom {
public:
    explicit StandardInputFrom(int fd) : m_saved(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~StandardInputFrom() {
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
    }
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    int m_saved;
};

TEST(EdgeFile, DashReadsStandardInputFromAFileOrAPipe) {
    TempDir dir;
    const std::string content = "# c\n1 2 0.5\n2\t3\n";
    const auto readDash = [] {
        std::vector<std::tuple<int, int, double>> edges;
        const EdgeFileReport report =
            readEdgeFile(std::string(kStandardInputPath), EdgeFileKind::graph,
                         [&edges](int u, int v, double w) { edges.emplace_back(u, v, w); });
        EXPECT_TRUE(report.opened);
        EXPECT_EQ(report.lines, 3);
        EXPECT_EQ(report.firstMalformedLine, 3);
        EXPECT_EQ(edges, (std::vector<std::tuple<int, int, double>>{{1, 2, 0.5}, {2, 3, 0.0}}));
        // Standard input stays open for whoever reads it next.
        EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
    };
    {
        SCOPED_TRACE("file");
        const int fd = ::open(dir.write("f", content).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        {
            const StandardInputFrom input(fd);
            readDash();
        }
        ::close(fd);
    }
    {
        SCOPED_TRACE("pipe");
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(ends[1]);
        {
            const StandardInputFrom input(ends[0]);
            readDash();
        }
        ::close(ends[0]);
    }
}

TEST(EdgeFile, HandsEveryEdgeLineToTheOldStyleCallbackAndCountsTheShortOnes) {
    TempDir dir;
    std::vector<std::tuple<int, int, double>> edges;
    const EdgeFileReport report =
        readEdgeFile(dir.write("f", "1\t2\t3\n1 2 3\n\n# 9 9 9\n4\t5\t6\n7\t8\n"), EdgeFileKind::graph,
                     [&edges](int u, int v, double w) { edges.emplace_back(u, v, w); });
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(report.lines, 6);
    EXPECT_EQ(edges, (std::vector<std::tuple<int, int, double>>{{1, 2, 3}, {1, 2, 3}, {4, 5, 6}, {7, 8, 0}}));
    EXPECT_EQ(report.malformedLines, 1);
    EXPECT_EQ(report.firstMalformedLine, 6);
    EXPECT_EQ(report.readError, 0);
}

struct ReportCase {
    const char* label;
    std::string content;
    EdgeFileKind kind;
    long long lines;
    long long malformedLines;
    long long firstMalformedLine;
    long long idOutOfRangeLines;
    long long firstIdOutOfRangeLine;
    std::string firstIdOutOfRangeText;
};

void expectReport(const EdgeFileReport& report, const ReportCase& c) {
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(report.readError, 0);
    EXPECT_EQ(report.lines, c.lines);
    EXPECT_EQ(report.malformedLines, c.malformedLines);
    EXPECT_EQ(report.firstMalformedLine, c.firstMalformedLine);
    EXPECT_EQ(report.idOutOfRangeLines, c.idOutOfRangeLines);
    EXPECT_EQ(report.firstIdOutOfRangeLine, c.firstIdOutOfRangeLine);
    EXPECT_EQ(report.firstIdOutOfRangeText, c.firstIdOutOfRangeText);
}

TEST(EdgeFile, CountsMalformedAndOutOfRangeLinesByWhatTheFileKindNeeds) {
    constexpr EdgeFileKind graph = EdgeFileKind::graph;
    constexpr EdgeFileKind merge = EdgeFileKind::mergeList;
    const ReportCase cases[] = {
        {"clean graph", "1\t2\t0.5\n2\t3\t1\n", graph, 2, 0, 0, 0, 0, ""},
        {"empty file", "", graph, 0, 0, 0, 0, 0, ""},
        {"graph line without weight", "1\t2\t0.5\n2\t3\n3\t1\t1\n", graph, 3, 1, 2, 0, 0, ""},
        {"merge line without weight is whole", "1\t2\n2\t3\r\n", merge, 2, 0, 0, 0, 0, ""},
        {"merge third field never checked", "1\t2\tnone\n2\t3\t\n", merge, 2, 0, 0, 0, 0, ""},
        {"graph word weight", "1\t2\theavy\n2\t3\t1\n", graph, 2, 1, 1, 0, 0, ""},
        {"header and comment in a graph", "u\tv\tw\n1\t2\t1\n# end\n", graph, 3, 1, 1, 0, 0, ""},
        {"header in a merge list", "u\tv\n1\t2\n", merge, 2, 1, 1, 0, 0, ""},
        {"one id in a merge list", "1\t2\n3\n\n", merge, 3, 1, 2, 0, 0, ""},
        {"spaces instead of tabs", "1 2 0.5\n", merge, 1, 0, 0, 0, 0, ""},
        {"spaces in a graph", "1 2 0.5\n  2   3  1\n", graph, 2, 0, 0, 0, 0, ""},
        {"skipped lines keep their numbers", "# c\n\n%\n \t\n1\t2\n", graph, 5, 1, 5, 0, 0, ""},
        {"only skipped lines", "# a\n\n  \n% b", graph, 4, 0, 0, 0, 0, ""},
        {"empty field between tabs still short", "1\t\t2\n", graph, 1, 1, 1, 0, 0, ""},
        {"empty field between tabs is whole for a merge list", "1\t\t2\n", merge, 1, 0, 0, 0, 0, ""},
        {"carriage return line is no empty line", "1\t2\t1\r\n\r\n", graph, 2, 1, 2, 0, 0, ""},
        {"first id too large", "1\t2\t1\n4294967298\t3\t1\n", graph, 2, 0, 0, 1, 2, "4294967298"},
        {"second id too small in a merge list", "1\t2\n3\t -2147483649\r\n", merge, 2, 0, 0, 1, 2,
         "-2147483649\r"},
        {"out of range after a comment", "# c\n1 99999999999 1\n", graph, 2, 0, 0, 1, 2, "99999999999"},
        {"first of two is reported", "1\t2\t1\n1\t99999999999999999999\t1\n2147483648\t1\t1\n", graph, 3, 0,
         0, 2, 2, "99999999999999999999"},
        {"first id wins on one line", "2147483648x\t-2147483649\t1\n", graph, 1, 0, 0, 1, 1, "2147483648x"},
        {"out of range and malformed at once", "1\t2\t1\n2147483648\t1\n", graph, 2, 1, 2, 1, 2,
         "2147483648"},
        {"limits themselves fit", "2147483647\t-2147483648\t1\n", graph, 1, 0, 0, 0, 0, ""},
        {"mark before a clean first line", kByteOrderMark + "1\t2\t1\n", graph, 1, 0, 0, 0, 0, ""},
        {"mark on a later line is no number", "1\t2\t1\n" + kByteOrderMark + "2\t3\t1\n", graph, 2, 1, 2, 0,
         0, ""},
    };
    TempDir dir;
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.label);
        expectReport(readEdgeFile(dir.write("f", c.content), c.kind, [](const EdgeLineFields&) {}), c);
    }
}

// One file per bad-input shape, read as both kinds of file.
TEST(EdgeFile, DataFilesReportTheirFaults) {
    constexpr EdgeFileKind graph = EdgeFileKind::graph;
    constexpr EdgeFileKind merge = EdgeFileKind::mergeList;
    const ReportCase cases[] = {
        {"byte_order_mark.tsv", "", graph, 2, 0, 0, 0, 0, ""},
        {"id_out_of_range.tsv", "", graph, 4, 0, 0, 2, 2, "4294967298"},
        {"comment_lines.tsv", "", graph, 4, 0, 0, 0, 0, ""},
        {"comment_lines.tsv", "", merge, 4, 0, 0, 0, 0, ""},
        {"space_separated.tsv", "", graph, 3, 0, 0, 0, 0, ""},
        {"snap_header.tsv", "", graph, 6, 0, 0, 0, 0, ""},
        {"snap_header.tsv", "", merge, 6, 0, 0, 0, 0, ""},
        {"mixed_blanks.tsv", "", graph, 5, 0, 0, 0, 0, ""},
        {"merge_two_fields.tsv", "", graph, 3, 3, 1, 0, 0, ""},
        {"merge_two_fields.tsv", "", merge, 3, 0, 0, 0, 0, ""},
        {"word_weight.tsv", "", graph, 2, 1, 1, 0, 0, ""},
        {"word_weight.tsv", "", merge, 2, 0, 0, 0, 0, ""},
        {"header_words.tsv", "", graph, 2, 1, 1, 0, 0, ""},
        {"too_few_fields.tsv", "", graph, 2, 1, 2, 0, 0, ""},
        {"too_few_fields.tsv", "", merge, 2, 0, 0, 0, 0, ""},
        {"blank_line.tsv", "", merge, 3, 0, 0, 0, 0, ""},
        {"blank_line.tsv", "", graph, 3, 0, 0, 0, 0, ""},
        {"crlf.tsv", "", graph, 2, 0, 0, 0, 0, ""},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.label);
        expectReport(readEdgeFile(dataFile(c.label), c.kind, [](const EdgeLineFields&) {}), c);
    }
    std::vector<int> firstIds;
    readEdgeFile(dataFile("byte_order_mark.tsv"), EdgeFileKind::graph,
                 [&firstIds](int first, int, double) { firstIds.push_back(first); });
    EXPECT_EQ(firstIds, (std::vector<int>{1, 2}));
}

TEST(EdgeFile, CallbackSeesPerLineWhetherAnIdFits) {
    TempDir dir;
    const std::string path =
        dir.write("f", "1\t2\t1\n4294967298\t3\t1\n5\t-2147483649\t1\nx\t6\t1\n7\t8\t1\n");
    std::vector<bool> outOfRange;
    std::vector<std::tuple<int, int, double>> edges;
    const EdgeFileReport report =
        readEdgeFile(path, EdgeFileKind::mergeList, [&](const EdgeLineFields& fields) {
            outOfRange.push_back(fields.idOutOfRange());
            edges.emplace_back(fields.first, fields.second, fields.weight);
        });
    EXPECT_EQ(outOfRange, (std::vector<bool>{false, true, true, false, false}));
    EXPECT_EQ(report.idOutOfRangeLines, 2);
    // The values stay atoi's, so a caller that ignores the flag sees today's vertices.
    EXPECT_EQ(edges[1], std::make_tuple(2, 3, 1.0));
    EXPECT_EQ(edges[2], std::make_tuple(5, INT_MAX, 1.0));

    // A callback that returns false stops the reading after its line.
    int calls = 0;
    const EdgeFileReport stopped =
        readEdgeFile(path, EdgeFileKind::graph, [&calls](const EdgeLineFields& fields) {
            ++calls;
            return !fields.idOutOfRange();
        });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(stopped.lines, 2);
    EXPECT_EQ(stopped.firstIdOutOfRangeLine, 2);
    EXPECT_EQ(stopped.firstIdOutOfRangeText, "4294967298");
}

// Random fields built from the pieces the C conversions care about.
std::string randomField(std::mt19937_64& random) {
    static const char* const spaces[] = {"", "", "", " ", "  ", "\t", "\v", "\f", "\r", "\n "};
    static const char* const signs[] = {"", "", "", "-", "+", "+-", "--"};
    static const char* const words[] = {"inf",     "INF",  "infinity", "Infinity", "infinit", "nan", "NaN",
                                        "nan(1a)", "nan(", "in",       "n",        "x",       "e5",  "."};
    static const char* const suffixes[] = {"",  "",   "",  "abc", "kg", "\r", " 1",
                                           "e", "e+", "x", ".",   "p3", "\t9"};
    std::uniform_int_distribution<int> pick(0, 99);
    std::string field = spaces[random() % std::size(spaces)];
    field += signs[random() % std::size(signs)];
    auto digits = [&](int maxCount, bool hex) {
        const int count = static_cast<int>(random() % static_cast<std::uint64_t>(maxCount + 1));
        for (int i = 0; i < count; ++i) {
            field += hex ? "0123456789abcdefABCDEF"[random() % 22] : static_cast<char>('0' + random() % 10);
        }
    };
    const int shape = pick(random);
    if (shape < 10) {
        field += words[random() % std::size(words)];
    } else if (shape < 20) {
        field += (random() % 2) ? "0x" : "0X";
        digits(8, true);
        if (random() % 2) {
            field += '.';
            digits(4, true);
        }
        if (random() % 2) {
            field += (random() % 2) ? "p" : "P";
            field += signs[random() % 4];
            digits(3, false);
        }
    } else {
        digits(shape < 30 ? 25 : 9, false);
        if (random() % 3 == 0) {
            field += '.';
            digits(8, false);
        }
        if (random() % 3 == 0) {
            field += (random() % 2) ? "e" : "E";
            field += signs[random() % 4];
            digits(shape < 25 ? 4 : 3, false);
        }
    }
    field += suffixes[random() % std::size(suffixes)];
    return field;
}

TEST(EdgeLine, ConversionsEqualTheCLibraryOnAMillionRandomFields) {
    std::mt19937_64 random(20261221);
    int idDifferences = 0;
    int weightDifferences = 0;
    int idStatusDifferences = 0;
    int weightStatusDifferences = 0;
    for (int i = 0; i < 1000000; ++i) {
        const std::string field = randomField(random);
        if (parseVertexId(field) != std::atoi(field.c_str()) && idDifferences++ < 5) {
            ADD_FAILURE() << "atoi differs on '" << field << "'";
        }
        const double expected = std::atof(field.c_str());
        if (!sameDouble(parseWeight(field), expected) && weightDifferences++ < 5) {
            ADD_FAILURE() << "atof differs on '" << field << "': " << parseWeight(field) << " vs "
                          << expected;
        }
        if (parseVertexIdChecked(field).status != idStatusByCLibrary(field) && idStatusDifferences++ < 5) {
            ADD_FAILURE() << "id status differs from strtol on '" << field << "'";
        }
        if (parseWeightChecked(field).isNumber != weightIsNumberByCLibrary(field) &&
            weightStatusDifferences++ < 5) {
            ADD_FAILURE() << "number status differs from strtod on '" << field << "'";
        }
    }
    EXPECT_EQ(idDifferences, 0);
    EXPECT_EQ(weightDifferences, 0);
    EXPECT_EQ(idStatusDifferences, 0);
    EXPECT_EQ(weightStatusDifferences, 0);
}

TEST(EdgeLine, ConversionsEqualTheCLibraryAtTheLimits) {
    const char* const fields[] = {"2147483647",
                                  "2147483648",
                                  "-2147483648",
                                  "-2147483649",
                                  "4294967296",
                                  "99999999999",
                                  "9223372036854775807",
                                  "9223372036854775808",
                                  "-9223372036854775809",
                                  "123456789012345678901234567890",
                                  "1e308",
                                  "1e309",
                                  "-1e309",
                                  "1e-320",
                                  "1e-400",
                                  "4.9e-324",
                                  "2.4703282292062327e-324",
                                  "0x1p-1074",
                                  "0x1p-1080",
                                  "0x1.fffffffffffffp1023",
                                  "0x1p1024",
                                  "-0",
                                  "-0.0",
                                  "-nan",
                                  "+inf"};
    for (const char* field : fields) {
        SCOPED_TRACE(field);
        EXPECT_EQ(parseVertexId(field), std::atoi(field));
        EXPECT_EQ(parseVertexIdChecked(field).status, idStatusByCLibrary(field));
        EXPECT_TRUE(sameDouble(parseWeight(field), std::atof(field)));
    }
    // A NUL ends the field for atoi/atof on the C string just as it does here.
    EXPECT_EQ(parseVertexId(std::string_view("12\0"
                                             "3",
                                             4)),
              12);
    EXPECT_EQ(parseWeight(std::string_view("1.5\0"
                                           "7",
                                           5)),
              1.5);
}

std::string printfG(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

TEST(EdgeLine, WeightWritingEqualsPrintfGOnAMillionDoubles) {
    std::mt19937_64 random(1221);
    std::vector<double> values = {
        0.0, -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::nan(""), -std::nan(""), std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), 0.5, 2.0, 1e5, 1e6, 1e-4,
        1e-5, 0.1234567, 999999.5, 9999995.0, 0.000099999995,
        // Exact ties at the sixth digit round to even.
        100000.5, 100001.5, 1234565.0, 0.0001, 0.0000999999, 123456789012.0, -0.00012345649999999999};
    for (int exponent = -310; exponent <= 310; ++exponent) {
        const double power = std::pow(10.0, exponent);
        for (const double v : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e308), -power,
                               power * 9.999995, power * 9.9999949}) {
            values.push_back(v);
        }
    }
    while (values.size() < 1000000) {
        switch (random() % 3) {
            case 0:
                values.push_back(std::bit_cast<double>(random()));
                break;
            case 1:
                values.push_back(static_cast<double>(random() % 2000000) / 1000000.0);
                break;
            default:
                values.push_back(std::ldexp(static_cast<double>(random() % 10000000),
                                            static_cast<int>(random() % 120) - 80));
        }
    }
    int differences = 0;
    for (const double value : values) {
        if (formatWeight(value) != printfG(value) && differences++ < 5) {
            ADD_FAILURE() << "formatting differs: " << formatWeight(value) << " vs " << printfG(value);
        }
    }
    EXPECT_EQ(differences, 0);
}

TEST(EdgeLine, WeightWritingMatchesADefaultStream) {
    for (const double value : {0.5, 2.0, 100000.0, 1e6, 0.0001, 0.00001, 0.1234567, -3.25, 1e-320,
                               std::numeric_limits<double>::infinity(), -std::nan("")}) {
        std::ostringstream stream;
        stream << value;
        EXPECT_EQ(formatWeight(value), stream.str());
    }
}

TEST(EdgeLine, LineWriterWritesWholeFlushedLines) {
    std::ostringstream out;
    LineWriter line(out);
    line.id(-12).tab().id(7).tab().weight(0.5).endLine();
    line.id(3).text(" : ").endLine();
    EXPECT_EQ(out.str(), "-12\t7\t0.5\n3 : \n");
}

}  // namespace

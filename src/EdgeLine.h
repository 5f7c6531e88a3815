#pragma once

// The edge line is the one text format of every edge-list file: three
// tab-separated fields (first id, second id, weight), one line per edge.
// Reading and writing of edge lines, and the number conversions they use,
// live here and nowhere else.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Converts like C's atoi: leading white space, an optional sign, the longest
// run of digits; anything else gives 0. Out-of-range digits behave as glibc's
// atoi does (strtol's saturation, then truncation to int).
int parseVertexId(std::string_view field);

// Converts like C's atof in the "C" locale: leading white space, then the
// longest prefix that is a decimal or hexadecimal float, inf or nan.
double parseWeight(std::string_view field);

struct EdgeLineFields {
    int first = 0;
    int second = 0;
    double weight = 0.0;
    // False when the line has fewer than two tabs, i.e. fewer than three fields.
    bool complete = false;
};

// Splits a line (without its line feed) at tabs; a field the line does not
// reach is empty, text after a third tab is ignored.
EdgeLineFields parseEdgeLine(std::string_view line);

// Reads a file in large blocks and hands out its lines. Only a line feed ends
// a line; a last line without one still counts; a final line feed adds no
// empty line.
class EdgeLineReader {
public:
    explicit EdgeLineReader(const std::string& path);
    ~EdgeLineReader();
    EdgeLineReader(const EdgeLineReader&) = delete;
    EdgeLineReader& operator=(const EdgeLineReader&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // errno of the failed open, 0 when the file is open.
    int openError() const { return m_openError; }
    // errno of a failed read, 0 while the file reads cleanly.
    int readError() const { return m_readError; }

    // The next line, valid until the following call; false at the end of the
    // file or after a read error.
    bool nextLine(std::string_view* line);

private:
    bool refill();

    int m_fd = -1;
    int m_openError = 0;
    int m_readError = 0;
    bool m_endOfFile = false;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;  // first unread byte
    std::size_t m_end = 0;    // one past the last byte read
};

// What reading one edge-list file came to; the run turns it into diagnostics.
struct EdgeFileReport {
    bool opened = false;
    int openError = 0;
    int readError = 0;
    long long lines = 0;
    long long shortLines = 0;      // lines with fewer than three fields
    long long firstShortLine = 0;  // 1-based, 0 when there is none
};

// Reads every edge line of the file at path in file order and calls
// onEdge(first, second, weight) for each.
template <class OnEdge>
EdgeFileReport readEdgeFile(const std::string& path, OnEdge&& onEdge) {
    EdgeFileReport report;
    EdgeLineReader reader(path);
    report.opened = reader.isOpen();
    report.openError = reader.openError();
    if (!report.opened) {
        return report;
    }
    std::string_view line;
    while (reader.nextLine(&line)) {
        ++report.lines;
        const EdgeLineFields fields = parseEdgeLine(line);
        if (!fields.complete && report.shortLines++ == 0) {
            report.firstShortLine = report.lines;
        }
        onEdge(fields.first, fields.second, fields.weight);
    }
    report.readError = reader.readError();
    return report;
}

// Number writing shared by every writer: ids in plain decimal, weights as a
// default-formatted output stream writes a double (%g: six significant
// digits, inf and nan spelled as the C library does).
void appendVertexId(std::string* out, long long id);
void appendWeight(std::string* out, double weight);
std::string formatWeight(double weight);

// Builds one output line and writes it with its line feed, then flushes:
// every written line reaches the file before the next one is built.
class LineWriter {
public:
    explicit LineWriter(std::ostream& out) : m_out(out) {}

    LineWriter& id(long long value) {
        appendVertexId(&m_line, value);
        return *this;
    }
    LineWriter& weight(double value) {
        appendWeight(&m_line, value);
        return *this;
    }
    LineWriter& text(std::string_view value) {
        m_line.append(value);
        return *this;
    }
    LineWriter& tab() {
        m_line.push_back('\t');
        return *this;
    }
    void endLine();

private:
    std::ostream& m_out;
    std::string m_line;
};

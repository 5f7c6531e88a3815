#pragma once

// The edge line is the one text format of every edge-list file: three fields
// (first id, second id, weight), one line per edge. Writers separate them by
// one tab; readers take any run of spaces and tabs, as the edge lists of
// other tools have them, and skip comment lines and empty lines. Reading and
// writing of edge lines, and the number conversions they use, live here and
// nowhere else.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <coarsen/Progress.h>

namespace coarsen {

// How a vertex id field reads: a number that fits in an int, no number at all
// (no digit after the white space and the sign), or digits whose value lies
// outside the int range.
enum class IdStatus : unsigned char { ok, noNumber, outOfRange };

struct IdField {
    int value = 0;  // exactly what atoi gives, whatever the status
    IdStatus status = IdStatus::noNumber;
};

// Reads like C's atoi: leading white space, an optional sign, the longest run
// of digits, the rest ignored; no digits give 0. A value outside the int range
// is flagged, and its value is glibc's atoi reading (strtol's saturation, then
// truncation to int), which names some unrelated vertex.
IdField parseVertexIdChecked(std::string_view field);

// The same reading without the status, for callers that take atoi as it is.
int parseVertexId(std::string_view field);

struct WeightField {
    double value = 0.0;  // exactly what atof gives
    // False when no prefix forms a number (atof then gives 0).
    bool isNumber = false;
};

// Reads like C's atof in the "C" locale: leading white space, then the longest
// prefix that is a decimal or hexadecimal float, inf or nan. Command-line
// numbers use it too, so that text that is no number can be told from 0.
WeightField parseWeightChecked(std::string_view field);
double parseWeight(std::string_view field);

struct EdgeLineFields {
    int first = 0;
    int second = 0;
    double weight = 0.0;
    IdStatus firstStatus = IdStatus::noNumber;
    IdStatus secondStatus = IdStatus::noNumber;
    // A field the line does not reach holds no number.
    bool weightIsNumber = false;
    // False when the line has fewer than three fields.
    bool complete = false;

    bool idOutOfRange() const {
        return firstStatus == IdStatus::outOfRange || secondStatus == IdStatus::outOfRange;
    }
    // Both ids hold a number, whether or not it fits.
    bool idsPresent() const {
        return firstStatus != IdStatus::noNumber && secondStatus != IdStatus::noNumber;
    }
};

// Whether a line (without its line feed) is no edge at all: a comment, whose
// first non-blank byte is '#' or '%' (SNAP and Matrix Market headers), or a
// line of blanks only. Blanks are spaces and tabs; a carriage return is none.
bool isSkippedLine(std::string_view line);

// Splits a line (without its line feed) into its fields, the runs of bytes
// other than space and tab; blanks around them are ignored, and a field the
// line does not reach is empty. Fields after the third are ignored. Each
// field converts as a whole C string would, so a line of single tabs reads
// as it always has.
EdgeLineFields parseEdgeLine(std::string_view line);

// The text of field index (0-based) of line as parseEdgeLine splits it;
// empty when the line does not reach it.
std::string_view edgeLineField(std::string_view line, int index);

// The path that names standard input for the input files.
inline constexpr std::string_view kStandardInputPath = "-";

// Reads a file in large blocks and hands out its lines; the path "-" reads
// standard input, which stays open afterwards. Only a line feed ends
// a line; a last line without one still counts; a final line feed adds no
// empty line. A UTF-8 byte-order mark at the very start of the file is skipped:
// editors put it there, and it would otherwise turn the first id into no number.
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
    void skipByteOrderMark();

    int m_fd = -1;
    bool m_ownsFd = true;
    int m_openError = 0;
    int m_readError = 0;
    bool m_endOfFile = false;
    bool m_atFileStart = true;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;  // first unread byte
    std::size_t m_end = 0;    // one past the last byte read
};

// Which fields a file's lines need: a graph line two ids and a weight, a
// merge-list line only the two ids (its third field is never used).
enum class EdgeFileKind : unsigned char { graph, mergeList };

// What reading one edge-list file came to; the run turns it into diagnostics.
// Line numbers are 1-based, 0 when there is no such line. They number the
// file's physical lines, skipped lines included, so that "line K" is the
// line an editor shows as K.
struct EdgeFileReport {
    bool opened = false;
    int openError = 0;
    int readError = 0;
    // Every line of the file, skipped lines included.
    long long lines = 0;
    // Lines whose needed fields are missing or hold no number.
    long long malformedLines = 0;
    long long firstMalformedLine = 0;
    // Lines with an id whose value does not fit in an int.
    long long idOutOfRangeLines = 0;
    long long firstIdOutOfRangeLine = 0;
    // That line's offending id field as written (the first id when both are),
    // raw bytes: escape before printing.
    std::string firstIdOutOfRangeText;
};

// Reads every edge line of the file at path in file order and calls onEdge for
// each, in one of two forms:
//   onEdge(const EdgeLineFields&)  -> void, or bool where false stops reading
//                                     after this line;
//   onEdge(int first, int second, double weight), the atoi/atof reading.
// Every line but skipped ones (isSkippedLine) reaches onEdge, malformed and
// out-of-range ones included; the fields tell them apart.
template <class OnEdge>
EdgeFileReport readEdgeFile(const std::string& path, EdgeFileKind kind, OnEdge&& onEdge,
                            Progress* progress = nullptr) {
    EdgeFileReport report;
    EdgeLineReader reader(path);
    report.opened = reader.isOpen();
    report.openError = reader.openError();
    if (!report.opened) {
        return report;
    }
    // A silent reporter when none is given keeps the test out of the loop.
    Progress quiet{ProgressTerminal{}};
    Progress& shown = progress != nullptr ? *progress : quiet;
    shown.beginLoading(kind == EdgeFileKind::graph ? "graph file" : "merge list",
                       path == kStandardInputPath ? 0 : progressFileSize(path));
    long long bytes = 0;
    const bool needsWeight = kind == EdgeFileKind::graph;
    std::string_view line;
    while (reader.nextLine(&line)) {
        ++report.lines;
        bytes += static_cast<long long>(line.size()) + 1;
        shown.tick(bytes, report.lines);
        if (isSkippedLine(line)) {
            continue;
        }
        const EdgeLineFields fields = parseEdgeLine(line);
        if ((!fields.idsPresent() || (needsWeight && !fields.weightIsNumber)) &&
            report.malformedLines++ == 0) {
            report.firstMalformedLine = report.lines;
        }
        if (fields.idOutOfRange() && report.idOutOfRangeLines++ == 0) {
            report.firstIdOutOfRangeLine = report.lines;
            report.firstIdOutOfRangeText =
                edgeLineField(line, fields.firstStatus == IdStatus::outOfRange ? 0 : 1);
        }
        if constexpr (std::is_invocable_v<OnEdge&, const EdgeLineFields&>) {
            if constexpr (std::is_same_v<std::invoke_result_t<OnEdge&, const EdgeLineFields&>, bool>) {
                if (!onEdge(fields)) {
                    break;
                }
            } else {
                onEdge(fields);
            }
        } else {
            onEdge(fields.first, fields.second, fields.weight);
        }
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

// The same writing into memory that has room for the longest text of each
// kind; both return the end of what they wrote.
inline constexpr std::size_t kMaxVertexIdLength = 20;  // "-9223372036854775808"
inline constexpr std::size_t kMaxWeightLength = 16;    // "-1.79769e+308" and room to spare
char* writeVertexId(char* out, long long id);
char* writeWeight(char* out, double weight);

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

}  // namespace coarsen

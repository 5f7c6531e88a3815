#pragma once

// Number text in and out: the one place where the ids and weights of edge
// lines and of the command line are read, and where every writer formats
// them.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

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

// Number writing shared by every writer: ids in plain decimal, weights as a
// default-formatted output stream writes a double (%g: six significant
// digits, inf and nan spelled as the C library does).
void appendVertexId(std::string* out, long long id);
void appendWeight(std::string* out, double weight);
std::string formatWeight(double weight);
// The weight that its written text reads back as.
double weightAsWritten(double weight);

// The same writing into memory that has room for the longest text of each
// kind; both return the end of what they wrote.
inline constexpr std::size_t kMaxVertexIdLength = 20;  // "-9223372036854775808"
inline constexpr std::size_t kMaxWeightLength = 16;    // "-1.79769e+308" and room to spare
char* writeVertexId(char* out, long long id);
char* writeWeight(char* out, double weight);
// The double that weight's written text reads back as: parseWeight of what
// writeWeight writes, bit for bit, without the text for most values.
double weightAsWritten(double weight);

class VertexNames;

// Builds one output line and hands it, with its line feed, to the stream in
// one piece. It never flushes: when the bytes reach the file is the stream's
// business (see DescriptorStreamBuf).
class LineWriter {
public:
    explicit LineWriter(std::ostream& out) : m_out(out) {}

    LineWriter& id(long long value) {
        appendVertexId(&m_line, value);
        return *this;
    }
    // A vertex's id, or its name when names are given (VertexNames.h).
    LineWriter& vertex(const VertexNames* names, int value);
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
    LineWriter& space() {
        m_line.push_back(' ');
        return *this;
    }
    void endLine();

private:
    std::ostream& m_out;
    std::string m_line;
};

}  // namespace coarsen

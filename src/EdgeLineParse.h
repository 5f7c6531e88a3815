#pragma once

// The fields of one edge line: the general reading, which splits the line
// first, and the fast readings of the common line, which do not.

#include <cstddef>
#include <string_view>

#include "NumberText.h"

namespace coarsen {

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
    // The third field holds no number and begins with '{': the attribute
    // dict that NetworkX's write_edgelist writes by default.
    bool weightIsAttributes = false;

    bool idOutOfRange() const {
        return firstStatus == IdStatus::outOfRange || secondStatus == IdStatus::outOfRange;
    }
    // Both ids hold a number, whether or not it fits.
    bool idsPresent() const {
        return firstStatus != IdStatus::noNumber && secondStatus != IdStatus::noNumber;
    }
};

// The weight of a graph line of two ids and nothing after them, as the
// unweighted lists of SNAP, igraph and NetworkX (data=False) mean it.
inline constexpr double kUnweightedEdgeWeight = 1.0;

// A graph line's weight as the line means it: two ids and nothing after
// them, or an attribute dict after them, weigh kUnweightedEdgeWeight.
inline void settleGraphWeight(EdgeLineFields* fields) {
    if (fields->idsPresent() && (!fields->complete || fields->weightIsAttributes)) {
        fields->weight = kUnweightedEdgeWeight;
    }
}

// Whether a line's needed fields are missing or hold no number: the ids of
// every line, and the weight of a graph line that has one (an attribute
// dict is counted apart).
inline bool isMalformedLine(const EdgeLineFields& fields, bool needsWeight) {
    return !fields.idsPresent() ||
           (needsWeight && fields.complete && !fields.weightIsNumber && !fields.weightIsAttributes);
}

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

// A line whose ids are names: its first two fields as written (empty when
// the line does not reach them), and the weight as parseEdgeLine reads it.
// In fields, an id's status is ok when the line has the field, noNumber when
// not; the ids' values are unset.
struct NamedEdgeLine {
    std::string_view first;
    std::string_view second;
    EdgeLineFields fields;
};
NamedEdgeLine parseNamedEdgeLine(std::string_view line);

// The text of field index (0-based) of line as parseEdgeLine splits it;
// empty when the line does not reach it.
std::string_view edgeLineField(std::string_view line, int index);

// Reads the common edge line without splitting it first: two ids of at most
// nine digits (so they fit in an int), blanks between the fields, a plain
// decimal weight or none, and the line feed or the end of the text right
// after. Gives the same fields as parseEdgeLine and returns the start of the
// next line; returns nullptr for a line of any other shape, which then goes
// through parseEdgeLine. end is the end of the whole text: the reading may
// look at the bytes after the line, up to end.
const char* parseCommonEdgeLine(const char* line, const char* end, EdgeLineFields* fields);

// Reads the common lines from line on, those that start before stop, into
// lines (room for count), as parseCommonEdgeLine reads each: returns how many
// it read, up to the first line of another shape; *next receives the start
// of the line after the last one read.
std::size_t parseCommonEdgeLines(const char* line, const char* stop, const char* end, EdgeLineFields* lines,
                                 std::size_t count, const char** next);

// Common lines read in one call, to be stored one by one.
inline constexpr std::size_t kCommonLineBatch = 64;

}  // namespace coarsen

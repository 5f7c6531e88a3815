#pragma once

// The formats a graph file is read in besides the edge list: METIS's graph
// format and Matrix Market's coordinate matrices. Each reads into the lines
// an edge list of the same graph would hold, so that every format gives the
// same store.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MetisLookout.h"

namespace coarsen {

// automatic: recognised from the file (recogniseGraphFormat).
enum class GraphFormat : unsigned char { automatic, edges, metis, mtx };

// How the ids of an edge list read: as integers, or as names, any run of
// non-blank bytes (VertexNames.h). Only edge lists have names.
enum class IdReading : unsigned char { numbers, names };

// "edges", "metis" or "mtx"; nullopt for any other name.
std::optional<GraphFormat> parseGraphFormat(std::string_view name);

// The format of the graph file at path whose text is text: Matrix Market
// when its first line is a %%MatrixMarket banner; METIS when the name ends
// in .metis (before a .gz or .zst), or when its first line that is no
// comment is a METIS header "n m [fmt [ncon]]" followed by exactly n vertex
// lines of the shape the header gives (MetisFormat.h); else an edge list. An
// edge list whose first line reads as a header but whose lines do not fit
// it stays an edge list.
GraphFormat recogniseGraphFormat(std::string_view path, std::string_view text);

// recogniseGraphFormat on a text that grows, as decoded input does: the
// verdict comes as soon as the lines so far fix it, and each look goes on
// from where the last one stopped.
class GraphFormatLookout {
public:
    explicit GraphFormatLookout(std::string_view path);
    // text: the text so far, whose bytes never change between looks; whole
    // says it is all of it. nullopt while the lines so far cannot tell,
    // always a format when whole; the same format from then on.
    std::optional<GraphFormat> look(std::string_view text, bool whole);

private:
    bool m_metisByName = false;
    bool m_bannerLooked = false;
    std::optional<GraphFormat> m_verdict;
    MetisLookout m_metis;
};

// A graph file in another format, as the lines of its edge list.
struct FormattedGraph {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> weight;
    long long lines = 0;  // every line of the file
    // The first line that breaks the format (1-based) and what is wrong
    // there; 0 and empty when the file reads whole.
    long long faultLine = 0;
    std::string fault;
    // METIS vertex weights: vertexWeightCount (ncon) per vertex, in vertex
    // order; empty when the file has none.
    std::vector<long long> vertexWeights;
    int vertexWeightCount = 0;
    // METIS: the header's vertex count, vertices without neighbours included.
    long long vertices = 0;
};

struct GraphColumns;
struct EdgeFileReport;
// Reads text in format (metis or mtx) into columns and report as the
// edge-list reading fills them: the lines, the edge lines, and the fault.
void readFormattedGraph(GraphFormat format, std::string_view text, GraphColumns* columns,
                        EdgeFileReport* report);

// The lines of a text, numbered from 1, each without its line feed and a
// carriage return before it. A final line feed adds no empty line.
class TextLines {
public:
    explicit TextLines(std::string_view text) : m_text(text) {}
    bool next(std::string_view* line);
    long long number() const { return m_number; }

private:
    std::string_view m_text;
    std::size_t m_position = 0;
    long long m_number = 0;
};

// The blank-separated fields of a line (blanks: space, tab, CR).
void splitFields(std::string_view line, std::vector<std::string_view>* fields);
// Whether the line holds only blanks.
bool isBlankLine(std::string_view line);
// A whole field that is a decimal integer (an optional '+' or '-' first).
bool readInteger(std::string_view field, long long* value);
// A field quoted for a message, cut when long.
std::string quotedField(std::string_view field);

}  // namespace coarsen

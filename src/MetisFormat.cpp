/*
 * Recognises and parses a graph text made of a header and one line per vertex. Recognition runs in
 * MetisLookout::look, which keeps its header, position and line counts between calls;
 * looksLikeMetis is one such look at a finished text. readMetis starts afresh: it gathers the
 * neighbour lists in file order, checks them against a sorted copy, and emits an edge when it
 * meets it from the lower vertex. Both ways find and decode the header through findHeader and
 * readHeader. The first fault ends a parse, and the result then carries a line and a reason, with
 * its edge and weight lists emptied.
 */
#include "MetisFormat.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "EdgeLineParse.h"
#include "MetisLookout.h"

namespace coarsen {

namespace {

// Spaces and tabs before the '%' are allowed. An empty or blank line is no comment, which matters
// because it can stand for a vertex without neighbours.
bool isComment(std::string_view line) {
    const std::size_t start = line.find_first_not_of(" \t");
    return start != std::string_view::npos && line[start] == '%';
}

// "n m [fmt [ncon]]": fmt up to three digits, each 0 or 1; ncon, at least 1,
// only with vertex weights. An empty string when the fields form one, else
// why not.
std::string readHeader(const std::vector<std::string_view>& fields, MetisHeader* header) {
    // The size test comes first, so the two reads after it have fields to read.
    if (fields.size() < 2 || fields.size() > 4 || !readInteger(fields[0], &header->vertices) ||
        !readInteger(fields[1], &header->edges)) {
        return "the header is not \"n m [fmt [ncon]]\"";
    }
    // The vertex count is capped at INT_MAX because readMetis numbers vertices and neighbours in
    // int.
    if (header->vertices < 0 || header->vertices > INT_MAX || header->edges < 0) {
        return "the header's vertex and edge counts are no counts up to " + std::to_string(INT_MAX);
    }
    if (fields.size() >= 3) {
        const std::string_view fmt = fields[2];
        if (fmt.empty() || fmt.size() > 3 || fmt.find_first_not_of("01") != std::string_view::npos) {
            return "the header's fmt " + quotedField(fmt) + " is none of 0, 1, 10, 11, 100, 101, 110, 111";
        }
        // Zeros fill the missing digits on the left: "1" becomes "001" and sets edge weights
        // alone, "11" becomes "011" and sets vertex and edge weights.
        const std::string digits = std::string(3 - fmt.size(), '0') + std::string(fmt);
        header->sizes = digits[0] == '1';
        header->vertexWeights = digits[1] == '1';
        header->edgeWeights = digits[2] == '1';
    }
    // The default that a fourth field replaces: fmt 10 or 11 without ncon means one weight per
    // vertex.
    header->vertexWeightCount = header->vertexWeights ? 1 : 0;
    if (fields.size() == 4) {
        // The upper limit also bounds the n times ncon slots that readMetis reserves for vertex
        // weights.
        if (!readInteger(fields[3], &header->vertexWeightCount) || header->vertexWeightCount < 1 ||
            header->vertexWeightCount > 1024) {
            return "the header's ncon " + quotedField(fields[3]) + " is no count of vertex weights";
        }
        if (!header->vertexWeights) {
            return "the header gives ncon without vertex weights in fmt";
        }
    }
    return {};
}

// The header's line and fields: the first line that is no comment.
bool findHeader(TextLines& lines, std::vector<std::string_view>* fields) {
    // On success the reader stands just behind the header, so the callers go on with the vertex
    // lines. A blank line ends the search too; its fields then go to readHeader, which wants two
    // to four.
    std::string_view line;
    while (lines.next(&line)) {
        if (!isComment(line)) {
            splitFields(line, fields);
            return true;
        }
    }
    return false;
}

// One entry of a vertex's list.
struct Entry {
    // Counted from 1, as in the file, so it is lowered by one before it indexes a list.
    int neighbor;
    long long weight;
};

}  // namespace

// A look at the whole text always ends in a verdict, so value_or only turns the optional into a
// bool.
bool looksLikeMetis(std::string_view text) {
    MetisLookout lookout;
    return lookout.look(text, true).value_or(false);
}

// Each return without a verdict first moves m_position past the lines consumed, unless none were;
// the next look resumes there. Once set, m_verdict is returned for every later text.
std::optional<bool> MetisLookout::look(std::string_view text, bool whole) {
    if (m_verdict) {
        return m_verdict;
    }
    // Only whole lines until the end: a cut line may read otherwise.
    const std::size_t lastLineFeed = whole ? text.size() : text.rfind('\n');
    // No line has ended since the last look. After "3 2\n" was read, m_position is 4; while the
    // last line feed is still the one at 3, there is nothing new to read.
    if (lastLineFeed == std::string_view::npos || lastLineFeed < m_position) {
        return std::nullopt;
    }
    // The line feed itself is included, so the next look begins at the start of a line.
    const std::size_t end = whole ? text.size() : lastLineFeed + 1;
    TextLines lines(text.substr(m_position, end - m_position));
    const auto decide = [this](bool verdict) {
        m_verdict = verdict;
        return m_verdict;
    };
    std::vector<std::string_view> fields;
    if (!m_headerFound) {
        if (!findHeader(lines, &fields)) {
            // With nothing but comments so far, a header may still come, unless the text is
            // complete.
            if (whole) {
                return decide(false);
            }
            m_position = end;
            return std::nullopt;
        }
        m_headerFound = true;
        if (!readHeader(fields, &m_header).empty()) {
            return decide(false);
        }
        // A simple graph of n vertices has at most n(n - 1)/2 edges: the
        // first line "1 2" of an edge list is no header. Nor is "0 0 0", a
        // line of its own: a graph file without vertices is no METIS file
        // worth naming.
        const auto n = static_cast<std::uint64_t>(m_header.vertices);
        // With n = 4 the limit is 4 * 3 / 2 = 6, so "4 6" passes and "4 7" does not. The product
        // fits 64 bits because readHeader caps n at INT_MAX.
        if (n == 0 || static_cast<std::uint64_t>(m_header.edges) > n * (n - 1) / 2) {
            return decide(false);
        }
    }
    // Vertex lines of unsigned integers only, as many as fmt gives, the
    // neighbours among the n vertices: the lines of an edge list seldom are.
    const MetisHeader& header = m_header;
    // With fmt 111 and ncon 2, leading is 3 and step is 2: in "5 1 1 2 7" the size and two weights
    // come first, then neighbour 2 with edge weight 7.
    const auto leading = static_cast<std::size_t>((header.sizes ? 1 : 0) + header.vertexWeightCount);
    const std::size_t step = header.edgeWeights ? 2 : 1;
    const auto isVertexLine = [&](const std::vector<std::string_view>& values) {
        // The first test must come first: the subtraction is unsigned and would wrap on a line
        // shorter than leading.
        if (values.size() < leading || (values.size() - leading) % step != 0) {
            return false;
        }
        for (std::size_t k = 0; k < values.size(); ++k) {
            long long value = 0;
            // The digit test keeps out signs, which matters for sizes and weights because only
            // neighbours are range checked below.
            if (values[k].find_first_not_of("0123456789") != std::string_view::npos ||
                !readInteger(values[k], &value)) {
                return false;
            }
            if (k >= leading && (k - leading) % step == 0 && (value < 1 || value > header.vertices)) {
                return false;
            }
        }
        return true;
    };
    std::string_view line;
    while (lines.next(&line)) {
        if (isComment(line)) {
            continue;
        }
        // A blank line may be a vertex without neighbours or mere trailing space. It is held in
        // m_blankRun until a later line that is neither blank nor a comment settles it, perhaps in
        // a later look.
        if (isBlankLine(line)) {
            ++m_blankRun;
            continue;
        }
        // The blank lines before this one are now known to be vertices. After 1 vertex line and 2
        // blank ones, this line makes 1 + 2 + 1 = 4.
        m_vertexLines += m_blankRun + 1;
        m_blankRun = 0;
        splitFields(line, &fields);
        if (m_vertexLines > header.vertices || !isVertexLine(fields)) {
            return decide(false);
        }
    }
    m_position = end;
    if (!whole) {
        return std::nullopt;
    }
    // Blank lines at the end are vertices without neighbours as far as
    // there are vertices left.
    return decide(m_vertexLines + std::min(m_blankRun, header.vertices - m_vertexLines) == header.vertices);
}

FormattedGraph readMetis(std::string_view text) {
    FormattedGraph graph;
    TextLines lines(text);
    std::vector<std::string_view> fields;
    // Reads the remaining lines just to count them, so that graph.lines covers the whole text even
    // after an early fault. The partial lists are cleared, so a caller never sees half a graph;
    // the vertex count stays as far as it was set.
    const auto fail = [&graph, &lines](long long line, std::string why) {
        std::string_view rest;
        while (lines.next(&rest)) {
        }
        graph.lines = lines.number();
        graph.faultLine = line;
        graph.fault = std::move(why);
        graph.first.clear();
        graph.second.clear();
        graph.weight.clear();
        graph.vertexWeights.clear();
        return graph;
    };
    MetisHeader header;
    if (!findHeader(lines, &fields)) {
        // Keeps the fault's line at 1 or more even when the text held no line.
        return fail(std::max(lines.number(), 1LL), "no METIS header \"n m [fmt [ncon]]\"");
    }
    // Kept because lines.number() moves on, while a wrong vertex or edge count found at the end is
    // blamed on the header.
    const long long headerLine = lines.number();
    if (std::string why = readHeader(fields, &header); !why.empty()) {
        return fail(headerLine, why);
    }
    const auto n = static_cast<std::size_t>(header.vertices);
    graph.vertices = header.vertices;
    // Each vertex's list in line order, and the line that holds it.
    std::vector<std::size_t> listStart(n + 1, 0);
    // The lists lie back to back: that of vertex u, counted from 0, runs from listStart[u] up to
    // listStart[u + 1]. The lines "2 3", "1" and "1" give the starts 0, 2, 3 and 4.
    std::vector<Entry> entries;
    std::vector<long long> lineOf(n, 0);
    graph.vertexWeightCount = static_cast<int>(header.vertexWeightCount);
    graph.vertexWeights.reserve(n * static_cast<std::size_t>(header.vertexWeightCount));
    std::size_t vertex = 0;  // vertex lines read
    std::string_view line;
    while (lines.next(&line)) {
        if (isComment(line)) {
            continue;
        }
        const long long number = lines.number();
        // Blank lines are skipped only here, after the last vertex. Before that a blank line takes
        // a vertex number like any other line.
        if (vertex == n) {
            if (isBlankLine(line)) {
                continue;  // blank lines after the last vertex
            }
            return fail(number, "a vertex line beyond the header's " + std::to_string(n) + " vertices");
        }
        lineOf[vertex] = number;
        const int self = static_cast<int>(vertex + 1);
        splitFields(line, &fields);
        std::size_t field = 0;
        const std::size_t leading =
            (header.sizes ? 1 : 0) + static_cast<std::size_t>(header.vertexWeightCount);
        // Has to precede the reads by index below, and keeps the later subtraction of field from
        // wrapping.
        if (fields.size() < leading) {
            return fail(number, "vertex " + std::to_string(self) + " lacks the " + std::to_string(leading) +
                                    " fields that fmt puts before its neighbours");
        }
        // The size is checked and then dropped; the graph has no place for it here.
        if (header.sizes) {
            long long size = 0;
            if (!readInteger(fields[field], &size) || size < 0) {
                return fail(number, "vertex " + std::to_string(self) + "'s size " +
                                        quotedField(fields[field]) + " is no integer of 0 or more");
            }
            ++field;
        }
        // Each vertex adds exactly vertexWeightCount values, so vertex u's weights, counted from
        // 0, start at u * vertexWeightCount. inputVertexWeights relies on that layout.
        for (long long k = 0; k < header.vertexWeightCount; ++k, ++field) {
            long long weight = 0;
            if (!readInteger(fields[field], &weight) || weight < 0) {
                return fail(number, "vertex " + std::to_string(self) + "'s weight " +
                                        quotedField(fields[field]) + " is no integer of 0 or more");
            }
            graph.vertexWeights.push_back(weight);
        }
        const std::size_t step = header.edgeWeights ? 2 : 1;
        // Ensures that fields[field + 1] exists in the loop below. With edge weights, "2 7 3"
        // leaves three fields, and the unpaired 3 is reported.
        if ((fields.size() - field) % step != 0) {
            return fail(number, "vertex " + std::to_string(self) + "'s last neighbour " +
                                    quotedField(fields.back()) + " has no edge weight");
        }
        for (; field < fields.size(); field += step) {
            long long neighbor = 0;
            if (!readInteger(fields[field], &neighbor) || neighbor < 1 ||
                neighbor > static_cast<long long>(n)) {
                return fail(number, "neighbour " + quotedField(fields[field]) + " of vertex " +
                                        std::to_string(self) + " is no vertex from 1 to " +
                                        std::to_string(n));
            }
            // A loop would be its own counterpart in the symmetry check and then never be emitted,
            // so it has to be caught here.
            if (neighbor == self) {
                return fail(number, "vertex " + std::to_string(self) + " lists itself as a neighbour");
            }
            // Without edge weights both ends hold 1, so the comparison of weights below passes.
            long long weight = 1;
            if (header.edgeWeights) {
                if (!readInteger(fields[field + 1], &weight)) {
                    return fail(number, "the weight " + quotedField(fields[field + 1]) + " of the edge " +
                                            std::to_string(self) + "-" + std::to_string(neighbor) +
                                            " is no integer");
                }
                if (weight <= 0) {
                    return fail(number, "the edge " + std::to_string(self) + "-" + std::to_string(neighbor) +
                                            " weighs " + std::to_string(weight) +
                                            "; METIS edge weights are positive integers");
                }
            }
            entries.push_back(Entry{static_cast<int>(neighbor), weight});
        }
        // Closes this vertex's list and opens the next; a vertex without neighbours gets two equal
        // starts.
        listStart[++vertex] = entries.size();
    }
    graph.lines = lines.number();
    // The passes below need this: the starts of vertices not read are still 0, and their ranges
    // would run backwards.
    if (vertex < n) {
        return fail(headerLine, "the header gives " + std::to_string(n) + " vertices, the file holds " +
                                    std::to_string(vertex) + " vertex lines");
    }

    // Each list sorted by neighbour, to find counterparts and repeats.
    std::vector<Entry> sorted = entries;
    // Only the copy is sorted; entries keeps the file's order, in which the edges are emitted.
    // Weights are left out of the comparison, so the search below can use a probe of weight 0.
    const auto byNeighbor = [](const Entry& a, const Entry& b) { return a.neighbor < b.neighbor; };
    for (std::size_t u = 0; u < n; ++u) {
        const auto begin = sorted.begin() + static_cast<std::ptrdiff_t>(listStart[u]);
        const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(listStart[u + 1]);
        std::sort(begin, end, byNeighbor);
        const auto repeat = std::adjacent_find(
            begin, end, [](const Entry& a, const Entry& b) { return a.neighbor == b.neighbor; });
        // Sorting puts repeats side by side. Left in, a repeat would emit its edge twice, and the
        // search for a counterpart would see just one of the two.
        if (repeat != end) {
            return fail(lineOf[u], "vertex " + std::to_string(u + 1) + " lists neighbour " +
                                       std::to_string(repeat->neighbor) + " twice");
        }
    }
    // A separate pass, because a vertex may list a later one, whose list must already be sorted
    // for the search.
    for (std::size_t u = 0; u < n; ++u) {
        const int self = static_cast<int>(u + 1);
        for (std::size_t e = listStart[u]; e < listStart[u + 1]; ++e) {
            const Entry& entry = entries[e];
            const auto v = static_cast<std::size_t>(entry.neighbor - 1);
            const auto begin = sorted.begin() + static_cast<std::ptrdiff_t>(listStart[v]);
            const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(listStart[v + 1]);
            // If vertex 1 lists 3, this looks for a 1 in vertex 3's list, which has index 2.
            const auto other = std::lower_bound(begin, end, Entry{self, 0}, byNeighbor);
            const std::string edge = std::to_string(self) + "-" + std::to_string(entry.neighbor);
            if (other == end || other->neighbor != self) {
                return fail(lineOf[u],
                            "vertex " + std::to_string(self) + " lists " + std::to_string(entry.neighbor) +
                                ", but vertex " + std::to_string(entry.neighbor) + " (line " +
                                std::to_string(lineOf[v]) + ") does not list " + std::to_string(self));
            }
            if (other->weight != entry.weight) {
                return fail(lineOf[u], "the edge " + edge + " weighs " + std::to_string(entry.weight) +
                                           " here and " + std::to_string(other->weight) + " on line " +
                                           std::to_string(lineOf[v]));
            }
            // Both ends are known to list the edge, so taking it from the lower one gives it once:
            // 1-3 is emitted at u = 0 and passed over at u = 2.
            if (static_cast<int>(v) > static_cast<int>(u)) {
                graph.first.push_back(self);
                graph.second.push_back(entry.neighbor);
                graph.weight.push_back(header.edgeWeights ? static_cast<double>(entry.weight)
                                                          : kUnweightedEdgeWeight);
            }
        }
    }
    // The header counts an edge once, not per end: a path of three vertices has four list entries
    // but needs m = 2.
    if (static_cast<long long>(graph.first.size()) != header.edges) {
        return fail(headerLine, "the header gives " + std::to_string(header.edges) +
                                    " edges, the vertex lines list " + std::to_string(graph.first.size()));
    }
    return graph;
}

}  // namespace coarsen

/*
 * Tells which format a graph's text is in, and turns Matrix Market or METIS text into the columns
 * an edge list would give. Recognition settles on one verdict, tried in a fixed order: the banner,
 * then the file's name, then the shape of the lines. The one-shot form is a single look at the
 * whole text, so it agrees with the incremental one. The line and field helpers hand out views
 * into the caller's text, which must outlive them.
 */
#include "GraphFormat.h"

#include <charconv>

#include "ChunkedReader.h"
#include "Diagnostics.h"
#include "MatrixMarketFormat.h"
#include "MetisFormat.h"

namespace coarsen {

namespace {

// The size test comes first: without it the subtraction would wrap for a text shorter than the
// suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

std::optional<GraphFormat> parseGraphFormat(std::string_view name) {
    if (name == "edges") {
        return GraphFormat::edges;
    }
    if (name == "metis") {
        return GraphFormat::metis;
    }
    if (name == "mtx") {
        return GraphFormat::mtx;
    }
    return std::nullopt;
}

GraphFormat recogniseGraphFormat(std::string_view path, std::string_view text) {
    GraphFormatLookout lookout(path);
    return *lookout.look(text, true);
}

GraphFormatLookout::GraphFormatLookout(std::string_view path) {
    // The name before the compression's suffix: the text is decoded.
    for (const std::string_view packed : {".gz", ".zst"}) {
        if (endsWith(path, packed)) {
            path.remove_suffix(packed.size());
            // At most one suffix comes off: "a.metis.gz" ends up as "a.metis", but
            // "a.metis.gz.zst" only as "a.metis.gz", which does not count as METIS by name.
            break;
        }
    }
    m_metisByName = endsWith(path, ".metis");
}

std::optional<GraphFormat> GraphFormatLookout::look(std::string_view text, bool whole) {
    if (m_verdict) {
        return m_verdict;
    }
    // The banner is the first line: it must be whole to be told.
    if (!whole && text.find('\n') == std::string_view::npos) {
        return std::nullopt;
    }
    // Reached only once the first line is complete, so one test is enough for all later looks. The
    // banner goes before the name: a .metis file with a banner is read as mtx.
    if (!m_bannerLooked) {
        m_bannerLooked = true;
        if (hasMatrixMarketBanner(text)) {
            m_verdict = GraphFormat::mtx;
            return m_verdict;
        }
        if (m_metisByName) {
            m_verdict = GraphFormat::metis;
            return m_verdict;
        }
    }
    if (const std::optional<bool> metis = m_metis.look(text, whole)) {
        m_verdict = *metis ? GraphFormat::metis : GraphFormat::edges;
    }
    return m_verdict;
}

void readFormattedGraph(GraphFormat format, std::string_view text, GraphColumns* columns,
                        EdgeFileReport* report) {
    // Every format but mtx goes to the METIS reader, so the caller must have settled automatic and
    // edges before.
    FormattedGraph graph = format == GraphFormat::mtx ? readMatrixMarket(text) : readMetis(text);
    report->lines = graph.lines;
    report->format = format;
    report->formattedVertices = graph.vertices;
    report->formatFaultLine = graph.faultLine;
    report->formatFault = std::move(graph.fault);
    // On a fault the report has the line count and the message, while the columns and the edge
    // count stay as they were.
    if (report->formatFaultLine != 0) {
        return;
    }
    const std::size_t count = graph.first.size();
    columns->first.grow(count);
    columns->second.grow(count);
    columns->weight.grow(count);
    for (std::size_t i = 0; i < count; ++i) {
        columns->first[i] = graph.first[i];
        columns->second[i] = graph.second[i];
        columns->weight[i] = graph.weight[i];
    }
    report->edgeLines = static_cast<long long>(count);
    report->vertexWeights = std::move(graph.vertexWeights);
    report->vertexWeightCount = graph.vertexWeightCount;
}

// The text "a\r\n\nb\n" gives "a", an empty line and "b", numbered 1 to 3, then false.
bool TextLines::next(std::string_view* line) {
    if (m_position >= m_text.size()) {
        return false;
    }
    const std::size_t lineFeed = m_text.find('\n', m_position);
    const std::size_t end = lineFeed == std::string_view::npos ? m_text.size() : lineFeed;
    *line = m_text.substr(m_position, end - m_position);
    if (!line->empty() && line->back() == '\r') {
        line->remove_suffix(1);
    }
    m_position = lineFeed == std::string_view::npos ? m_text.size() : lineFeed + 1;
    ++m_number;
    return true;
}

void splitFields(std::string_view line, std::vector<std::string_view>* fields) {
    fields->clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) {
            ++i;
        }
        // Blanks at the end of a line leave an empty run here: "1 2 " gives two fields, not three.
        if (i > start) {
            fields->push_back(line.substr(start, i - start));
        }
    }
}

bool isBlankLine(std::string_view line) {
    for (const char c : line) {
        if (!isBlank(c)) {
            return false;
        }
    }
    return true;
}

bool readInteger(std::string_view field, long long* value) {
    // std::from_chars takes a minus sign but no plus.
    if (!field.empty() && field.front() == '+') {
        field.remove_prefix(1);
    }
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *value);
    // The number must fill the field: "12x" returns false though value already holds 12, so value
    // counts only on true.
    return error == std::errc{} && end == field.data() + field.size() && !field.empty();
}

std::string quotedField(std::string_view field) {
    constexpr std::size_t kShown = 32;
    std::string quoted(1, '\'');
    // Cut before it is made printable, so the limit counts the field's own bytes: one of 33 shows
    // 32 and the dots.
    quoted.append(printable(field.substr(0, kShown)));
    quoted.append(field.size() <= kShown ? "'" : "...'");
    return quoted;
}

}  // namespace coarsen

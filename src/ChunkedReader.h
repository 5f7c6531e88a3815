#pragma once

// The chunked reader: an input's text cut into runs of whole lines, read in
// parallel into the caller's storage, with one report for the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "EdgeLineParse.h"
#include "GraphFormat.h"
#include "InputText.h"
#include "Progress.h"
#include "VertexNames.h"

namespace coarsen {

// A run of whole lines of a text. Chunks are cut at multiples of a fixed size
// moved on to the next line start, so that the same text gives the same
// chunks whatever the number of threads; a line longer than the chunk size
// leaves the chunks it spans empty.
struct TextChunk {
    std::size_t begin = 0;
    std::size_t end = 0;
    long long linesBefore = 0;    // lines of the text before the chunk
    long long lines = 0;          // lines that start in the chunk
    long long recordsBefore = 0;  // edge lines (lines not skipped) before it
    long long records = 0;
};

// A few MiB: large against the cost of a task, small enough that every
// thread gets several.
inline constexpr std::size_t kDefaultChunkBytes = std::size_t{4} << 20;

// Cuts text into chunks and counts their lines and edge lines in parallel.
// Only a line feed ends a line; a last line without one still counts; a final
// line feed adds no empty line. When text is the text of input, each chunk's
// pages go back to the system once counted, so that the whole file never
// stands in memory between the counting and the reading.
std::vector<TextChunk> splitIntoChunks(std::string_view text, std::size_t chunkBytes = kDefaultChunkBytes,
                                       const InputText* input = nullptr);

// The line that starts at start, without its line feed; next receives the
// start of the line after it.
inline std::string_view lineAt(const char* start, const char* end, const char** next) {
    const auto* lineFeed =
        static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
    *next = lineFeed != nullptr ? lineFeed + 1 : end;
    return {start, static_cast<std::size_t>((lineFeed != nullptr ? lineFeed : end) - start)};
}

// Calls onLine(line) for each line of chunk in order, without its line feed.
template <class OnLine>
void forEachLine(std::string_view text, const TextChunk& chunk, OnLine&& onLine) {
    const char* position = text.data() + chunk.begin;
    const char* const end = text.data() + chunk.end;
    while (position < end) {
        onLine(lineAt(position, end, &position));
    }
}

// Which fields a file's lines need: a graph line two ids and a weight or
// none (an unweighted line weighs kUnweightedEdgeWeight), a merge-list line
// only the two ids (its third field is never used).
enum class EdgeFileKind : unsigned char { graph, mergeList };

// What reading one edge-list file came to; the run turns it into diagnostics.
// Line numbers are 1-based, 0 when there is no such line. They number the
// file's physical lines, skipped lines included, so that "line K" is the
// line an editor shows as K.
struct EdgeFileReport {
    bool opened = false;
    int openError = 0;
    int readError = 0;
    // The text read whole without an error, yet not to be trusted.
    TextFault textFault = TextFault::none;
    long long readBound = 0;  // the input's readBound(), for the message
    // Every line of the file, skipped lines included.
    long long lines = 0;
    // Lines whose needed fields are missing or hold no number.
    long long malformedLines = 0;
    long long firstMalformedLine = 0;
    // That line as written, raw bytes: escape before printing.
    std::string firstMalformedText;
    // Lines that read as an edge: not skipped, not malformed.
    long long edgeLines = 0;
    // Graph lines whose third field is an attribute dict ('{'), read as
    // unweighted.
    long long attributeLines = 0;
    long long firstAttributeLine = 0;
    // Lines with an id whose value does not fit in an int.
    long long idOutOfRangeLines = 0;
    long long firstIdOutOfRangeLine = 0;
    // That line's offending id field as written (the first id when both are),
    // raw bytes: escape before printing.
    std::string firstIdOutOfRangeText;
    // A METIS or Matrix Market file that breaks its format: the line
    // (1-based) and what is wrong there.
    long long formatFaultLine = 0;
    std::string formatFault;
    // The ids were read as names.
    bool names = false;
    // A graph file read with names that is in a format without them.
    GraphFormat unnamedFormat = GraphFormat::automatic;
    // METIS vertex weights (FormattedGraph): vertexWeightCount (ncon) a
    // vertex, in vertex order; the first of each is the vertex's weight.
    std::vector<long long> vertexWeights;
    int vertexWeightCount = 0;
    // The format the file was read in, and for METIS the header's vertex
    // count (its vertices without neighbours are in no edge line).
    GraphFormat format = GraphFormat::edges;
    long long formattedVertices = 0;
};

// What the lines of one chunk came to: the report of those lines, and whether
// reading stopped at an id beyond int within it.
struct ChunkOutcome {
    EdgeFileReport report;
    bool stopped = false;
    // More edge lines than the chunk was counted to hold: the file changed
    // after the counting. None of them is stored.
    bool overflowed = false;
    long long recordsKept = 0;
};

// Reads the lines of one chunk: every edge line updates the chunk's report,
// then goes to store(record, fields) under its index among the file's edge
// lines. With stopAtIdOutOfRange the first line with an id beyond int is
// reported but not stored, and the chunk ends there.
template <class Store>
void readChunk(std::string_view text, const TextChunk& chunk, EdgeFileKind kind, bool stopAtIdOutOfRange,
               ChunkOutcome* outcome, Store& store) {
    EdgeFileReport& report = outcome->report;
    const bool needsWeight = kind == EdgeFileKind::graph;
    long long line = chunk.linesBefore;
    auto record = static_cast<std::size_t>(chunk.recordsBefore);
    // The room reserved for the chunk: a file that changes under its mapping
    // can show more lines than were counted.
    const auto recordEnd = static_cast<std::size_t>(chunk.recordsBefore + chunk.records);
    const char* position = text.data() + chunk.begin;
    const char* const end = text.data() + chunk.end;
    // A chunk ends after a line feed or at the end of the text, so that a
    // line ends as in the chunk alone; the common reading may look further.
    const char* const textEnd = text.data() + text.size();
    EdgeLineFields batch[kCommonLineBatch];
    while (position < end) {
        // Common lines hold two ids that fit; only a weight can be missing.
        const std::size_t common =
            parseCommonEdgeLines(position, end, textEnd, batch, kCommonLineBatch, &position);
        if (common > recordEnd - record) {
            outcome->overflowed = true;
            break;
        }
        for (std::size_t i = 0; i < common; ++i) {
            ++line;
            if (needsWeight && !batch[i].complete) {
                batch[i].weight = kUnweightedEdgeWeight;
            }
            store(record++, batch[i]);
        }
        report.edgeLines += static_cast<long long>(common);
        if (common == kCommonLineBatch || position >= end) {
            continue;
        }
        // A line of another shape.
        const char* const lineStart = position;
        ++line;
        const std::string_view lineText = lineAt(lineStart, end, &position);
        if (isSkippedLine(lineText)) {
            continue;
        }
        EdgeLineFields fields = parseEdgeLine(lineText);
        if (needsWeight) {
            settleGraphWeight(&fields);
            if (fields.idsPresent() && fields.weightIsAttributes && report.attributeLines++ == 0) {
                report.firstAttributeLine = line;
            }
        }
        if (isMalformedLine(fields, needsWeight)) {
            if (report.malformedLines++ == 0) {
                report.firstMalformedLine = line;
                report.firstMalformedText = lineText;
            }
        } else {
            ++report.edgeLines;
        }
        if (fields.idOutOfRange()) {
            if (report.idOutOfRangeLines++ == 0) {
                const char* next = nullptr;
                report.firstIdOutOfRangeLine = line;
                report.firstIdOutOfRangeText = edgeLineField(
                    lineAt(lineStart, end, &next), fields.firstStatus == IdStatus::outOfRange ? 0 : 1);
            }
            if (stopAtIdOutOfRange) {
                outcome->stopped = true;
                break;
            }
        }
        if (record == recordEnd) {
            outcome->overflowed = true;
            break;
        }
        store(record++, fields);
    }
    report.lines = line - chunk.linesBefore;
    outcome->recordsKept = static_cast<long long>(record) - chunk.recordsBefore;
}

// Reads the lines of one chunk whose ids are names, as readChunk reads those
// of numbers: every line but skipped ones updates the chunk's report, then
// goes to store(record, line) under its index among the file's edge lines.
// A name is any field, so no line has an id beyond int.
template <class Store>
void readNamedChunk(std::string_view text, const TextChunk& chunk, EdgeFileKind kind, ChunkOutcome* outcome,
                    Store& store) {
    EdgeFileReport& report = outcome->report;
    const bool needsWeight = kind == EdgeFileKind::graph;
    long long line = chunk.linesBefore;
    auto record = static_cast<std::size_t>(chunk.recordsBefore);
    const auto recordEnd = static_cast<std::size_t>(chunk.recordsBefore + chunk.records);
    const char* position = text.data() + chunk.begin;
    const char* const end = text.data() + chunk.end;
    while (position < end) {
        ++line;
        const std::string_view lineText = lineAt(position, end, &position);
        if (isSkippedLine(lineText)) {
            continue;
        }
        NamedEdgeLine named = parseNamedEdgeLine(lineText);
        if (needsWeight) {
            settleGraphWeight(&named.fields);
            if (named.fields.idsPresent() && named.fields.weightIsAttributes &&
                report.attributeLines++ == 0) {
                report.firstAttributeLine = line;
            }
        }
        if (isMalformedLine(named.fields, needsWeight)) {
            if (report.malformedLines++ == 0) {
                report.firstMalformedLine = line;
                report.firstMalformedText = lineText;
            }
        } else {
            ++report.edgeLines;
        }
        if (record == recordEnd) {
            outcome->overflowed = true;
            break;
        }
        store(record++, named);
    }
    report.lines = line - chunk.linesBefore;
    outcome->recordsKept = static_cast<long long>(record) - chunk.recordsBefore;
}

struct EdgeReadOptions {
    // Stop at the first line with an id beyond int: the run refuses such a
    // graph file, and nothing after it could be used.
    bool stopAtIdOutOfRange = false;
    std::size_t chunkBytes = kDefaultChunkBytes;
    Progress* progress = nullptr;
    // Whether reserve may be called again, with larger counts, keeping the
    // records stored before. On one thread the reading then takes the file
    // in one pass, chunk by chunk, without counting its lines first: each
    // count is only a bound (an edge line takes at least two bytes), and
    // kept tells how many records were stored.
    bool reserveGrows = false;
    // Reads the open input instead, when it returns true: a graph file in
    // another format. It fills the report and kept.
    std::function<bool(const InputText& input, EdgeFileReport* report, std::size_t* kept)> readOtherFormat;
    // With readOtherFormat: whether the text is in another format, told
    // from the text so far (whole: all of it), nullopt while its lines
    // cannot tell. Compressed input is then read beside its decoding as soon
    // as its text is known to be an edge list.
    std::function<std::optional<bool>(std::string_view text, bool whole)> isOtherFormat;
    // Called beside the decoding of compressed input, on any thread, once a
    // chunk's records [first, first + count) are stored: work on them that
    // can be done before the whole file is read, while the decoding goes on.
    std::function<void(std::size_t first, std::size_t count)> onChunkStored;
};

// The parallel reading behind readEdgeLines: opens and splits the file, calls
// reserve(edge lines) once, then readOne(text, chunk, outcome) for every chunk
// on any thread, and joins the chunks' reports in file order. kept receives
// the number of edge lines stored. With options.reserveGrows on one thread,
// reserve(bound) comes before each chunk instead, and the chunks are read in
// file order.
EdgeFileReport readChunks(
    const std::string& path, EdgeFileKind kind, const EdgeReadOptions& options,
    const std::function<void(std::size_t)>& reserve,
    const std::function<void(std::string_view, const TextChunk&, ChunkOutcome*)>& readOne, std::size_t* kept);

// Reads every edge line of the file at path in parallel chunks:
// reserve(count) is called once with the number of edge lines (or, with
// options.reserveGrows, possibly again with bounds that grow), then
// store(record, fields) once for each edge line, with record its index among
// the edge lines in file order, concurrently for distinct records. Returns the
// report, the same whatever the number of threads; kept receives the number
// of records stored, fewer than reserved when reading stopped at an id beyond
// int.
template <class Reserve, class Store>
EdgeFileReport readEdgeLines(const std::string& path, EdgeFileKind kind, Reserve&& reserve, Store&& store,
                             const EdgeReadOptions& options = {}, std::size_t* kept = nullptr) {
    std::size_t stored = 0;
    EdgeFileReport report = readChunks(
        path, kind, options, [&reserve](std::size_t count) { reserve(count); },
        [&store, kind, &options](std::string_view text, const TextChunk& chunk, ChunkOutcome* outcome) {
            readChunk(text, chunk, kind, options.stopAtIdOutOfRange, outcome, store);
        },
        &stored);
    if (kept != nullptr) {
        *kept = stored;
    }
    return report;
}

// A column of values, one per edge line, left unset when made: the threads
// that parse into it are the first to touch its pages, instead of one thread
// zeroing them all first. It can grow without copying what it holds, so that
// one thread can read a file in one pass, the room growing chunk by chunk.
template <class T>
class LineColumn {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    LineColumn() = default;
    explicit LineColumn(std::size_t size) { grow(size); }
    ~LineColumn() { freeColumnMemory(m_memory); }
    LineColumn(LineColumn&& other) noexcept
        : m_memory(std::exchange(other.m_memory, {})), m_size(std::exchange(other.m_size, 0)) {}
    LineColumn& operator=(LineColumn&& other) noexcept {
        if (this != &other) {
            freeColumnMemory(m_memory);
            m_memory = std::exchange(other.m_memory, {});
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }
    LineColumn(const LineColumn&) = delete;
    LineColumn& operator=(const LineColumn&) = delete;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T* data() { return static_cast<T*>(m_memory.data); }
    const T* data() const { return static_cast<const T*>(m_memory.data); }
    T* begin() { return data(); }
    T* end() { return data() + m_size; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + m_size; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    // Holds size values (no fewer than it holds), the new ones unset.
    void grow(std::size_t size) {
        if (size <= m_size) {
            return;
        }
        if (size > m_memory.capacity / sizeof(T)) {
            // At least doubled, so that growing chunk by chunk moves the
            // pages a few times only.
            const std::size_t wanted = std::max(size, 2 * (m_memory.capacity / sizeof(T)));
            m_memory = growColumnMemory(m_memory, wanted * sizeof(T));
        }
        m_size = size;
    }
    // Keeps the first size values (no more than there are); the memory stays.
    void shrink(std::size_t size) { m_size = std::min(m_size, size); }

private:
    ColumnMemory m_memory;
    std::size_t m_size = 0;
};

// The lines of a graph file in file order, as the loader takes them.
struct GraphColumns {
    LineColumn<int> first;
    LineColumn<int> second;
    LineColumn<double> weight;
    // How many line ends each id has (a self-loop's line one), the ids from
    // 0 on, counted while compressed input is decoded: the store's build
    // then needs no pass over the lines for it. Empty when not counted (plain
    // input, one thread, a negative id or ids far more than lines).
    LineColumn<std::uint32_t> endsOfId;
};

// Reads the graph file at path into columns, on every core allowed: the
// atoi/atof reading of each edge line, up to the first line with an id
// beyond int, which is reported and ends the reading. A file in another
// format (format, or the one recognised) is read by that format's reader.
// With names, the ids are names (VertexNames.h): *names receives them, and
// the columns hold their ids; a line without two names is left out. A METIS
// or Matrix Market file has no names: its format goes to the report's
// unnamedFormat, and nothing is read.
EdgeFileReport readGraphColumns(const std::string& path, GraphColumns* columns, Progress* progress = nullptr,
                                GraphFormat format = GraphFormat::automatic,
                                std::shared_ptr<const VertexNames>* names = nullptr);

// Reads every edge line of the file at path and calls onEdge for each, in
// file order on the calling thread, in one of two forms:
//   onEdge(const EdgeLineFields&), or
//   onEdge(int first, int second, double weight), the atoi/atof reading.
// Every line but skipped ones (isSkippedLine) reaches onEdge, malformed and
// out-of-range ones included; the fields tell them apart.
template <class OnEdge>
EdgeFileReport readEdgeFile(const std::string& path, EdgeFileKind kind, OnEdge&& onEdge,
                            Progress* progress = nullptr) {
    std::vector<EdgeLineFields> lines;
    EdgeReadOptions options;
    options.progress = progress;
    EdgeFileReport report = readEdgeLines(
        path, kind, [&lines](std::size_t count) { lines.resize(count); },
        [&lines](std::size_t record, const EdgeLineFields& fields) { lines[record] = fields; }, options);
    for (const EdgeLineFields& fields : lines) {
        if constexpr (std::is_invocable_v<OnEdge&, const EdgeLineFields&>) {
            onEdge(fields);
        } else {
            onEdge(fields.first, fields.second, fields.weight);
        }
    }
    return report;
}

}  // namespace coarsen

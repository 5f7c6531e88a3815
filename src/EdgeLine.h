#pragma once

// The edge line is the one text format of every edge-list file: three fields
// (first id, second id, weight), one line per edge. Writers separate them by
// one tab; readers take any run of spaces and tabs, as the edge lists of
// other tools have them, and skip comment lines and empty lines. Reading and
// writing of edge lines, and the number conversions they use, live here and
// nowhere else.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Progress.h"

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

// The whole text of one input file, for reading in parallel: a regular file
// is mapped, anything else (standard input, named "-", a pipe, a device) is
// read into memory first. A UTF-8 byte-order mark at the very start is left
// out of the text: editors put it there, and it would otherwise turn the
// first id into no number.
class InputText {
public:
    explicit InputText(const std::string& path);
    ~InputText();
    InputText(const InputText&) = delete;
    InputText& operator=(const InputText&) = delete;

    bool isOpen() const { return m_opened; }
    // errno of the failed open, 0 when the file is open.
    int openError() const { return m_openError; }
    // errno of a failed read, 0 when the file read whole. The text then ends
    // at the last line feed read: the unfinished line was never read whole.
    int readError() const { return m_readError; }
    std::string_view text() const { return {m_data + m_skipped, m_size - m_skipped}; }
    // The size of a mapped file, known before reading; 0 for other inputs.
    long long mappedSize() const { return m_mapped ? static_cast<long long>(m_size) : 0; }
    // Gives the mapped pages inside [begin, end) of text back to the system,
    // which reads them again from the file when they are touched: a file of
    // gigabytes then never stands in memory whole. Does nothing for text
    // read into memory.
    void release(std::size_t begin, std::size_t end) const;

private:
    void readWhole(int fd);

    bool m_opened = false;
    int m_openError = 0;
    int m_readError = 0;
    bool m_mapped = false;
    const char* m_data = "";
    std::size_t m_size = 0;
    std::size_t m_skipped = 0;
    std::vector<char> m_buffer;
};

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

// What the lines of one chunk came to: the report of those lines, and whether
// reading stopped at an id beyond int within it.
struct ChunkOutcome {
    EdgeFileReport report;
    bool stopped = false;
    long long recordsKept = 0;
};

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
        for (std::size_t i = 0; i < common; ++i) {
            ++line;
            if (needsWeight && !batch[i].weightIsNumber && report.malformedLines++ == 0) {
                report.firstMalformedLine = line;
            }
            store(record++, batch[i]);
        }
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
        const EdgeLineFields fields = parseEdgeLine(lineText);
        if ((!fields.idsPresent() || (needsWeight && !fields.weightIsNumber)) &&
            report.malformedLines++ == 0) {
            report.firstMalformedLine = line;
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
        store(record++, fields);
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

// Memory for a column: whole pages mapped anew, read as zeros until touched.
// growColumnMemory gives at least bytes, keeps what memory held and moves
// its pages rather than copying them; it throws std::bad_alloc when the
// system has no room.
struct ColumnMemory {
    void* data = nullptr;
    std::size_t capacity = 0;  // bytes mapped
};
ColumnMemory growColumnMemory(ColumnMemory memory, std::size_t bytes);
void freeColumnMemory(ColumnMemory memory);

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
};

// Reads the graph file at path into columns, on every core allowed: the
// atoi/atof reading of each edge line, up to the first line with an id
// beyond int, which is reported and ends the reading.
EdgeFileReport readGraphColumns(const std::string& path, GraphColumns* columns, Progress* progress = nullptr);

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

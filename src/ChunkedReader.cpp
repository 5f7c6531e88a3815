#include "ChunkedReader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "Threads.h"

namespace coarsen {

namespace {

// A line starting with one of these may be skipped; every other is an edge
// line. Tells the common line from the rare one without looking further.
bool mayStartSkippedLine(char c) {
    return c == ' ' || c == '\t' || c == '#' || c == '%' || c == '\n';
}

// Where the chunk that begins at or after offset starts: the start of the
// first line at or after offset.
std::size_t lineStartAtOrAfter(std::string_view text, std::size_t offset) {
    if (offset == 0) {
        return 0;
    }
    if (offset >= text.size()) {
        return text.size();
    }
    const std::size_t lineFeed = text.find('\n', offset - 1);
    return lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
}

void countLines(std::string_view text, TextChunk* chunk) {
    const char* const data = text.data() + chunk->begin;
    const std::size_t size = chunk->end - chunk->begin;
    if (size == 0) {
        return;
    }
    // One pass counts line feeds and the lines that may be skipped: sixteen
    // bytes at a time, each beside the byte that follows it.
    std::size_t lineFeeds = 0;
    std::size_t candidates = mayStartSkippedLine(data[0]) ? 1 : 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Byte lanes count line feeds up to 255 blocks, then fold into the total.
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i hash = _mm_set1_epi8('#');
    const __m128i percent = _mm_set1_epi8('%');
    __m128i anyCandidate = _mm_setzero_si128();
    while (i + 17 <= size) {
        __m128i laneCounts = _mm_setzero_si128();
        for (int block = 0; block < 255 && i + 17 <= size; ++block, i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
            const __m128i feeds = _mm_cmpeq_epi8(bytes, lineFeed);
            const __m128i may = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, space), _mm_cmpeq_epi8(next, tab)),
                             _mm_or_si128(_mm_cmpeq_epi8(next, hash), _mm_cmpeq_epi8(next, percent))),
                _mm_cmpeq_epi8(next, lineFeed));
            laneCounts = _mm_sub_epi8(laneCounts, feeds);
            anyCandidate = _mm_or_si128(anyCandidate, _mm_and_si128(feeds, may));
        }
        const __m128i sums = _mm_sad_epu8(laneCounts, _mm_setzero_si128());
        lineFeeds += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    candidates += _mm_movemask_epi8(anyCandidate) != 0 ? 1 : 0;
#endif
    for (; i + 1 < size; ++i) {
        const bool lineFeed = data[i] == '\n';
        lineFeeds += lineFeed ? 1 : 0;
        candidates += lineFeed && mayStartSkippedLine(data[i + 1]) ? 1 : 0;
    }
    lineFeeds += data[size - 1] == '\n' ? 1 : 0;
    chunk->lines = static_cast<long long>(lineFeeds) + (data[size - 1] == '\n' ? 0 : 1);
    chunk->records = chunk->lines;
    if (candidates > 0) {
        forEachLine(text, *chunk, [chunk](std::string_view line) {
            if (isSkippedLine(line)) {
                --chunk->records;
            }
        });
    }
}

// Adds a later chunk's report (its line numbers the file's) to the reports
// of the chunks before it.
void appendReport(EdgeFileReport* total, const EdgeFileReport& chunk) {
    if (chunk.malformedLines > 0 && total->malformedLines == 0) {
        total->firstMalformedLine = chunk.firstMalformedLine;
        total->firstMalformedText = chunk.firstMalformedText;
    }
    total->malformedLines += chunk.malformedLines;
    if (chunk.attributeLines > 0 && total->attributeLines == 0) {
        total->firstAttributeLine = chunk.firstAttributeLine;
    }
    total->attributeLines += chunk.attributeLines;
    total->edgeLines += chunk.edgeLines;
    if (chunk.idOutOfRangeLines > 0 && total->idOutOfRangeLines == 0) {
        total->firstIdOutOfRangeLine = chunk.firstIdOutOfRangeLine;
        total->firstIdOutOfRangeText = chunk.firstIdOutOfRangeText;
    }
    total->idOutOfRangeLines += chunk.idOutOfRangeLines;
    total->lines += chunk.lines;
}

}  // namespace

std::vector<TextChunk> splitIntoChunks(std::string_view text, std::size_t chunkBytes,
                                       const InputText* input) {
    chunkBytes = std::max<std::size_t>(chunkBytes, 1);
    const std::size_t count = text.empty() ? 0 : (text.size() + chunkBytes - 1) / chunkBytes;
    std::vector<TextChunk> chunks(count);
    parallelFor(count, 1, [&](std::size_t firstChunk, std::size_t endChunk) {
        for (std::size_t k = firstChunk; k != endChunk; ++k) {
            chunks[k].begin = lineStartAtOrAfter(text, k * chunkBytes);
            chunks[k].end = lineStartAtOrAfter(text, (k + 1) * chunkBytes);
            countLines(text, &chunks[k]);
            if (input != nullptr) {
                input->release(chunks[k].begin, chunks[k].end);
            }
        }
    });
    long long lines = 0;
    long long records = 0;
    for (TextChunk& chunk : chunks) {
        chunk.linesBefore = lines;
        chunk.recordsBefore = records;
        lines += chunk.lines;
        records += chunk.records;
    }
    return chunks;
}

EdgeFileReport readGraphColumns(const std::string& path, GraphColumns* columns, Progress* progress,
                                GraphFormat format) {
    EdgeReadOptions options;
    options.stopAtIdOutOfRange = true;
    options.progress = progress;
    options.reserveGrows = true;
    // The one place where a graph file's format is chosen.
    options.readOtherFormat = [&path, format, columns](const InputText& input, EdgeFileReport* report,
                                                       std::size_t* kept) {
        const GraphFormat chosen =
            format == GraphFormat::automatic ? recogniseGraphFormat(path, input.text()) : format;
        if (chosen == GraphFormat::edges) {
            return false;
        }
        readFormattedGraph(chosen, input.text(), columns, report);
        *kept = columns->first.size();
        report->readError = input.readError();
        return true;
    };
    std::size_t kept = 0;
    EdgeFileReport report = readEdgeLines(
        path, EdgeFileKind::graph,
        [columns](std::size_t count) {
            columns->first.grow(count);
            columns->second.grow(count);
            columns->weight.grow(count);
        },
        [columns](std::size_t record, const EdgeLineFields& fields) {
            columns->first[record] = fields.first;
            columns->second[record] = fields.second;
            columns->weight[record] = fields.weight;
        },
        options, &kept);
    columns->first.shrink(kept);
    columns->second.shrink(kept);
    columns->weight.shrink(kept);
    return report;
}

namespace {

// The reading of readChunks on one thread when reserve can grow: each chunk
// is cut, read and given back in turn, so that its bytes come from memory
// once and its pages are mapped once. The chunks are those of
// splitIntoChunks; their counts come from the reading itself.
void readInOnePass(std::string_view text, const InputText& input, const EdgeReadOptions& options,
                   const std::function<void(std::size_t)>& reserve,
                   const std::function<void(std::string_view, const TextChunk&, ChunkOutcome*)>& readOne,
                   Progress& shown, EdgeFileReport* report, std::size_t* kept) {
    const std::size_t chunkBytes = std::max<std::size_t>(options.chunkBytes, 1);
    std::size_t room = 0;
    long long bytesDone = 0;
    TextChunk chunk;
    for (std::size_t k = 0; chunk.end < text.size(); ++k) {
        chunk.begin = chunk.end;
        chunk.end = lineStartAtOrAfter(text, (k + 1) * chunkBytes);
        if (chunk.begin == chunk.end) {
            continue;  // inside a line longer than a chunk
        }
        // Every edge line holds a byte other than a blank, and all but the
        // text's last end in a line feed.
        room =
            std::max(room, static_cast<std::size_t>(chunk.recordsBefore) + (chunk.end - chunk.begin + 1) / 2);
        reserve(room);
        chunk.records = static_cast<long long>(room) - chunk.recordsBefore;
        ChunkOutcome outcome;
        readOne(text, chunk, &outcome);
        input.release(chunk.begin, chunk.end);
        appendReport(report, outcome.report);
        *kept += static_cast<std::size_t>(outcome.recordsKept);
        chunk.linesBefore += outcome.report.lines;
        chunk.recordsBefore += outcome.recordsKept;
        bytesDone += static_cast<long long>(chunk.end - chunk.begin);
        shown.tick(bytesDone, chunk.linesBefore);
        if (outcome.overflowed) {
            report->textFault = TextFault::changed;
        }
        if (outcome.stopped || outcome.overflowed) {
            return;
        }
    }
    report->readError = input.readError();
}

// Reads the text of an open input into report, as readChunks describes.
void readText(const InputText& input, EdgeFileKind kind, const EdgeReadOptions& options,
              const std::function<void(std::size_t)>& reserve,
              const std::function<void(std::string_view, const TextChunk&, ChunkOutcome*)>& readOne,
              EdgeFileReport& report, std::size_t* kept) {
    // A silent reporter when none is given keeps the test out of the loop.
    Progress quiet{ProgressTerminal{}};
    Progress& shown = options.progress != nullptr ? *options.progress : quiet;
    shown.beginLoading(kind == EdgeFileKind::graph ? "graph file" : "merge list", input.mappedSize());

    const std::string_view text = input.text();
    if (options.reserveGrows && currentThreadCount() == 1) {
        readInOnePass(text, input, options, reserve, readOne, shown, &report, kept);
        return;
    }
    const std::vector<TextChunk> chunks = splitIntoChunks(text, options.chunkBytes, &input);
    const long long records = chunks.empty() ? 0 : chunks.back().recordsBefore + chunks.back().records;
    reserve(static_cast<std::size_t>(records));

    // The status line moves on as chunks finish, drawn by whichever thread
    // finds it free; the figures only grow.
    std::vector<ChunkOutcome> outcomes(chunks.size());
    std::mutex shownMutex;
    std::atomic<long long> bytesDone{0};
    std::atomic<long long> linesDone{0};
    parallelFor(chunks.size(), 1, [&](std::size_t firstChunk, std::size_t endChunk) {
        for (std::size_t k = firstChunk; k != endChunk; ++k) {
            readOne(text, chunks[k], &outcomes[k]);
            input.release(chunks[k].begin, chunks[k].end);
            const auto bytes = static_cast<long long>(chunks[k].end - chunks[k].begin);
            const long long doneBytes = bytesDone += bytes;
            const long long doneLines = linesDone += chunks[k].lines;
            if (shownMutex.try_lock()) {
                shown.tick(doneBytes, doneLines);
                shownMutex.unlock();
            }
        }
    });

    // Chunks join in file order; a stop ends the file there, so nothing
    // after it counts, as on one thread.
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        appendReport(&report, outcomes[k].report);
        *kept += static_cast<std::size_t>(outcomes[k].recordsKept);
        if (outcomes[k].overflowed) {
            report.textFault = TextFault::changed;
        }
        if (outcomes[k].stopped || outcomes[k].overflowed) {
            return;
        }
    }
    report.readError = input.readError();
}

}  // namespace

EdgeFileReport readChunks(
    const std::string& path, EdgeFileKind kind, const EdgeReadOptions& options,
    const std::function<void(std::size_t)>& reserve,
    const std::function<void(std::string_view, const TextChunk&, ChunkOutcome*)>& readOne,
    std::size_t* kept) {
    EdgeFileReport report;
    *kept = 0;
    const InputText input(path);
    report.opened = input.isOpen();
    report.openError = input.openError();
    if (!report.opened) {
        reserve(0);
        return report;
    }
    if (!options.readOtherFormat || !options.readOtherFormat(input, &report, kept)) {
        readText(input, kind, options, reserve, readOne, report, kept);
    }
    // Asked once every byte was read: a shrink shows only then.
    if (report.textFault == TextFault::none) {
        report.textFault = input.fault();
    }
    report.readBound = input.readBound();
    return report;
}

}  // namespace coarsen

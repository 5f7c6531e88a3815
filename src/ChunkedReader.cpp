#include "ChunkedReader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>

#include <tbb/task_group.h>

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

namespace {

// Counts the line ends of each id as chunks of records are stored, into
// columns' endsOfId, from any thread. The count grows with the ids; it is
// given up for a negative id, and for one far beyond the lines stored so
// far (its memory would outgrow the lines'), and the store's build counts
// instead.
class IdEndCounter {
public:
    explicit IdEndCounter(GraphColumns& columns) : m_columns(columns) {}

    // The records [first, first + count) are stored, and stay where they are
    // while this runs (the room for records grows only while no chunk is read).
    void count(std::size_t first, std::size_t count) {
        if (m_givenUp.load(std::memory_order_relaxed) || count == 0) {
            return;
        }
        const int* const firstIds = m_columns.first.data() + first;
        const int* const secondIds = m_columns.second.data() + first;
        int low = INT_MAX;
        int high = INT_MIN;
        for (std::size_t i = 0; i < count; ++i) {
            low = std::min({low, firstIds[i], secondIds[i]});
            high = std::max({high, firstIds[i], secondIds[i]});
        }
        const std::size_t bound = kIdsPerLine * (first + count) + kIdsAtLeast;
        if (low < 0 || static_cast<std::size_t>(high) >= bound) {
            m_givenUp.store(true, std::memory_order_relaxed);
            return;
        }
        const auto needed = static_cast<std::size_t>(high) + 1;
        std::shared_lock shared(m_growth);
        if (needed > m_columns.endsOfId.size()) {
            shared.unlock();
            {
                const std::unique_lock alone(m_growth);
                // New pages read as zeros: the counts of ids not seen yet.
                m_columns.endsOfId.grow(std::max(needed, std::min(bound, 2 * m_columns.endsOfId.size())));
            }
            shared.lock();
        }
        std::uint32_t* const ends = m_columns.endsOfId.data();
        for (std::size_t i = 0; i < count; ++i) {
            std::atomic_ref(ends[firstIds[i]]).fetch_add(1, std::memory_order_relaxed);
            if (secondIds[i] != firstIds[i]) {
                std::atomic_ref(ends[secondIds[i]]).fetch_add(1, std::memory_order_relaxed);
            }
        }
        m_counted.fetch_add(count, std::memory_order_relaxed);
    }

    // Whether the counts are those of exactly the first kept records: none
    // given up, none after a stop.
    bool countedExactly(std::size_t kept) const {
        return !m_givenUp.load() && m_counted.load() == kept && kept > 0;
    }

private:
    // The counts take 4 bytes an id: up to 4 ids a line stored (the store's
    // own id table allows as many) and a few MiB in any case cost no more
    // than the line's 16 bytes in the columns.
    static constexpr std::size_t kIdsPerLine = 4;
    static constexpr std::size_t kIdsAtLeast = std::size_t{1} << 20;

    GraphColumns& m_columns;
    std::shared_mutex m_growth;
    std::atomic<bool> m_givenUp{false};
    std::atomic<std::size_t> m_counted{0};
};

// The reading of readGraphColumns with names: each chunk numbers its own
// names in the order it meets them, and the chunks' names are joined in file
// order once all are read, which renumbers the columns.
EdgeFileReport readNamedGraphColumns(const std::string& path, GraphColumns* columns, Progress* progress,
                                     GraphFormat format, std::shared_ptr<const VertexNames>* names) {
    EdgeReadOptions options;
    options.progress = progress;
    options.reserveGrows = true;
    if (format != GraphFormat::edges) {
        options.readOtherFormat = [&path, format](const InputText& input, EdgeFileReport* report,
                                                  std::size_t* kept) {
            const GraphFormat chosen =
                format == GraphFormat::automatic ? recogniseGraphFormat(path, input.text()) : format;
            if (chosen == GraphFormat::edges) {
                return false;
            }
            report->unnamedFormat = chosen;
            *kept = 0;
            return true;
        };
    }
    // A line without two names is no record: it is marked, then left out.
    constexpr int kNoName = -1;
    std::mutex chunksMutex;
    std::map<std::size_t, ChunkNames> chunkNames;
    // One thread reads the chunks in file order: they share one set of
    // names, which numbers them as the join would, without the join's work.
    const bool inOrder = currentThreadCount() == 1;
    ChunkNames shared;
    const auto readOne = [&](std::string_view text, const TextChunk& chunk, ChunkOutcome* outcome) {
        ChunkNames own;
        // A line of two names and a weight takes a dozen bytes or more, most
        // of whose names a chunk meets first.
        if (!inOrder) {
            own.reserve((chunk.end - chunk.begin) / 16);
        }
        ChunkNames& local = inOrder ? shared : own;
        // Lines wait in a batch, their names hashed and their slots fetched,
        // then take their numbers in file order: the look-ups' cache misses
        // overlap. The names point into the text, which stays while the
        // chunk is read.
        struct Waiting {
            std::size_t record;
            std::string_view first;
            std::string_view second;
            std::uint64_t firstHash;
            std::uint64_t secondHash;
        };
        constexpr std::size_t kBatch = 16;
        std::array<Waiting, kBatch> waiting;
        std::size_t waitingCount = 0;
        const auto flush = [&] {
            for (std::size_t i = 0; i < waitingCount; ++i) {
                const Waiting& line = waiting[i];
                columns->first[line.record] = static_cast<int>(local.numberOf(line.first, line.firstHash));
                columns->second[line.record] = static_cast<int>(local.numberOf(line.second, line.secondHash));
            }
            waitingCount = 0;
        };
        const auto store = [&](std::size_t record, const NamedEdgeLine& line) {
            columns->weight[record] = line.fields.weight;
            if (!line.fields.idsPresent()) {
                columns->first[record] = kNoName;
                columns->second[record] = kNoName;
                return;
            }
            Waiting& next = waiting[waitingCount++];
            next = {record, line.first, line.second, hashName(line.first), hashName(line.second)};
            local.prefetch(next.firstHash);
            local.prefetch(next.secondHash);
            if (waitingCount == kBatch) {
                flush();
            }
        };
        readNamedChunk(text, chunk, EdgeFileKind::graph, outcome, store);
        flush();
        if (inOrder) {
            shared.records = static_cast<std::size_t>(chunk.recordsBefore + outcome->recordsKept);
            return;
        }
        own.firstRecord = static_cast<std::size_t>(chunk.recordsBefore);
        own.records = static_cast<std::size_t>(outcome->recordsKept);
        const std::lock_guard lock(chunksMutex);
        chunkNames.emplace(chunk.begin, std::move(own));
    };
    std::size_t kept = 0;
    EdgeFileReport report = readChunks(
        path, EdgeFileKind::graph, options,
        [columns](std::size_t count) {
            columns->first.grow(count);
            columns->second.grow(count);
            columns->weight.grow(count);
        },
        readOne, &kept);
    report.names = true;
    const bool whole = report.opened && report.readError == 0 && report.textFault == TextFault::none &&
                       report.unnamedFormat == GraphFormat::automatic;
    std::vector<ChunkNames> chunks;
    if (whole && inOrder) {
        chunks.push_back(std::move(shared));
    } else if (whole) {
        chunks.reserve(chunkNames.size());
        for (auto& [begin, local] : chunkNames) {
            chunks.push_back(std::move(local));
        }
    } else {
        kept = 0;
    }
    chunkNames.clear();
    std::vector<std::vector<int>> numbers;
    *names = VertexNames::join(chunks, &numbers);
    parallelFor(chunks.size(), 1, [&](std::size_t firstChunk, std::size_t endChunk) {
        for (std::size_t c = firstChunk; c != endChunk; ++c) {
            const std::vector<int>& number = numbers[c];
            for (std::size_t r = chunks[c].firstRecord; r < chunks[c].firstRecord + chunks[c].records; ++r) {
                if (columns->first[r] != kNoName) {
                    columns->first[r] = number[static_cast<std::size_t>(columns->first[r])];
                    columns->second[r] = number[static_cast<std::size_t>(columns->second[r])];
                }
            }
        }
    });
    if (report.malformedLines > 0) {
        std::size_t to = 0;
        for (std::size_t r = 0; r < kept; ++r) {
            if (columns->first[r] != kNoName) {
                columns->first[to] = columns->first[r];
                columns->second[to] = columns->second[r];
                columns->weight[to] = columns->weight[r];
                ++to;
            }
        }
        kept = to;
    }
    columns->first.shrink(kept);
    columns->second.shrink(kept);
    columns->weight.shrink(kept);
    return report;
}

}  // namespace

EdgeFileReport readGraphColumns(const std::string& path, GraphColumns* columns, Progress* progress,
                                GraphFormat format, std::shared_ptr<const VertexNames>* names) {
    if (names != nullptr) {
        return readNamedGraphColumns(path, columns, progress, format, names);
    }
    EdgeReadOptions options;
    options.stopAtIdOutOfRange = true;
    options.progress = progress;
    options.reserveGrows = true;
    // The one place where a graph file's format is chosen. An edge list
    // named as such needs no look at its text. The lookout keeps its verdict:
    // compressed input is looked at as it is decoded, then read.
    GraphFormatLookout lookout(path);
    if (format != GraphFormat::edges) {
        options.isOtherFormat = [&lookout, format](std::string_view text, bool whole) -> std::optional<bool> {
            if (format != GraphFormat::automatic) {
                return true;
            }
            const std::optional<GraphFormat> chosen = lookout.look(text, whole);
            if (!chosen) {
                return std::nullopt;
            }
            return *chosen != GraphFormat::edges;
        };
        options.readOtherFormat = [&lookout, format, columns](const InputText& input, EdgeFileReport* report,
                                                              std::size_t* kept) {
            const GraphFormat chosen =
                format == GraphFormat::automatic ? *lookout.look(input.text(), true) : format;
            if (chosen == GraphFormat::edges) {
                return false;
            }
            readFormattedGraph(chosen, input.text(), columns, report);
            *kept = columns->first.size();
            report->readError = input.readError();
            return true;
        };
    }
    IdEndCounter ends(*columns);
    options.onChunkStored = [&ends](std::size_t first, std::size_t count) { ends.count(first, count); };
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
    if (!ends.countedExactly(kept)) {
        columns->endsOfId = LineColumn<std::uint32_t>();
    }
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

// The reading of readChunks beside the decoding of compressed input: the
// calling thread decodes, and the other threads count each chunk as soon as
// its text is decoded, and read it as soon as the chunks before it are
// counted (with options.reserveGrows; else once all are). The chunks are
// those of splitIntoChunks on the whole text, cut by the same rule, so that
// every report is the same as after a whole decoding. The readers hold the
// text's lock while they read, and the decoding takes it alone to move the
// text, as does the reserving of room for the records.
class ReadWhileDecoding final : public DecodeListener {
public:
    ReadWhileDecoding(const EdgeReadOptions& options, const std::function<void(std::size_t)>& reserve,
                      const std::function<void(std::string_view, const TextChunk&, ChunkOutcome*)>& readOne,
                      Progress& shown, const char* role)
        : m_chunkBytes(std::clamp<std::size_t>(options.chunkBytes, 1, kDecodedChunkBytes)),
          m_readEarly(options.reserveGrows),
          m_reserve(reserve),
          m_readOne(readOne),
          m_shown(shown),
          m_isOtherFormat(options.isOtherFormat),
          m_onChunkStored(options.onChunkStored),
          m_role(role),
          m_clock(detail::tCountedBy) {}
    ReadWhileDecoding(const ReadWhileDecoding&) = delete;
    ReadWhileDecoding& operator=(const ReadWhileDecoding&) = delete;
    ~ReadWhileDecoding() override {
        // Tasks are left only after an exception, which is on its way already.
        m_tasks->cancel();
        try {
            m_tasks->wait();
        } catch (...) {  // NOLINT(bugprone-empty-catch)
        }
    }

    void decoded(std::string_view text, std::size_t room, bool done) override {
        {
            const std::lock_guard lock(m_state);
            m_text = text;
        }
        if (!done) {
            populateAhead(text.size(), room);
        }
        if (m_otherFormat) {
            return;
        }
        if (!m_edgeList) {
            // Nothing is read until the text is known to be an edge list.
            const std::optional<bool> other = m_isOtherFormat ? m_isOtherFormat(text, done) : false;
            if (!other) {
                return;
            }
            m_otherFormat = *other;
            m_edgeList = !*other;
            if (m_otherFormat) {
                return;
            }
            if (m_role != nullptr) {
                m_shown.beginLoading(m_role, 0);
            }
        }
        cutChunks(text, done);
    }
    void beginMove() override { m_textLock.lock(); }
    void endMove(std::string_view text) override {
        {
            const std::lock_guard lock(m_state);
            m_text = text;
        }
        m_textLock.unlock();
    }

    // Whether the text is in another format: finish then reads nothing.
    bool otherFormat() const { return m_otherFormat; }

    // Once the decoding is done: reads what is left, and joins the chunks'
    // reports in file order as readText does.
    void finish(const InputText& input, EdgeFileReport* report, std::size_t* kept) {
        m_tasks->wait();
        if (m_otherFormat) {
            return;
        }
        // Every chunk is counted now, and no task runs.
        const long long records =
            m_chunks.empty() ? 0 : m_chunks.back().chunk.recordsBefore + m_chunks.back().chunk.records;
        if (!m_readEarly || static_cast<long long>(m_reserved) < records) {
            m_reserve(static_cast<std::size_t>(records));
            m_reserved = static_cast<std::size_t>(records);
        }
        for (std::size_t k = m_readFrom; k < m_chunks.size(); ++k) {
            Slot* const slot = &m_chunks[k];
            m_tasks->run([this, slot] { runCounted([&] { read(slot); }); });
        }
        m_readFrom = m_chunks.size();
        m_tasks->wait();
        for (const Slot& slot : m_chunks) {
            appendReport(report, slot.outcome.report);
            *kept += static_cast<std::size_t>(slot.outcome.recordsKept);
            if (slot.outcome.overflowed) {
                report->textFault = TextFault::changed;
            }
            if (slot.outcome.stopped || slot.outcome.overflowed) {
                return;
            }
        }
        report->readError = input.readError();
    }

private:
    struct Slot {
        std::size_t index = 0;
        TextChunk chunk;
        ChunkOutcome outcome;
        bool counted = false;
    };

    template <class Body>
    void runCounted(Body&& body) {
        detail::countedBody(m_clock, std::forward<Body>(body));
    }

    // Faults in the pages the decoding writes next, on another thread: a
    // fault per page on the decoding thread would cost it a sixth of its
    // time. The pages move with the text; only the offsets are kept.
    void populateAhead(std::size_t decoded, std::size_t room) {
        static const auto kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t target = decoded + std::min(room, kPopulateAhead);
        if (target < m_populated + kPopulateStep) {
            return;
        }
        const std::size_t from = std::max(m_populated, decoded);
        m_populated = target;
        m_tasks->run([this, from, target] {
            runCounted([&] {
                const std::shared_lock textLock(m_textLock);
                const char* const base = text().data();
                const auto firstPage =
                    (reinterpret_cast<std::uintptr_t>(base + from) + kPage - 1) / kPage * kPage;
                const auto lastPage = reinterpret_cast<std::uintptr_t>(base + target) / kPage * kPage;
                if (firstPage < lastPage) {
                    // NOLINTNEXTLINE(performance-no-int-to-ptr): a page of the text's buffer
                    ::madvise(reinterpret_cast<void*>(firstPage), lastPage - firstPage, MADV_POPULATE_WRITE);
                }
            });
        });
    }

    // Cuts the chunks whose ends the text decoded so far tells, and hands
    // each to a counting task.
    void cutChunks(std::string_view text, bool done) {
        const std::size_t chunks = text.empty() ? 0 : (text.size() + m_chunkBytes - 1) / m_chunkBytes;
        while (m_cut < chunks) {
            const std::size_t offset = (m_cut + 1) * m_chunkBytes;
            std::size_t end = 0;
            if (done) {
                end = lineStartAtOrAfter(text, offset);
            } else {
                if (offset >= text.size()) {
                    break;
                }
                // The line feed that ends the chunk may lie far on, past a long
                // line; the text before m_searched holds none past offset - 1.
                const std::size_t lineFeed = text.find('\n', std::max(offset - 1, m_searched));
                if (lineFeed == std::string_view::npos) {
                    m_searched = text.size();
                    break;
                }
                end = lineFeed + 1;
            }
            Slot* slot = nullptr;
            {
                const std::lock_guard lock(m_state);
                slot = &m_chunks.emplace_back();
            }
            slot->index = m_cut;
            slot->chunk.begin = m_cutEnd;
            slot->chunk.end = end;
            m_cutEnd = end;
            ++m_cut;
            m_tasks->run([this, slot] { runCounted([&] { count(slot); }); });
        }
    }

    void count(Slot* slot) {
        {
            const std::shared_lock textLock(m_textLock);
            countLines(text(), &slot->chunk);
        }
        const std::lock_guard lock(m_state);
        slot->counted = true;
        // The chunks counted in a row from the first give the next their place.
        while (m_placed < m_chunks.size() && m_chunks[m_placed].counted) {
            TextChunk& chunk = m_chunks[m_placed].chunk;
            chunk.linesBefore = m_lines;
            chunk.recordsBefore = m_records;
            m_lines += chunk.lines;
            m_records += chunk.records;
            ++m_placed;
        }
        if (m_readEarly) {
            readPlaced();
        }
    }

    // Starts reading the placed chunks whose records have room, and a task
    // that makes room when the next one has none. Called with m_state held.
    void readPlaced() {
        while (m_readFrom < m_placed) {
            Slot* const slot = &m_chunks[m_readFrom];
            if (static_cast<std::size_t>(slot->chunk.recordsBefore + slot->chunk.records) > m_reserved) {
                if (!m_reserving) {
                    m_reserving = true;
                    m_tasks->run([this] { runCounted([&] { reserveAhead(); }); });
                }
                return;
            }
            ++m_readFrom;
            m_tasks->run([this, slot] { runCounted([&] { read(slot); }); });
        }
    }

    // Reserves room for the records of the placed chunks, and as many again
    // ahead: the room grows a few times only. On a task of its own, since it
    // waits for the readers to leave the text: the decoding never waits.
    void reserveAhead() {
        std::size_t wanted = 0;
        {
            const std::lock_guard lock(m_state);
            const TextChunk& chunk = m_chunks[m_readFrom].chunk;
            const auto needed = static_cast<std::size_t>(chunk.recordsBefore + chunk.records);
            wanted = std::max(2 * static_cast<std::size_t>(m_records), needed);
        }
        {
            const std::unique_lock textLock(m_textLock);
            m_reserve(wanted);
        }
        const std::lock_guard lock(m_state);
        m_reserved = wanted;
        m_reserving = false;
        readPlaced();
    }

    void read(Slot* slot) {
        // Nothing after a stop counts: the join ends there.
        if (slot->index > m_stoppedAt.load(std::memory_order_relaxed)) {
            return;
        }
        {
            const std::shared_lock textLock(m_textLock);
            const std::string_view text = this->text();
            m_readOne(text, slot->chunk, &slot->outcome);
            if (m_onChunkStored) {
                m_onChunkStored(static_cast<std::size_t>(slot->chunk.recordsBefore),
                                static_cast<std::size_t>(slot->outcome.recordsKept));
            }
            // Read lines are not read again: their pages go back now, on this
            // thread, rather than all at once when the text is freed. The
            // first page (its byte-order mark) and the chunk's last line feed
            // stay, for the decoding's last look at the text.
            static const auto kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            releaseTextPages(text.data() + std::max(slot->chunk.begin, kPage),
                             text.data() + slot->chunk.end - 1);
        }
        if (slot->outcome.stopped || slot->outcome.overflowed) {
            std::size_t stoppedAt = m_stoppedAt.load();
            while (slot->index < stoppedAt && !m_stoppedAt.compare_exchange_weak(stoppedAt, slot->index)) {
            }
        }
        const long long doneBytes = m_bytesDone +=
            static_cast<long long>(slot->chunk.end - slot->chunk.begin);
        const long long doneLines = m_linesDone += slot->chunk.lines;
        if (m_shownMutex.try_lock()) {
            m_shown.tick(doneBytes, doneLines);
            m_shownMutex.unlock();
        }
    }

    std::string_view text() {
        const std::lock_guard lock(m_state);
        return m_text;
    }

    // Smaller chunks than a mapped text's: the last one is read on one thread
    // once the decoding ends, and the reports do not depend on the sizes.
    static constexpr std::size_t kDecodedChunkBytes = std::size_t{1} << 20;
    const std::size_t m_chunkBytes;
    const bool m_readEarly;
    const std::function<void(std::size_t)>& m_reserve;
    const std::function<void(std::string_view, const TextChunk&, ChunkOutcome*)>& m_readOne;
    Progress& m_shown;
    // Until the text is known to be an edge list or not; the verdict below.
    std::function<std::optional<bool>(std::string_view, bool)> m_isOtherFormat;
    bool m_edgeList = false;
    bool m_otherFormat = false;
    const std::function<void(std::size_t, std::size_t)>& m_onChunkStored;
    // The role of the loading stage begun at the verdict; null when begun before.
    const char* m_role;
    WorkClock* const m_clock;

    // Held shared while a task reads the text, alone while it moves or the
    // room for records grows.
    std::shared_mutex m_textLock;
    // Guards the text's place, the chunks' list and the counts below.
    std::mutex m_state;
    std::string_view m_text;
    // Stable places: tasks keep pointers to their slots while more are added.
    std::deque<Slot> m_chunks;
    std::size_t m_placed = 0;    // chunks whose linesBefore and recordsBefore are set
    std::size_t m_readFrom = 0;  // chunks before it are read or being read
    std::size_t m_reserved = 0;  // records the room holds
    bool m_reserving = false;    // a task makes more room
    long long m_lines = 0;
    long long m_records = 0;
    // The cutting, on the decoding thread alone.
    std::size_t m_cut = 0;
    std::size_t m_cutEnd = 0;
    std::size_t m_searched = 0;
    std::size_t m_populated = 0;
    static constexpr std::size_t kPopulateAhead = std::size_t{32} << 20;
    static constexpr std::size_t kPopulateStep = std::size_t{4} << 20;

    std::atomic<std::size_t> m_stoppedAt{SIZE_MAX};
    std::mutex m_shownMutex;
    std::atomic<long long> m_bytesDone{0};
    std::atomic<long long> m_linesDone{0};
    // Held apart: its destructor may throw, this one's may not.
    std::unique_ptr<tbb::task_group> m_tasks = std::make_unique<tbb::task_group>();
};

// Reads the text of an open input into report, as readChunks describes.
// Compressed input whose format is told from its text may turn out to be in
// another format: it is read by readOtherFormat once decoded.
void readText(InputText& input, EdgeFileKind kind, const EdgeReadOptions& options,
              const std::function<void(std::size_t)>& reserve,
              const std::function<void(std::string_view, const TextChunk&, ChunkOutcome*)>& readOne,
              EdgeFileReport& report, std::size_t* kept) {
    // A silent reporter when none is given keeps the test out of the loop.
    Progress quiet{ProgressTerminal{}};
    Progress& shown = options.progress != nullptr ? *options.progress : quiet;
    const char* const role = kind == EdgeFileKind::graph ? "graph file" : "merge list";
    // A file in another format shows no loading stage, as its reader shows none.
    const bool toldFromText = input.decodingDeferred() && options.readOtherFormat;
    if (!toldFromText) {
        shown.beginLoading(role, input.mappedSize());
    }

    if (input.decodingDeferred()) {
        ReadWhileDecoding reading(options, reserve, readOne, shown, toldFromText ? role : nullptr);
        input.decodeDeferred(reading);
        reading.finish(input, &report, kept);
        if (reading.otherFormat()) {
            options.readOtherFormat(input, &report, kept);
        }
        return;
    }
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
    // On several threads compressed input is read beside its decoding, its
    // format told from the first lines decoded.
    InputText input(path, currentThreadCount() > 1 && (!options.readOtherFormat || options.isOtherFormat));
    report.opened = input.isOpen();
    report.openError = input.openError();
    if (!report.opened) {
        reserve(0);
        return report;
    }
    if (input.decodingDeferred() || !options.readOtherFormat ||
        !options.readOtherFormat(input, &report, kept)) {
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

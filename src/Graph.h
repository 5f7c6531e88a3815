#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tbb/partitioner.h>

#include "Combination.h"
#include "EdgeLine.h"
#include "GraphFormat.h"
#include "HugePageAllocator.h"

namespace coarsen {

class MergeKernel;

// A weighted graph keyed by vertex id, one weight per direction.
//
// The entry u->v holds the weight W(u, v). A non-zero weight is a directed
// edge; zero is a back-reference: it only records that v has an edge to u, so
// that v has an entry for u exactly when u has one for v (key symmetry). NaN
// counts as non-zero.
//
// Storage: every id gets a dense index, and every index a contiguous list of
// slots, one per neighbour. The two slots of a pair point at each other, and
// one of them (the owner) holds both directions' weights, so that rescaling
// all edges of one vertex is a sequential pass over its own list.
namespace groups {
class GroupContraction;
}  // namespace groups
class ReservationRounds;

class Graph {
    struct Slot;

public:
    using Index = std::uint32_t;
    static constexpr Index kNoIndex = UINT32_MAX;
    // Indices, and the slots of one list, need one bit to spare.
    static constexpr std::size_t kMaxIndices = std::size_t{1} << 31;
    // Throws std::length_error, which a run reports as "cannot load", when
    // count indices are more than the store can number: every count of
    // indices, vertices or slots of one list then fits an int.
    static void checkIndexCount(std::size_t count);

    // No vertex, no edge.
    Graph() = default;

    // The graph that a graph file holding the lines (first[i], second[i],
    // weight[i]), in this order, loads to. The three arrays have one length,
    // else std::invalid_argument; more lines or vertices than the store can
    // number give std::length_error.
    static Graph fromEdges(std::span<const int> first, std::span<const int> second,
                           std::span<const double> weight);
    // The same from ids of 64 bits, each of which must fit in an int, else
    // std::invalid_argument naming the first line that holds one beyond.
    // Either form reads the arrays in place: nothing beside them and the
    // store is made.
    static Graph fromEdges(std::span<const std::int64_t> first, std::span<const std::int64_t> second,
                           std::span<const double> weight);

    // Loads the graph file at path. A file that cannot be opened leaves the
    // graph empty; loading stops before a line whose id text does not fit in
    // an int. report, when given, receives what reading came to. format
    // names the file's format; automatic recognises it (GraphFormat.h).
    // With IdReading::names the ids are the names' numbers (names()).
    explicit Graph(const std::string& path, EdgeFileReport* report = nullptr, Progress* progress = nullptr,
                   GraphFormat format = GraphFormat::automatic, IdReading ids = IdReading::numbers);

    // Adds the edges of a graph file, each line stored in both directions.
    // Names replace those the graph had.
    void initialize(const std::string& path, EdgeFileReport* report = nullptr, Progress* progress = nullptr,
                    GraphFormat format = GraphFormat::automatic, IdReading ids = IdReading::numbers);

    // The names of a graph read with names: id k is the name names()->nameOf(k),
    // and every writer spells it so; null for a graph of numbers. Shared by
    // every graph made from this one.
    const VertexNames* names() const { return m_names.get(); }
    const std::shared_ptr<const VertexNames>& sharedNames() const { return m_names; }
    void setNames(std::shared_ptr<const VertexNames> names) { m_names = std::move(names); }

    // Writes u->v (the later weight wins) and makes u and v vertices when
    // they are not; v->u is created as a back-reference when missing.
    void addEdge(int u, int v, double w);
    // The same as addEdge, under the name graph loading gave it.
    void buildGraph(int u, int v, double w);
    // Sets W(u, v) and nothing else: no counter, no vertex set. A missing pair
    // is created with a back-reference for v->u, since the store keeps both
    // sides of a pair together.
    void UpdateWeight(int u, int v, double w);
    double getEdgeWeight(int u, int v);
    void deleteEdge(int u, int v);

    // Not used by the run: appends the ids that x has an edge to.
    void getNeighborVertices(int x, std::list<int>* neighbors);
    // Not used by the run: inserts every id that has an entry with x.
    void getAllNeighborVerticesAsSet(int x, std::unordered_set<int>* neighbors);
    void deleteVertex(int x);

    std::unordered_set<int> getVertices() const;
    int getNumOfVertices() const { return static_cast<int>(m_numVertices); }
    // Writes into entries that held zero, less removed non-zero entries: the
    // number of directed edges as long as no zero weight is written.
    long long getNumOfEdges() const { return m_numOfEdges; }
    // What writeToFile writes: its lines (the directed entries of non-zero
    // weight, NaN included; zero weights are no edge), and the vertices that
    // are on none of them. One pass over every list.
    struct WrittenCounts {
        long long lines = 0;
        // Pairs on at least one line, a self-loop one pair: the undirected
        // edges, as METIS and NetworkX count them.
        long long edges = 0;
        long long verticesWithoutEdge = 0;
    };
    WrittenCounts countWritten() const;
    // Whether writeToFile writes any line; stops at the first.
    bool hasWrittenLine() const;

    // Writes every entry of non-zero weight as an edge line.
    void writeToFile(std::ostream& out);

    // The lines of the graph file writeToFile writes, by id, in its order.
    struct EdgeLines {
        std::vector<int> first;
        std::vector<int> second;
        std::vector<double> weight;
    };
    EdgeLines getEdgeLines() const;
    // The store that loading the file writeToFile writes gives, made from the
    // lists without the text: each weight is what its written text reads
    // back as. Defined in GraphReload.cpp.
    Graph reloaded() const;
    // The same in two steps, so that this store can go before the new one
    // is made: the lists of the loaded store, 12 bytes a slot, and the store,
    // whose lists have no room to grow in place (loading gives them room for
    // every line that named the vertex), which no result depends on.
    struct WrittenLists {
        std::size_t lines = 0;            // lines of the file
        std::vector<int> ids;             // by new index, increasing
        std::vector<std::size_t> offset;  // list n is [offset[n], offset[n + 1])
        // Unset until filled, on the threads that fill them.
        UnsetLargeVector<Index> neighbor;
        UnsetLargeVector<double> weight;  // both directions'
        std::shared_ptr<const VertexNames> names;
    };
    WrittenLists writtenLists() const;
    static Graph fromWrittenLists(const WrittenLists& lists);
    // Not used by the run: writes the graph renumbered 1..N in vertex order,
    // then the table from new numbers to ids.
    void writeToFileInf(std::ostream& edgeStream, std::ostream& mapStream);

    // Every entry with its weight, keyed by ids: a copy, for checks and tools.
    using NeighborMap = std::unordered_map<int, double>;
    using AdjacencyMap = std::unordered_map<int, NeighborMap>;
    AdjacencyMap getAdjacency() const;

    // Dense indices behind the ids, 0 .. getNumOfIndices() - 1. An index stays
    // once given, also after its vertex leaves the graph.
    std::size_t getNumOfIndices() const { return m_idOfIndex.size(); }
    // Inline: loading looks up every id of every line.
    std::optional<Index> indexOf(int id) const {
        const long long offset = static_cast<long long>(id) - m_tableBase;
        if (offset >= 0 && offset < static_cast<long long>(m_indexTable.size())) {
            const Index index = m_indexTable[static_cast<std::size_t>(offset)];
            if (index != kNoIndex) {
                return index;
            }
            return std::nullopt;
        }
        return indexInMap(id);
    }
    int idOf(Index index) const { return m_idOfIndex[index]; }
    bool isVertex(Index index) const { return m_isVertex[index] != 0; }
    // W(u, v) by index.
    double weightAt(Index u, Index v) const;
    struct PairWeights {
        double forward;   // W(u, v)
        double backward;  // W(v, u)
    };
    // Both weights of the pair. A look-up between two long lists may set up
    // a marker of one of them for the look-ups to come, so that a merge list
    // that keeps asking for a pair of hubs costs a step per entry, not the
    // length of a list: no two threads may ask one graph at once.
    PairWeights weightsBetween(Index u, Index v) const;

    // One entry of a vertex's list: a neighbour by index and both weights of
    // the pair, either of which may be zero (a back-reference). A self-loop
    // is one entry, its two weights the same.
    struct Neighbor {
        Index neighbor;
        double toNeighbor;    // W(u, neighbor)
        double fromNeighbor;  // W(neighbor, u)
    };
    // u's entries in list order, read in place: valid until the graph
    // changes. An entry whose pair's weights sit in the neighbour's list
    // reads them there.
    class NeighborRange {
    public:
        class Iterator {
        public:
            using value_type = Neighbor;
            using difference_type = std::ptrdiff_t;
            Iterator() = default;
            Neighbor operator*() const { return m_graph->neighborOf(*m_slot); }
            Iterator& operator++() {
                ++m_slot;
                return *this;
            }
            Iterator operator++(int) {
                Iterator before = *this;
                ++m_slot;
                return before;
            }
            bool operator==(const Iterator& other) const { return m_slot == other.m_slot; }

        private:
            friend class NeighborRange;
            Iterator(const Graph* graph, const Slot* slot) : m_graph(graph), m_slot(slot) {}
            const Graph* m_graph = nullptr;
            const Slot* m_slot = nullptr;
        };
        Iterator begin() const { return {m_graph, m_first}; }
        Iterator end() const { return {m_graph, m_last}; }
        std::size_t size() const { return static_cast<std::size_t>(m_last - m_first); }
        bool empty() const { return m_first == m_last; }

    private:
        friend class Graph;
        NeighborRange(const Graph* graph, const Slot* first, const Slot* last)
            : m_graph(graph), m_first(first), m_last(last) {}
        const Graph* m_graph;
        const Slot* m_first;
        const Slot* m_last;
    };
    NeighborRange neighborsOf(Index u) const;
    // The pairs whose weights u's list holds, each pair sitting in one of its
    // two lists: visit(position, neighbor, reverse, W(u, neighbor),
    // W(neighbor, u)) for each, position being the slot's place in u's list
    // as neighborsOf gives it and reverse its counterpart's place in
    // neighbor's. A copy of every list then reads each slot once, in place,
    // and never the other end of a pair.
    template <class Visit>
    void forEachOwnedPair(Index u, const Visit& visit) const {
        expectSettledWeights("forEachOwnedPair");
        const std::span<const Slot> list = listOf(u);
        for (std::size_t position = 0; position < list.size(); ++position) {
            const Slot& slot = list[position];
            if (slot.owner != 0) {
                visit(position, slot.neighbor, std::size_t{slot.reverse}, slot.toNeighbor, slot.fromNeighbor);
            }
        }
    }

    // Contracts the pair: every other neighbour x of absorbed or survivor gets
    // rule's combination of its weights with both in place of them, and
    // absorbed leaves the graph. The result is the state of, for each x,
    // deleteEdge(absorbed, x), deleteEdge(x, absorbed), deleteEdge(survivor, x),
    // deleteEdge(x, survivor), then addEdge(x, survivor, to) when kept and
    // addEdge(survivor, x, from) when kept (making no vertex of an x that is
    // none), and last deleteVertex(absorbed).
    // Returns the number of neighbours visited. Defined in MergeKernel.cpp.
    long long mergeInto(Index absorbed, Index survivor, const CombinationRule& rule);
    // Hints for a contraction of u and v to come, each a step later than the
    // one before: fetching their list heads, then their lists, then the
    // heads of their neighbours, so that the cache misses of a contraction
    // overlap the one before it. They change nothing.
    void prefetchHeads(Index u, Index v) const {
        if (u < m_heads.size() && v < m_heads.size()) {
            __builtin_prefetch(&m_heads[u]);
            __builtin_prefetch(&m_heads[v]);
        }
    }
    void prefetchLists(Index u, Index v) const;
    void prefetchNeighborHeads(Index u) const;
    // Combined weights that came out infinite or NaN, over all merges so far.
    long long getNumOfNonFiniteWeights() const;
    // Contractions that counted their halving instead of writing it (below).
    long long getNumOfDeferredHalvings() const;

    // A run of contractions under one threshold. While it lasts, a hub whose
    // contraction only halves its other weights (both factors exactly 1)
    // counts the halving instead of writing it into every slot of its list;
    // weightsBetween and mergeInto read the weights through the counts, and
    // the end of the run writes them out, with the same bits and the same
    // edges as halving at once. Any other read or write of weights while
    // halvings are pending aborts with "Graph: ... while halvings are
    // pending": the stored weights are not the graph's until the end. Only
    // when the threshold is not negative and every weight is zero or a
    // finite value above it; weights that grow too large end it early.
    class HalvingDeferral {
    public:
        HalvingDeferral(Graph& graph, double threshold) : m_graph(graph) {
            graph.beginDeferringHalvings(threshold);
        }
        ~HalvingDeferral() { m_graph.endDeferringHalvings(); }
        HalvingDeferral(const HalvingDeferral&) = delete;
        HalvingDeferral& operator=(const HalvingDeferral&) = delete;
        HalvingDeferral(HalvingDeferral&&) = delete;
        HalvingDeferral& operator=(HalvingDeferral&&) = delete;

    private:
        Graph& m_graph;
    };

    // "" when the whole store holds together, else the first thing found
    // broken: for checks after every operation, it costs a pass over all of it.
    std::string findBrokenInvariant() const;

private:
    struct Slot {
        Index neighbor;
        std::uint32_t reverse : 31;  // position of the counterpart in neighbor's list
        std::uint32_t owner : 1;     // this slot holds the pair's weights
        double toNeighbor;           // W(this, neighbor), valid in the owner
        double fromNeighbor;         // W(neighbor, this), valid in the owner
    };
    // Adjacent, so that the merge kernel's loads and stores of both weights
    // of a slot become one of a pair of doubles; loading fills Slot in this
    // layout.
    static_assert(std::is_standard_layout_v<Slot>);
    static_assert(offsetof(Slot, fromNeighbor) == offsetof(Slot, toNeighbor) + sizeof(double));
    static_assert(sizeof(Slot) == 24 && alignof(Slot) == alignof(double));
    // A list is a region of the arena; it keeps its capacity while it shrinks.
    struct ListHead {
        std::size_t offset = 0;
        std::uint32_t size = 0;
        std::uint32_t capacity = 0;
    };
    static constexpr std::size_t kNoSlot = SIZE_MAX;

    // Pointers into the arena last until the next append to any list, which
    // may move every list; positions within a list stay valid.
    Slot* slotsOf(Index u) { return m_arena.data() + m_heads[u].offset; }
    const Slot* slotsOf(Index u) const { return m_arena.data() + m_heads[u].offset; }
    std::span<const Slot> listOf(Index u) const { return {slotsOf(u), m_heads[u].size}; }
    Neighbor neighborOf(const Slot& slot) const {
        if (slot.owner != 0) {
            return Neighbor{slot.neighbor, slot.toNeighbor, slot.fromNeighbor};
        }
        const Slot& other = counterpart(slot);
        return Neighbor{slot.neighbor, other.fromNeighbor, other.toNeighbor};
    }
    void appendSlot(Index u, const Slot& slot);
    // Makes room for needed slots in u's list, moving it to the arena's end.
    void reserveSlots(Index u, std::size_t needed);
    void releaseList(Index u);
    void compactArena();
    // One list's slide in a compaction, in slots.
    struct ListMove {
        std::size_t from;
        std::size_t to;
        std::size_t size;
    };

    // The walk of the writers: every pair once, at its owning slot, in index
    // order of the owner and list order within it. onPair(u, slot).
    template <class OnPair>
    void forEachOwnedPair(OnPair&& onPair) const {
        for (std::size_t u = 0; u < m_heads.size(); ++u) {
            for (const Slot& slot : listOf(static_cast<Index>(u))) {
                if (slot.owner != 0) {
                    onPair(static_cast<Index>(u), slot);
                }
            }
        }
    }
    // A pair gives the line u -> v, then v -> u, each when its weight is
    // non-zero; a self-loop's single entry gives one line.
    static bool hasForwardLine(const Slot& slot) { return slot.toNeighbor != 0.0; }
    static bool hasBackwardLine(Index u, const Slot& slot) {
        return slot.neighbor != u && slot.fromNeighbor != 0.0;
    }

    struct LoadedLines;
    template <class Id>
    struct EdgeColumns;
    // Builds an empty store from lines: the loader's own, which it rewrites
    // to indices in place, or a caller's arrays, read as they are.
    template <class Lines>
    void buildFromLines(Lines& lines);
    // The two ways of pairing the slots of freshly sorted lists (GraphLoad.cpp).
    void pairSlotsInOrder();
    void pairSlotsBySearch();

    std::optional<Index> indexInMap(int id) const;
    Index addIndex(int id);
    Index indexForWrite(int id);
    void markVertex(Index index);
    // Position of v in u's list, or kNoSlot; scans the shorter of the two lists.
    std::size_t findSlot(Index u, Index v) const;
    // The same through the marker where it answers, setting it up for a
    // list that the look-ups between long lists keep scanning.
    std::size_t findPairSlot(Index u, Index v) const;
    void markList(Index u) const;
    void dropMarker() const;
    Slot& counterpart(const Slot& slot);
    const Slot& counterpart(const Slot& slot) const;
    double weightTo(Index u, std::size_t slot) const;    // W(u, neighbor)
    double weightFrom(Index u, std::size_t slot) const;  // W(neighbor, u)
    void setWeightTo(Index u, std::size_t slot, double w);
    // Moves the pair's weights into u's slot. Inline: the merge kernel's
    // hot loop calls it, and a call would cost the loop its registers.
    void takeOwnership(Index u, std::size_t slot) {
        Slot& s = slotsOf(u)[slot];
        if (s.owner != 0) {
            return;
        }
        Slot& other = slotsOf(s.neighbor)[s.reverse];
        s.toNeighbor = other.fromNeighbor;
        s.fromNeighbor = other.toNeighbor;
        s.owner = 1;
        other.owner = 0;
    }
    // Creates the pair u, v with both weights zero; returns u's slot.
    std::size_t addPair(Index u, Index v);
    // u's slot for v, the pair created when missing.
    std::size_t slotForWrite(Index u, Index v);
    // Removes one slot by moving the list's last slot into its place.
    void removeSlot(Index u, std::size_t slot);
    void removePair(Index u, std::size_t slot);
    [[noreturn]] static void brokenSymmetry(const char* where);

    // Aborts when halvings are pending (HalvingDeferral): what is stored is
    // then not the weights. reader names the operation in the message.
    void expectSettledWeights(const char* reader) const;
    void beginDeferringHalvings(double threshold);
    void endDeferringHalvings();

    // The store as the merge kernel (MergeKernel.h, a friend) uses it: the
    // functions above that take positions in lists, and these. The kernel
    // reaches no field of the store directly.
    const ListHead& headOf(Index u) const { return m_heads[u]; }
    Slot* arenaData() { return m_arena.data(); }
    std::size_t numIndices() const { return m_heads.size(); }
    // Renames the neighbour of u's slot at position slot, which then pairs
    // with the slot at position reverse of newNeighbor's list.
    void renameSlot(Index u, std::size_t slot, Index newNeighbor, std::size_t reverse) {
        Slot& s = slotsOf(u)[slot];
        if (u == m_marker.vertex) [[unlikely]] {
            m_marker.position[s.neighbor] = 0;
            m_marker.position[newNeighbor] = static_cast<std::uint32_t>(slot + 1);
        }
        s.neighbor = newNeighbor;
        s.reverse = static_cast<std::uint32_t>(reverse);
        s.owner = 0;
    }
    void addToEdgeCount(long long change) { m_numOfEdges += change; }
    // u is no vertex any more (its index stays).
    void unmarkVertex(Index u) {
        if (m_isVertex[u] != 0) {
            m_isVertex[u] = 0;
            --m_numVertices;
        }
    }
    MergeKernel& kernel();

    // All lists live in one arena, so that a list freed by a contraction is
    // space for the lists that grow: compaction slides the live lists together.
    // Its slots are set by whoever takes them: a resize leaves them unset.
    UnsetLargeVector<Slot> m_arena;
    LargeVector<ListHead> m_heads;
    std::size_t m_garbage = 0;  // slots in regions that no list owns
    // The lists in the arena's order as the last compaction or the load left
    // them, then each list moved to the arena's end since, in the order moved:
    // a list's last entry is where it is. Compaction walks it instead of
    // sorting the heads by offset.
    std::vector<Index> m_arenaOrder;
    // The order starts with every index in index order, where the loader
    // puts the lists, without writing it out: that would add to the load's
    // peak (38 MiB at 10^8 edges).
    bool m_arenaOrderFromIndices = false;
    std::vector<int> m_idOfIndex;
    std::shared_ptr<const VertexNames> m_names;
    LargeVector<std::uint8_t> m_isVertex;
    std::size_t m_numVertices = 0;
    long long m_numOfEdges = 0;

    // id -> index: a table over a compact id range, and a hash map beside it
    // for ids outside the range.
    long long m_tableBase = 0;
    LargeVector<Index> m_indexTable;
    std::unordered_map<int, Index> m_indexMap;

    // A look-up of one list: for each index, its position plus one in the
    // list of vertex, or 0 when it is none of its neighbours. Every change
    // of that list keeps it up to date (removeSlot, appendSlot, renameSlot);
    // a new index or the release of the list drops it. candidate is the
    // vertex of the look-ups between long lists, and scanned the slots that
    // they have scanned since: once those are more than its list, marking it
    // costs no more than they did.
    struct ListMarker {
        Index vertex = kNoIndex;
        LargeVector<std::uint32_t> position;
        Index candidate = kNoIndex;
        std::size_t scanned = 0;
    };
    mutable ListMarker m_marker;
    // Look-ups between lists shorter than this scan: a scan of a few cache
    // lines costs no more than reading the marker at random.
    static constexpr std::size_t kMarkedListSlots = 256;

    // The answers of look-ups between two long lists that the marker does
    // not cover, by pair, so that a merge list that alternates between
    // several pairs of hubs costs a step per entry. A contraction changes
    // only the pairs of its own two ends, so an answer holds while neither
    // end has contracted since (version, per index: the contractions it took
    // part in) and no other change has been made (generation). Made at the
    // first such look-up.
    struct PairAnswer {
        Index first = kNoIndex;  // the smaller index
        Index second = kNoIndex;
        std::uint32_t firstVersion = 0;
        std::uint32_t secondVersion = 0;
        std::uint64_t generation = 0;
        PairWeights weights{};  // W(first, second), W(second, first)
    };
    struct PairMemo {
        std::vector<PairAnswer> answers;
        LargeVector<std::uint32_t> version;
        std::uint64_t generation = 1;
    };
    mutable PairMemo m_pairMemo;
    static constexpr std::size_t kPairAnswers = 1024;
    PairWeights weightsAtSlot(Index u, Index v, std::size_t slot) const;
    PairWeights rememberedWeightsBetween(Index u, Index v) const;
    // Every answer kept is void: the graph changed other than by contraction.
    void forgetPairs() { ++m_pairMemo.generation; }
    // u took part in a contraction: its answers are void.
    void forgetPairsOf(Index u) {
        if (u < m_pairMemo.version.size()) {
            ++m_pairMemo.version[u];
        }
    }

    // The merge kernel with its scratch and the deferred halvings, made at
    // the first contraction; a copy of the graph copies its state.
    class KernelHolder {
    public:
        KernelHolder() noexcept;
        KernelHolder(const KernelHolder& other);
        KernelHolder(KernelHolder&& other) noexcept;
        KernelHolder& operator=(const KernelHolder& other);
        KernelHolder& operator=(KernelHolder&& other) noexcept;
        ~KernelHolder();
        MergeKernel* get() const { return m_kernel.get(); }
        MergeKernel& make();

    private:
        std::unique_ptr<MergeKernel> m_kernel;
    };
    KernelHolder m_kernel;

    // A list of at least so many slots (24 MiB, a few ms of work) rescales
    // on several threads, and a compaction window of so many moves on
    // several. Either waits for its slowest chunk, and on a host shared with
    // other machines a thread may be held off for milliseconds. R-MAT 10^7,
    // every core, in the same minutes: contracted in 157 s with rescales
    // split from 2^17 slots and windows from 65,536, 95 s with the windows
    // on the calling thread, 25 s with both; on a quiet host 27.0 s against
    // 25.4 s. Uniform 10^7: 11.4 s with windows split from 65,536 slots
    // against 7.7 s without (3 runs each). No rescale of R-MAT 10^7 reaches
    // 2^20 slots; the hubs of larger graphs do. Since the rescale's general
    // path (weights halved towards zero, most of a hub's pass on a random
    // merge order) went into the chunks too, a rescale splits from 2^14
    // slots: R-MAT 10^7, every core, on a busy host, contracted in 19.5 s
    // against 29.0 s from 2^20 (21.2 s from 2^15, 19.5 s from 2^13).
    static constexpr std::size_t kParallelRescaleSlots = std::size_t{1} << 14;
    static constexpr std::size_t kParallelCompactionSlots = std::size_t{1} << 20;
    // In force; tests lower it to reach the parallel path with small graphs.
    // The rescale's is the kernel's.
    std::size_t m_parallelCompactionSlots = kParallelCompactionSlots;

    friend class MergeKernel;
    // Rebuilds the store after contracting a merge list by its groups.
    friend class groups::GroupContraction;
    // Contracts the winners of a round of reservations side by side.
    friend class ReservationRounds;
    // Tests reach the compaction and the kernel's cut-offs.
    friend class GraphInternals;
};

}  // namespace coarsen

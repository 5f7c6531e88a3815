// Contraction by the merge list's groups (GroupContraction.h): each group is
// replayed on its own inner weights to find which entries it accepts; the
// budget cuts the list; the forest takes the accepted unions; then every
// list of the store is made anew, each weight between two clusters by a
// replay of the block of pairs between their members.

#include "GroupContraction.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "CombinationRule.h"
#include "MergeKernel.h"
#include "Threads.h"

namespace coarsen {

namespace {

using detail::nonZero;

using Index = Graph::Index;
constexpr std::uint32_t kNone = UINT32_MAX;
// Groups per task of the replays, and lists per task of the rebuild.
constexpr std::size_t kGroupGrain = 256;
// Vertices and entries per task of finding the groups.
constexpr std::size_t kVertexGrain = 4096;
constexpr std::size_t kEntryGrain = 1024;
constexpr std::size_t kListGrain = 512;

int nonFinite(const Relink& relink) {
    return (std::isfinite(relink.toSurvivor) ? 0 : 1) + (std::isfinite(relink.fromSurvivor) ? 0 : 1);
}

[[noreturn]] void brokenReplay(const char* what) {
    std::fprintf(stderr, "coarsen: group contraction: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// An accepted entry: the forest's Union(first, second) made survivor.
struct Event {
    std::size_t position;
    Index first;
    Index second;
    Index survivor;
    CombinationRule rule;
    // What the contraction does to the graph's counters between the pair
    // and the rest of its group, the pair itself included.
    long long innerNonFinite;
    long long innerEdgeChange;
};

// A cluster that an accepted entry made, by its members and its events.
struct Cluster {
    Index representative;
    std::uint32_t group;
    std::size_t memberBegin;
    std::size_t memberEnd;
    std::size_t eventBegin;
    std::size_t eventEnd;
};

// A contraction as the rebuild replays it.
struct ClusterEvent {
    std::size_t position;
    Index survivor;
    Index absorbed;
    double w12;
    double w21;
    bool survivorIsFirst;
};

// A cluster as the rebuild reads it for every pair with one of its members:
// one cache line for a cluster of two members and one contraction, as a
// matching makes them, else the arrays.
struct ClusterLine {
    Index representative;
    std::uint32_t group;
    std::uint32_t memberCount;
    std::uint32_t eventCount;
    Index members[2];
    ClusterEvent event;
};
static_assert(sizeof(ClusterLine) == 64);

struct ClusterView {
    Index representative;
    const Index* members;
    std::size_t memberCount;
    const ClusterEvent* events;
    std::size_t eventCount;
};

struct Groups {
    LargeVector<std::uint32_t> groupOf;  // per index, kNone outside every group
    LargeVector<std::uint32_t> localOf;  // per index, its place among its group's members
    std::vector<std::size_t> memberBegin;
    std::vector<Index> members;
    std::vector<std::size_t> entryBegin;
    std::vector<std::size_t> entries;  // positions in the list, by group, in list order
    std::size_t count() const { return memberBegin.size() - 1; }
};

bool validEntry(const MergeEntry& entry) {
    return entry.first != Graph::kNoIndex && entry.second != Graph::kNoIndex;
}

// The groups, or nullopt when one has more than kMaxGroupVertices vertices.
// On every core: the entries join their vertices in a union-find whose
// roots are the smallest index of each group, which the order of the joins
// does not change; groups are numbered by their roots, their members and
// entries sorted, so that nothing depends on the threads.
std::optional<Groups> findGroups(const DisjointSets& forest, const std::vector<MergeEntry>& list) {
    const std::size_t n = forest.NumElements();
    LargeVector<Index> parent(n);
    LargeVector<std::uint8_t> named(n, 0);
    parallelFor(n, kVertexGrain, [&parent](std::size_t first, std::size_t last) {
        for (std::size_t v = first; v < last; ++v) {
            parent[v] = static_cast<Index>(v);
        }
    });
    const auto parentOf = [&parent](Index v) {
        return std::atomic_ref(parent[v]).load(std::memory_order_relaxed);
    };
    // Halves the path as it walks; a root never gets a parent back.
    const auto find = [&](Index v) {
        for (;;) {
            Index p = parentOf(v);
            if (p == v) {
                return v;
            }
            const Index grandparent = parentOf(p);
            if (grandparent != p) {
                std::atomic_ref(parent[v]).compare_exchange_weak(p, grandparent, std::memory_order_relaxed);
            }
            v = grandparent;
        }
    };
    parallelFor(list.size(), kEntryGrain, [&](std::size_t first, std::size_t last) {
        for (std::size_t p = first; p < last; ++p) {
            if (!validEntry(list[p])) {
                continue;
            }
            Index a = forest.peekSet(list[p].first);
            Index b = forest.peekSet(list[p].second);
            std::atomic_ref(named[a]).store(1, std::memory_order_relaxed);
            std::atomic_ref(named[b]).store(1, std::memory_order_relaxed);
            for (;;) {
                a = find(a);
                b = find(b);
                if (a == b) {
                    break;
                }
                if (a > b) {
                    std::swap(a, b);
                }
                Index expected = b;
                if (std::atomic_ref(parent[b]).compare_exchange_strong(expected, a,
                                                                       std::memory_order_relaxed)) {
                    break;
                }
            }
        }
    });
    // Every vertex then points at its root, and the passes after read the
    // parents as they are.
    LargeVector<std::uint32_t> size(n, 0);
    parallelFor(n, kVertexGrain, [&](std::size_t first, std::size_t last) {
        for (std::size_t v = first; v < last; ++v) {
            if (named[v] != 0) {
                const Index root = find(static_cast<Index>(v));
                std::atomic_ref(parent[v]).store(root, std::memory_order_relaxed);
                std::atomic_ref(size[root]).fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    const std::uint32_t largest = parallelReduce(
        n, kVertexGrain, std::uint32_t{0},
        [&size](std::size_t first, std::size_t last, std::uint32_t most) {
            for (std::size_t v = first; v < last; ++v) {
                most = std::max(most, size[v]);
            }
            return most;
        },
        [](std::uint32_t x, std::uint32_t y) { return std::max(x, y); });
    if (largest > kMaxGroupVertices) {
        return std::nullopt;
    }

    // Groups numbered by root, in blocks of vertices counted, then placed.
    Groups groups;
    const std::size_t blocks = (n + kVertexGrain - 1) / kVertexGrain;
    std::vector<std::size_t> rootsBefore(blocks + 1, 0);
    parallelFor(blocks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t block = first; block < last; ++block) {
            std::size_t roots = 0;
            for (std::size_t v = block * kVertexGrain; v < std::min(n, (block + 1) * kVertexGrain); ++v) {
                roots += named[v] != 0 && parent[v] == v ? 1 : 0;
            }
            rootsBefore[block + 1] = roots;
        }
    });
    for (std::size_t block = 0; block < blocks; ++block) {
        rootsBefore[block + 1] += rootsBefore[block];
    }
    const std::size_t count = rootsBefore[blocks];
    groups.groupOf.assign(n, kNone);
    groups.localOf.assign(n, kNone);
    std::vector<Index> rootOf(count);
    parallelFor(blocks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t block = first; block < last; ++block) {
            std::size_t g = rootsBefore[block];
            for (std::size_t v = block * kVertexGrain; v < std::min(n, (block + 1) * kVertexGrain); ++v) {
                if (named[v] != 0 && parent[v] == v) {
                    rootOf[g] = static_cast<Index>(v);
                    groups.groupOf[v] = static_cast<std::uint32_t>(g++);
                }
            }
        }
    });
    groups.memberBegin.assign(count + 1, 0);
    for (std::size_t g = 0; g < count; ++g) {
        groups.memberBegin[g + 1] = groups.memberBegin[g] + size[rootOf[g]];
    }
    groups.members.resize(groups.memberBegin[count]);
    std::vector<std::uint32_t> filled(count, 0);
    parallelFor(n, kVertexGrain, [&](std::size_t first, std::size_t last) {
        for (std::size_t v = first; v < last; ++v) {
            if (named[v] != 0) {
                const std::uint32_t g = groups.groupOf[parent[v]];
                const std::uint32_t at = std::atomic_ref(filled[g]).fetch_add(1, std::memory_order_relaxed);
                groups.members[groups.memberBegin[g] + at] = static_cast<Index>(v);
            }
        }
    });
    // Entries by group, in list order.
    std::vector<std::uint32_t> entryCount(count, 0);
    parallelFor(list.size(), kEntryGrain, [&](std::size_t first, std::size_t last) {
        for (std::size_t p = first; p < last; ++p) {
            if (validEntry(list[p])) {
                const std::uint32_t g = groups.groupOf[parent[forest.peekSet(list[p].first)]];
                std::atomic_ref(entryCount[g]).fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    groups.entryBegin.assign(count + 1, 0);
    for (std::size_t g = 0; g < count; ++g) {
        groups.entryBegin[g + 1] = groups.entryBegin[g] + entryCount[g];
        entryCount[g] = 0;
    }
    groups.entries.resize(groups.entryBegin[count]);
    parallelFor(list.size(), kEntryGrain, [&](std::size_t first, std::size_t last) {
        for (std::size_t p = first; p < last; ++p) {
            if (validEntry(list[p])) {
                const std::uint32_t g = groups.groupOf[parent[forest.peekSet(list[p].first)]];
                const std::uint32_t at =
                    std::atomic_ref(entryCount[g]).fetch_add(1, std::memory_order_relaxed);
                groups.entries[groups.entryBegin[g] + at] = p;
            }
        }
    });
    parallelFor(count, kGroupGrain, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g < last; ++g) {
            Index* const members = groups.members.data() + groups.memberBegin[g];
            const std::size_t k = groups.memberBegin[g + 1] - groups.memberBegin[g];
            std::sort(members, members + k);
            for (std::size_t i = 0; i < k; ++i) {
                groups.groupOf[members[i]] = static_cast<std::uint32_t>(g);
                groups.localOf[members[i]] = static_cast<std::uint32_t>(i);
            }
            std::sort(groups.entries.begin() + static_cast<std::ptrdiff_t>(groups.entryBegin[g]),
                      groups.entries.begin() + static_cast<std::ptrdiff_t>(groups.entryBegin[g + 1]));
        }
    });
    return groups;
}

// One pair of a block, row against column: whether it exists (a pair of
// zero weights may), W(row, column) and W(column, row).
struct Cell {
    double out = 0.0;
    double in = 0.0;
    bool exists = false;
};

// The change of the graph's edge counter and the non-finite weights of a
// contraction, over the neighbours it visits.
struct Counts {
    long long edgeChange = 0;
    long long nonFinite = 0;
};

// One neighbour x of a contraction, as the graph treats it: visited when
// it has a pair with either vertex, its weights with both combined, its pair
// with the survivor kept when a combined weight is or when it held two zeros
// before, its pair with the absorbed vertex gone. A contraction of rows has
// x as the column; of columns, x is the row and out and in swap roles.
void relink(Cell& absorbed, Cell& survivor, const CombinationRule& rule, bool columns, Counts* counts) {
    if (!absorbed.exists && !survivor.exists) {
        return;
    }
    double& absorbedToX = columns ? absorbed.in : absorbed.out;
    double& xToAbsorbed = columns ? absorbed.out : absorbed.in;
    double& survivorToX = columns ? survivor.in : survivor.out;
    double& xToSurvivor = columns ? survivor.out : survivor.in;
    const Relink relink =
        detail::combine(rule, PairLinks{absorbedToX, xToAbsorbed, survivorToX, xToSurvivor});
    counts->nonFinite += nonFinite(relink);
    const int before =
        nonZero(absorbedToX) + nonZero(xToAbsorbed) + nonZero(survivorToX) + nonZero(xToSurvivor);
    const int kept = (relink.keepTo ? 1 : 0) + (relink.keepFrom ? 1 : 0);
    counts->edgeChange += kept - before;
    const bool zeroPair = survivor.exists && survivorToX == 0.0 && xToSurvivor == 0.0;
    survivor.exists = kept > 0 || zeroPair;
    xToSurvivor = relink.keepTo ? relink.toSurvivor : 0.0;
    survivorToX = relink.keepFrom ? relink.fromSurvivor : 0.0;
    absorbed = Cell{};
}

// The pairs of one block, rows against columns. A contraction of two rows
// (or columns) relinks each column (row).
class Block {
public:
    void reset(std::size_t rows, std::size_t columns) {
        m_rows = rows;
        m_columns = columns;
        m_cells.assign(rows * columns, Cell{});
    }
    Cell& at(std::size_t row, std::size_t column) { return m_cells[row * m_columns + column]; }
    void set(std::size_t row, std::size_t column, double out, double in) {
        at(row, column) = Cell{out, in, true};
    }
    void clear(std::size_t row, std::size_t column) { at(row, column) = Cell{}; }
    double out(std::size_t row, std::size_t column) { return at(row, column).out; }
    bool exists(std::size_t row, std::size_t column) { return at(row, column).exists; }

    Counts mergeRows(std::size_t absorbed, std::size_t survivor, const CombinationRule& rule) {
        Counts counts;
        for (std::size_t c = 0; c < m_columns; ++c) {
            relink(at(absorbed, c), at(survivor, c), rule, false, &counts);
        }
        return counts;
    }
    Counts mergeColumns(std::size_t absorbed, std::size_t survivor, const CombinationRule& rule) {
        Counts counts;
        for (std::size_t r = 0; r < m_rows; ++r) {
            relink(at(r, absorbed), at(r, survivor), rule, true, &counts);
        }
        return counts;
    }

private:
    std::size_t m_rows = 0;
    std::size_t m_columns = 0;
    std::vector<Cell> m_cells;
};

std::size_t placeIn(const Index* members, std::size_t count, Index v) {
    for (std::size_t i = 0; i < count; ++i) {
        if (members[i] == v) {
            return i;
        }
    }
    brokenReplay("a cluster's event names no member");
}

}  // namespace

class GroupContraction {
public:
    GroupContraction(Graph& graph, DisjointSets& forest, const std::vector<MergeEntry>& list,
                     double threshold, Groups groups)
        : m_graph(graph),
          m_forest(forest),
          m_list(list),
          m_threshold(threshold),
          m_groups(std::move(groups)) {}

    // Puts every list of the store in the order the rebuild gives it: by
    // neighbour, each pair's weights at its smaller end.
    static void sortLists(Graph& graph);
    static void pairSlots(Graph& graph);
    // Pass 1: every group's replay, all entries, no budget.
    void replayGroups();
    // The budget's cut: entries before end are the ones the loop would try.
    struct Cut {
        std::size_t end = 0;
        long long contractions = 0;
        long long rejected = 0;
    };
    Cut cut(int mergeBudget) const;
    // Pass 2: the unions before the cut, and the clusters they make.
    void applyUnions(std::size_t end);
    void findClusters(std::size_t end);
    // Pass 3: every list anew. Returns the non-finite combined weights of
    // the contractions before end, which the graph counts too; visited
    // receives the pairs read.
    long long rebuildStore(std::size_t end, long long* visited);

private:
    struct Pair {
        Index target;  // the neighbour's cluster representative
        Index member;
        Index neighbor;
        std::uint32_t cluster;  // the neighbour's, or kNone
        std::uint32_t group;    // the neighbour's, or kNone
        double out;             // W(member, neighbor)
        double in;              // W(neighbor, member)
    };
    // What the rebuild asks of every neighbour, in one place.
    struct VertexInfo {
        Index representative;
        std::uint32_t cluster;
        std::uint32_t group;
    };
    struct Sums {
        long long edgeChange = 0;
        long long nonFinite = 0;
        long long visited = 0;
        Sums operator+(const Sums& other) const {
            return {edgeChange + other.edgeChange, nonFinite + other.nonFinite, visited + other.visited};
        }
    };
    struct Scratch {
        std::vector<Pair> pairs;
        Block block;
    };
    // The counters' changes inside the groups, before the cut.
    Sums innerCounts(std::size_t end) const;
    void replayGroup(std::size_t g, Block* block);
    // The rebuild's reads of a list to come, a step nearer each: the
    // list's own cluster, then the neighbours' records and list heads, then
    // the cluster lines and the counterparts of the slots that do not own
    // their weights. Its reads are cache misses one after another
    // otherwise; fetched a few lists ahead, they overlap.
    void prefetchList(Index u, int step) const;
    // Writes u's new list at slots, sorted by neighbour; returns its length.
    std::size_t buildList(Index u, Graph::Slot* slots, Scratch* scratch, Sums* sums) const;
    // The pair of the two representatives.
    Cell replayBlock(const ClusterView& own, const Pair* first, const Pair* last, bool countOwn,
                     Scratch* scratch, Sums* sums) const;
    // A cluster's view, or the one of the vertex *alone, in none.
    ClusterView viewOf(std::uint32_t cluster, const Index* alone) const {
        if (cluster == kNone) {
            return ClusterView{*alone, alone, 1, nullptr, 0};
        }
        const ClusterLine& line = m_clusterLines[cluster];
        if (line.memberCount <= 2 && line.eventCount <= 1) {
            return ClusterView{line.representative, line.members, line.memberCount, &line.event,
                               line.eventCount};
        }
        const Cluster& full = m_clusters[cluster];
        return ClusterView{full.representative, m_clusterMembers.data() + full.memberBegin,
                           full.memberEnd - full.memberBegin, m_clusterEvents.data() + full.eventBegin,
                           full.eventEnd - full.eventBegin};
    }
    CombinationRule ruleOf(const ClusterEvent& e) const {
        return CombinationRule{e.w12, e.w21, e.survivorIsFirst, m_threshold};
    }

    Graph& m_graph;
    DisjointSets& m_forest;
    const std::vector<MergeEntry>& m_list;
    double m_threshold;
    Groups m_groups;
    std::vector<std::uint8_t> m_accepted;
    LargeVector<Event> m_events;  // by group, at the group's entryBegin
    std::vector<std::size_t> m_eventCount;
    LargeVector<Cluster> m_clusters;            // by group, at the group's memberBegin
    LargeVector<VertexInfo> m_vertexInfo;       // per index
    LargeVector<Index> m_clusterMembers;        // by cluster
    LargeVector<ClusterEvent> m_clusterEvents;  // by cluster, in list order
    LargeVector<ClusterLine> m_clusterLines;    // by cluster
    std::vector<Index> m_absorbed;
};

void GroupContraction::replayGroups() {
    m_accepted.assign(m_list.size(), 0);
    m_events.resize(m_groups.entries.size());
    m_eventCount.assign(m_groups.count(), 0);
    parallelFor(m_groups.count(), kGroupGrain, [this](std::size_t first, std::size_t last) {
        Block block;
        for (std::size_t g = first; g < last; ++g) {
            replayGroup(g, &block);
        }
    });
}

// The group's inner pairs as a block of its members against themselves, and
// its own union-find with the forest's ranks, so that each survivor is the
// one Union will choose. Self-loops play no part: no contraction reads or
// changes one but the absorbed vertex's, which goes (counted with the
// lists).
void GroupContraction::replayGroup(std::size_t g, Block* block) {
    const std::size_t k = m_groups.memberBegin[g + 1] - m_groups.memberBegin[g];
    const Index* const members = m_groups.members.data() + m_groups.memberBegin[g];
    block->reset(k, k);
    if (k == 2) {
        const std::size_t slot = m_graph.findSlot(members[0], members[1]);
        if (slot != Graph::kNoSlot) {
            const double out = m_graph.weightTo(members[0], slot);
            const double in = m_graph.weightFrom(members[0], slot);
            block->set(0, 1, out, in);
            block->set(1, 0, in, out);
        }
    } else {
        for (std::size_t i = 0; i < k; ++i) {
            for (const Graph::Slot& slot : m_graph.listOf(members[i])) {
                const Index x = slot.neighbor;
                if (x != members[i] && m_groups.groupOf[x] == g) {
                    const Graph::Neighbor neighbor = m_graph.neighborOf(slot);
                    block->set(i, m_groups.localOf[x], neighbor.toNeighbor, neighbor.fromNeighbor);
                }
            }
        }
    }
    std::uint32_t parent[kMaxGroupVertices];
    std::uint32_t rank[kMaxGroupVertices];
    for (std::size_t i = 0; i < k; ++i) {
        parent[i] = static_cast<std::uint32_t>(i);
        rank[i] = m_forest.getNode(members[i]).rank;
    }
    const auto find = [&parent](std::uint32_t v) {
        while (parent[v] != v) {
            v = parent[v];
        }
        return v;
    };
    std::size_t made = 0;
    Event* const events = m_events.data() + m_groups.entryBegin[g];
    for (std::size_t e = m_groups.entryBegin[g]; e < m_groups.entryBegin[g + 1]; ++e) {
        const std::size_t position = m_groups.entries[e];
        const MergeEntry& entry = m_list[position];
        const std::uint32_t r1 = find(m_groups.localOf[m_forest.peekSet(entry.first)]);
        const std::uint32_t r2 = find(m_groups.localOf[m_forest.peekSet(entry.second)]);
        if (r1 == r2 || block->out(r1, r2) == 0.0) {
            continue;
        }
        std::uint32_t survivor = r1;
        if (rank[r1] < rank[r2]) {
            survivor = r2;
        } else if (rank[r1] == rank[r2]) {
            ++rank[r1];
        }
        const std::uint32_t absorbed = survivor == r1 ? r2 : r1;
        const CombinationRule rule{block->out(r1, r2), block->out(r2, r1), survivor == r1, m_threshold};
        // The pair itself goes with the absorbed vertex. Its entries are in
        // both rows; the relinks below leave them alone (x is never one of
        // the pair), so they are cleared first, as mergeRows and
        // mergeColumns then see no pair there.
        block->clear(absorbed, survivor);
        block->clear(survivor, absorbed);
        const Counts rows = block->mergeRows(absorbed, survivor, rule);
        block->mergeColumns(absorbed, survivor, rule);
        parent[absorbed] = survivor;
        events[made++] = Event{position,
                               members[r1],
                               members[r2],
                               members[survivor],
                               rule,
                               rows.nonFinite,
                               rows.edgeChange - nonZero(rule.w12) - nonZero(rule.w21)};
        m_accepted[position] = 1;
    }
    m_eventCount[g] = made;
}

GroupContraction::Cut GroupContraction::cut(int mergeBudget) const {
    Cut result;
    result.end = m_list.size();
    for (std::size_t p = 0; p < m_list.size(); ++p) {
        // As the loop: the entry after budget contractions is still tried.
        if (result.contractions > mergeBudget) {
            result.end = p;
            break;
        }
        if (m_accepted[p] != 0) {
            ++result.contractions;
        } else {
            ++result.rejected;
        }
    }
    return result;
}

// One thread: the forest counts its sets in one place. Each group's unions
// go in list order, as the loop makes them.
void GroupContraction::applyUnions(std::size_t end) {
    for (std::size_t g = 0; g < m_groups.count(); ++g) {
        const Event* const events = m_events.data() + m_groups.entryBegin[g];
        for (std::size_t e = 0; e < m_eventCount[g] && events[e].position < end; ++e) {
            if (m_forest.Union(events[e].first, events[e].second) != events[e].survivor) {
                brokenReplay("the forest chose another survivor");
            }
        }
    }
}

void GroupContraction::findClusters(std::size_t end) {
    const std::size_t n = m_groups.groupOf.size();
    m_vertexInfo.resize(n);
    parallelFor(n, kListGrain * 16, [this](std::size_t first, std::size_t last) {
        for (std::size_t v = first; v < last; ++v) {
            m_vertexInfo[v] = VertexInfo{static_cast<Index>(v), kNone, m_groups.groupOf[v]};
        }
    });
    m_clusters.resize(m_groups.members.size());
    m_clusterMembers.resize(m_groups.members.size());
    m_clusterEvents.resize(m_events.size());
    m_clusterLines.resize(m_groups.members.size());
    std::vector<std::uint8_t> absorbedFlags(m_groups.members.size(), 0);
    parallelFor(m_groups.count(), kGroupGrain, [&](std::size_t first, std::size_t last) {
        std::vector<std::uint32_t> clusterOfLocal;
        std::vector<std::uint32_t> rootOf;
        std::vector<std::size_t> fill;
        for (std::size_t g = first; g < last; ++g) {
            const std::size_t memberBase = m_groups.memberBegin[g];
            const std::size_t k = m_groups.memberBegin[g + 1] - memberBase;
            const Index* const members = m_groups.members.data() + memberBase;
            const Event* const events = m_events.data() + m_groups.entryBegin[g];
            std::size_t made = 0;
            while (made < m_eventCount[g] && events[made].position < end) {
                ++made;
            }
            if (made == 0) {
                continue;
            }
            clusterOfLocal.assign(k, kNone);
            std::uint32_t clusters = 0;
            rootOf.resize(k);
            for (std::size_t i = 0; i < k; ++i) {
                rootOf[i] = m_groups.localOf[m_forest.peekSet(members[i])];
            }
            for (std::size_t i = 0; i < k; ++i) {
                if (rootOf[i] != i && clusterOfLocal[rootOf[i]] == kNone) {
                    clusterOfLocal[rootOf[i]] = clusters++;
                }
            }
            for (std::size_t i = 0; i < k; ++i) {
                if (rootOf[i] != i) {
                    clusterOfLocal[i] = clusterOfLocal[rootOf[i]];
                    absorbedFlags[memberBase + i] = 1;
                }
            }
            // Members and events by cluster: counted, then placed.
            fill.assign(2 * std::size_t{clusters}, 0);
            for (std::size_t i = 0; i < k; ++i) {
                if (clusterOfLocal[i] != kNone) {
                    ++fill[clusterOfLocal[i]];
                }
            }
            for (std::size_t e = 0; e < made; ++e) {
                ++fill[clusters + clusterOfLocal[m_groups.localOf[events[e].survivor]]];
            }
            std::size_t memberAt = memberBase;
            std::size_t eventAt = m_groups.entryBegin[g];
            for (std::uint32_t c = 0; c < clusters; ++c) {
                Cluster& cluster = m_clusters[memberBase + c];
                cluster.group = static_cast<std::uint32_t>(g);
                cluster.memberBegin = cluster.memberEnd = memberAt;
                cluster.eventBegin = cluster.eventEnd = eventAt;
                memberAt += fill[c];
                eventAt += fill[clusters + c];
            }
            for (std::size_t i = 0; i < k; ++i) {
                if (clusterOfLocal[i] == kNone) {
                    continue;
                }
                Cluster& cluster = m_clusters[memberBase + clusterOfLocal[i]];
                m_clusterMembers[cluster.memberEnd++] = members[i];
                if (rootOf[i] == i) {
                    cluster.representative = members[i];
                }
                m_vertexInfo[members[i]].cluster = static_cast<std::uint32_t>(memberBase + clusterOfLocal[i]);
            }
            for (std::size_t e = 0; e < made; ++e) {
                Cluster& cluster =
                    m_clusters[memberBase + clusterOfLocal[m_groups.localOf[events[e].survivor]]];
                const Event& event = events[e];
                const Index absorbed = event.survivor == event.first ? event.second : event.first;
                m_clusterEvents[cluster.eventEnd++] =
                    ClusterEvent{event.position, event.survivor, absorbed,
                                 event.rule.w12, event.rule.w21, event.rule.survivorIsFirst};
            }
            for (std::uint32_t c = 0; c < clusters; ++c) {
                const Cluster& cluster = m_clusters[memberBase + c];
                ClusterLine& line = m_clusterLines[memberBase + c];
                line.representative = cluster.representative;
                line.group = static_cast<std::uint32_t>(g);
                line.memberCount = static_cast<std::uint32_t>(cluster.memberEnd - cluster.memberBegin);
                line.eventCount = static_cast<std::uint32_t>(cluster.eventEnd - cluster.eventBegin);
                if (line.memberCount <= 2 && line.eventCount <= 1) {
                    std::copy(m_clusterMembers.begin() + static_cast<std::ptrdiff_t>(cluster.memberBegin),
                              m_clusterMembers.begin() + static_cast<std::ptrdiff_t>(cluster.memberEnd),
                              line.members);
                    line.event = m_clusterEvents[cluster.eventBegin];
                }
            }
            for (std::size_t i = 0; i < k; ++i) {
                if (clusterOfLocal[i] != kNone) {
                    m_vertexInfo[members[i]].representative =
                        m_clusters[memberBase + clusterOfLocal[i]].representative;
                }
            }
        }
    });
    for (std::size_t i = 0; i < absorbedFlags.size(); ++i) {
        if (absorbedFlags[i] != 0) {
            m_absorbed.push_back(m_groups.members[i]);
        }
    }
}

// The weights between cluster own (or the vertex ownVertex, in no cluster)
// and one neighbouring cluster or vertex, from the pairs [first, last)
// between their members: both clusters' events replayed in list order.
// Only own's events are counted, and only when countOwn: the other side's
// list counts its own, and those inside one group the group's replay.
Cell GroupContraction::replayBlock(const ClusterView& own, const Pair* first, const Pair* last, bool countOwn,
                                   Scratch* scratch, Sums* sums) const {
    const ClusterView other = viewOf(first->cluster, &first->neighbor);
    Counts counts;
    if (own.memberCount <= 2 && other.memberCount <= 2 && own.eventCount <= 1 && other.eventCount <= 1) {
        // A matching's blocks, at most two against two with a contraction
        // on each side: row and column 0 are the representatives.
        Cell cells[2][2];
        for (const Pair* pair = first; pair != last; ++pair) {
            cells[pair->member == own.representative ? 0 : 1]
                 [pair->neighbor == other.representative ? 0 : 1] = Cell{pair->out, pair->in, true};
        }
        const ClusterEvent* const ownEvent = own.eventCount != 0 ? own.events : nullptr;
        const ClusterEvent* const otherEvent = other.eventCount != 0 ? other.events : nullptr;
        Counts otherCounts;
        if (otherEvent != nullptr && (ownEvent == nullptr || otherEvent->position < ownEvent->position)) {
            relink(cells[0][1], cells[0][0], ruleOf(*otherEvent), true, &otherCounts);
            relink(cells[1][1], cells[1][0], ruleOf(*otherEvent), true, &otherCounts);
            if (ownEvent != nullptr) {
                relink(cells[1][0], cells[0][0], ruleOf(*ownEvent), false, &counts);
            }
        } else {
            relink(cells[1][0], cells[0][0], ruleOf(*ownEvent), false, &counts);
            if (otherEvent != nullptr) {
                relink(cells[1][1], cells[0][1], ruleOf(*ownEvent), false, &counts);
                relink(cells[0][1], cells[0][0], ruleOf(*otherEvent), true, &otherCounts);
            }
        }
        if (countOwn) {
            sums->nonFinite += counts.nonFinite;
            sums->edgeChange += counts.edgeChange;
        }
        return cells[0][0];
    }
    Block& block = scratch->block;
    block.reset(own.memberCount, other.memberCount);
    for (const Pair* pair = first; pair != last; ++pair) {
        block.set(placeIn(own.members, own.memberCount, pair->member),
                  placeIn(other.members, other.memberCount, pair->neighbor), pair->out, pair->in);
    }
    const ClusterEvent* ownEvent = own.events;
    const ClusterEvent* const ownEnd = own.events + own.eventCount;
    const ClusterEvent* otherEvent = other.events;
    const ClusterEvent* const otherEnd = other.events + other.eventCount;
    while (ownEvent != ownEnd || otherEvent != otherEnd) {
        if (otherEvent == otherEnd || (ownEvent != ownEnd && ownEvent->position < otherEvent->position)) {
            const ClusterEvent& e = *ownEvent++;
            const Counts made = block.mergeRows(placeIn(own.members, own.memberCount, e.absorbed),
                                                placeIn(own.members, own.memberCount, e.survivor), ruleOf(e));
            counts.nonFinite += made.nonFinite;
            counts.edgeChange += made.edgeChange;
        } else {
            const ClusterEvent& e = *otherEvent++;
            block.mergeColumns(placeIn(other.members, other.memberCount, e.absorbed),
                               placeIn(other.members, other.memberCount, e.survivor), ruleOf(e));
        }
    }
    if (countOwn) {
        sums->nonFinite += counts.nonFinite;
        sums->edgeChange += counts.edgeChange;
    }
    return block.at(placeIn(own.members, own.memberCount, own.representative),
                    placeIn(other.members, other.memberCount, other.representative));
}

void GroupContraction::prefetchList(Index u, int step) const {
    const VertexInfo info = m_vertexInfo[u];
    if (step == 0) {
        if (info.cluster != kNone) {
            __builtin_prefetch(&m_clusterLines[info.cluster]);
        }
        return;
    }
    if (info.cluster != kNone && info.representative != u) {
        return;  // absorbed: no list of its own
    }
    const ClusterView own = viewOf(info.cluster, &u);
    for (std::size_t i = 0; i < own.memberCount; ++i) {
        for (const Graph::Slot& slot : m_graph.listOf(own.members[i])) {
            const Index x = slot.neighbor;
            if (step == 1) {
                __builtin_prefetch(&m_vertexInfo[x]);
                if (slot.owner == 0) {
                    __builtin_prefetch(&m_graph.m_heads[x]);
                }
                continue;
            }
            const std::uint32_t cluster = m_vertexInfo[x].cluster;
            if (cluster != kNone) {
                __builtin_prefetch(&m_clusterLines[cluster]);
            }
            if (slot.owner == 0) {
                __builtin_prefetch(m_graph.slotsOf(x) + slot.reverse);
            }
        }
    }
}

std::size_t GroupContraction::buildList(Index u, Graph::Slot* slots, Scratch* scratch, Sums* sums) const {
    const VertexInfo ownInfo = m_vertexInfo[u];
    const ClusterView own = viewOf(ownInfo.cluster, &u);
    const bool clustered = ownInfo.cluster != kNone;
    const Index* const members = own.members;
    const std::size_t memberCount = own.memberCount;
    std::vector<Pair>& pairs = scratch->pairs;
    pairs.clear();
    for (std::size_t i = 0; i < memberCount; ++i) {
        const Index member = members[i];
        for (const Graph::Slot& slot : m_graph.listOf(member)) {
            const Graph::Neighbor neighbor = m_graph.neighborOf(slot);
            const VertexInfo info = m_vertexInfo[neighbor.neighbor];
            const Index target = info.representative;
            // Inside the cluster only the survivor's own self-loop stays,
            // as it was: no contraction touches it. An absorbed vertex's
            // goes with it; the pairs between members went with the
            // contractions, counted by the group's replay.
            if (target == u && !(member == u && neighbor.neighbor == u)) {
                if (member == neighbor.neighbor) {
                    sums->edgeChange -= nonZero(neighbor.toNeighbor);
                }
                continue;
            }
            pairs.push_back(Pair{target, member, neighbor.neighbor, info.cluster, info.group,
                                 neighbor.toNeighbor, neighbor.fromNeighbor});
        }
    }
    sums->visited += static_cast<long long>(pairs.size());
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.target < b.target; });
    std::size_t size = 0;
    for (std::size_t i = 0; i < pairs.size();) {
        std::size_t j = i + 1;
        while (j < pairs.size() && pairs[j].target == pairs[i].target) {
            ++j;
        }
        const Pair& pair = pairs[i];
        Cell cell{pair.out, pair.in, true};
        const bool replay = pair.target != u && (clustered || pair.cluster != kNone);
        if (replay) {
            const bool countOwn = clustered && pair.group != ownInfo.group;
            cell = replayBlock(own, pairs.data() + i, pairs.data() + j, countOwn, scratch, sums);
        }
        if (cell.exists) {
            slots[size++] = Graph::Slot{pair.target, 0, 0, cell.out, cell.in};
        }
        i = j;
    }
    return size;
}

// As the loader pairs its sorted lists: the same pairing either way.
void GroupContraction::pairSlots(Graph& graph) {
    if (currentThreadCount() == 1) {
        graph.pairSlotsInOrder();
    } else {
        graph.pairSlotsBySearch();
    }
}

void GroupContraction::sortLists(Graph& graph) {
    graph.dropMarker();
    const std::size_t n = graph.m_heads.size();
    // Each slot first takes its pair's weights as its own end sees them:
    // this reads only owning slots and writes only the others.
    parallelFor(n, kListGrain, [&graph](std::size_t first, std::size_t last) {
        for (std::size_t u = first; u < last; ++u) {
            Graph::Slot* const slots = graph.slotsOf(static_cast<Index>(u));
            for (std::size_t i = 0; i < graph.m_heads[u].size; ++i) {
                if (slots[i].owner == 0) {
                    const Graph::Slot& other = graph.counterpart(slots[i]);
                    slots[i].toNeighbor = other.fromNeighbor;
                    slots[i].fromNeighbor = other.toNeighbor;
                }
            }
        }
    });
    parallelFor(n, kListGrain, [&graph](std::size_t first, std::size_t last) {
        for (std::size_t u = first; u < last; ++u) {
            Graph::Slot* const slots = graph.slotsOf(static_cast<Index>(u));
            const std::size_t size = graph.m_heads[u].size;
            std::sort(slots, slots + size,
                      [](const Graph::Slot& a, const Graph::Slot& b) { return a.neighbor < b.neighbor; });
            for (std::size_t i = 0; i < size; ++i) {
                slots[i].owner = 0;
            }
        }
    });
    pairSlots(graph);
}

GroupContraction::Sums GroupContraction::innerCounts(std::size_t end) const {
    Sums sums;
    for (std::size_t g = 0; g < m_groups.count(); ++g) {
        const Event* const events = m_events.data() + m_groups.entryBegin[g];
        for (std::size_t e = 0; e < m_eventCount[g] && events[e].position < end; ++e) {
            sums.nonFinite += events[e].innerNonFinite;
            sums.edgeChange += events[e].innerEdgeChange;
        }
    }
    return sums;
}

long long GroupContraction::rebuildStore(std::size_t end, long long* visited) {
    Graph& graph = m_graph;
    const std::size_t n = graph.m_heads.size();
    // Room: each list at most its members' lists together.
    std::vector<std::size_t> offsets(n + 1, 0);
    for (std::size_t u = 0; u < n; ++u) {
        const std::uint32_t c = m_vertexInfo[u].cluster;
        std::size_t room = 0;
        if (c == kNone) {
            room = graph.m_heads[u].size;
        } else if (m_clusters[c].representative == u) {
            for (std::size_t i = m_clusters[c].memberBegin; i < m_clusters[c].memberEnd; ++i) {
                room += graph.m_heads[m_clusterMembers[i]].size;
            }
            // No list names an index twice.
            room = std::min(room, n);
        }
        offsets[u + 1] = offsets[u] + room;
    }
    UnsetLargeVector<Graph::Slot> arena;
    arena.reserve(offsets[n] + offsets[n] / 8 + 1024);
    arena.resize(offsets[n]);
    std::vector<std::uint32_t> sizes(n, 0);
    const Sums sums = parallelReduce(
        n, kListGrain, Sums{},
        [&](std::size_t first, std::size_t last, Sums partial) {
            Scratch scratch;
            for (std::size_t u = first; u < last; ++u) {
                for (int step = 0; step <= 2; ++step) {
                    const std::size_t ahead = u + 6 - 2 * static_cast<std::size_t>(step);
                    if (ahead < last && offsets[ahead + 1] != offsets[ahead]) {
                        prefetchList(static_cast<Index>(ahead), step);
                    }
                }
                if (offsets[u + 1] == offsets[u]) {
                    continue;
                }
                sizes[u] = static_cast<std::uint32_t>(
                    buildList(static_cast<Index>(u), arena.data() + offsets[u], &scratch, &partial));
            }
            return partial;
        },
        [](const Sums& a, const Sums& b) { return a + b; });

    graph.dropMarker();
    graph.m_arena.swap(arena);
    arena = {};
    for (std::size_t u = 0; u < n; ++u) {
        graph.m_heads[u] =
            Graph::ListHead{offsets[u], sizes[u], static_cast<std::uint32_t>(offsets[u + 1] - offsets[u])};
    }
    graph.m_arenaOrder.clear();
    graph.m_arenaOrderFromIndices = true;
    graph.m_garbage = 0;
    pairSlots(graph);
    const Sums inner = innerCounts(end);
    graph.addToEdgeCount(inner.edgeChange + sums.edgeChange);
    for (const Index v : m_absorbed) {
        graph.unmarkVertex(v);
    }
    *visited = sums.visited;
    const long long nonFiniteCount = inner.nonFinite + sums.nonFinite;
    graph.kernel().addNonFiniteWeights(nonFiniteCount);
    return nonFiniteCount;
}

std::optional<long long> contractGroups(Graph& graph, DisjointSets& forest,
                                        const std::vector<MergeEntry>& mergeList, int mergeBudget,
                                        double threshold, ContractionStats* stats, Progress* progress,
                                        const StopRequest& stop, GroupPolicy policy) {
    if (graph.getNumOfIndices() != forest.NumElements()) {
        return std::nullopt;
    }
    const auto pays = [&](long long touched) {
        return policy == GroupPolicy::Always || 4 * touched >= graph.getNumOfVertices();
    };
    // Each entry names at most two vertices: a short list touches too few.
    if (!pays(2 * static_cast<long long>(mergeList.size()))) {
        return std::nullopt;
    }
    std::optional<Groups> groups = findGroups(forest, mergeList);
    if (!groups) {
        return std::nullopt;
    }
    if (policy == GroupPolicy::WhenItPays && currentThreadCount() == 1) {
        // One thread makes the contractions sooner one by one; the lists
        // then take the order the rebuild gives them, so that the files
        // are the same bytes as on more threads.
        ContractionStats local;
        const long long made =
            contractSequentially(graph, forest, mergeList, mergeBudget, threshold, &local, progress, stop);
        if (!local.stopped && pays(2 * made)) {
            GroupContraction::sortLists(graph);
        }
        if (stats != nullptr) {
            *stats = local;
        }
        return made;
    }
    GroupContraction contraction(graph, forest, mergeList, threshold, std::move(*groups));
    contraction.replayGroups();
    const GroupContraction::Cut cut = contraction.cut(mergeBudget);
    if (!pays(2 * cut.contractions)) {
        return std::nullopt;
    }
    Progress quiet{ProgressTerminal{}};
    Progress& shown = progress != nullptr ? *progress : quiet;
    shown.beginContracting(static_cast<long long>(mergeList.size()));
    ContractionStats local;
    if (stop && stop()) {
        local.stopped = true;
    } else {
        contraction.applyUnions(cut.end);
        contraction.findClusters(cut.end);
        local.contractions = cut.contractions;
        local.rejected = cut.rejected;
        local.nonFiniteWeights = contraction.rebuildStore(cut.end, &local.visitedNeighbors);
    }
    shown.tick(static_cast<long long>(cut.end), local.contractions);
    if (stats != nullptr) {
        *stats = local;
    }
    return local.contractions;
}

}  // namespace coarsen

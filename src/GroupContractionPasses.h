#pragma once

// Contraction by the merge list's groups (GroupContraction.h): each group is
// replayed on its own inner weights to find which entries it accepts; the
// budget cuts the list; the forest takes the accepted unions; then every
// list of the store is made anew, each weight between two clusters by a
// replay of the block of pairs between their members.

// What the passes share: the groups, the events of a replay, the clusters
// they make and the class that runs the passes (GroupContraction.cpp the
// replays and the cut, GroupRebuild.cpp the rebuild of the store).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "CombinationRule.h"
#include "DisjointSets.h"
#include "Graph.h"
#include "GroupContraction.h"
#include "MergeKernel.h"
#include "MergeList.h"
#include "Threads.h"

namespace coarsen::groups {

using detail::nonZero;

using Index = Graph::Index;
constexpr std::uint32_t kNone = UINT32_MAX;
// Groups per task of the replays, and lists per task of the rebuild.
constexpr std::size_t kGroupGrain = 256;
// Vertices and entries per task of finding the groups.
constexpr std::size_t kVertexGrain = 4096;
constexpr std::size_t kEntryGrain = 1024;
constexpr std::size_t kListGrain = 512;

inline int nonFinite(const Relink& relink) {
    return (std::isfinite(relink.toSurvivor) ? 0 : 1) + (std::isfinite(relink.fromSurvivor) ? 0 : 1);
}

[[noreturn]] inline void brokenReplay(const char* what) {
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

inline bool validEntry(const MergeEntry& entry) {
    return entry.first != Graph::kNoIndex && entry.second != Graph::kNoIndex;
}

// The groups, or nullopt when one has more than kMaxGroupVertices vertices.
// On every core: the entries join their vertices in a union-find whose
// roots are the smallest index of each group, which the order of the joins
// does not change; groups are numbered by their roots, their members and
// entries sorted, so that nothing depends on the threads.
inline std::optional<Groups> findGroups(const DisjointSets& forest, const std::vector<MergeEntry>& list) {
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
inline void relink(Cell& absorbed, Cell& survivor, const CombinationRule& rule, bool columns,
                   Counts* counts) {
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

inline std::size_t placeIn(const Index* members, std::size_t count, Index v) {
    for (std::size_t i = 0; i < count; ++i) {
        if (members[i] == v) {
            return i;
        }
    }
    brokenReplay("a cluster's event names no member");
}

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
    // Writes the part of u's new list that u owns, its neighbours from u
    // on, at slots, sorted by neighbour; returns its length.
    std::size_t buildList(Index u, Graph::Slot* slots, Scratch* scratch, Sums* sums) const;
    // The pair of the two representatives; the counters' changes of the
    // own cluster's contractions (rows) and of the other's (columns) are
    // added to sums as asked.
    Cell replayBlock(const ClusterView& own, const Pair* first, const Pair* last, bool countOwn,
                     bool countOther, Scratch* scratch, Sums* sums) const;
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
    LargeVector<Cluster> m_clusters;            // by group, in order
    LargeVector<VertexInfo> m_vertexInfo;       // per index
    LargeVector<Index> m_clusterMembers;        // by cluster
    LargeVector<ClusterEvent> m_clusterEvents;  // by cluster, in list order
    LargeVector<ClusterLine> m_clusterLines;    // by cluster
    std::vector<Index> m_absorbed;
};

}  // namespace coarsen::groups

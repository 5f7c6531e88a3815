// Contraction by the merge list's groups (GroupContraction.h): each group is
// replayed on its own inner weights to find which entries it accepts; the
// budget cuts the list; the forest takes the accepted unions; then every
// list of the store is made anew, each weight between two clusters by a
// replay of the block of pairs between their members.

#include "GroupContraction.h"

#include <algorithm>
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

using Index = Graph::Index;
constexpr std::uint32_t kNone = UINT32_MAX;
// Groups per task of the replays, and lists per task of the rebuild.
constexpr std::size_t kGroupGrain = 256;
constexpr std::size_t kListGrain = 512;

int nonZero(double w) {
    return w != 0.0 ? 1 : 0;
}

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

struct Groups {
    std::vector<std::uint32_t> groupOf;  // per index, kNone outside every group
    std::vector<std::uint32_t> localOf;  // per index, its place among its group's members
    std::vector<std::size_t> memberBegin;
    std::vector<Index> members;
    std::vector<std::size_t> entryBegin;
    std::vector<std::size_t> entries;  // positions in the list, by group, in list order
    std::size_t count() const { return memberBegin.size() - 1; }
};

bool validEntry(const MergeEntry& entry) {
    return entry.first != Graph::kNoIndex && entry.second != Graph::kNoIndex;
}

// The groups, or nullopt once one has more than kMaxGroupVertices vertices.
// Numbered in the order the list first names them.
std::optional<Groups> findGroups(const DisjointSets& forest, const std::vector<MergeEntry>& list) {
    const std::size_t n = forest.NumElements();
    std::vector<Index> parent(n, kNone);
    std::vector<std::uint32_t> size(n, 0);
    const auto find = [&parent](Index v) {
        while (parent[v] != v) {
            parent[v] = parent[parent[v]];
            v = parent[v];
        }
        return v;
    };
    const auto add = [&](Index v) {
        if (parent[v] == kNone) {
            parent[v] = v;
            size[v] = 1;
        }
    };
    for (const MergeEntry& entry : list) {
        if (!validEntry(entry)) {
            continue;
        }
        const Index a = forest.peekSet(entry.first);
        const Index b = forest.peekSet(entry.second);
        add(a);
        add(b);
        Index ra = find(a);
        Index rb = find(b);
        if (ra == rb) {
            continue;
        }
        if (size[ra] < size[rb]) {
            std::swap(ra, rb);
        }
        parent[rb] = ra;
        size[ra] += size[rb];
        if (size[ra] > kMaxGroupVertices) {
            return std::nullopt;
        }
    }

    Groups groups;
    std::vector<std::uint32_t> groupOfRoot(n, kNone);
    std::vector<std::uint32_t> entryGroup(list.size(), kNone);
    std::vector<std::size_t> memberCount;
    std::vector<std::size_t> entryCount;
    for (std::size_t p = 0; p < list.size(); ++p) {
        if (!validEntry(list[p])) {
            continue;
        }
        const Index root = find(forest.peekSet(list[p].first));
        if (groupOfRoot[root] == kNone) {
            groupOfRoot[root] = static_cast<std::uint32_t>(memberCount.size());
            memberCount.push_back(size[root]);
            entryCount.push_back(0);
        }
        entryGroup[p] = groupOfRoot[root];
        ++entryCount[groupOfRoot[root]];
    }
    parent = {};
    size = {};
    groupOfRoot = {};
    const std::size_t count = memberCount.size();
    groups.memberBegin.assign(count + 1, 0);
    groups.entryBegin.assign(count + 1, 0);
    for (std::size_t g = 0; g < count; ++g) {
        groups.memberBegin[g + 1] = groups.memberBegin[g] + memberCount[g];
        groups.entryBegin[g + 1] = groups.entryBegin[g] + entryCount[g];
    }
    groups.members.resize(groups.memberBegin[count]);
    groups.entries.resize(groups.entryBegin[count]);
    groups.groupOf.assign(n, kNone);
    groups.localOf.assign(n, kNone);
    std::fill(memberCount.begin(), memberCount.end(), 0);
    std::fill(entryCount.begin(), entryCount.end(), 0);
    for (std::size_t p = 0; p < list.size(); ++p) {
        const std::uint32_t g = entryGroup[p];
        if (g == kNone) {
            continue;
        }
        groups.entries[groups.entryBegin[g] + entryCount[g]++] = p;
        for (const Index v : {forest.peekSet(list[p].first), forest.peekSet(list[p].second)}) {
            if (groups.groupOf[v] == kNone) {
                groups.groupOf[v] = g;
                groups.localOf[v] = static_cast<std::uint32_t>(memberCount[g]);
                groups.members[groups.memberBegin[g] + memberCount[g]++] = v;
            }
        }
    }
    return groups;
}

// The pairs of one block, rows against columns: whether each pair exists
// (a pair of zero weights may) and its weights both ways. A contraction of
// two rows (or columns) treats each column (row) as the graph treats a
// neighbour x of the merged pair: visited when it has a pair with either,
// its weights with both combined, its pair with the survivor kept when a
// combined weight is, or when it held two zeros before.
class Block {
public:
    void reset(std::size_t rows, std::size_t columns) {
        m_rows = rows;
        m_columns = columns;
        m_out.assign(rows * columns, 0.0);
        m_in.assign(rows * columns, 0.0);
        m_exists.assign(rows * columns, 0);
    }
    // W(row, column), W(column, row) and the pair, to set its start.
    void set(std::size_t row, std::size_t column, double out, double in) {
        m_out[at(row, column)] = out;
        m_in[at(row, column)] = in;
        m_exists[at(row, column)] = 1;
    }
    void clear(std::size_t row, std::size_t column) {
        m_out[at(row, column)] = 0.0;
        m_in[at(row, column)] = 0.0;
        m_exists[at(row, column)] = 0;
    }
    double out(std::size_t row, std::size_t column) const { return m_out[at(row, column)]; }
    double in(std::size_t row, std::size_t column) const { return m_in[at(row, column)]; }
    bool exists(std::size_t row, std::size_t column) const { return m_exists[at(row, column)] != 0; }

    // The change of the graph's edge counter and the non-finite weights of
    // one contraction, over the neighbours it visits here.
    struct Counts {
        long long edgeChange = 0;
        long long nonFinite = 0;
    };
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
    std::size_t at(std::size_t row, std::size_t column) const { return row * m_columns + column; }
    // The pair of x with the absorbed vertex at a, with the survivor at s.
    // For a contraction of columns, x is the row: out and in swap roles.
    void relink(std::size_t a, std::size_t s, const CombinationRule& rule, bool columns, Counts* counts) {
        if (m_exists[a] == 0 && m_exists[s] == 0) {
            return;
        }
        double& absorbedToX = columns ? m_in[a] : m_out[a];
        double& xToAbsorbed = columns ? m_out[a] : m_in[a];
        double& survivorToX = columns ? m_in[s] : m_out[s];
        double& xToSurvivor = columns ? m_out[s] : m_in[s];
        const Relink relink =
            detail::combine(rule, PairLinks{absorbedToX, xToAbsorbed, survivorToX, xToSurvivor});
        counts->nonFinite += nonFinite(relink);
        const int before =
            nonZero(absorbedToX) + nonZero(xToAbsorbed) + nonZero(survivorToX) + nonZero(xToSurvivor);
        const int kept = (relink.keepTo ? 1 : 0) + (relink.keepFrom ? 1 : 0);
        counts->edgeChange += kept - before;
        const bool zeroPair = m_exists[s] != 0 && survivorToX == 0.0 && xToSurvivor == 0.0;
        m_exists[s] = kept > 0 || zeroPair ? 1 : 0;
        xToSurvivor = relink.keepTo ? relink.toSurvivor : 0.0;
        survivorToX = relink.keepFrom ? relink.fromSurvivor : 0.0;
        absorbedToX = 0.0;
        xToAbsorbed = 0.0;
        m_exists[a] = 0;
    }

    std::size_t m_rows = 0;
    std::size_t m_columns = 0;
    std::vector<double> m_out;
    std::vector<double> m_in;
    std::vector<std::uint8_t> m_exists;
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
        double out;  // W(member, neighbor)
        double in;   // W(neighbor, member)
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
    Index representativeOf(Index v) const {
        const std::uint32_t c = m_clusterOf[v];
        return c == kNone ? v : m_clusters[c].representative;
    }
    // Writes u's new list at slots, sorted by neighbour; returns its length.
    std::size_t buildList(Index u, Graph::Slot* slots, Scratch* scratch, Sums* sums) const;
    // Returns whether the pair of the two representatives exists.
    bool replayBlock(const Cluster* own, Index ownVertex, const Pair* first, const Pair* last, bool countOwn,
                     Scratch* scratch, double* out, double* in, Sums* sums) const;

    Graph& m_graph;
    DisjointSets& m_forest;
    const std::vector<MergeEntry>& m_list;
    double m_threshold;
    Groups m_groups;
    std::vector<std::uint8_t> m_accepted;
    std::vector<Event> m_events;  // by group, at the group's entryBegin
    std::vector<std::size_t> m_eventCount;
    std::vector<Cluster> m_clusters;         // by group, at the group's memberBegin
    std::vector<std::uint32_t> m_clusterOf;  // per index, kNone outside every cluster
    std::vector<Index> m_clusterMembers;     // by cluster
    std::vector<Event> m_clusterEvents;      // by cluster, in list order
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
        const Block::Counts rows = block->mergeRows(absorbed, survivor, rule);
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
    m_clusterOf.assign(n, kNone);
    m_clusters.resize(m_groups.members.size());
    m_clusterMembers.resize(m_groups.members.size());
    m_clusterEvents.resize(m_events.size());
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
                m_clusterOf[members[i]] = static_cast<std::uint32_t>(memberBase + clusterOfLocal[i]);
            }
            for (std::size_t e = 0; e < made; ++e) {
                Cluster& cluster =
                    m_clusters[memberBase + clusterOfLocal[m_groups.localOf[events[e].survivor]]];
                m_clusterEvents[cluster.eventEnd++] = events[e];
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
bool GroupContraction::replayBlock(const Cluster* own, Index ownVertex, const Pair* first, const Pair* last,
                                   bool countOwn, Scratch* scratch, double* out, double* in,
                                   Sums* sums) const {
    const std::uint32_t otherId = m_clusterOf[first->neighbor];
    const Cluster* const other = otherId == kNone ? nullptr : &m_clusters[otherId];
    const Index* const rows = own != nullptr ? m_clusterMembers.data() + own->memberBegin : &ownVertex;
    const std::size_t rowCount = own != nullptr ? own->memberEnd - own->memberBegin : 1;
    const Index otherVertex = first->neighbor;
    const Index* const columns =
        other != nullptr ? m_clusterMembers.data() + other->memberBegin : &otherVertex;
    const std::size_t columnCount = other != nullptr ? other->memberEnd - other->memberBegin : 1;
    Block& block = scratch->block;
    block.reset(rowCount, columnCount);
    for (const Pair* pair = first; pair != last; ++pair) {
        const std::size_t r = placeIn(rows, rowCount, pair->member);
        const std::size_t c = placeIn(columns, columnCount, pair->neighbor);
        block.set(r, c, pair->out, pair->in);
    }
    const Event* ownEvent = own != nullptr ? m_clusterEvents.data() + own->eventBegin : nullptr;
    const Event* const ownEnd = own != nullptr ? m_clusterEvents.data() + own->eventEnd : nullptr;
    const Event* otherEvent = other != nullptr ? m_clusterEvents.data() + other->eventBegin : nullptr;
    const Event* const otherEnd = other != nullptr ? m_clusterEvents.data() + other->eventEnd : nullptr;
    while (ownEvent != ownEnd || otherEvent != otherEnd) {
        if (otherEvent == otherEnd || (ownEvent != ownEnd && ownEvent->position < otherEvent->position)) {
            const Event& e = *ownEvent++;
            const Index absorbed = e.survivor == e.first ? e.second : e.first;
            const Block::Counts counts = block.mergeRows(placeIn(rows, rowCount, absorbed),
                                                         placeIn(rows, rowCount, e.survivor), e.rule);
            if (countOwn) {
                sums->nonFinite += counts.nonFinite;
                sums->edgeChange += counts.edgeChange;
            }
        } else {
            const Event& e = *otherEvent++;
            const Index absorbed = e.survivor == e.first ? e.second : e.first;
            block.mergeColumns(placeIn(columns, columnCount, absorbed),
                               placeIn(columns, columnCount, e.survivor), e.rule);
        }
    }
    const Index ownRepresentative = own != nullptr ? own->representative : ownVertex;
    const Index otherRepresentative = other != nullptr ? other->representative : otherVertex;
    const std::size_t r = placeIn(rows, rowCount, ownRepresentative);
    const std::size_t c = placeIn(columns, columnCount, otherRepresentative);
    *out = block.out(r, c);
    *in = block.in(r, c);
    return block.exists(r, c);
}

std::size_t GroupContraction::buildList(Index u, Graph::Slot* slots, Scratch* scratch, Sums* sums) const {
    const std::uint32_t ownId = m_clusterOf[u];
    const Cluster* const own = ownId == kNone ? nullptr : &m_clusters[ownId];
    const Index* const members = own != nullptr ? m_clusterMembers.data() + own->memberBegin : &u;
    const std::size_t memberCount = own != nullptr ? own->memberEnd - own->memberBegin : 1;
    std::vector<Pair>& pairs = scratch->pairs;
    pairs.clear();
    for (std::size_t i = 0; i < memberCount; ++i) {
        const Index member = members[i];
        for (const Graph::Slot& slot : m_graph.listOf(member)) {
            const Graph::Neighbor neighbor = m_graph.neighborOf(slot);
            const Index target = representativeOf(neighbor.neighbor);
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
            pairs.push_back(
                Pair{target, member, neighbor.neighbor, neighbor.toNeighbor, neighbor.fromNeighbor});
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
        double out = pair.out;
        double in = pair.in;
        bool exists = true;
        const bool replay = pair.target != u && (own != nullptr || m_clusterOf[pair.neighbor] != kNone);
        if (replay) {
            const bool countOwn = own != nullptr && m_groups.groupOf[pair.neighbor] != own->group;
            exists =
                replayBlock(own, u, pairs.data() + i, pairs.data() + j, countOwn, scratch, &out, &in, sums);
        }
        if (exists) {
            slots[size++] = Graph::Slot{pair.target, 0, 0, out, in};
        }
        i = j;
    }
    return size;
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
        const std::uint32_t c = m_clusterOf[u];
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
    graph.pairSlotsBySearch();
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

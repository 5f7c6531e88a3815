#include "GroupContraction.h"

#include <numeric>

#include "GroupContractionPasses.h"

namespace coarsen::groups {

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
    m_clusterMembers.resize(m_groups.members.size());
    m_clusterEvents.resize(m_events.size());
    std::vector<std::uint8_t> absorbedFlags(m_groups.members.size(), 0);
    // A group's clusters, numbered by their roots' order among its members;
    // returns how many, and how many of its events come before end.
    const auto numberClusters = [this, end](std::size_t g, std::vector<std::uint32_t>& clusterOfLocal,
                                            std::vector<std::uint32_t>& rootOf, std::size_t* made) {
        const std::size_t k = m_groups.memberBegin[g + 1] - m_groups.memberBegin[g];
        const Index* const members = m_groups.members.data() + m_groups.memberBegin[g];
        const Event* const events = m_events.data() + m_groups.entryBegin[g];
        *made = 0;
        while (*made < m_eventCount[g] && events[*made].position < end) {
            ++*made;
        }
        if (*made == 0) {
            return std::uint32_t{0};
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
        return clusters;
    };
    // Counted first, so that the clusters are numbered without gaps: a
    // group of k members makes at most k / 2, often one.
    std::vector<std::size_t> clusterBase(m_groups.count() + 1, 0);
    parallelFor(m_groups.count(), kGroupGrain, [&](std::size_t first, std::size_t last) {
        std::vector<std::uint32_t> clusterOfLocal;
        std::vector<std::uint32_t> rootOf;
        std::size_t made = 0;
        for (std::size_t g = first; g < last; ++g) {
            clusterBase[g + 1] = numberClusters(g, clusterOfLocal, rootOf, &made);
        }
    });
    std::partial_sum(clusterBase.begin(), clusterBase.end(), clusterBase.begin());
    m_clusters.resize(clusterBase.back());
    m_clusterLines.resize(clusterBase.back());
    parallelFor(m_groups.count(), kGroupGrain, [&](std::size_t first, std::size_t last) {
        std::vector<std::uint32_t> clusterOfLocal;
        std::vector<std::uint32_t> rootOf;
        std::vector<std::size_t> fill;
        for (std::size_t g = first; g < last; ++g) {
            const std::size_t memberBase = m_groups.memberBegin[g];
            const std::size_t clusterBaseOfGroup = clusterBase[g];
            const std::size_t k = m_groups.memberBegin[g + 1] - memberBase;
            const Index* const members = m_groups.members.data() + memberBase;
            const Event* const events = m_events.data() + m_groups.entryBegin[g];
            std::size_t made = 0;
            const std::uint32_t clusters = numberClusters(g, clusterOfLocal, rootOf, &made);
            if (made == 0) {
                continue;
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
                Cluster& cluster = m_clusters[clusterBaseOfGroup + c];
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
                Cluster& cluster = m_clusters[clusterBaseOfGroup + clusterOfLocal[i]];
                m_clusterMembers[cluster.memberEnd++] = members[i];
                if (rootOf[i] == i) {
                    cluster.representative = members[i];
                }
                m_vertexInfo[members[i]].cluster =
                    static_cast<std::uint32_t>(clusterBaseOfGroup + clusterOfLocal[i]);
            }
            for (std::size_t e = 0; e < made; ++e) {
                Cluster& cluster =
                    m_clusters[clusterBaseOfGroup + clusterOfLocal[m_groups.localOf[events[e].survivor]]];
                const Event& event = events[e];
                const Index absorbed = event.survivor == event.first ? event.second : event.first;
                m_clusterEvents[cluster.eventEnd++] =
                    ClusterEvent{event.position, event.survivor, absorbed,
                                 event.rule.w12, event.rule.w21, event.rule.survivorIsFirst};
            }
            for (std::uint32_t c = 0; c < clusters; ++c) {
                const Cluster& cluster = m_clusters[clusterBaseOfGroup + c];
                ClusterLine& line = m_clusterLines[clusterBaseOfGroup + c];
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
                        m_clusters[clusterBaseOfGroup + clusterOfLocal[i]].representative;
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
}  // namespace coarsen::groups

namespace coarsen {

using namespace groups;  // NOLINT(google-build-using-namespace): the passes of this module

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

#include "Graph.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

struct Graph::LoadedLines {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> weight;
};

Graph::Graph(const std::string& path, EdgeFileReport* report) {
    initialize(path, report);
}

void Graph::initialize(const std::string& path, EdgeFileReport* report) {
    LoadedLines lines;
    const EdgeFileReport result = readEdgeFile(path, [&lines](int u, int v, double w) {
        lines.first.push_back(u);
        lines.second.push_back(v);
        lines.weight.push_back(w);
    });
    if (report != nullptr) {
        *report = result;
    }
    if (!result.opened) {
        std::cout << "Unable to open file " << path;
        return;
    }
    if (m_adjacency.empty() && m_vertices.empty()) {
        buildFromLines(std::move(lines));
        return;
    }
    for (std::size_t i = 0; i < lines.first.size(); ++i) {
        buildGraph(lines.first[i], lines.second[i], lines.weight[i]);
        buildGraph(lines.second[i], lines.first[i], lines.weight[i]);
    }
}

// Builds an empty store from whole file at once, ending in exactly the state
// that buildGraph(u, v, w) then buildGraph(v, u, w) per line would give. The
// entries are grouped by source vertex, keeping file order within a vertex, so
// that each neighbour map is filled in one go with its size known instead of
// paying scattered look-ups per line.
void Graph::buildFromLines(LoadedLines&& lines) {
    const std::size_t numLines = lines.first.size();
    if (numLines == 0) {
        return;
    }

    // Dense slot per distinct id: by offset when the ids span a compact range,
    // through a hash map otherwise.
    const auto [minFirst, maxFirst] = std::minmax_element(lines.first.begin(), lines.first.end());
    const auto [minSecond, maxSecond] = std::minmax_element(lines.second.begin(), lines.second.end());
    const long long minId = std::min(*minFirst, *minSecond);
    const long long maxId = std::max(*maxFirst, *maxSecond);
    const long long span = maxId - minId + 1;
    const bool compact = span <= 4 * static_cast<long long>(numLines) + 1024;

    std::unordered_map<int, std::uint32_t> slotOfId;
    std::vector<int> idOfSlot;
    auto slotOf = [&](int id) -> std::uint32_t {
        if (compact) {
            return static_cast<std::uint32_t>(id - minId);
        }
        const auto [it, inserted] = slotOfId.try_emplace(id, static_cast<std::uint32_t>(idOfSlot.size()));
        if (inserted) {
            idOfSlot.push_back(id);
        }
        return it->second;
    };
    std::vector<std::uint32_t> firstSlot;
    std::vector<std::uint32_t> secondSlot;
    if (!compact) {
        firstSlot.resize(numLines);
        secondSlot.resize(numLines);
        for (std::size_t i = 0; i < numLines; ++i) {
            firstSlot[i] = slotOf(lines.first[i]);
            secondSlot[i] = slotOf(lines.second[i]);
        }
    }
    const std::size_t numSlots = compact ? static_cast<std::size_t>(span) : idOfSlot.size();
    auto firstOf = [&](std::size_t i) { return compact ? slotOf(lines.first[i]) : firstSlot[i]; };
    auto secondOf = [&](std::size_t i) { return compact ? slotOf(lines.second[i]) : secondSlot[i]; };

    // Counting sort of the lines by source slot; a self-loop is listed once.
    std::vector<std::uint32_t> offset(numSlots + 1, 0);
    for (std::size_t i = 0; i < numLines; ++i) {
        const std::uint32_t a = firstOf(i);
        const std::uint32_t b = secondOf(i);
        ++offset[a + 1];
        if (a != b) {
            ++offset[b + 1];
        }
    }
    std::size_t numSources = 0;
    for (std::size_t s = 0; s < numSlots; ++s) {
        numSources += offset[s + 1] != 0 ? 1 : 0;
        offset[s + 1] += offset[s];
    }
    // Each entry carries its target and weight, so that the build below reads
    // one array front to back; the lines are released before it starts.
    struct Entry {
        int target;
        double weight;
    };
    std::vector<Entry> entries(offset[numSlots]);
    {
        std::vector<std::uint32_t> next(offset.begin(), offset.end() - 1);
        for (std::size_t i = 0; i < numLines; ++i) {
            const std::uint32_t a = firstOf(i);
            const std::uint32_t b = secondOf(i);
            entries[next[a]++] = Entry{lines.second[i], lines.weight[i]};
            if (a != b) {
                entries[next[b]++] = Entry{lines.first[i], lines.weight[i]};
            }
        }
    }
    lines = LoadedLines();
    firstSlot = {};
    secondSlot = {};

    m_adjacency.reserve(numSources);
    m_vertices.reserve(numSources);
    for (std::size_t s = 0; s < numSlots; ++s) {
        const std::uint32_t begin = offset[s];
        const std::uint32_t end = offset[s + 1];
        if (begin == end) {
            continue;
        }
        const int source = compact ? static_cast<int>(minId + static_cast<long long>(s)) : idOfSlot[s];
        NeighborMap neighbors;
        neighbors.reserve(end - begin);
        for (std::uint32_t e = begin; e < end; ++e) {
            const int target = entries[e].target;
            const double w = entries[e].weight;
            // Each write into an entry that holds zero (or is new) counts once;
            // a self-loop line writes its single entry twice.
            double& weight = neighbors.try_emplace(target, 0.0).first->second;
            const int writes = target == source ? 2 : 1;
            for (int k = 0; k < writes; ++k) {
                if (weight == 0.0) {
                    ++m_numOfEdges;
                }
                weight = w;
            }
        }
        m_vertices.insert(source);
        m_adjacency.emplace(source, std::move(neighbors));
    }
}

void Graph::buildGraph(int u, int v, double w) {
    m_vertices.insert(u);
    m_vertices.insert(v);
    if (m_adjacency[u].try_emplace(v, 0.0).first->second == 0.0) {
        ++m_numOfEdges;
    }
    UpdateWeight(u, v, w);
    m_adjacency[v].try_emplace(u, 0.0);
}

void Graph::addEdge(int u, int v, double w) {
    if (getEdgeWeight(u, v) == 0.0) {
        ++m_numOfEdges;
    }
    UpdateWeight(u, v, w);
    // The reverse entry keeps key symmetry; an existing weight stays.
    m_adjacency[v].try_emplace(u, 0.0);
}

void Graph::UpdateWeight(int u, int v, double w) {
    m_outerIt = m_adjacency.try_emplace(u).first;
    m_innerIt = m_outerIt->second.insert_or_assign(v, w).first;
}

double Graph::getEdgeWeight(int u, int v) {
    m_outerIt = m_adjacency.find(u);
    if (m_outerIt == m_adjacency.end()) {
        return 0.0;
    }
    m_innerIt = m_outerIt->second.find(v);
    if (m_innerIt == m_outerIt->second.end()) {
        return 0.0;
    }
    return m_innerIt->second;
}

void Graph::deleteEdge(int u, int v) {
    if (getEdgeWeight(u, v) == 0.0) {
        return;
    }
    const AdjacencyMap::iterator source = m_outerIt;
    const NeighborMap::iterator entry = m_innerIt;
    if (getEdgeWeight(v, u) != 0.0) {
        // v->u is still an edge, so u->v stays as its back-reference. A
        // self-loop always lands here: its reverse is itself.
        entry->second = 0.0;
    } else {
        source->second.erase(entry);
        if (source->second.empty()) {
            m_adjacency.erase(source);
        }
        m_outerIt = m_adjacency.find(v);
        if (m_outerIt != m_adjacency.end()) {
            m_outerIt->second.erase(u);
            if (m_outerIt->second.empty()) {
                m_adjacency.erase(m_outerIt);
            }
        }
    }
    --m_numOfEdges;
}

void Graph::getNeighborVertices(int x, std::list<int>* neighbors) {
    m_outerIt = m_adjacency.find(x);
    if (m_outerIt == m_adjacency.end()) {
        return;
    }
    for (m_innerIt = m_outerIt->second.begin(); m_innerIt != m_outerIt->second.end(); ++m_innerIt) {
        if (m_innerIt->second != 0.0) {
            neighbors->push_back(m_innerIt->first);
        }
    }
}

void Graph::getAllNeighborVerticesAsSet(int x, std::unordered_set<int>* neighbors) {
    m_outerIt = m_adjacency.find(x);
    if (m_outerIt == m_adjacency.end()) {
        return;
    }
    neighbors->reserve(neighbors->size() + m_outerIt->second.size());
    for (m_innerIt = m_outerIt->second.begin(); m_innerIt != m_outerIt->second.end(); ++m_innerIt) {
        neighbors->insert(m_innerIt->first);
    }
}

void Graph::deleteVertex(int x) {
    m_outerIt = m_adjacency.find(x);
    if (m_outerIt == m_adjacency.end()) {
        m_vertices.erase(x);
        return;
    }
    int removedEdges = 0;
    NeighborMap& neighbors = m_outerIt->second;
    for (m_innerIt = neighbors.begin(); m_innerIt != neighbors.end(); ++m_innerIt) {
        const int n = m_innerIt->first;
        if (m_innerIt->second != 0.0) {
            ++removedEdges;
        }
        if (n == x) {
            // The self-loop is the entry being walked and its own reverse: it
            // is counted once, like the single entry it is, and goes with the
            // whole map below rather than being erased under the walk.
            continue;
        }
        const auto other = m_adjacency.find(n);
        if (other == m_adjacency.end()) {
            continue;
        }
        const auto back = other->second.find(x);
        if (back != other->second.end()) {
            if (back->second != 0.0) {
                ++removedEdges;
            }
            other->second.erase(back);
        }
        if (other->second.empty()) {
            m_adjacency.erase(other);
        }
    }
    m_adjacency.erase(m_outerIt);
    m_numOfEdges -= removedEdges;
    m_vertices.erase(x);
}

void Graph::applyRelink(NeighborMap& neighborsOfX, NeighborMap::iterator toSurvivor,
                        NeighborMap& neighborsOfSurvivor, NeighborMap::iterator fromSurvivor, int x,
                        int survivor, const Relink& relink) {
    const bool linked = toSurvivor != neighborsOfX.end();
    const double oldTo = linked ? toSurvivor->second : 0.0;
    const double oldFrom = linked ? fromSurvivor->second : 0.0;
    // deleteEdge leaves a pair of back-references alone and removes anything
    // that carried a weight; each addEdge then writes into a zero entry.
    const bool backReferencesOnly = linked && oldTo == 0.0 && oldFrom == 0.0;
    m_numOfEdges -= (oldTo != 0.0 ? 1 : 0) + (oldFrom != 0.0 ? 1 : 0);
    m_numOfEdges += (relink.keepTo ? 1 : 0) + (relink.keepFrom ? 1 : 0);
    if (!relink.keepTo && !relink.keepFrom && !backReferencesOnly) {
        if (linked) {
            neighborsOfX.erase(toSurvivor);
            neighborsOfSurvivor.erase(fromSurvivor);
        }
        return;
    }
    const double newTo = relink.keepTo ? relink.toSurvivor : 0.0;
    const double newFrom = relink.keepFrom ? relink.fromSurvivor : 0.0;
    if (linked) {
        toSurvivor->second = newTo;
        fromSurvivor->second = newFrom;
    } else {
        neighborsOfX.emplace(survivor, newTo);
        neighborsOfSurvivor.emplace(x, newFrom);
    }
}

void Graph::writeToFile(std::ostream& out) {
    LineWriter line(out);
    for (m_outerIt = m_adjacency.begin(); m_outerIt != m_adjacency.end(); ++m_outerIt) {
        for (m_innerIt = m_outerIt->second.begin(); m_innerIt != m_outerIt->second.end(); ++m_innerIt) {
            if (m_innerIt->second != 0.0) {
                line.id(m_outerIt->first)
                    .tab()
                    .id(m_innerIt->first)
                    .tab()
                    .weight(m_innerIt->second)
                    .endLine();
            }
        }
    }
}

void Graph::writeToFileInf(std::ostream& edgeStream, std::ostream& mapStream) {
    std::unordered_map<int, int> newToOld;
    std::unordered_map<int, int> oldToNew;
    newToOld.reserve(m_vertices.size());
    oldToNew.reserve(m_vertices.size());
    int next = 1;
    for (const int id : m_vertices) {
        newToOld.emplace(next, id);
        oldToNew.emplace(id, next);
        ++next;
    }
    // An id outside the vertex set has no new number: it is written as 0.
    auto newNumber = [&oldToNew](int id) {
        const auto found = oldToNew.find(id);
        return found == oldToNew.end() ? 0 : found->second;
    };

    LineWriter edgeLine(edgeStream);
    for (m_outerIt = m_adjacency.begin(); m_outerIt != m_adjacency.end(); ++m_outerIt) {
        const int u = m_outerIt->first;
        for (m_innerIt = m_outerIt->second.begin(); m_innerIt != m_outerIt->second.end(); ++m_innerIt) {
            if (m_innerIt->second == 0.0) {
                continue;
            }
            const int v = m_innerIt->first;
            double reverse = 0.0;
            if (const auto target = m_adjacency.find(v); target != m_adjacency.end()) {
                if (const auto back = target->second.find(u); back != target->second.end()) {
                    reverse = back->second;
                }
            }
            edgeLine.id(newNumber(u))
                .tab()
                .id(newNumber(v))
                .tab()
                .weight(m_innerIt->second)
                .tab()
                .weight(reverse)
                .endLine();
        }
    }

    LineWriter tableLine(mapStream);
    for (const auto& [newId, oldId] : newToOld) {
        tableLine.id(newId).text(" : ").id(oldId).endLine();
    }
}

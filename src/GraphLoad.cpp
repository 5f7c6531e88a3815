#include <coarsen/Graph.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace coarsen {

struct Graph::LoadedLines {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> weight;
};

Graph::Graph(const std::string& path, EdgeFileReport* report, Progress* progress) {
    initialize(path, report, progress);
}

Graph Graph::fromEdges(std::span<const int> first, std::span<const int> second,
                       std::span<const double> weight) {
    if (first.size() != second.size() || first.size() != weight.size()) {
        throw std::invalid_argument(
            "Graph::fromEdges: the arrays of first ids, second ids and weights differ in length");
    }
    LoadedLines lines;
    lines.first.assign(first.begin(), first.end());
    lines.second.assign(second.begin(), second.end());
    lines.weight.assign(weight.begin(), weight.end());
    Graph graph;
    graph.buildFromLines(lines);
    return graph;
}

void Graph::initialize(const std::string& path, EdgeFileReport* report, Progress* progress) {
    LoadedLines lines;
    // Reading stops at an id beyond int: the run refuses such a file, and
    // nothing read after it could be used.
    const EdgeFileReport result = readEdgeFile(
        path, EdgeFileKind::graph,
        [&lines](const EdgeLineFields& fields) {
            if (fields.idOutOfRange()) {
                return false;
            }
            lines.first.push_back(fields.first);
            lines.second.push_back(fields.second);
            lines.weight.push_back(fields.weight);
            return true;
        },
        progress);
    if (report != nullptr) {
        *report = result;
    }
    if (!result.opened) {
        std::cout << "Unable to open file " << path;
        return;
    }
    if (m_idOfIndex.empty()) {
        buildFromLines(lines);
        return;
    }
    for (std::size_t i = 0; i < lines.first.size(); ++i) {
        buildGraph(lines.first[i], lines.second[i], lines.weight[i]);
        buildGraph(lines.second[i], lines.first[i], lines.weight[i]);
    }
}

// Builds an empty store from a whole file at once, ending in exactly the
// state that buildGraph(u, v, w) then buildGraph(v, u, w) per line would give.
void Graph::buildFromLines(LoadedLines& lines) {
    const std::size_t numLines = lines.first.size();
    if (numLines == 0) {
        return;
    }
    if (numLines >= kMaxIndices) {
        throw std::length_error("the graph file has more lines than the store can index");
    }

    // Ids -> dense indices in increasing id order: through a table when the
    // ids span a compact range, through a sorted copy otherwise.
    const auto [minFirst, maxFirst] = std::minmax_element(lines.first.begin(), lines.first.end());
    const auto [minSecond, maxSecond] = std::minmax_element(lines.second.begin(), lines.second.end());
    const long long minId = std::min(*minFirst, *minSecond);
    const long long maxId = std::max(*maxFirst, *maxSecond);
    const auto span = static_cast<std::size_t>(maxId - minId + 1);
    if (span <= 4 * numLines + 1024) {
        m_tableBase = minId;
        m_indexTable.assign(span, kNoIndex);
        for (std::size_t i = 0; i < numLines; ++i) {
            m_indexTable[static_cast<std::size_t>(lines.first[i] - minId)] = 0;
            m_indexTable[static_cast<std::size_t>(lines.second[i] - minId)] = 0;
        }
        for (std::size_t slot = 0; slot < span; ++slot) {
            if (m_indexTable[slot] != kNoIndex) {
                m_indexTable[slot] = static_cast<Index>(m_idOfIndex.size());
                m_idOfIndex.push_back(static_cast<int>(minId + static_cast<long long>(slot)));
            }
        }
    } else {
        std::vector<int> ids(lines.first);
        ids.insert(ids.end(), lines.second.begin(), lines.second.end());
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        m_indexMap.reserve(ids.size());
        for (const int id : ids) {
            m_indexMap.emplace(id, static_cast<Index>(m_idOfIndex.size()));
            m_idOfIndex.push_back(id);
        }
    }
    const std::size_t numIndices = m_idOfIndex.size();
    checkIndexCount(numIndices);
    // The lines now hold indices.
    for (std::size_t i = 0; i < numLines; ++i) {
        lines.first[i] = static_cast<int>(*indexOf(lines.first[i]));
        lines.second[i] = static_cast<int>(*indexOf(lines.second[i]));
    }
    auto firstOf = [&lines](std::size_t i) { return static_cast<Index>(lines.first[i]); };
    auto secondOf = [&lines](std::size_t i) { return static_cast<Index>(lines.second[i]); };

    // Every line goes into the lists of both its ends (a self-loop into one),
    // in file order, carrying its line number for now. Sorting each list by
    // (target, line) then puts the lines of one pair side by side in file
    // order. Built straight into the lists, so that nothing but the lines
    // themselves stands beside the store while it is made.
    m_heads.resize(numIndices);
    for (std::size_t i = 0; i < numLines; ++i) {
        ++m_heads[firstOf(i)].capacity;
        if (firstOf(i) != secondOf(i)) {
            ++m_heads[secondOf(i)].capacity;
        }
    }
    std::size_t total = 0;
    for (ListHead& head : m_heads) {
        head.offset = total;
        total += head.capacity;
    }
    // Room for the lists that grow while contracting; the arena is compacted
    // before it grows.
    m_arena.reserve(total + total / 8 + 1024);
    m_arena.resize(total);
    for (std::size_t i = 0; i < numLines; ++i) {
        const Index a = firstOf(i);
        const Index b = secondOf(i);
        const auto line = static_cast<std::uint32_t>(i);
        m_arena[m_heads[a].offset + m_heads[a].size++] = Slot{b, line, 0, lines.weight[i], 0.0};
        if (a != b) {
            m_arena[m_heads[b].offset + m_heads[b].size++] = Slot{a, line, 0, lines.weight[i], 0.0};
        }
    }
    lines = LoadedLines();

    for (std::size_t u = 0; u < numIndices; ++u) {
        Slot* const list = slotsOf(static_cast<Index>(u));
        const std::size_t size = m_heads[u].size;
        std::sort(list, list + size, [](const Slot& x, const Slot& y) {
            return x.neighbor != y.neighbor ? x.neighbor < y.neighbor : x.reverse < y.reverse;
        });
        // One slot per target. Each write into an entry that holds zero (or is
        // new) counts once; a self-loop line writes its single entry twice. A
        // repeated pair keeps the later weight.
        std::size_t kept = 0;
        for (std::size_t e = 0; e < size;) {
            const Index target = list[e].neighbor;
            const int writes = target == u ? 2 : 1;
            double weight = 0.0;
            for (; e < size && list[e].neighbor == target; ++e) {
                for (int k = 0; k < writes; ++k) {
                    if (weight == 0.0) {
                        ++m_numOfEdges;
                    }
                    weight = list[e].toNeighbor;
                }
            }
            list[kept++] = Slot{target, 0, 0, weight, weight};
        }
        m_heads[u].size = static_cast<std::uint32_t>(kept);
    }

    // Pair the slots. Lists are sorted by target, so walking the sources in
    // order meets the counterparts of v's slots for smaller sources in order
    // too; the smaller end of a pair owns its weights.
    std::vector<std::uint32_t> cursor(numIndices, 0);
    for (std::size_t u = 0; u < numIndices; ++u) {
        Slot* const list = slotsOf(static_cast<Index>(u));
        for (std::size_t i = 0; i < m_heads[u].size; ++i) {
            Slot& slot = list[i];
            const Index v = slot.neighbor;
            if (v < u) {
                continue;
            }
            slot.owner = 1;
            if (v == u) {
                slot.reverse = static_cast<std::uint32_t>(i);
                continue;
            }
            Slot& back = slotsOf(v)[cursor[v]];
            if (back.neighbor != u) {
                brokenSymmetry("loading");
            }
            slot.reverse = cursor[v];
            back.reverse = static_cast<std::uint32_t>(i);
            ++cursor[v];
        }
    }
    m_isVertex.assign(numIndices, 1);
    m_numVertices = numIndices;
}

}  // namespace coarsen

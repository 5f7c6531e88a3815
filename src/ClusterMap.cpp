#include <coarsen/ClusterMap.h>

#include <coarsen/EdgeLine.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ChunkWriter.h"

namespace coarsen {

namespace {

// Elements per chunk of the sort: each chunk counts and places its own
// elements, in order, so the result is one stable sort for any thread count.
constexpr std::size_t kSortChunk = std::size_t{1} << 16;
constexpr int kDigitBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;

// The root of element's tree, without compressing the path: the forest is
// read by many threads at once.
Graph::Index rootOf(const DisjointSets& forest, Graph::Index element) {
    int current = static_cast<int>(element);
    for (int parent = forest.getNode(current).parent; parent >= 0; parent = forest.getNode(current).parent) {
        current = parent;
    }
    return static_cast<Graph::Index>(current);
}

template <class Body>
void forEachChunk(std::size_t size, const Body& body) {
    const std::size_t chunks = (size + kSortChunk - 1) / kSortChunk;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t chunk = range.begin(); chunk != range.end(); ++chunk) {
                              body(chunk, chunk * kSortChunk, std::min(size, (chunk + 1) * kSortChunk));
                          }
                      });
}

// One stable pass of a radix sort: by the digit at shift of keys, values
// carried along.
void sortByDigit(const std::vector<Graph::Index>& keys, const std::vector<Graph::Index>& values, int shift,
                 std::vector<Graph::Index>* sortedKeys, std::vector<Graph::Index>* sortedValues) {
    const std::size_t size = keys.size();
    const std::size_t chunks = (size + kSortChunk - 1) / kSortChunk;
    const auto digitOf = [shift](Graph::Index key) { return (key >> shift) & (kBuckets - 1); };
    // Per chunk and digit: first the count, then where the chunk's first
    // element of that digit goes.
    std::vector<std::size_t> place(chunks * kBuckets, 0);
    forEachChunk(size, [&](std::size_t chunk, std::size_t first, std::size_t last) {
        std::size_t* const count = place.data() + chunk * kBuckets;
        for (std::size_t i = first; i < last; ++i) {
            ++count[digitOf(keys[i])];
        }
    });
    std::size_t next = 0;
    for (std::size_t digit = 0; digit < kBuckets; ++digit) {
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            const std::size_t count = place[chunk * kBuckets + digit];
            place[chunk * kBuckets + digit] = next;
            next += count;
        }
    }
    forEachChunk(size, [&](std::size_t chunk, std::size_t first, std::size_t last) {
        std::size_t* const to = place.data() + chunk * kBuckets;
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t position = to[digitOf(keys[i])]++;
            (*sortedKeys)[position] = keys[i];
            (*sortedValues)[position] = values[i];
        }
    });
}

}  // namespace

ClusterMap::ClusterMap(const std::vector<Graph::Index>& initialVertices, const DisjointSets& forest) {
    const auto numIndices = static_cast<std::size_t>(forest.NumElements());
    const std::size_t size = initialVertices.size();
    // The members sorted by representative, stably: within a group they stay
    // in the order of initialVertices, as a counting sort would leave them.
    std::vector<Graph::Index> keys(size);
    forEachChunk(size, [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            keys[i] = rootOf(forest, initialVertices[i]);
        }
    });
    m_members = initialVertices;
    const int keyBits = numIndices > 1 ? static_cast<int>(std::bit_width(numIndices - 1)) : 0;
    if (keyBits > 0) {
        std::vector<Graph::Index> otherKeys(size);
        std::vector<Graph::Index> otherMembers(size);
        for (int shift = 0; shift < keyBits; shift += kDigitBits) {
            sortByDigit(keys, m_members, shift, &otherKeys, &otherMembers);
            keys.swap(otherKeys);
            m_members.swap(otherMembers);
        }
    }
    // Group r starts at the first member whose representative is r or more.
    m_start.assign(numIndices + 1, 0);
    forEachChunk(size, [&](std::size_t, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t from = i == 0 ? 0 : keys[i - 1] + std::size_t{1};
            for (std::size_t r = from; r <= keys[i]; ++r) {
                m_start[r] = i;
            }
        }
    });
    const std::size_t tail = size == 0 ? 0 : keys[size - 1] + std::size_t{1};
    std::fill(m_start.begin() + static_cast<std::ptrdiff_t>(tail), m_start.end(), size);
}

ClusterMap::Members ClusterMap::membersOf(Graph::Index representative) const {
    if (representative + std::size_t{1} >= m_start.size()) {
        return Members{nullptr, nullptr};
    }
    const Graph::Index* base = m_members.data();
    return Members{base + m_start[representative], base + m_start[representative + 1]};
}

std::vector<Graph::Index> vertexIndices(const Graph& graph) {
    std::vector<Graph::Index> vertices;
    vertices.reserve(static_cast<std::size_t>(graph.getNumOfVertices()));
    for (std::size_t i = 0; i < graph.getNumOfIndices(); ++i) {
        if (graph.isVertex(static_cast<Graph::Index>(i))) {
            vertices.push_back(static_cast<Graph::Index>(i));
        }
    }
    return vertices;
}

void writeMapFile(std::ostream& out, const Graph& graph, const ClusterMap& clusters) {
    // A chunk is a run of whole lines, cut after about kMembersPerChunk
    // members; a cluster larger than that is a chunk of its own.
    constexpr std::size_t kMembersPerChunk = 8192;
    struct Chunk {
        Graph::Index first;
        Graph::Index last;
        std::size_t room;
    };
    const std::size_t numIndices = graph.getNumOfIndices();
    std::size_t next = 0;
    const auto cut = [&](Chunk* chunk) {
        if (next == numIndices) {
            return false;
        }
        chunk->first = static_cast<Graph::Index>(next);
        std::size_t members = 0;
        std::size_t room = 0;
        while (next < numIndices && members < kMembersPerChunk) {
            const auto vertex = static_cast<Graph::Index>(next++);
            if (graph.isVertex(vertex)) {
                const std::size_t size = clusters.membersOf(vertex).size();
                members += size + 1;
                room += kMaxVertexIdLength + 4 + size * (kMaxVertexIdLength + 1);
            }
        }
        chunk->last = static_cast<Graph::Index>(next);
        chunk->room = room;
        return true;
    };
    const auto format = [&graph, &clusters](const Chunk& chunk, ChunkText* text) {
        char* out = text->reserve(chunk.room);
        for (Graph::Index vertex = chunk.first; vertex < chunk.last; ++vertex) {
            if (!graph.isVertex(vertex)) {
                continue;
            }
            out = writeVertexId(out, graph.idOf(vertex));
            *out++ = ' ';
            *out++ = ':';
            *out++ = ' ';
            for (const Graph::Index member : clusters.membersOf(vertex)) {
                out = writeVertexId(out, graph.idOf(member));
                *out++ = ',';
            }
            *out++ = '\n';
        }
        text->setEnd(out);
    };
    writeChunksInOrder<Chunk>(out, cut, format);
}

}  // namespace coarsen

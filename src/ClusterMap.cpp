#include "ClusterMap.h"

#include "EdgeLine.h"

#include <algorithm>
#include <bit>

#include "ChunkWriter.h"
#include "Threads.h"

namespace coarsen {

namespace {

// Members per chunk of the sort: each chunk counts and places its own
// members, in order, so the result is one stable sort for any thread count.
constexpr std::size_t kSortChunk = std::size_t{1} << 16;
// At most 2048 buckets: the counts of a chunk stay in the cache.
constexpr int kBucketBits = 11;

// The root of element's tree, without compressing the path: the forest is
// read by many threads at once.
Graph::Index rootOf(const DisjointSets& forest, Graph::Index element) {
    Graph::Index current = element;
    for (auto parent = forest.getNode(current).parent; parent != DisjointSets::kRoot;
         parent = forest.getNode(current).parent) {
        current = parent;
    }
    return current;
}

template <class Body>
void forEachChunk(std::size_t size, const Body& body) {
    const std::size_t chunks = (size + kSortChunk - 1) / kSortChunk;
    parallelFor(chunks, 1, [&](std::size_t firstChunk, std::size_t endChunk) {
        for (std::size_t chunk = firstChunk; chunk != endChunk; ++chunk) {
            body(chunk, chunk * kSortChunk, std::min(size, (chunk + 1) * kSortChunk));
        }
    });
}

}  // namespace

ClusterMap::ClusterMap(const std::vector<Graph::Index>& initialVertices, const DisjointSets& forest) {
    const auto numIndices = static_cast<std::size_t>(forest.NumElements());
    const std::size_t size = initialVertices.size();
    // A stable sort of the members by representative in two steps: first by
    // the representative's top bits into buckets, in fixed chunks; then a
    // counting sort within each bucket, whose keys are a range of m_start of
    // its own. Within a group the members keep the order of initialVertices,
    // as one counting sort would leave them.
    const int keyBits = numIndices > 1 ? static_cast<int>(std::bit_width(numIndices - 1)) : 0;
    const int lowBits = std::max(0, keyBits - kBucketBits);
    const std::size_t buckets = std::size_t{1} << (keyBits - lowBits);
    const std::size_t chunks = (size + kSortChunk - 1) / kSortChunk;

    std::vector<Graph::Index> keys(size);
    // Per chunk and bucket: first the count, then where the chunk's first
    // member of that bucket goes.
    std::vector<std::size_t> place(chunks * buckets, 0);
    forEachChunk(size, [&](std::size_t chunk, std::size_t first, std::size_t last) {
        std::size_t* const count = place.data() + chunk * buckets;
        for (std::size_t i = first; i < last; ++i) {
            keys[i] = rootOf(forest, initialVertices[i]);
            ++count[keys[i] >> lowBits];
        }
    });
    std::vector<std::size_t> bucketStart(buckets + 1, 0);
    std::size_t next = 0;
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
        bucketStart[bucket] = next;
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            const std::size_t count = place[chunk * buckets + bucket];
            place[chunk * buckets + bucket] = next;
            next += count;
        }
    }
    bucketStart[buckets] = next;
    std::vector<Graph::Index> bucketKeys(size);
    std::vector<Graph::Index> bucketMembers(size);
    forEachChunk(size, [&](std::size_t chunk, std::size_t first, std::size_t last) {
        std::size_t* const to = place.data() + chunk * buckets;
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t position = to[keys[i] >> lowBits]++;
            bucketKeys[position] = keys[i];
            bucketMembers[position] = initialVertices[i];
        }
    });
    keys = {};

    m_start.assign(numIndices + 1, 0);
    m_members.resize(size);
    parallelFor(buckets, 1, [&](std::size_t firstBucket, std::size_t endBucket) {
        for (std::size_t bucket = firstBucket; bucket != endBucket; ++bucket) {
            const std::size_t first = bucketStart[bucket];
            const std::size_t last = bucketStart[bucket + 1];
            // Counts, then the end of each group, then walking the bucket
            // backwards, each group's start: stable, and in place.
            for (std::size_t i = first; i < last; ++i) {
                ++m_start[bucketKeys[i]];
            }
            const std::size_t firstKey = bucket << lowBits;
            const std::size_t lastKey = std::min(numIndices, (bucket + 1) << lowBits);
            std::size_t end = first;
            for (std::size_t key = firstKey; key < lastKey; ++key) {
                end += m_start[key];
                m_start[key] = end;
            }
            for (std::size_t i = last; i > first; --i) {
                m_members[--m_start[bucketKeys[i - 1]]] = bucketMembers[i - 1];
            }
        }
    });
    m_start[numIndices] = size;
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
    const VertexNames* const names = graph.names();
    const std::size_t idRoom = idTextRoom(names);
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
                room += idRoom + 4 + size * (idRoom + 1);
            }
        }
        chunk->last = static_cast<Graph::Index>(next);
        chunk->room = room;
        return true;
    };
    const auto format = [&graph, &clusters, names](const Chunk& chunk, ChunkText* text) {
        char* out = text->reserve(chunk.room);
        for (Graph::Index vertex = chunk.first; vertex < chunk.last; ++vertex) {
            if (!graph.isVertex(vertex)) {
                continue;
            }
            out = writeVertex(out, names, graph.idOf(vertex));
            *out++ = ' ';
            *out++ = ':';
            *out++ = ' ';
            for (const Graph::Index member : clusters.membersOf(vertex)) {
                out = writeVertex(out, names, graph.idOf(member));
                *out++ = ',';
            }
            *out++ = '\n';
        }
        text->setEnd(out);
    };
    writeChunksInOrder<Chunk>(out, cut, format);
}

}  // namespace coarsen

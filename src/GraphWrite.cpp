#include "Graph.h"

#include "ChunkWriter.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace coarsen {

namespace {

// Slots per chunk of the coarse graph file: about a hundred KiB of text, so
// that waking a thread costs little beside formatting it.
constexpr std::size_t kSlotsPerChunk = 4096;
// The longest edge line: two ids, a weight, two tabs and the line feed.
constexpr std::size_t kMaxEdgeLineLength = 2 * kMaxVertexIdLength + kMaxWeightLength + 3;

char* put(char* out, const char* first, const char* last) {
    const auto size = static_cast<std::size_t>(last - first);
    std::memcpy(out, first, size);
    return out + size;
}

}  // namespace

void Graph::writeToFile(std::ostream& out) {
    expectSettledWeights("writeToFile");
    // A chunk is a run of slots in index order, which may start and end in
    // the middle of a list: a hub's list spreads over many chunks.
    struct Chunk {
        Index firstVertex;
        std::uint32_t firstSlot;
        Index lastVertex;  // the chunk ends before lastSlot of lastVertex
        std::uint32_t lastSlot;
        std::size_t slots;
    };
    const std::size_t numIndices = m_heads.size();
    Index vertex = 0;
    std::uint32_t slot = 0;
    const auto cut = [&](Chunk* chunk) {
        while (vertex < numIndices && slot == m_heads[vertex].size) {
            ++vertex;
            slot = 0;
        }
        if (vertex == numIndices) {
            return false;
        }
        chunk->firstVertex = vertex;
        chunk->firstSlot = slot;
        std::size_t left = kSlotsPerChunk;
        while (vertex < numIndices && left > 0) {
            const std::size_t rest = m_heads[vertex].size - slot;
            if (rest > left) {
                slot += static_cast<std::uint32_t>(left);
                left = 0;
            } else {
                left -= rest;
                ++vertex;
                slot = 0;
            }
        }
        chunk->lastVertex = vertex;
        chunk->lastSlot = slot;
        chunk->slots = kSlotsPerChunk - left;
        return true;
    };
    // Each owning slot writes both directions of its pair, so the walk reads
    // only the lists themselves, front to back. Every number is formatted
    // once: a vertex's id for all its lines, a pair's weight for both lines
    // when the two directions carry the same bits, as they do in a run.
    // Names, when the graph has them, are as long as they are.
    const VertexNames* const names = m_names.get();
    const std::size_t idRoom = idTextRoom(names);
    const std::size_t lineRoom = kMaxEdgeLineLength + 2 * (idRoom - kMaxVertexIdLength);
    const auto format = [this, names, idRoom, lineRoom](const Chunk& chunk, ChunkText* text) {
        char* out = text->reserve(chunk.slots * 2 * lineRoom);
        std::vector<char> idBuffers(2 * idRoom + 1);
        char* const uText = idBuffers.data();
        for (Index u = chunk.firstVertex; u <= chunk.lastVertex && u < m_heads.size(); ++u) {
            const std::uint32_t first = u == chunk.firstVertex ? chunk.firstSlot : 0;
            const std::uint32_t last = u == chunk.lastVertex ? chunk.lastSlot : m_heads[u].size;
            if (first == last) {
                continue;
            }
            char* const uEnd = writeVertex(uText, names, m_idOfIndex[u]);
            *uEnd = '\t';
            const Slot* const slots = slotsOf(u);
            for (std::uint32_t i = first; i < last; ++i) {
                const Slot& s = slots[i];
                if (s.owner == 0) {
                    continue;
                }
                // The first line's fields are copied into the second.
                const char* vText = nullptr;
                const char* vEnd = nullptr;
                const char* toText = nullptr;
                const char* toEnd = nullptr;
                char* const vBuffer = uText + idRoom + 1;
                if (hasForwardLine(s)) {
                    out = put(out, uText, uEnd + 1);
                    vText = out;
                    out = writeVertex(out, names, m_idOfIndex[s.neighbor]);
                    vEnd = out;
                    *out++ = '\t';
                    toText = out;
                    out = writeWeight(out, s.toNeighbor);
                    toEnd = out;
                    *out++ = '\n';
                }
                if (hasBackwardLine(u, s)) {
                    if (vText == nullptr) {
                        vText = vBuffer;
                        vEnd = writeVertex(vBuffer, names, m_idOfIndex[s.neighbor]);
                    }
                    out = put(out, vText, vEnd);
                    *out++ = '\t';
                    out = put(out, uText, uEnd + 1);
                    const bool sameBits = std::bit_cast<std::uint64_t>(s.fromNeighbor) ==
                                          std::bit_cast<std::uint64_t>(s.toNeighbor);
                    if (sameBits && toText != nullptr) {
                        out = put(out, toText, toEnd);
                    } else {
                        out = writeWeight(out, s.fromNeighbor);
                    }
                    *out++ = '\n';
                }
            }
        }
        text->setEnd(out);
    };
    writeChunksInOrder<Chunk>(out, cut, format);
}

Graph::WrittenCounts Graph::countWritten() const {
    expectSettledWeights("countWritten");
    WrittenCounts counts;
    std::vector<std::uint8_t> onLine(m_heads.size(), 0);
    forEachOwnedPair([&](Index u, const Slot& slot) {
        const int lines = (hasForwardLine(slot) ? 1 : 0) + (hasBackwardLine(u, slot) ? 1 : 0);
        counts.lines += lines;
        if (lines > 0) {
            ++counts.edges;
            onLine[u] = 1;
            onLine[slot.neighbor] = 1;
        }
    });
    for (std::size_t i = 0; i < m_heads.size(); ++i) {
        if (m_isVertex[i] != 0 && onLine[i] == 0) {
            ++counts.verticesWithoutEdge;
        }
    }
    return counts;
}

bool Graph::hasWrittenLine() const {
    expectSettledWeights("hasWrittenLine");
    for (std::size_t u = 0; u < m_heads.size(); ++u) {
        for (const Slot& slot : listOf(static_cast<Index>(u))) {
            if (slot.owner != 0 && (hasForwardLine(slot) || hasBackwardLine(static_cast<Index>(u), slot))) {
                return true;
            }
        }
    }
    return false;
}

Graph::EdgeLines Graph::getEdgeLines() const {
    expectSettledWeights("getEdgeLines");
    std::size_t count = 0;
    forEachOwnedPair([&count](Index u, const Slot& slot) {
        count += static_cast<std::size_t>(hasForwardLine(slot)) +
                 static_cast<std::size_t>(hasBackwardLine(u, slot));
    });
    EdgeLines lines;
    lines.first.reserve(count);
    lines.second.reserve(count);
    lines.weight.reserve(count);
    forEachOwnedPair([this, &lines](Index u, const Slot& slot) {
        if (hasForwardLine(slot)) {
            lines.first.push_back(m_idOfIndex[u]);
            lines.second.push_back(m_idOfIndex[slot.neighbor]);
            lines.weight.push_back(slot.toNeighbor);
        }
        if (hasBackwardLine(u, slot)) {
            lines.first.push_back(m_idOfIndex[slot.neighbor]);
            lines.second.push_back(m_idOfIndex[u]);
            lines.weight.push_back(slot.fromNeighbor);
        }
    });
    return lines;
}

void Graph::writeToFileInf(std::ostream& edgeStream, std::ostream& mapStream) {
    expectSettledWeights("writeToFileInf");
    // New numbers 1..N in vertex order; an index that is no vertex has none
    // and is written as 0.
    std::vector<int> newNumber(m_idOfIndex.size(), 0);
    int next = 1;
    for (std::size_t i = 0; i < m_idOfIndex.size(); ++i) {
        if (m_isVertex[i] != 0) {
            newNumber[i] = next++;
        }
    }

    LineWriter edgeLine(edgeStream);
    forEachOwnedPair([&](Index u, const Slot& slot) {
        const std::size_t v = slot.neighbor;
        if (hasForwardLine(slot)) {
            edgeLine.id(newNumber[u])
                .tab()
                .id(newNumber[v])
                .tab()
                .weight(slot.toNeighbor)
                .tab()
                .weight(slot.fromNeighbor)
                .endLine();
        }
        if (hasBackwardLine(u, slot)) {
            edgeLine.id(newNumber[v])
                .tab()
                .id(newNumber[u])
                .tab()
                .weight(slot.fromNeighbor)
                .tab()
                .weight(slot.toNeighbor)
                .endLine();
        }
    });

    LineWriter tableLine(mapStream);
    for (std::size_t i = 0; i < m_idOfIndex.size(); ++i) {
        if (m_isVertex[i] != 0) {
            tableLine.id(newNumber[i]).text(" : ").id(m_idOfIndex[i]).endLine();
        }
    }
}

}  // namespace coarsen

#include <coarsen/Graph.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace coarsen {

void Graph::writeToFile(std::ostream& out) {
    // Each owning slot writes both directions of its pair, so the walk reads
    // only the lists themselves, front to back. Every number is formatted
    // once: a vertex's id for all its lines, a pair's weight for both lines
    // when the two directions carry the same bits, as they do in a run.
    LineWriter line(out);
    Index lastU = kNoIndex;
    std::string uText;
    std::string vText;
    std::string toText;
    std::string fromText;
    forEachOwnedPair([&](Index u, const Slot& slot) {
        if (u != lastU) {
            lastU = u;
            uText.clear();
            appendVertexId(&uText, m_idOfIndex[u]);
        }
        vText.clear();
        appendVertexId(&vText, m_idOfIndex[slot.neighbor]);
        toText.clear();
        if (hasForwardLine(slot)) {
            appendWeight(&toText, slot.toNeighbor);
            line.text(uText).tab().text(vText).tab().text(toText).endLine();
        }
        if (hasBackwardLine(u, slot)) {
            const bool sameBits = std::bit_cast<std::uint64_t>(slot.fromNeighbor) ==
                                  std::bit_cast<std::uint64_t>(slot.toNeighbor);
            if (!sameBits || toText.empty()) {
                fromText.clear();
                appendWeight(&fromText, slot.fromNeighbor);
            }
            line.text(vText)
                .tab()
                .text(uText)
                .tab()
                .text(sameBits && !toText.empty() ? toText : fromText)
                .endLine();
        }
    });
}

Graph::EdgeLines Graph::getEdgeLines() const {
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

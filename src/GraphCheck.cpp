// The invariant checker, for tests and the fuzzer: a run never calls it.

#include "Graph.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace coarsen {

// Walks the whole store in stages and returns a message for the first rule found broken. The
// stages build on each other: array lengths and ids are settled first, then the arena regions, the
// arena order, the marker and last the slot pairs, so later stages can index by what earlier ones
// established. It changes nothing in the graph and reads the raw heads and slots.
std::string Graph::findBrokenInvariant() const {
    const std::size_t numIndices = m_heads.size();
    if (m_idOfIndex.size() != numIndices || m_isVertex.size() != numIndices) {
        return "the per-index arrays differ in length";
    }
    if (numIndices >= kMaxIndices) {
        return "more indices than the store can number";
    }
    const auto name = [this](std::size_t u) { return "the list of id " + std::to_string(m_idOfIndex[u]); };
    std::size_t vertices = 0;
    for (std::size_t u = 0; u < numIndices; ++u) {
        // Also catches two indices that share an id: the look-up gives one index per id, so the
        // other one fails here.
        const std::optional<Index> index = indexOf(m_idOfIndex[u]);
        if (!index || *index != u) {
            return "id " + std::to_string(m_idOfIndex[u]) + " does not lead back to its index";
        }
        vertices += m_isVertex[u] != 0 ? 1 : 0;
    }
    if (vertices != m_numVertices) {
        return "the vertex count is not the number of vertices";
    }

    // Every list owns a region of the arena, no two overlap, and what no
    // list owns is counted as free.
    std::vector<std::pair<std::size_t, std::size_t>> regions;
    std::size_t capacities = 0;
    for (std::size_t u = 0; u < numIndices; ++u) {
        const ListHead& head = m_heads[u];
        if (head.size > head.capacity) {
            return name(u) + " is longer than its region";
        }
        // A list without capacity owns no region, so its offset is not looked at.
        if (head.capacity != 0) {
            // The offset is compared first so that the unsigned subtraction cannot wrap. With an
            // arena of 10 slots, offset 8 and capacity 4, 10 - 8 = 2 is less than 4 and is
            // reported.
            if (head.offset > m_arena.size() || m_arena.size() - head.offset < head.capacity) {
                return name(u) + " reaches beyond the arena";
            }
            regions.emplace_back(head.offset, head.capacity);
            capacities += head.capacity;
        }
    }
    std::sort(regions.begin(), regions.end());
    for (std::size_t r = 1; r < regions.size(); ++r) {
        // After sorting by offset, comparing neighbours is enough. Regions may touch: (0, 4) and
        // (4, 2) pass, while (0, 4) and (3, 2) overlap, since 4 > 3.
        if (regions[r - 1].first + regions[r - 1].second > regions[r].first) {
            return "two lists share a region of the arena";
        }
    }
    if (capacities > m_arena.size() || m_garbage != m_arena.size() - capacities) {
        return "the arena's free count is not its size less the lists' capacities";
    }
    // Compaction takes each list's last entry in the arena order for where
    // it lies: those entries name every list that owns a region, in the
    // order of the regions.
    std::vector<std::size_t> lastEntry(numIndices, kNoSlot);
    for (std::size_t k = 0; k < m_arenaOrder.size(); ++k) {
        if (m_arenaOrder[k] >= numIndices) {
            return "the arena order names no index";
        }
        // Later entries overwrite earlier ones: the order 2, 0, 2 leaves 2 for list 2 and 1 for
        // list 0, so the walk below skips the stale entry at 0.
        lastEntry[m_arenaOrder[k]] = k;
    }
    std::size_t previousOffset = 0;
    bool anyBefore = false;
    // Keeps its state across both loops below, so they must run in this order: lists still in
    // their index-order place come before those moved to the arena's end.
    const auto follows = [&](Index u) {
        if (m_heads[u].capacity == 0) {
            return true;
        }
        // Without anyBefore, a first region at offset 0 would fail against the initial
        // previousOffset of 0.
        if (anyBefore && m_heads[u].offset <= previousOffset) {
            return false;
        }
        previousOffset = m_heads[u].offset;
        anyBefore = true;
        return true;
    };
    for (std::size_t u = 0; m_arenaOrderFromIndices && u < numIndices; ++u) {
        if (lastEntry[u] == kNoSlot && !follows(static_cast<Index>(u))) {
            return "the arena order does not follow the lists' regions";
        }
    }
    for (std::size_t k = 0; k < m_arenaOrder.size(); ++k) {
        if (lastEntry[m_arenaOrder[k]] == k && !follows(m_arenaOrder[k])) {
            return "the arena order does not follow the lists' regions";
        }
    }
    // When the order starts from the indices, a list without an entry has its place implicitly, so
    // absence is an error only otherwise.
    for (std::size_t u = 0; !m_arenaOrderFromIndices && u < numIndices; ++u) {
        if (m_heads[u].capacity != 0 && lastEntry[u] == kNoSlot) {
            return name(u) + " is missing from the arena order";
        }
    }

    // The marker names the positions of its list's neighbours, and no other.
    if (m_marker.vertex != kNoIndex) {
        if (m_marker.vertex >= numIndices || m_marker.position.size() != numIndices) {
            return "the marker does not cover the indices";
        }
        const std::span<const Slot> marked = listOf(m_marker.vertex);
        for (std::size_t i = 0; i < marked.size(); ++i) {
            if (m_marker.position[marked[i].neighbor] != i + 1) {
                return "the marker of " + name(m_marker.vertex) + " misplaces id " +
                       std::to_string(m_idOfIndex[marked[i].neighbor]);
            }
        }
        // The loop above showed that each neighbour has its non-zero position, so an equal count
        // leaves no stale entry for another index.
        const auto named = static_cast<std::size_t>(std::count_if(
            m_marker.position.begin(), m_marker.position.end(), [](std::uint32_t p) { return p != 0; }));
        if (named != marked.size()) {
            return "the marker of " + name(m_marker.vertex) + " names ids beside its neighbours";
        }
    }

    // Each pair has two slots that point at each other, exactly one of them
    // the owner; a self-loop is one slot, its own counterpart and owner, with
    // one weight; a list names each neighbour once.
    std::vector<Index> lastSeenIn(numIndices, kNoIndex);
    for (std::size_t u = 0; u < numIndices; ++u) {
        const std::span<const Slot> list = listOf(static_cast<Index>(u));
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Slot& slot = list[i];
            const Index v = slot.neighbor;
            if (v >= numIndices) {
                return name(u) + " names no index";
            }
            if (lastSeenIn[v] == u) {
                return name(u) + " names id " + std::to_string(m_idOfIndex[v]) + " twice";
            }
            lastSeenIn[v] = static_cast<Index>(u);
            if (v == u) {
                // The weights are compared by bits, so that a NaN equals itself; zeros of
                // different sign count as different.
                if (slot.reverse != i || slot.owner == 0 ||
                    std::bit_cast<std::uint64_t>(slot.toNeighbor) !=
                        std::bit_cast<std::uint64_t>(slot.fromNeighbor)) {
                    return name(u) + ": the self-loop is not its own owning counterpart with one weight";
                }
                // The owner test below would compare this slot with itself and report two owners.
                continue;
            }
            // Checked before the counterpart is read, against the size and not the capacity, since
            // slots past the size are not entries.
            if (slot.reverse >= m_heads[v].size) {
                return name(u) + ": a counterpart lies beyond the list of id " +
                       std::to_string(m_idOfIndex[v]);
            }
            const Slot& other = counterpart(slot);
            // If slot 0 of list 2 names 5 with reverse 3, then slot 3 of list 5 must name 2 with
            // reverse 0.
            if (other.neighbor != u || other.reverse != i) {
                return name(u) + ": the slots for id " + std::to_string(m_idOfIndex[v]) +
                       " do not point at each other";
            }
            // The owner is one bit, so equal values mean both or neither; the message tells which
            // from this slot alone.
            if (slot.owner == other.owner) {
                return name(u) + ": the pair with id " + std::to_string(m_idOfIndex[v]) +
                       (slot.owner != 0 ? " has two owners" : " has no owner");
            }
        }
    }
    return "";
}

}  // namespace coarsen

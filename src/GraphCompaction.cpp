// The arena's compaction: reserveSlots calls it when the arena runs out of room.

#include "Graph.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Threads.h"

namespace coarsen {

namespace {

// A compaction window holds at most so many moving lists, which bounds its
// scratch (1.5 MiB) whatever the arena's size.
constexpr std::size_t kCompactionWindowLists = 65536;
// Heads are read in arena order, which is random in index order.
constexpr std::size_t kCompactionHeadsAhead = 16;
// A parallel compaction window is cut in blocks of so many lists.
constexpr std::size_t kCompactionGrainLists = 256;

}  // namespace

// Slides every list down over the regions that no list owns any more, in
// arena order. Positions within a list do not change, so no slot's
// counterpart needs telling.
//
// The lists go in windows: a window's lists all land below the lowest slot
// that any of them reads, so they move at the same time, while the
// windows follow one another. Every list lands where a pass one by one
// would put it, whatever the number of threads.
void Graph::compactArena() {
    // Each list's last entry in the order is where it lies: walking back,
    // the first entry seen of a list is kept.
    std::vector<std::uint64_t> seen(m_heads.size() / 64 + 1, 0);
    std::vector<ListMove> window;
    window.reserve(kCompactionWindowLists);
    std::size_t first = m_arenaOrder.size();
    for (std::size_t k = m_arenaOrder.size(); k-- > 0;) {
        const Index u = m_arenaOrder[k];
        std::uint64_t& word = seen[u / 64];
        const std::uint64_t bit = std::uint64_t{1} << (u % 64);
        if ((word & bit) == 0) {
            word |= bit;
            m_arenaOrder[--first] = u;
        }
    }
    m_arenaOrder.erase(m_arenaOrder.begin(), m_arenaOrder.begin() + static_cast<std::ptrdiff_t>(first));
    if (m_arenaOrderFromIndices) {
        // The lists not moved since the load come first, in index order.
        std::vector<Index> order;
        order.reserve(m_heads.size());
        for (std::size_t u = 0; u < m_heads.size(); ++u) {
            if (((seen[u / 64] >> (u % 64)) & 1U) == 0) {
                order.push_back(static_cast<Index>(u));
            }
        }
        order.insert(order.end(), m_arenaOrder.begin(), m_arenaOrder.end());
        m_arenaOrder.swap(order);
        m_arenaOrderFromIndices = false;
    }

    Slot* const arena = m_arena.data();
    const auto moveAll = [arena](const ListMove* moves, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::memmove(arena + moves[i].to, arena + moves[i].from, moves[i].size * sizeof(Slot));
        }
    };
    std::size_t end = 0;
    std::size_t kept = 0;
    std::size_t k = 0;
    while (k < m_arenaOrder.size()) {
        window.clear();
        std::size_t windowSlots = 0;
        std::size_t lowestRead = 0;  // set by the window's first move
        for (; k < m_arenaOrder.size() && window.size() < kCompactionWindowLists; ++k) {
            if (k + kCompactionHeadsAhead < m_arenaOrder.size()) {
                __builtin_prefetch(&m_heads[m_arenaOrder[k + kCompactionHeadsAhead]]);
            }
            const Index u = m_arenaOrder[k];
            ListHead& head = m_heads[u];
            if (head.capacity == 0) {
                continue;  // released since it was placed
            }
            // What the window moves is read at lowestRead and above, and
            // no list may land there before it has been read.
            if (!window.empty() && end + head.size > lowestRead) {
                break;
            }
            m_arenaOrder[kept++] = u;
            if (head.offset != end) {
                if (window.empty()) {
                    lowestRead = head.offset;
                }
                window.push_back(ListMove{head.offset, end, head.size});
                windowSlots += head.size;
            }
            head.offset = end;
            // A list keeps a little room to grow, or the next append would
            // move it again at once: without it a uniform 10^6 run
            // contracted in 1.16 s against 0.96 s.
            head.capacity = std::min(head.capacity, head.size + head.size / 4);
            end += head.capacity;
        }
        if (windowSlots >= m_parallelCompactionSlots && currentThreadCount() > 1) {
            parallelFor(window.size(), kCompactionGrainLists, [&](std::size_t begin, std::size_t stop) {
                moveAll(window.data() + begin, stop - begin);
            });
        } else {
            moveAll(window.data(), window.size());
        }
    }
    m_arenaOrder.resize(kept);
    m_arena.resize(end);
    m_garbage = 0;
}

}  // namespace coarsen

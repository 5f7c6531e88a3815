#pragma once

// Output files formatted in parallel and written in order. The lines are cut
// into chunks whose bounds depend on the data alone; any thread formats a
// chunk into a buffer of its own, and the buffers reach the stream one by one
// in chunk order. The bytes are those of a sequential writer whatever the
// number of threads, and a bounded number of chunks is in memory at once.

#include <atomic>
#include <cstddef>
#include <memory>
#include <ostream>
#include <vector>

#include "Threads.h"

namespace coarsen {

// A chunk's text, formatted straight into memory that it does not initialise.
class ChunkText {
public:
    // Room for size bytes; what was there before is dropped.
    char* reserve(std::size_t size) {
        if (size > m_capacity) {
            m_data = std::make_unique_for_overwrite<char[]>(size);
            m_capacity = size;
        }
        m_size = 0;
        return m_data.get();
    }
    void setEnd(const char* end) { m_size = static_cast<std::size_t>(end - m_data.get()); }
    const char* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
};

// Writes every chunk that cut hands out, in order:
//   cut(Chunk*) -> bool   fills in the next chunk, false after the last one;
//                         called for one chunk at a time, in order;
//   format(const Chunk&, ChunkText*)
//                         formats the chunk's lines, each ended by its line
//                         feed; called for several chunks at once.
// The stream only ever gets whole lines. Once it fails, no chunk is cut.
template <class Chunk, class Cut, class Format>
void writeChunksInOrder(std::ostream& out, Cut cut, Format format) {
    struct InFlight {
        Chunk chunk{};
        ChunkText text;
    };
    // Enough chunks for every thread to format one while another waits to be
    // written; the count changes nothing but the memory held.
    const auto inFlightLimit = 2 * static_cast<std::size_t>(currentThreadCount());
    // The pipeline never holds more than inFlightLimit chunks, so by the time
    // a slot comes round again the chunk in it has been written.
    std::vector<InFlight> slots(inFlightLimit);
    std::size_t nextSlot = 0;
    // The first and the last stage may run at once, on different threads.
    std::atomic<bool> failed{false};
    orderedPipeline<InFlight>(
        inFlightLimit,
        [&]() -> InFlight* {
            InFlight& slot = slots[nextSlot];
            if (failed.load(std::memory_order_relaxed) || !cut(&slot.chunk)) {
                return nullptr;
            }
            nextSlot = (nextSlot + 1) % slots.size();
            return &slot;
        },
        [&](InFlight* slot) { format(slot->chunk, &slot->text); },
        [&](InFlight* slot) {
            out.write(slot->text.data(), static_cast<std::streamsize>(slot->text.size()));
            if (!out.good()) {
                failed.store(true, std::memory_order_relaxed);
            }
        });
}

}  // namespace coarsen

/*
 * Checks that writeChunksInOrder puts chunks on the stream in the order they were cut, and that it
 * stops cutting once the stream fails. Both tests pass a cutter that numbers the chunks and a
 * formatter that turns a number into lines. Each runs with one thread and with four against the
 * same expectations.
 */
#include "ChunkWriter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

#include "Threads.h"

using namespace coarsen;

namespace {

// Chunk k holds the lines "k.0" .. "k.(k % 7)": chunks of uneven length.
struct NumberedChunk {
    int index;
};

// Chunk 9 gives three lines, "9.0" to "9.2", since 9 % 7 is 2; chunk 7 gives only "7.0". No chunk
// is empty.
std::string linesOfChunk(int index) {
    std::string text;
    for (int line = 0; line <= index % 7; ++line) {
        text += std::to_string(index) + "." + std::to_string(line) + "\n";
    }
    return text;
}

void formatNumbered(const NumberedChunk& chunk, ChunkText* text) {
    const std::string lines = linesOfChunk(chunk.index);
    char* out = text->reserve(lines.size());
    // The end has to be set after the copy: it tells how much of the reserved space holds text.
    text->setEnd(std::copy(lines.begin(), lines.end(), out));
}

// Takes every write until the given number of them, then fails each one.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(int writesBeforeFailing) : m_writesLeft(writesBeforeFailing) {}
    int writes() const { return m_writes; }

protected:
    std::streamsize xsputn(const char*, std::streamsize size) override {
        ++m_writes;
        // With 10 writes allowed, the 11th returns 0, which the stream takes as a failure. That
        // write is counted too.
        return m_writesLeft-- > 0 ? size : 0;
    }

private:
    int m_writesLeft;
    int m_writes = 0;
};

TEST(ChunkWriter, ChunksReachTheStreamInOrderOnOneThreadAndOnMany) {
    constexpr int kChunks = 5000;
    std::string expected;
    for (int index = 0; index < kChunks; ++index) {
        expected += linesOfChunk(index);
    }
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const ThreadLimit limit(threads);
        std::ostringstream out;
        int next = 0;
        writeChunksInOrder<NumberedChunk>(
            out,
            [&next](NumberedChunk* chunk) {
                chunk->index = next;
                // The call that ends the cutting also increments next, so 5000 chunks leave it at
                // 5001. A higher value would mean the cutter was called again after it returned
                // false.
                return next++ < kChunks;
            },
            formatNumbered);
        // EXPECT_TRUE keeps a mismatch from printing both long texts.
        EXPECT_TRUE(out.str() == expected) << "the written text differs";
        EXPECT_EQ(next, kChunks + 1);
    }
}

TEST(ChunkWriter, AFailedStreamStopsTheCutting) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const ThreadLimit limit(threads);
        FailingBuffer buffer(10);
        std::ostream out(&buffer);
        int cut = 0;
        writeChunksInOrder<NumberedChunk>(
            out,
            [&cut](NumberedChunk* chunk) {
                chunk->index = cut;
                return cut++ < 100000;
            },
            formatNumbered);
        EXPECT_FALSE(out.good());
        // The failing write, and the chunks already in flight then.
        EXPECT_EQ(buffer.writes(), 11);
        // The bound is 14 calls for one thread and 20 for four, far below the 100000 chunks on
        // offer.
        EXPECT_LE(cut, 11 + 2 * threads + 1);
    }
}

}  // namespace

#pragma once

// Vertex names: the ids of a graph file read with names (--names) are any
// runs of non-blank bytes. Each name gets the number of its first
// appearance in the file, 0, 1, 2, ..., which the store takes as the id, and
// every writer spells the id back as its name.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NumberText.h"

namespace coarsen {

// A hash set of names by number, the names kept elsewhere: open addressing
// over 64-bit slots, each the top half of a name's hash and its number plus
// one (0 for an empty slot), so that growing needs no name and most misses
// no look at one.
class NameIndex {
public:
    explicit NameIndex(std::size_t expected = 0);
    // The number of name (hash its hash), or number, now its own, when the
    // set lacks it; nameOf(k) gives the name of number k.
    template <class NameOf>
    std::uint32_t findOrAdd(std::uint64_t hash, std::string_view name, std::uint32_t number,
                            const NameOf& nameOf) {
        if (2 * (m_count + 1) > m_slots.size()) {
            grow();
        }
        const std::uint64_t tag = hash >> 32;
        for (std::size_t at = tag & m_mask;; at = (at + 1) & m_mask) {
            const std::uint64_t slot = m_slots[at];
            if (slot == 0) {
                m_slots[at] = (tag << 32) | (std::uint64_t{number} + 1);
                ++m_count;
                return number;
            }
            const auto found = static_cast<std::uint32_t>(slot) - 1;
            if ((slot >> 32) == tag && nameOf(found) == name) {
                return found;
            }
        }
    }
    // The number of name, or none.
    template <class NameOf>
    std::optional<std::uint32_t> find(std::uint64_t hash, std::string_view name, const NameOf& nameOf) const {
        if (m_slots.empty()) {
            return std::nullopt;
        }
        const std::uint64_t tag = hash >> 32;
        for (std::size_t at = tag & m_mask;; at = (at + 1) & m_mask) {
            const std::uint64_t slot = m_slots[at];
            if (slot == 0) {
                return std::nullopt;
            }
            const auto found = static_cast<std::uint32_t>(slot) - 1;
            if ((slot >> 32) == tag && nameOf(found) == name) {
                return found;
            }
        }
    }

private:
    void grow();
    std::vector<std::uint64_t> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_count = 0;
};

// The hash of a name, the same on every thread and in every run.
std::uint64_t hashName(std::string_view name);

// The names met in one chunk of a file, numbered in the order they first
// appear in it, each copied out of the text.
class ChunkNames {
public:
    // Room for about count names, so that the index grows less often.
    void reserve(std::size_t count);
    // The chunk's number of name, a new one when the chunk has not met it.
    std::uint32_t numberOf(std::string_view name);

    std::size_t size() const { return m_hashes.size(); }
    std::string_view name(std::size_t number) const {
        return {m_bytes.data() + m_ends[number], m_ends[number + 1] - m_ends[number]};
    }
    std::uint64_t hash(std::size_t number) const { return m_hashes[number]; }

    // Where the chunk's records lie among the file's: set by the reader.
    std::size_t firstRecord = 0;
    std::size_t records = 0;

private:
    std::vector<char> m_bytes;
    std::vector<std::size_t> m_ends{0};
    std::vector<std::uint64_t> m_hashes;
    NameIndex m_index;
};

class VertexNames {
public:
    // The names of chunks, in file order: ids by first appearance in the
    // file, the same whatever the number of threads. numbers[c][k] receives
    // the id of chunk c's name k. More names than an int can number give
    // std::length_error.
    static std::shared_ptr<const VertexNames> join(const std::vector<ChunkNames>& chunks,
                                                   std::vector<std::vector<int>>* numbers);

    VertexNames() = default;
    VertexNames(const VertexNames&) = delete;
    VertexNames& operator=(const VertexNames&) = delete;

    std::size_t size() const { return m_ends.size() - 1; }
    // The name of id, 0 <= id < size().
    std::string_view nameOf(int id) const {
        const auto i = static_cast<std::size_t>(id);
        return {m_bytes.data() + m_ends[i], m_ends[i + 1] - m_ends[i]};
    }
    // The id of name; nullopt for a name the graph file does not have.
    // Safe to call from several threads at once.
    std::optional<int> idOf(std::string_view name) const;
    // The longest name's bytes.
    std::size_t longest() const { return m_longest; }

    // Shards of the joining and of the look-up, each built by its own
    // thread, by the low bits of a name's hash (the index takes the top ones).
    static constexpr unsigned kShards = 64;
    static unsigned shardOf(std::uint64_t hash) { return static_cast<unsigned>(hash % kShards); }

private:
    std::vector<char> m_bytes;
    std::vector<std::size_t> m_ends{0};
    std::size_t m_longest = 0;
    std::vector<NameIndex> m_shards;
    // Each shard's ids by its numbers.
    std::vector<std::vector<int>> m_shardIds;
};

// The room one id's text may take: a number's, or the longest name.
inline std::size_t idTextRoom(const VertexNames* names) {
    return names == nullptr ? kMaxVertexIdLength : std::max(kMaxVertexIdLength, names->longest());
}

// Writes id as its name, or as its number when there are no names; returns
// the end of what it wrote (at most idTextRoom bytes).
inline char* writeVertex(char* out, const VertexNames* names, int id) {
    if (names == nullptr) {
        return writeVertexId(out, id);
    }
    const std::string_view name = names->nameOf(id);
    name.copy(out, name.size());
    return out + name.size();
}

}  // namespace coarsen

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

// The hash of a name, the same on every thread and in every run.
std::uint64_t hashName(std::string_view name);

// A hash set of names by number, the names kept elsewhere: open addressing
// over slots of a name's length and number, and its bytes when they fit in a
// word (most names), else its hash. A short name is then found without a
// look at where the names are kept, and growing needs no name at all.
class NameIndex {
public:
    explicit NameIndex(std::size_t expected = 0);
    // The number of name (hash its hashName), or number, now its own, when
    // the set lacks it; nameOf(k) gives the name of number k.
    template <class NameOf>
    std::uint32_t findOrAdd(std::uint64_t hash, std::string_view name, std::uint32_t number,
                            const NameOf& nameOf) {
        if (2 * (m_count + 1) > m_slots.size()) {
            grow();
        }
        const Slot wanted = slotOf(hash, name, number);
        for (std::size_t at = (hash >> 32) & m_mask;; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (slot.numberPlusOne == 0) {
                m_slots[at] = wanted;
                ++m_count;
                return number;
            }
            if (slot.key == wanted.key && slot.length == wanted.length &&
                (name.size() <= kInlineBytes || nameOf(slot.numberPlusOne - 1) == name)) {
                return slot.numberPlusOne - 1;
            }
        }
    }
    // The number of name, or none.
    template <class NameOf>
    std::optional<std::uint32_t> find(std::uint64_t hash, std::string_view name, const NameOf& nameOf) const {
        if (m_slots.empty()) {
            return std::nullopt;
        }
        const Slot wanted = slotOf(hash, name, 0);
        for (std::size_t at = (hash >> 32) & m_mask;; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (slot.numberPlusOne == 0) {
                return std::nullopt;
            }
            if (slot.key == wanted.key && slot.length == wanted.length &&
                (name.size() <= kInlineBytes || nameOf(slot.numberPlusOne - 1) == name)) {
                return slot.numberPlusOne - 1;
            }
        }
    }

    // Fetches the slot where a look-up of hash starts, ahead of the look-up.
    void prefetch(std::uint64_t hash) const {
        if (!m_slots.empty()) {
            __builtin_prefetch(&m_slots[(hash >> 32) & m_mask]);
        }
    }

private:
    static constexpr std::size_t kInlineBytes = sizeof(std::uint64_t);
    struct Slot {
        std::uint64_t key = 0;  // the bytes of a short name, else its hash
        std::uint32_t length = 0;
        std::uint32_t numberPlusOne = 0;  // 0: empty
    };
    static Slot slotOf(std::uint64_t hash, std::string_view name, std::uint32_t number) {
        Slot slot;
        if (name.size() <= kInlineBytes) {
            name.copy(reinterpret_cast<char*>(&slot.key), name.size());
        } else {
            slot.key = hash;
        }
        // A longer name than 2^32 bytes differs in its hash.
        slot.length = static_cast<std::uint32_t>(name.size());
        slot.numberPlusOne = number + 1;
        return slot;
    }
    static std::uint64_t hashOf(const Slot& slot);
    void grow();
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_count = 0;
};

// The names met in one chunk of a file, numbered in the order they first
// appear in it, each copied out of the text.
class ChunkNames {
public:
    // Room for about count names, so that the index grows less often.
    void reserve(std::size_t count);
    // The chunk's number of name, a new one when the chunk has not met it.
    std::uint32_t numberOf(std::string_view name) { return numberOf(name, hashName(name)); }
    // The same with the name's hash (hashName) known.
    std::uint32_t numberOf(std::string_view name, std::uint64_t hash);
    // Fetches what a look-up of the hash will read first.
    void prefetch(std::uint64_t hash) const { m_index.prefetch(hash); }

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

#pragma once

// Vertex names: the ids of a graph file read with names (--names) are any
// runs of non-blank bytes. Each name gets the number of its first
// appearance in the file, 0, 1, 2, ..., which the store takes as the id, and
// every writer spells the id back as its name.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "NumberText.h"

namespace coarsen {

// The names met in one chunk of a file, numbered in the order they first
// appear in it. While the chunk is read its look-up points into the text;
// finish() drops it, keeping the copied names.
class ChunkNames {
public:
    // The chunk's number of name, a new one when the chunk has not met it.
    std::uint32_t numberOf(std::string_view name);
    void finish();

    std::size_t size() const { return m_shard.size(); }
    std::string_view name(std::size_t number) const {
        return {m_bytes.data() + m_ends[number], m_ends[number + 1] - m_ends[number]};
    }

    // Where the chunk's records lie among the file's: set by the reader.
    std::size_t firstRecord = 0;
    std::size_t records = 0;

private:
    friend class VertexNames;
    std::vector<char> m_bytes;
    std::vector<std::size_t> m_ends{0};
    std::vector<std::uint8_t> m_shard;
    std::unordered_map<std::string_view, std::uint32_t> m_lookup;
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

    // Shards of the look-up, each built and searched by its own thread.
    static constexpr unsigned kShardBits = 6;
    static constexpr unsigned kShards = 1U << kShardBits;
    static unsigned shardOf(std::string_view name);

private:
    std::vector<char> m_bytes;
    std::vector<std::size_t> m_ends{0};
    std::size_t m_longest = 0;
    std::vector<std::unordered_map<std::string_view, int>> m_shards;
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

#include "VertexNames.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <stdexcept>

#include "Threads.h"

namespace coarsen {

namespace {

// A chunk's name k in shard s, as the shards list their first appearances.
struct NameAt {
    std::uint32_t chunk;
    std::uint32_t number;
};

}  // namespace

unsigned VertexNames::shardOf(std::string_view name) {
    // The top bits: the maps' buckets take the low ones.
    return static_cast<unsigned>(std::hash<std::string_view>{}(name) >> (64 - kShardBits));
}

std::uint32_t ChunkNames::numberOf(std::string_view name) {
    const auto [at, added] = m_lookup.try_emplace(name, static_cast<std::uint32_t>(m_shard.size()));
    if (added) {
        m_bytes.insert(m_bytes.end(), name.begin(), name.end());
        m_ends.push_back(m_bytes.size());
        m_shard.push_back(static_cast<std::uint8_t>(VertexNames::shardOf(name)));
    }
    return at->second;
}

void ChunkNames::finish() {
    m_lookup = {};
}

std::optional<int> VertexNames::idOf(std::string_view name) const {
    if (m_shards.empty()) {
        return std::nullopt;
    }
    const auto& shard = m_shards[shardOf(name)];
    const auto found = shard.find(name);
    if (found == shard.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Every step is split by chunk or by shard, never by thread: each shard
// walks the chunks in file order, so the first appearance it keeps of a name
// is the file's, and the ids follow from counts per chunk.
std::shared_ptr<const VertexNames> VertexNames::join(const std::vector<ChunkNames>& chunks,
                                                     std::vector<std::vector<int>>* numbers) {
    const std::size_t count = chunks.size();
    if (count > UINT32_MAX) {
        throw std::length_error("the graph file has more chunks than the names can number");
    }
    // Each chunk's names by shard, in the chunk's order within a shard.
    std::vector<std::vector<std::uint32_t>> byShard(count);
    std::vector<std::vector<std::size_t>> shardStart(count);
    parallelFor(count, 1, [&](std::size_t first, std::size_t end) {
        for (std::size_t c = first; c != end; ++c) {
            const std::vector<std::uint8_t>& shard = chunks[c].m_shard;
            std::vector<std::size_t>& start = shardStart[c];
            start.assign(kShards + 1, 0);
            for (const std::uint8_t s : shard) {
                ++start[s + 1U];
            }
            for (unsigned s = 0; s < kShards; ++s) {
                start[s + 1] += start[s];
            }
            std::vector<std::size_t> next(start.begin(), start.end() - 1);
            byShard[c].resize(shard.size());
            for (std::size_t k = 0; k < shard.size(); ++k) {
                byShard[c][next[shard[k]]++] = static_cast<std::uint32_t>(k);
            }
        }
    });
    // first[c][k]: the place, in its shard's list of first appearances, of
    // chunk c's name k.
    std::vector<std::vector<std::uint32_t>> first(count);
    for (std::size_t c = 0; c < count; ++c) {
        first[c].resize(chunks[c].size());
    }
    std::vector<std::vector<NameAt>> appearances(kShards);
    parallelFor(kShards, 1, [&](std::size_t firstShard, std::size_t endShard) {
        for (std::size_t s = firstShard; s != endShard; ++s) {
            std::unordered_map<std::string_view, std::uint32_t> seen;
            std::vector<NameAt>& kept = appearances[s];
            for (std::size_t c = 0; c < count; ++c) {
                for (std::size_t i = shardStart[c][s]; i < shardStart[c][s + 1]; ++i) {
                    const std::uint32_t k = byShard[c][i];
                    const auto [at, added] =
                        seen.try_emplace(chunks[c].name(k), static_cast<std::uint32_t>(kept.size()));
                    if (added) {
                        kept.push_back(NameAt{static_cast<std::uint32_t>(c), k});
                    }
                    first[c][k] = at->second;
                }
            }
        }
    });
    byShard = {};
    // A name is new in the chunk where its shard saw it first; the new names
    // of a chunk take the ids after those of the chunks before it.
    const auto isNew = [&](std::size_t c, std::size_t k) {
        const NameAt& at = appearances[chunks[c].m_shard[k]][first[c][k]];
        return at.chunk == c && at.number == k;
    };
    std::vector<std::size_t> newNames(count + 1, 0);
    std::vector<std::size_t> newBytes(count + 1, 0);
    parallelFor(count, 1, [&](std::size_t firstChunk, std::size_t endChunk) {
        for (std::size_t c = firstChunk; c != endChunk; ++c) {
            for (std::size_t k = 0; k < chunks[c].size(); ++k) {
                if (isNew(c, k)) {
                    ++newNames[c + 1];
                    newBytes[c + 1] += chunks[c].name(k).size();
                }
            }
        }
    });
    for (std::size_t c = 0; c < count; ++c) {
        newNames[c + 1] += newNames[c];
        newBytes[c + 1] += newBytes[c];
    }
    const std::size_t total = newNames[count];
    if (total > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("the graph file has more names than an int can number");
    }
    auto names = std::make_shared<VertexNames>();
    names->m_bytes.resize(newBytes[count]);
    names->m_ends.resize(total + 1);
    numbers->assign(count, {});
    std::vector<std::size_t> longest(count, 0);
    parallelFor(count, 1, [&](std::size_t firstChunk, std::size_t endChunk) {
        for (std::size_t c = firstChunk; c != endChunk; ++c) {
            std::vector<int>& number = (*numbers)[c];
            number.resize(chunks[c].size());
            std::size_t id = newNames[c];
            std::size_t byte = newBytes[c];
            for (std::size_t k = 0; k < chunks[c].size(); ++k) {
                if (isNew(c, k)) {
                    const std::string_view name = chunks[c].name(k);
                    name.copy(names->m_bytes.data() + byte, name.size());
                    byte += name.size();
                    names->m_ends[id + 1] = byte;
                    longest[c] = std::max(longest[c], name.size());
                    number[k] = static_cast<int>(id++);
                }
            }
        }
    });
    names->m_longest = count == 0 ? 0 : *std::max_element(longest.begin(), longest.end());
    // A name met again takes the id of its first appearance, set above.
    parallelFor(count, 1, [&](std::size_t firstChunk, std::size_t endChunk) {
        for (std::size_t c = firstChunk; c != endChunk; ++c) {
            for (std::size_t k = 0; k < chunks[c].size(); ++k) {
                const NameAt& at = appearances[chunks[c].m_shard[k]][first[c][k]];
                if (at.chunk != c || at.number != k) {
                    (*numbers)[c][k] = (*numbers)[at.chunk][at.number];
                }
            }
        }
    });
    // The look-up of the merge lists, over the names' own bytes.
    names->m_shards.resize(kShards);
    parallelFor(kShards, 1, [&](std::size_t firstShard, std::size_t endShard) {
        for (std::size_t s = firstShard; s != endShard; ++s) {
            auto& shard = names->m_shards[s];
            shard.reserve(appearances[s].size());
            for (const NameAt& at : appearances[s]) {
                const int id = (*numbers)[at.chunk][at.number];
                shard.emplace(names->nameOf(id), id);
            }
        }
    });
    return names;
}

}  // namespace coarsen

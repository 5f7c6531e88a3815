/*
 * Gives each distinct name of a graph file one id by order of first appearance, and finds ids by
 * name afterwards. Each ChunkNames first numbers the names of its own chunk; VertexNames::join
 * then merges the chunks in two directions, by shard to find where a name was first met and by
 * chunk to hand out ids and copy bytes. NameIndex, the hash set under both, holds numbers and not
 * long names, so its callers pass a function that spells a number back. The passes of join depend
 * on each other's results and must keep their order.
 */
#include "VertexNames.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <functional>
#include <stdexcept>

#include "Threads.h"

namespace coarsen {

namespace {

// A chunk's name k, as the shards list their first appearances.
struct NameAt {
    std::uint32_t chunk;
    std::uint32_t number;
};

}  // namespace

namespace {

// A short name's bytes and length, mixed as splitmix64 mixes.
std::uint64_t mixShort(std::uint64_t word, std::uint64_t length) {
    // The length goes in because the word is padded with zeros: "a" and "a" followed by a zero
    // byte give the same word and differ only here.
    std::uint64_t x = word + length * 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

}  // namespace

std::uint64_t hashName(std::string_view name) {
    if (name.size() <= sizeof(std::uint64_t)) {
        // Zeroed first, so the bytes past a short name are defined and the word equals the key
        // that slotOf stores; hashOf relies on that to get the same hash from a slot.
        std::uint64_t word = 0;
        name.copy(reinterpret_cast<char*>(&word), name.size());
        return mixShort(word, name.size());
    }
    return std::hash<std::string_view>{}(name);
}

std::uint64_t NameIndex::hashOf(const Slot& slot) {
    return slot.length <= kInlineBytes ? mixShort(slot.key, slot.length) : slot.key;
}

NameIndex::NameIndex(std::size_t expected) {
    if (expected > 0) {
        // A power of two, so that m_mask can stand in for a modulo, and large enough that expected
        // names fit without growing: 100 names give bit_ceil(202) = 256 slots, and findOrAdd grows
        // only when twice the new count exceeds that.
        m_slots.assign(std::bit_ceil(2 * expected + 2), Slot{});
        m_mask = m_slots.size() - 1;
    }
}

// Doubles the table, or makes the first 16 slots of an empty one. The size stays a power of two,
// and at least half the slots stay empty, which is what ends the probing loops. m_count does not
// change.
void NameIndex::grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(std::max<std::size_t>(16, 2 * old.size()), Slot{});
    m_mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.numberPlusOne != 0) {
            // The start must be computed as in findOrAdd and find, or moved names would not be
            // found again. The old entries are all distinct, so the first empty slot will do
            // without comparing names.
            std::size_t at = (hashOf(slot) >> 32) & m_mask;
            while (m_slots[at].numberPlusOne != 0) {
                at = (at + 1) & m_mask;
            }
            m_slots[at] = slot;
        }
    }
}

// Replaces the index with an empty one, so it has to come before the first numberOf: names already
// numbered would no longer be found and would be numbered again.
void ChunkNames::reserve(std::size_t count) {
    m_index = NameIndex(count);
    m_hashes.reserve(count);
    m_ends.reserve(count + 1);
}

std::uint32_t ChunkNames::numberOf(std::string_view name, std::uint64_t hash) {
    const auto number = static_cast<std::uint32_t>(m_hashes.size());
    // Offers the next free number; getting it back means the name is new. The name's bytes are
    // appended only afterwards, which is fine because the callback is asked just for numbers
    // stored earlier.
    const std::uint32_t found =
        m_index.findOrAdd(hash, name, number, [this](std::uint32_t k) { return this->name(k); });
    if (found == number) {
        m_bytes.insert(m_bytes.end(), name.begin(), name.end());
        m_ends.push_back(m_bytes.size());
        m_hashes.push_back(hash);
    }
    return found;
}

std::optional<int> VertexNames::idOf(std::string_view name) const {
    // A default-constructed object has no shards to look in.
    if (m_shards.empty()) {
        return std::nullopt;
    }
    const std::uint64_t hash = hashName(name);
    const unsigned s = shardOf(hash);
    const std::vector<int>& ids = m_shardIds[s];
    // The shard's index yields a number local to the shard, which ids turns into the id in the
    // file.
    const std::optional<std::uint32_t> found =
        m_shards[s].find(hash, name, [this, &ids](std::uint32_t k) { return nameOf(ids[k]); });
    if (!found) {
        return std::nullopt;
    }
    return ids[*found];
}

// Every step is split by chunk or by shard, never by thread: each shard
// walks the chunks in file order, so the first appearance it keeps of a name
// is the file's, and the ids follow from counts per chunk.
std::shared_ptr<const VertexNames> VertexNames::join(const std::vector<ChunkNames>& chunks,
                                                     std::vector<std::vector<int>>* numbers) {
    const std::size_t count = chunks.size();
    // NameAt keeps the chunk in 32 bits.
    if (count > UINT32_MAX) {
        throw std::length_error("the graph file has more chunks than the names can number");
    }
    // Each chunk's names by shard, in the chunk's order within a shard.
    std::vector<std::vector<std::uint32_t>> byShard(count);
    std::vector<std::vector<std::size_t>> shardStart(count);
    parallelFor(count, 1, [&](std::size_t firstChunk, std::size_t endChunk) {
        for (std::size_t c = firstChunk; c != endChunk; ++c) {
            const ChunkNames& names = chunks[c];
            std::vector<std::size_t>& start = shardStart[c];
            start.assign(kShards + 1, 0);
            for (std::size_t k = 0; k < names.size(); ++k) {
                // A counting sort, with counts kept one place up so that the running sum turns
                // them into starts. Names 0, 1, 2 in shards 2, 0, 2 give starts 0, 1, 1, 3 for
                // shards 0 to 3, and the order 1, 0, 2.
                ++start[shardOf(names.hash(k)) + 1];
            }
            for (unsigned s = 0; s < kShards; ++s) {
                start[s + 1] += start[s];
            }
            std::vector<std::size_t> next(start.begin(), start.end() - 1);
            byShard[c].resize(names.size());
            for (std::size_t k = 0; k < names.size(); ++k) {
                byShard[c][next[shardOf(names.hash(k))]++] = static_cast<std::uint32_t>(k);
            }
        }
    });
    // first[c][k]: the place, in its shard's list of first appearances, of
    // chunk c's name k.
    std::vector<std::vector<std::uint32_t>> first(count);
    // Sized before the parallel loop: several shards write into the same chunk's vector, each to
    // its own names' elements, so none may resize it.
    for (std::size_t c = 0; c < count; ++c) {
        first[c].resize(chunks[c].size());
    }
    std::vector<std::vector<NameAt>> appearances(kShards);
    parallelFor(kShards, 1, [&](std::size_t firstShard, std::size_t endShard) {
        for (std::size_t s = firstShard; s != endShard; ++s) {
            std::vector<NameAt>& kept = appearances[s];
            NameIndex seen;
            const auto nameOf = [&chunks, &kept](std::uint32_t j) {
                return chunks[kept[j].chunk].name(kept[j].number);
            };
            for (std::size_t c = 0; c < count; ++c) {
                for (std::size_t i = shardStart[c][s]; i < shardStart[c][s + 1]; ++i) {
                    const std::uint32_t k = byShard[c][i];
                    const auto next = static_cast<std::uint32_t>(kept.size());
                    const std::uint32_t at =
                        seen.findOrAdd(chunks[c].hash(k), chunks[c].name(k), next, nameOf);
                    if (at == next) {
                        // Appended right after the index took number next, so that kept[j] is the
                        // name of number j when nameOf is called.
                        kept.push_back(NameAt{static_cast<std::uint32_t>(c), k});
                    }
                    first[c][k] = at;
                }
            }
        }
    });
    byShard = {};
    shardStart = {};
    // A name is new in the chunk where its shard saw it first; the new names
    // of a chunk take the ids after those of the chunks before it.
    const auto firstOf = [&](std::size_t c, std::size_t k) -> const NameAt& {
        return appearances[shardOf(chunks[c].hash(k))][first[c][k]];
    };
    const auto isNew = [&](std::size_t c, std::size_t k) {
        const NameAt& at = firstOf(c, k);
        // Names are distinct within a chunk, so exactly one pair of chunk and number matches each
        // first appearance.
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
    // Turns counts into each chunk's first id and first byte: 3 and 2 new names give 0, 3, 5, so
    // chunk 1 hands out ids 3 and 4.
    for (std::size_t c = 0; c < count; ++c) {
        newNames[c + 1] += newNames[c];
        newBytes[c + 1] += newBytes[c];
    }
    const std::size_t total = newNames[count];
    // Checked before numbers is touched, so the caller's vector is unchanged when this throws.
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
                    // Only the end is written; the start of a chunk's first name is the end
                    // written by an earlier chunk, or the 0 at the front. No two chunks write the
                    // same element.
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
        // Needs a pass of its own, since the id read may belong to another chunk. Entries of first
        // appearances are only read here, so the chunks do not disturb each other.
        for (std::size_t c = firstChunk; c != endChunk; ++c) {
            for (std::size_t k = 0; k < chunks[c].size(); ++k) {
                const NameAt& at = firstOf(c, k);
                if (at.chunk != c || at.number != k) {
                    (*numbers)[c][k] = (*numbers)[at.chunk][at.number];
                }
            }
        }
    });
    // The look-up of the merge lists: each shard numbers its names as it
    // first met them, over the names' own bytes.
    names->m_shards.resize(kShards);
    names->m_shardIds.resize(kShards);
    const VertexNames& joined = *names;
    parallelFor(kShards, 1, [&](std::size_t firstShard, std::size_t endShard) {
        for (std::size_t s = firstShard; s != endShard; ++s) {
            std::vector<int>& ids = names->m_shardIds[s];
            ids.reserve(appearances[s].size());
            NameIndex index(appearances[s].size());
            const auto nameOf = [&joined, &ids](std::uint32_t j) { return joined.nameOf(ids[j]); };
            for (const NameAt& at : appearances[s]) {
                const int id = (*numbers)[at.chunk][at.number];
                const auto next = static_cast<std::uint32_t>(ids.size());
                // Pushed before the index is asked, keeping ids[j] in step with number j. The
                // appearances of a shard are distinct, so each call adds a name.
                ids.push_back(id);
                index.findOrAdd(chunks[at.chunk].hash(at.number), joined.nameOf(id), next, nameOf);
            }
            names->m_shards[s] = std::move(index);
        }
    });
    return names;
}

}  // namespace coarsen

/*
 * Recognises gzip and zstd data by its first bytes and decodes it piece by piece into the caller's
 * buffers. The caller repeats step, which moves both of its pointers on, until a member or frame
 * ends; for gzip, startsNext must then accept the following bytes before step goes on. The library
 * state lives in State and carries over between calls.
 */
#include "Decompress.h"

#include <isa-l/igzip_lib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

namespace coarsen {

namespace {

constexpr std::string_view kGzipMagic = "\x1f\x8b";
constexpr std::string_view kZstdMagic = "\x28\xb5\x2f\xfd";

// ISA-L counts its buffers in 32 bits.
std::uint32_t capped(std::ptrdiff_t size) {
    // Longer buffers are cut to 4294967295 bytes; step reports only what was used, so the rest is
    // left for its next call.
    return static_cast<std::uint32_t>(
        std::min<std::ptrdiff_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

Compression compressionOf(std::string_view bytes) {
    if (bytes.starts_with(kGzipMagic)) {
        return Compression::gzip;
    }
    if (bytes.starts_with(kZstdMagic)) {
        return Compression::zstd;
    }
    return Compression::none;
}

// Defined here so that the header needs neither library; the destructor must therefore stay in
// this file too. zstd remains null for a gzip stream.
struct Decompressor::State {
    inflate_state gzip{};
    ZSTD_DCtx* zstd = nullptr;
};

Decompressor::Decompressor(Compression kind) : m_kind(kind), m_state(std::make_unique<State>()) {
    if (kind == Compression::zstd) {
        m_state->zstd = ZSTD_createDCtx();
        if (m_state->zstd == nullptr) {
            throw std::bad_alloc();
        }
    } else {
        isal_inflate_init(&m_state->gzip);
        // Set after the init, which clears it; with it ISA-L parses the gzip header and checks the
        // trailer.
        m_state->gzip.crc_flag = ISAL_GZIP;
    }
}

Decompressor::~Decompressor() {
    if (m_state->zstd != nullptr) {
        ZSTD_freeDCtx(m_state->zstd);
    }
}

// More than a query: a match for gzip also resets the state for the new member. The magic is not
// consumed and must still be passed to step, and fewer than two bytes count as no match.
bool Decompressor::startsNext(std::string_view bytes) {
    if (m_kind == Compression::zstd) {
        return true;
    }
    if (!bytes.starts_with(kGzipMagic)) {
        return false;
    }
    isal_inflate_reset(&m_state->gzip);
    m_state->gzip.crc_flag = ISAL_GZIP;
    return true;
}

Decompressor::Status Decompressor::step(const char** in, const char* inEnd, char** out, char* outEnd) {
    if (m_kind == Compression::zstd) {
        ZSTD_inBuffer input{*in, static_cast<std::size_t>(inEnd - *in), 0};
        ZSTD_outBuffer output{*out, static_cast<std::size_t>(outEnd - *out), 0};
        const std::size_t result = ZSTD_decompressStream(m_state->zstd, &output, &input);
        *in += input.pos;
        *out += output.pos;
        // Tested after both pointers have moved, so they show how far decoding came even when the
        // data is corrupt.
        if (ZSTD_isError(result) != 0) {
            return Status::corrupt;
        }
        // 0: a frame ended and all of it was flushed.
        return result == 0 ? Status::end : Status::more;
    }
    inflate_state& state = m_state->gzip;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): ISA-L takes bytes as uint8_t
    state.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(*in));
    state.avail_in = capped(inEnd - *in);
    state.next_out = reinterpret_cast<std::uint8_t*>(*out);
    state.avail_out = capped(outEnd - *out);
    const int result = isal_inflate(&state);
    *in = reinterpret_cast<const char*>(state.next_in);
    *out = reinterpret_cast<char*>(state.next_out);
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    if (result < 0 || result == ISAL_NEED_DICT) {
        return Status::corrupt;
    }
    return state.block_state == ISAL_BLOCK_FINISH ? Status::end : Status::more;
}

}  // namespace coarsen

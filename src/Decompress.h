#pragma once

// Compressed input: gzip (through ISA-L's igzip) and zstd, told by their
// magic bytes and decoded in blocks, so that an input's text is made once,
// as it is decoded, and never stands beside a second copy of itself.

#include <cstddef>
#include <memory>
#include <string_view>

namespace coarsen {

enum class Compression : unsigned char { none, gzip, zstd };

// The compression whose magic bytes start bytes; none for plain text (and
// for fewer bytes than a magic number holds).
Compression compressionOf(std::string_view bytes);

// Decodes one compressed stream, block by block. A gzip file of several
// members (as `cat a.gz b.gz` makes) and a zstd file of several frames are
// one stream each.
class Decompressor {
public:
    explicit Decompressor(Compression kind);
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    enum class Status : unsigned char {
        // Needs more input, or more room for its output.
        more,
        // A member or frame ended: what follows, if anything, must start another.
        end,
        // The data is no valid stream of its kind (a bad block, a checksum
        // that does not match, bytes after the end that start no member).
        corrupt,
    };
    // Decodes from *in up to inEnd into *out up to outEnd, moving both on.
    Status step(const char** in, const char* inEnd, char** out, char* outEnd);
    // Whether bytes can start another member after an end (gzip: its magic;
    // zstd frames follow one another by themselves).
    bool startsNext(std::string_view bytes);

private:
    struct State;
    Compression m_kind;
    std::unique_ptr<State> m_state;
};

}  // namespace coarsen

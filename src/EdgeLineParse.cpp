#include "EdgeLineParse.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "DigitRuns.h"

namespace coarsen {

namespace {

// The only field separators: a run of them is one separator.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The run of non-blank bytes at or after *position, which moves past it;
// empty when the line has no field left.
std::string_view nextField(std::string_view line, std::size_t* position) {
    std::size_t i = *position;
    while (i < line.size() && isBlank(line[i])) {
        ++i;
    }
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) {
        ++i;
    }
    *position = i;
    return line.substr(start, i - start);
}

// A minus and at most nine digits, always an int; nullptr for any other id.
inline const char* readShortId(const char* position, const char* end, int* value) {
    const bool negative = *position == '-';
    position += negative ? 1 : 0;
    std::uint64_t magnitude = 0;
    const unsigned count = readDigits(position, end, &magnitude);
    if (count == 0 || count > 9) {
        return nullptr;
    }
    const auto id = static_cast<int>(magnitude);
    *value = negative ? -id : id;
    return position + count;
}

inline const char* skipBlanks(const char* position, const char* end) {
    while (position < end && isBlank(*position)) {
        ++position;
    }
    return position;
}

#if defined(__SSE2__)
// Bytes the window reading may look at from a line's start: the window and
// one word past its last byte.
constexpr std::ptrdiff_t kWindowReach = 40;

// Bit i tells byte i of the 32 bytes in low and high.
inline std::uint32_t byteMask(__m128i low, __m128i high) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(low)) |
           (static_cast<std::uint32_t>(_mm_movemask_epi8(high)) << 16);
}

inline __m128i digitBytes(__m128i bytes) {
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
}

inline std::uint64_t wordAt(const char* position) {
    std::uint64_t word = 0;
    std::memcpy(&word, position, sizeof word);
    return word;
}

// The value of count (1 to kMaxDigitRun) digits at position, eight at a time.
inline std::uint64_t digitsAt(const char* position, unsigned count) {
    if (count <= 8) {
        return digitsValue(wordAt(position), count);
    }
    std::uint64_t value = 0;
    for (; count > 8; count -= 8, position += 8) {
        value = value * 100000000 + digitsValue(wordAt(position), 8);
    }
    return value * kPowersOfTenInteger[count] + digitsValue(wordAt(position), count);
}

// An id field of the window: a minus only first (the masks saw to that),
// then one to nine digits.
inline bool windowId(const char* line, unsigned start, unsigned last, std::uint32_t minus, int* value) {
    const unsigned negative = (minus >> start) & 1;
    const unsigned count = last - start + 1 - negative;
    if (count == 0 || count > 9) {
        return false;
    }
    const auto id = static_cast<int>(digitsAt(line + start + negative, count));
    *value = negative != 0 ? -id : id;
    return true;
}

// The common line read from the 32 bytes at line at once, little-endian
// only: masks of its digits, blanks, points and minus signs give every field's
// bounds without a branch per byte. Takes the lines parseCommonEdgeLine
// takes whose line feed lies in the window and whose weight, if any, has an
// exact decimal reading without an exponent; nullptr for the others, which
// the byte-by-byte reading then takes. The text must reach kWindowReach
// bytes past line.
[[gnu::always_inline]] inline const char* parseLineInWindow(const char* line, EdgeLineFields* fields) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 16));
    const auto equal = [low, high](char c) {
        const __m128i value = _mm_set1_epi8(c);
        return byteMask(_mm_cmpeq_epi8(low, value), _mm_cmpeq_epi8(high, value));
    };
    const std::uint32_t lineFeeds = equal('\n');
    if ((lineFeeds & 1) != 0 || lineFeeds == 0) {
        return nullptr;
    }
    const auto length = static_cast<unsigned>(std::countr_zero(lineFeeds));
    const std::uint32_t inLine = ~std::uint32_t{0} >> (32 - length);
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i point = _mm_set1_epi8('.');
    const __m128i blankLow = _mm_or_si128(_mm_cmpeq_epi8(low, space), _mm_cmpeq_epi8(low, tab));
    const __m128i blankHigh = _mm_or_si128(_mm_cmpeq_epi8(high, space), _mm_cmpeq_epi8(high, tab));
    const __m128i pointLow = _mm_cmpeq_epi8(low, point);
    const __m128i pointHigh = _mm_cmpeq_epi8(high, point);
    const std::uint32_t blanks = byteMask(blankLow, blankHigh) & inLine;
    const std::uint32_t points = byteMask(pointLow, pointHigh) & inLine;
    std::uint32_t allowed = byteMask(_mm_or_si128(digitBytes(low), _mm_or_si128(blankLow, pointLow)),
                                     _mm_or_si128(digitBytes(high), _mm_or_si128(blankHigh, pointHigh)));
    // Minus signs are rare: looked for only when some byte is no digit,
    // blank or point.
    std::uint32_t minus = 0;
    if ((allowed & inLine) != inLine) {
        minus = equal('-') & inLine;
        allowed |= minus;
    }
    const std::uint32_t field = inLine & ~blanks;
    // Every byte a digit, blank, point or minus; no blank first or last.
    if ((allowed & inLine) != inLine || (field & 1) == 0 || ((field >> (length - 1)) & 1) == 0) {
        return nullptr;
    }
    std::uint32_t starts = field & ~(field << 1);
    std::uint32_t lasts = field & ~(field >> 1);
    // Two or three fields: clearing the lowest start twice leaves one or none.
    const std::uint32_t third = starts & (starts - 1) & ((starts & (starts - 1)) - 1);
    if ((starts & (starts - 1)) == 0 || (third & (third - 1)) != 0 || (minus & ~starts) != 0) {
        return nullptr;
    }
    const auto firstLast = static_cast<unsigned>(std::countr_zero(lasts));
    starts &= starts - 1;
    lasts &= lasts - 1;
    const auto secondStart = static_cast<unsigned>(std::countr_zero(starts));
    const auto secondLast = static_cast<unsigned>(std::countr_zero(lasts));
    // No point in the ids, at most one in the weight.
    if ((points & (~std::uint32_t{0} >> (31 - secondLast))) != 0 || (points & (points - 1)) != 0) {
        return nullptr;
    }
    int first = 0;
    int second = 0;
    if (!windowId(line, 0, firstLast, minus, &first) ||
        !windowId(line, secondStart, secondLast, minus, &second)) {
        return nullptr;
    }
    EdgeLineFields read;
    read.first = first;
    read.second = second;
    read.firstStatus = IdStatus::ok;
    read.secondStatus = IdStatus::ok;
    if (third != 0) {
        const auto weightStart = static_cast<unsigned>(std::countr_zero(third));
        const unsigned digitsStart = weightStart + ((minus >> weightStart) & 1);
        // A field holds no blank, and a minus only first: a digit unless a point.
        if ((((inLine & ~points) >> digitsStart) & 1) == 0) {
            return nullptr;
        }
        const unsigned point = points != 0 ? static_cast<unsigned>(std::countr_zero(points)) : length;
        const unsigned integerDigits = point - digitsStart;
        const unsigned fractionDigits = points != 0 ? length - 1 - point : 0;
        std::uint64_t mantissa = 0;
        if (length - digitsStart <= 8) {
            // Eight bytes at most, as most weights are: one word, the point
            // taken out, converts at once.
            std::uint64_t word = wordAt(line + digitsStart);
            if (points != 0) {
                const std::uint64_t below = (std::uint64_t{1} << (8 * integerDigits)) - 1;
                word = (word & below) | ((word >> 8) & ~below);
            }
            mantissa = digitsValue(word, integerDigits + fractionDigits);
        } else {
            if (integerDigits + fractionDigits > kMaxDigitRun) {
                return nullptr;
            }
            mantissa = digitsAt(line + digitsStart, integerDigits);
            if (fractionDigits > 0) {
                mantissa = mantissa * kPowersOfTenInteger[fractionDigits] +
                           digitsAt(line + point + 1, fractionDigits);
            }
            if (mantissa > (std::uint64_t{1} << 53)) {
                return nullptr;
            }
        }
        // Both exact: one rounding, the correctly rounded value.
        const double magnitude = static_cast<double>(mantissa) / kPowersOfTen[fractionDigits];
        read.weight = digitsStart != weightStart ? -magnitude : magnitude;
        read.weightIsNumber = true;
        read.complete = true;
    }
    *fields = read;
    return line + length + 1;
}
#endif

// The common line read byte by byte, for lines near the end of the text,
// lines longer than the window and weights with an exponent or many digits.
const char* parseCommonLineByBytes(const char* line, const char* end, EdgeLineFields* fields) {
    const auto lineEnds = [end](const char* position) { return position == end || *position == '\n'; };
    const auto nextLine = [end](const char* position) { return position == end ? end : position + 1; };
    int first = 0;
    int second = 0;
    const char* position = line < end ? readShortId(line, end, &first) : nullptr;
    if (position == nullptr || position == end || !isBlank(*position)) {
        return nullptr;
    }
    position = skipBlanks(position, end);
    position = position < end ? readShortId(position, end, &second) : nullptr;
    if (position == nullptr) {
        return nullptr;
    }
    fields->first = first;
    fields->second = second;
    fields->firstStatus = IdStatus::ok;
    fields->secondStatus = IdStatus::ok;
    if (lineEnds(position)) {
        return nextLine(position);
    }
    if (!isBlank(*position)) {
        return nullptr;
    }
    position = skipBlanks(position, end);
    // A decimal that reads whole up to the line end reads as atof would;
    // every other weight (a sign other than minus, hexadecimal, inf, a
    // suffix, a blank before the line feed) takes the general path.
    const bool startsPlain =
        position < end &&
        (isDigit(*position) || (*position == '-' && position + 1 < end && isDigit(position[1])));
    if (!startsPlain) {
        return nullptr;
    }
    double weight = 0.0;
    const char* after = readExactDecimal(position, end, &weight);
    if (after == nullptr) {
        const auto [stop, error] = std::from_chars(position, end, weight, std::chars_format::general);
        after = error == std::errc{} ? stop : nullptr;
    }
    if (after == nullptr || !lineEnds(after)) {
        return nullptr;
    }
    fields->weight = weight;
    fields->weightIsNumber = true;
    fields->complete = true;
    return nextLine(after);
}

// One common line, in a window where the text reaches far enough.
[[gnu::always_inline]] inline const char* parseCommonLine(const char* line, const char* end,
                                                          EdgeLineFields* fields) {
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        if (end - line >= kWindowReach) {
            if (const char* next = parseLineInWindow(line, fields)) {
                return next;
            }
        }
    }
#endif
    // The byte-by-byte reading sets only the fields it reads.
    *fields = EdgeLineFields{};
    return parseCommonLineByBytes(line, end, fields);
}

// The third field, empty when the line does not reach it.
void readWeightField(std::string_view weightText, EdgeLineFields* fields) {
    if (!weightText.empty()) {
        fields->complete = true;
        const WeightField weight = parseWeightChecked(weightText);
        fields->weight = weight.value;
        fields->weightIsNumber = weight.isNumber;
        fields->weightIsAttributes = !weight.isNumber && weightText.front() == '{';
    }
}

}  // namespace

const char* parseCommonEdgeLine(const char* line, const char* end, EdgeLineFields* fields) {
    return parseCommonLine(line, end, fields);
}

std::size_t parseCommonEdgeLines(const char* line, const char* stop, const char* end, EdgeLineFields* lines,
                                 std::size_t count, const char** next) {
    std::size_t read = 0;
    while (read < count && line < stop) {
        const char* const after = parseCommonLine(line, end, &lines[read]);
        if (after == nullptr) {
            break;
        }
        line = after;
        ++read;
    }
    *next = line;
    return read;
}
bool isSkippedLine(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i])) {
        ++i;
    }
    return i == line.size() || line[i] == '#' || line[i] == '%';
}

EdgeLineFields parseEdgeLine(std::string_view line) {
    EdgeLineFields fields;
    std::size_t position = 0;
    const std::string_view firstText = nextField(line, &position);
    const std::string_view secondText = nextField(line, &position);
    const std::string_view weightText = nextField(line, &position);
    // A field the line does not reach reads as the empty text would: no number.
    if (!firstText.empty()) {
        const IdField first = parseVertexIdChecked(firstText);
        fields.first = first.value;
        fields.firstStatus = first.status;
    }
    if (!secondText.empty()) {
        const IdField second = parseVertexIdChecked(secondText);
        fields.second = second.value;
        fields.secondStatus = second.status;
    }
    readWeightField(weightText, &fields);
    return fields;
}

NamedEdgeLine parseNamedEdgeLine(std::string_view line) {
    NamedEdgeLine named;
    std::size_t position = 0;
    named.first = nextField(line, &position);
    named.second = nextField(line, &position);
    // A name is any field: only a field the line does not reach is missing.
    named.fields.firstStatus = named.first.empty() ? IdStatus::noNumber : IdStatus::ok;
    named.fields.secondStatus = named.second.empty() ? IdStatus::noNumber : IdStatus::ok;
    readWeightField(nextField(line, &position), &named.fields);
    return named;
}

std::string_view edgeLineField(std::string_view line, int index) {
    std::size_t position = 0;
    std::string_view field = nextField(line, &position);
    for (int i = 0; i < index && !field.empty(); ++i) {
        field = nextField(line, &position);
    }
    return field;
}

}  // namespace coarsen

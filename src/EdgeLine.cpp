#include "EdgeLine.h"

#include <fcntl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "Threads.h"

namespace coarsen {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::size_t kMinimumBlockSize = std::size_t{1} << 12;

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skipSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) {
        ++i;
    }
    return i;
}

WeightField weightByCLibrary(std::string_view field) {
    const std::string copy(field);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    return {value, end != copy.c_str()};
}

}  // namespace

IdField parseVertexIdChecked(std::string_view field) {
    std::size_t i = skipSpace(field);
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    const std::size_t digitsStart = i;
    std::uint64_t magnitude = 0;
    // Eighteen digits stay below 10^18 < 2^63: no saturation check needed yet.
    const std::size_t uncheckedEnd = std::min(field.size(), i + 18);
    for (; i < uncheckedEnd && isDigit(field[i]); ++i) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(field[i] - '0');
    }
    // strtol saturates at LONG_MIN/LONG_MAX; the magnitude 2^63 covers both.
    constexpr std::uint64_t kSaturated = std::uint64_t{1} << 63;
    for (; i < field.size() && isDigit(field[i]); ++i) {
        const auto digit = static_cast<std::uint64_t>(field[i] - '0');
        if (magnitude > (kSaturated - digit) / 10) {
            magnitude = kSaturated;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (i == digitsStart) {
        return {0, IdStatus::noNumber};
    }
    long value = 0;
    if (negative) {
        value = magnitude >= kSaturated ? LONG_MIN : -static_cast<long>(magnitude);
    } else {
        value = magnitude >= kSaturated ? LONG_MAX : static_cast<long>(magnitude);
    }
    const bool fits = value >= INT_MIN && value <= INT_MAX;
    // atoi is (int)strtol: the long is truncated to its low 32 bits.
    return {static_cast<int>(value), fits ? IdStatus::ok : IdStatus::outOfRange};
}

int parseVertexId(std::string_view field) {
    return parseVertexIdChecked(field).value;
}

WeightField parseWeightChecked(std::string_view field) {
    const std::size_t start = skipSpace(field);
    const char* text = field.data() + start;
    const char* end = field.data() + field.size();
    // from_chars takes no '+' and no "0x", and leaves the value alone when it is
    // out of range; the fast path takes only plain decimals and hands every
    // other form to the C library.
    const char* number = text;
    const char* body = text;
    if (body < end && (*body == '+' || *body == '-')) {
        if (*body == '+') {
            number = body + 1;
        }
        ++body;
    }
    const bool plainDigits = body < end && isDigit(*body) &&
                             !(*body == '0' && body + 1 < end && (body[1] == 'x' || body[1] == 'X'));
    const bool leadingPoint = body + 1 < end && *body == '.' && isDigit(body[1]);
    if (plainDigits || leadingPoint) {
        double value = 0.0;
        const auto result = std::from_chars(number, end, value, std::chars_format::general);
        if (result.ec == std::errc{}) {
            return {value, true};
        }
    }
    return weightByCLibrary(field.substr(start));
}

double parseWeight(std::string_view field) {
    return parseWeightChecked(field).value;
}

namespace {

// The eight bytes at position, the first in the lowest byte; bytes past end
// read as zero, which is no digit and no blank, so that a field ends at the
// end of the text as it ends at any other byte.
inline std::uint64_t loadWord(const char* position, const char* end) {
    std::uint64_t word = 0;
    if (end - position >= 8) {
        std::memcpy(&word, position, sizeof word);
    } else {
        std::memcpy(&word, position, static_cast<std::size_t>(end - position));
    }
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// How many of the eight bytes of word (the first in its lowest byte) are
// digits before the first that is not. Bytes of seven bits are compared with
// '0' and ':' by adding so that bit 7 tells; no carry crosses a byte.
inline unsigned leadingDigits(std::uint64_t word) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const std::uint64_t low = word & ~kHighBits;
    const std::uint64_t atLeastZero = low + 0x5050505050505050ULL;
    const std::uint64_t aboveNine = low + 0x4646464646464646ULL;
    const std::uint64_t notDigit = ~(atLeastZero & ~aboveNine & ~word) & kHighBits;
    return notDigit == 0 ? 8 : static_cast<unsigned>(std::countr_zero(notDigit)) / 8;
}

// The value of the first count (1 to 8) bytes of word, all digits: moved to
// the top, the bytes below read as leading zeros, and pairs, quads and
// halves combine in three multiplications.
inline std::uint64_t digitsValue(std::uint64_t word, unsigned count) {
    word = (word << (8 * (8 - count))) & 0x0F0F0F0F0F0F0F0FULL;
    word = (word * 2561) >> 8;
    word = ((word & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    word = ((word & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
    return word;
}

constexpr std::uint64_t kPowersOfTenInteger[] = {1,
                                                 10,
                                                 100,
                                                 1000,
                                                 10000,
                                                 100000,
                                                 1000000,
                                                 10000000,
                                                 100000000,
                                                 1000000000,
                                                 10000000000,
                                                 100000000000,
                                                 1000000000000,
                                                 10000000000000,
                                                 100000000000000,
                                                 1000000000000000,
                                                 10000000000000000,
                                                 100000000000000000,
                                                 1000000000000000000,
                                                 10000000000000000000ULL};

// Runs longer than this are left to the general reading: up to it the value
// fits in 64 bits.
constexpr unsigned kMaxDigitRun = 19;

// The run of digits at position, read a word at a time without a branch per
// digit: returns its length, and its value when the length is at most
// kMaxDigitRun; a longer run returns kMaxDigitRun + 1 and no value.
inline unsigned readDigits(const char* position, const char* end, std::uint64_t* value) {
    std::uint64_t word = loadWord(position, end);
    unsigned count = leadingDigits(word);
    if (count < 8) {
        *value = count == 0 ? 0 : digitsValue(word, count);
        return count;
    }
    std::uint64_t digits = digitsValue(word, 8);
    for (unsigned done = 8; done < 24; done += 8) {
        word = loadWord(position + done, end);
        count = leadingDigits(word);
        if (count == 0) {
            *value = digits;
            return done;
        }
        if (done + count > kMaxDigitRun) {
            return kMaxDigitRun + 1;
        }
        digits = digits * kPowersOfTenInteger[count] + digitsValue(word, count);
        if (count < 8) {
            *value = digits;
            return done + count;
        }
    }
    return kMaxDigitRun + 1;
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

// Exact doubles: 5^22 still fits in the 53 bits of a significand.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPower = 22;

// magnitude * 10^power in one rounding: the power itself is exact.
inline double scaleByPowerOfTen(double magnitude, int power) {
    return power >= 0 ? magnitude * kPowersOfTen[power] : magnitude / kPowersOfTen[-power];
}

// A decimal weight at position (an optional minus, digits, an optional point
// and digits, an optional exponent) whose digits make an integer of at most
// 2^53 and whose power of ten is at most 22 either way: both are exact
// doubles, so one multiplication or division rounds once, to the correctly
// rounded value that strtod gives. Sets *value and returns the end of the
// number; nullptr for any other text, which the exact readings take.
inline const char* readExactDecimal(const char* position, const char* end, double* value) {
    const bool negative = *position == '-';
    position += negative ? 1 : 0;
    std::uint64_t integer = 0;
    const unsigned integerDigits = readDigits(position, end, &integer);
    if (integerDigits == 0 || integerDigits > kMaxDigitRun) {
        return nullptr;
    }
    position += integerDigits;
    std::uint64_t fraction = 0;
    unsigned fractionDigits = 0;
    if (position < end && *position == '.') {
        ++position;
        fractionDigits = readDigits(position, end, &fraction);
        position += fractionDigits;
    }
    if (integerDigits + fractionDigits > kMaxDigitRun) {
        return nullptr;
    }
    int power = -static_cast<int>(fractionDigits);
    if (position < end && (*position == 'e' || *position == 'E')) {
        const char* exponentText = position + 1;
        const bool negativeExponent = exponentText < end && *exponentText == '-';
        exponentText += exponentText < end && (*exponentText == '-' || *exponentText == '+') ? 1 : 0;
        std::uint64_t exponent = 0;
        const unsigned exponentDigits = readDigits(exponentText, end, &exponent);
        if (exponentDigits == 0 || exponentDigits > 4) {
            return nullptr;
        }
        power += negativeExponent ? -static_cast<int>(exponent) : static_cast<int>(exponent);
        position = exponentText + exponentDigits;
    }
    const std::uint64_t digits = integer * kPowersOfTenInteger[fractionDigits] + fraction;
    if (digits > (std::uint64_t{1} << 53) || power > kMaxExactPower || power < -kMaxExactPower) {
        return nullptr;
    }
    const double magnitude = scaleByPowerOfTen(static_cast<double>(digits), power);
    *value = negative ? -magnitude : magnitude;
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
    if (!weightText.empty()) {
        fields.complete = true;
        const WeightField weight = parseWeightChecked(weightText);
        fields.weight = weight.value;
        fields.weightIsNumber = weight.isNumber;
    }
    return fields;
}

std::string_view edgeLineField(std::string_view line, int index) {
    std::size_t position = 0;
    std::string_view field = nextField(line, &position);
    for (int i = 0; i < index && !field.empty(); ++i) {
        field = nextField(line, &position);
    }
    return field;
}

InputText::InputText(const std::string& path) {
    const bool standardInput = path == kStandardInputPath;
    const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_openError = errno;
        return;
    }
    m_opened = true;
    // A regular file is mapped from where its descriptor stands; one that
    // says it is empty may still hold bytes (as /proc files do) and is read.
    struct stat status {};
    const off_t offset = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
    if (offset >= 0 && status.st_size > offset) {
        const auto length = static_cast<std::size_t>(status.st_size);
        void* const mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            m_mapped = true;
            m_data = static_cast<const char*>(mapped);
            m_size = length;
            m_skipped = static_cast<std::size_t>(offset);
        }
    }
    if (!m_mapped) {
        readWhole(fd);
    }
    if (!standardInput) {
        ::close(fd);
    }
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text().starts_with(kByteOrderMark)) {
        m_skipped += kByteOrderMark.size();
    }
}

void InputText::readWhole(int fd) {
    std::size_t used = 0;
    m_buffer.resize(kMinimumBlockSize);
    for (;;) {
        if (used == m_buffer.size()) {
            m_buffer.resize(m_buffer.size() * 2);
        }
        const ssize_t got = ::read(fd, m_buffer.data() + used, std::min(m_buffer.size() - used, kBlockSize));
        if (got > 0) {
            used += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            m_readError = errno;
            // The unfinished line was never read whole.
            const std::string_view read(m_buffer.data(), used);
            const std::size_t lastLineFeed = read.rfind('\n');
            used = lastLineFeed == std::string_view::npos ? 0 : lastLineFeed + 1;
            break;
        }
    }
    m_data = m_buffer.data();
    m_size = used;
}

InputText::~InputText() {
    if (m_mapped) {
        ::munmap(const_cast<char*>(m_data), m_size);
    }
}

void InputText::release(std::size_t begin, std::size_t end) const {
    if (!m_mapped) {
        return;
    }
    static const auto kPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages only: the pages at the ends may hold a neighbour's lines.
    const char* const first = text().data() + begin;
    const char* const last = text().data() + end;
    const char* const firstPage = first + (kPage - reinterpret_cast<std::uintptr_t>(first) % kPage) % kPage;
    const char* const lastPage = last - reinterpret_cast<std::uintptr_t>(last) % kPage;
    if (firstPage < lastPage) {
        ::madvise(const_cast<char*>(firstPage), static_cast<std::size_t>(lastPage - firstPage),
                  MADV_DONTNEED);
    }
}

namespace {

// A line starting with one of these may be skipped; every other is an edge
// line. Tells the common line from the rare one without looking further.
bool mayStartSkippedLine(char c) {
    return c == ' ' || c == '\t' || c == '#' || c == '%' || c == '\n';
}

// Where the chunk that begins at or after offset starts: the start of the
// first line at or after offset.
std::size_t lineStartAtOrAfter(std::string_view text, std::size_t offset) {
    if (offset == 0) {
        return 0;
    }
    if (offset >= text.size()) {
        return text.size();
    }
    const std::size_t lineFeed = text.find('\n', offset - 1);
    return lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
}

void countLines(std::string_view text, TextChunk* chunk) {
    const char* const data = text.data() + chunk->begin;
    const std::size_t size = chunk->end - chunk->begin;
    if (size == 0) {
        return;
    }
    // One pass counts line feeds and the lines that may be skipped: sixteen
    // bytes at a time, each beside the byte that follows it.
    std::size_t lineFeeds = 0;
    std::size_t candidates = mayStartSkippedLine(data[0]) ? 1 : 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Byte lanes count line feeds up to 255 blocks, then fold into the total.
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i hash = _mm_set1_epi8('#');
    const __m128i percent = _mm_set1_epi8('%');
    __m128i anyCandidate = _mm_setzero_si128();
    while (i + 17 <= size) {
        __m128i laneCounts = _mm_setzero_si128();
        for (int block = 0; block < 255 && i + 17 <= size; ++block, i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
            const __m128i feeds = _mm_cmpeq_epi8(bytes, lineFeed);
            const __m128i may = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, space), _mm_cmpeq_epi8(next, tab)),
                             _mm_or_si128(_mm_cmpeq_epi8(next, hash), _mm_cmpeq_epi8(next, percent))),
                _mm_cmpeq_epi8(next, lineFeed));
            laneCounts = _mm_sub_epi8(laneCounts, feeds);
            anyCandidate = _mm_or_si128(anyCandidate, _mm_and_si128(feeds, may));
        }
        const __m128i sums = _mm_sad_epu8(laneCounts, _mm_setzero_si128());
        lineFeeds += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    candidates += _mm_movemask_epi8(anyCandidate) != 0 ? 1 : 0;
#endif
    for (; i + 1 < size; ++i) {
        const bool lineFeed = data[i] == '\n';
        lineFeeds += lineFeed ? 1 : 0;
        candidates += lineFeed && mayStartSkippedLine(data[i + 1]) ? 1 : 0;
    }
    lineFeeds += data[size - 1] == '\n' ? 1 : 0;
    chunk->lines = static_cast<long long>(lineFeeds) + (data[size - 1] == '\n' ? 0 : 1);
    chunk->records = chunk->lines;
    if (candidates > 0) {
        forEachLine(text, *chunk, [chunk](std::string_view line) {
            if (isSkippedLine(line)) {
                --chunk->records;
            }
        });
    }
}

// Adds a later chunk's report (its line numbers the file's) to the reports
// of the chunks before it.
void appendReport(EdgeFileReport* total, const EdgeFileReport& chunk) {
    if (chunk.malformedLines > 0 && total->malformedLines == 0) {
        total->firstMalformedLine = chunk.firstMalformedLine;
    }
    total->malformedLines += chunk.malformedLines;
    if (chunk.idOutOfRangeLines > 0 && total->idOutOfRangeLines == 0) {
        total->firstIdOutOfRangeLine = chunk.firstIdOutOfRangeLine;
        total->firstIdOutOfRangeText = chunk.firstIdOutOfRangeText;
    }
    total->idOutOfRangeLines += chunk.idOutOfRangeLines;
    total->lines += chunk.lines;
}

}  // namespace

std::vector<TextChunk> splitIntoChunks(std::string_view text, std::size_t chunkBytes,
                                       const InputText* input) {
    chunkBytes = std::max<std::size_t>(chunkBytes, 1);
    const std::size_t count = text.empty() ? 0 : (text.size() + chunkBytes - 1) / chunkBytes;
    std::vector<TextChunk> chunks(count);
    parallelFor(count, 1, [&](std::size_t firstChunk, std::size_t endChunk) {
        for (std::size_t k = firstChunk; k != endChunk; ++k) {
            chunks[k].begin = lineStartAtOrAfter(text, k * chunkBytes);
            chunks[k].end = lineStartAtOrAfter(text, (k + 1) * chunkBytes);
            countLines(text, &chunks[k]);
            if (input != nullptr) {
                input->release(chunks[k].begin, chunks[k].end);
            }
        }
    });
    long long lines = 0;
    long long records = 0;
    for (TextChunk& chunk : chunks) {
        chunk.linesBefore = lines;
        chunk.recordsBefore = records;
        lines += chunk.lines;
        records += chunk.records;
    }
    return chunks;
}

ColumnMemory growColumnMemory(ColumnMemory memory, std::size_t bytes) {
    static const auto kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (bytes <= memory.capacity) {
        return memory;
    }
    if (bytes > SIZE_MAX - kPage) {
        throw std::bad_alloc();
    }
    const std::size_t capacity = (bytes + kPage - 1) / kPage * kPage;
    void* const data =
        memory.data == nullptr
            ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
            : ::mremap(memory.data, memory.capacity, capacity, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return {data, capacity};
}

void freeColumnMemory(ColumnMemory memory) {
    if (memory.data != nullptr) {
        ::munmap(memory.data, memory.capacity);
    }
}

EdgeFileReport readGraphColumns(const std::string& path, GraphColumns* columns, Progress* progress) {
    EdgeReadOptions options;
    options.stopAtIdOutOfRange = true;
    options.progress = progress;
    options.reserveGrows = true;
    std::size_t kept = 0;
    EdgeFileReport report = readEdgeLines(
        path, EdgeFileKind::graph,
        [columns](std::size_t count) {
            columns->first.grow(count);
            columns->second.grow(count);
            columns->weight.grow(count);
        },
        [columns](std::size_t record, const EdgeLineFields& fields) {
            columns->first[record] = fields.first;
            columns->second[record] = fields.second;
            columns->weight[record] = fields.weight;
        },
        options, &kept);
    columns->first.shrink(kept);
    columns->second.shrink(kept);
    columns->weight.shrink(kept);
    return report;
}

namespace {

// The reading of readChunks on one thread when reserve can grow: each chunk
// is cut, read and given back in turn, so that its bytes come from memory
// once and its pages are mapped once. The chunks are those of
// splitIntoChunks; their counts come from the reading itself.
void readInOnePass(std::string_view text, const InputText& input, const EdgeReadOptions& options,
                   const std::function<void(std::size_t)>& reserve,
                   const std::function<void(std::string_view, const TextChunk&, ChunkOutcome*)>& readOne,
                   Progress& shown, EdgeFileReport* report, std::size_t* kept) {
    const std::size_t chunkBytes = std::max<std::size_t>(options.chunkBytes, 1);
    std::size_t room = 0;
    long long bytesDone = 0;
    TextChunk chunk;
    for (std::size_t k = 0; chunk.end < text.size(); ++k) {
        chunk.begin = chunk.end;
        chunk.end = lineStartAtOrAfter(text, (k + 1) * chunkBytes);
        if (chunk.begin == chunk.end) {
            continue;  // inside a line longer than a chunk
        }
        // Every edge line holds a byte other than a blank, and all but the
        // text's last end in a line feed.
        room =
            std::max(room, static_cast<std::size_t>(chunk.recordsBefore) + (chunk.end - chunk.begin + 1) / 2);
        reserve(room);
        ChunkOutcome outcome;
        readOne(text, chunk, &outcome);
        input.release(chunk.begin, chunk.end);
        appendReport(report, outcome.report);
        *kept += static_cast<std::size_t>(outcome.recordsKept);
        chunk.linesBefore += outcome.report.lines;
        chunk.recordsBefore += outcome.recordsKept;
        bytesDone += static_cast<long long>(chunk.end - chunk.begin);
        shown.tick(bytesDone, chunk.linesBefore);
        if (outcome.stopped) {
            return;
        }
    }
    report->readError = input.readError();
}

}  // namespace

EdgeFileReport readChunks(
    const std::string& path, EdgeFileKind kind, const EdgeReadOptions& options,
    const std::function<void(std::size_t)>& reserve,
    const std::function<void(std::string_view, const TextChunk&, ChunkOutcome*)>& readOne,
    std::size_t* kept) {
    EdgeFileReport report;
    *kept = 0;
    const InputText input(path);
    report.opened = input.isOpen();
    report.openError = input.openError();
    if (!report.opened) {
        reserve(0);
        return report;
    }
    // A silent reporter when none is given keeps the test out of the loop.
    Progress quiet{ProgressTerminal{}};
    Progress& shown = options.progress != nullptr ? *options.progress : quiet;
    shown.beginLoading(kind == EdgeFileKind::graph ? "graph file" : "merge list", input.mappedSize());

    const std::string_view text = input.text();
    if (options.reserveGrows && currentThreadCount() == 1) {
        readInOnePass(text, input, options, reserve, readOne, shown, &report, kept);
        return report;
    }
    const std::vector<TextChunk> chunks = splitIntoChunks(text, options.chunkBytes, &input);
    const long long records = chunks.empty() ? 0 : chunks.back().recordsBefore + chunks.back().records;
    reserve(static_cast<std::size_t>(records));

    // The status line moves on as chunks finish, drawn by whichever thread
    // finds it free; the figures only grow.
    std::vector<ChunkOutcome> outcomes(chunks.size());
    std::mutex shownMutex;
    std::atomic<long long> bytesDone{0};
    std::atomic<long long> linesDone{0};
    parallelFor(chunks.size(), 1, [&](std::size_t firstChunk, std::size_t endChunk) {
        for (std::size_t k = firstChunk; k != endChunk; ++k) {
            readOne(text, chunks[k], &outcomes[k]);
            input.release(chunks[k].begin, chunks[k].end);
            const auto bytes = static_cast<long long>(chunks[k].end - chunks[k].begin);
            const long long doneBytes = bytesDone += bytes;
            const long long doneLines = linesDone += chunks[k].lines;
            if (shownMutex.try_lock()) {
                shown.tick(doneBytes, doneLines);
                shownMutex.unlock();
            }
        }
    });

    // Chunks join in file order; a stop ends the file there, so nothing
    // after it counts, as on one thread.
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        appendReport(&report, outcomes[k].report);
        *kept += static_cast<std::size_t>(outcomes[k].recordsKept);
        if (outcomes[k].stopped) {
            return report;
        }
    }
    report.readError = input.readError();
    return report;
}

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// %g of a normal double whose decimal exponent lies where the powers of ten
// are exact: the value scaled to six digits before the point is off by at
// most 1e-10, so its rounding is certain unless the fraction is within 1e-9 of
// one half. nullptr for every other value, which the C library's way takes.
char* writeWeightQuickly(char* out, double weight) {
    const auto bits = std::bit_cast<std::uint64_t>(weight);
    const auto biasedExponent = static_cast<int>((bits >> 52) & 0x7ff);
    if (biasedExponent == 0 || biasedExponent == 0x7ff) {
        return nullptr;  // zero, subnormal, inf or nan
    }
    // floor(log10(2) * binary exponent), give or take one: corrected below.
    int exponent = ((biasedExponent - 1023) * 1233) >> 12;
    const double magnitude = std::fabs(weight);
    double scaled = 0.0;
    for (int attempt = 0;; ++attempt) {
        const int power = 5 - exponent;
        if (attempt == 3 || power > kMaxExactPower || power < -kMaxExactPower) {
            return nullptr;
        }
        scaled = scaleByPowerOfTen(magnitude, power);
        if (scaled < 1e5) {
            --exponent;
        } else if (scaled >= 1e6) {
            ++exponent;
        } else {
            break;
        }
    }
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) < 1e-9) {
        return nullptr;
    }
    auto digits = static_cast<std::uint32_t>(whole) + (fraction > 0.5 ? 1 : 0);
    if (digits == 1000000) {
        digits = 100000;
        ++exponent;
    }
    char text[6];
    for (int i = 4; i >= 0; i -= 2) {
        std::memcpy(text + i, kDigitPairs + std::size_t{2} * (digits % 100), 2);
        digits /= 100;
    }
    int significant = 6;
    while (text[significant - 1] == '0') {
        --significant;
    }
    if (weight < 0) {
        *out++ = '-';
    }
    // %g: fixed notation for exponents from -4 to 5, trailing zeros dropped
    // and the point with them.
    if (exponent >= 0 && exponent < 6) {
        const int wholeDigits = exponent + 1;
        std::memcpy(out, text, static_cast<std::size_t>(wholeDigits));
        out += wholeDigits;
        if (significant > wholeDigits) {
            *out++ = '.';
            std::memcpy(out, text + wholeDigits, static_cast<std::size_t>(significant - wholeDigits));
            out += significant - wholeDigits;
        }
        return out;
    }
    if (exponent < 0 && exponent >= -4) {
        *out++ = '0';
        *out++ = '.';
        for (int i = -1; i > exponent; --i) {
            *out++ = '0';
        }
        std::memcpy(out, text, static_cast<std::size_t>(significant));
        return out + significant;
    }
    *out++ = text[0];
    if (significant > 1) {
        *out++ = '.';
        std::memcpy(out, text + 1, static_cast<std::size_t>(significant - 1));
        out += significant - 1;
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    // Between -17 and 28 here: always two digits, as %g writes them.
    std::memcpy(out, kDigitPairs + std::ptrdiff_t{2} * (exponent < 0 ? -exponent : exponent), 2);
    return out + 2;
}

}  // namespace

char* writeVertexId(char* out, long long id) {
    return std::to_chars(out, out + kMaxVertexIdLength, id).ptr;
}

char* writeWeight(char* out, double weight) {
    if (char* end = writeWeightQuickly(out, weight)) {
        return end;
    }
    // to_chars(general, 6) is %g with its default precision, inf and nan included.
    return std::to_chars(out, out + kMaxWeightLength, weight, std::chars_format::general, 6).ptr;
}

void appendVertexId(std::string* out, long long id) {
    char buffer[kMaxVertexIdLength];
    out->append(buffer, writeVertexId(buffer, id));
}

void appendWeight(std::string* out, double weight) {
    char buffer[kMaxWeightLength];
    out->append(buffer, writeWeight(buffer, weight));
}

std::string formatWeight(double weight) {
    std::string text;
    appendWeight(&text, weight);
    return text;
}

void LineWriter::endLine() {
    m_line.push_back('\n');
    // Straight to the stream's buffer, as write() would do after its checks,
    // which cost more than the line; a short write marks the stream bad all
    // the same. No flush: the stream's buffer decides when bytes go out (in
    // blocks to a temporary file, a line at a time to a pipe or terminal).
    std::streambuf* const buffer = m_out.rdbuf();
    const auto size = static_cast<std::streamsize>(m_line.size());
    if (!m_out.good() || buffer == nullptr || buffer->sputn(m_line.data(), size) != size) {
        m_out.setstate(std::ios::badbit);
    }
    m_line.clear();
}

}  // namespace coarsen

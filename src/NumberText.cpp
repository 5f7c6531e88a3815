#include "NumberText.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DigitRuns.h"
#include "VertexNames.h"

namespace coarsen {

namespace {

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The six significant digits that %g writes of |weight|, and the decimal
// exponent of the first, for a normal double whose exponent lies where the
// powers of ten are exact: the value scaled to six digits before the point is
// off by at most 1e-10, so its rounding is certain unless the fraction is
// within 1e-9 of one half. False for every other value, which the C
// library's way takes.
struct SixDigits {
    std::uint32_t digits = 0;  // 100000 .. 999999
    int exponent = 0;
};

bool sixDigitsQuickly(double weight, SixDigits* result) {
    const auto bits = std::bit_cast<std::uint64_t>(weight);
    const auto biasedExponent = static_cast<int>((bits >> 52) & 0x7ff);
    if (biasedExponent == 0 || biasedExponent == 0x7ff) {
        return false;  // zero, subnormal, inf or nan
    }
    // floor(log10(2) * binary exponent), give or take one: corrected below.
    int exponent = ((biasedExponent - 1023) * 1233) >> 12;
    const double magnitude = std::fabs(weight);
    double scaled = 0.0;
    for (int attempt = 0;; ++attempt) {
        const int power = 5 - exponent;
        if (attempt == 3 || power > kMaxExactPower || power < -kMaxExactPower) {
            return false;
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
        return false;
    }
    auto digits = static_cast<std::uint32_t>(whole) + (fraction > 0.5 ? 1 : 0);
    if (digits == 1000000) {
        digits = 100000;
        ++exponent;
    }
    result->digits = digits;
    result->exponent = exponent;
    return true;
}

// %g of the values sixDigitsQuickly takes; nullptr for the others.
char* writeWeightQuickly(char* out, double weight) {
    SixDigits six;
    if (!sixDigitsQuickly(weight, &six)) {
        return nullptr;
    }
    std::uint32_t digits = six.digits;
    const int exponent = six.exponent;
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

double weightAsWritten(double weight) {
    SixDigits six;
    if (sixDigitsQuickly(weight, &six) && six.exponent - 5 <= kMaxExactPower) {
        // The text's digits and power of ten are exact doubles (the power
        // within 10^22 either way), so one
        // multiplication or division rounds once, as the reader does.
        const double magnitude = scaleByPowerOfTen(static_cast<double>(six.digits), six.exponent - 5);
        return weight < 0 ? -magnitude : magnitude;
    }
    char text[kMaxWeightLength];
    const char* const end = writeWeight(text, weight);
    return parseWeight(std::string_view(text, static_cast<std::size_t>(end - text)));
}

std::string formatWeight(double weight) {
    std::string text;
    appendWeight(&text, weight);
    return text;
}

LineWriter& LineWriter::vertex(const VertexNames* names, int value) {
    if (names == nullptr) {
        return id(value);
    }
    return text(names->nameOf(value));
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

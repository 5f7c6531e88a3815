#include <coarsen/EdgeLine.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

EdgeLineReader::EdgeLineReader(const std::string& path) {
    if (path == kStandardInputPath) {
        m_fd = STDIN_FILENO;
        m_ownsFd = false;
    } else {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (m_fd < 0) {
        m_openError = errno;
        return;
    }
    // Small files get a small buffer; larger ones are read in 1 MiB blocks.
    struct stat status {};
    const bool sized = ::fstat(m_fd, &status) == 0 && status.st_size >= 0;
    const auto fileSize = sized ? static_cast<std::size_t>(status.st_size) : kBlockSize;
    m_buffer.resize(std::clamp(fileSize + 1, kMinimumBlockSize, kBlockSize));
}

EdgeLineReader::~EdgeLineReader() {
    if (m_fd >= 0 && m_ownsFd) {
        ::close(m_fd);
    }
}

bool EdgeLineReader::refill() {
    if (m_endOfFile || m_readError != 0 || m_fd < 0) {
        return false;
    }
    // Keep the unfinished line at the front; grow when it fills the buffer.
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_end == m_buffer.size()) {
        m_buffer.resize(m_buffer.size() * 2);
    }
    for (;;) {
        const ssize_t got = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (got > 0) {
            m_end += static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) {
            m_endOfFile = true;
            return false;
        }
        if (errno != EINTR) {
            m_readError = errno;
            return false;
        }
    }
}

void EdgeLineReader::skipByteOrderMark() {
    m_atFileStart = false;
    static constexpr char kByteOrderMark[] = {'\xEF', '\xBB', '\xBF'};
    while (m_end - m_begin < sizeof kByteOrderMark && refill()) {
    }
    if (m_end - m_begin >= sizeof kByteOrderMark &&
        std::memcmp(m_buffer.data() + m_begin, kByteOrderMark, sizeof kByteOrderMark) == 0) {
        m_begin += sizeof kByteOrderMark;
    }
}

bool EdgeLineReader::nextLine(std::string_view* line) {
    if (m_atFileStart) {
        skipByteOrderMark();
    }
    std::size_t scanFrom = m_begin;
    for (;;) {
        const char* found =
            static_cast<const char*>(std::memchr(m_buffer.data() + scanFrom, '\n', m_end - scanFrom));
        if (found != nullptr) {
            const auto lineEnd = static_cast<std::size_t>(found - m_buffer.data());
            *line = std::string_view(m_buffer.data() + m_begin, lineEnd - m_begin);
            m_begin = lineEnd + 1;
            return true;
        }
        const std::size_t scanned = m_end - m_begin;
        if (!refill()) {
            break;
        }
        scanFrom = m_begin + scanned;
    }
    // A read error drops the unfinished line: it was never read whole.
    if (m_readError == 0 && m_begin < m_end) {
        *line = std::string_view(m_buffer.data() + m_begin, m_end - m_begin);
        m_begin = m_end;
        return true;
    }
    return false;
}

namespace {

// Exact doubles: 5^22 still fits in the 53 bits of a significand.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPower = 22;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// magnitude * 10^power in one rounding: the power itself is exact.
double scaleByPowerOfTen(double magnitude, int power) {
    return power >= 0 ? magnitude * kPowersOfTen[power] : magnitude / kPowersOfTen[-power];
}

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
    // Straight to the stream's buffer, as write() and flush() would do after
    // their checks, which cost more than the line; a short write or a failed
    // flush marks the stream bad all the same.
    std::streambuf* const buffer = m_out.rdbuf();
    const auto size = static_cast<std::streamsize>(m_line.size());
    if (!m_out.good() || buffer == nullptr || buffer->sputn(m_line.data(), size) != size ||
        buffer->pubsync() == -1) {
        m_out.setstate(std::ios::badbit);
    }
    m_line.clear();
}

}  // namespace coarsen

// Arbitrary bytes as an edge-list file: every field converts exactly as the C
// library's atoi/atof, its status agrees with what strtol/strtod report, the
// file report counts what an independent reading counts, chunks of any size
// read the same, and every weight is written exactly as %g.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CLibraryReading.h"
#include "EdgeLine.h"
#include "FuzzInput.h"

using namespace coarsen;

namespace {

// Aborting is how a mismatch reaches the fuzzer, which reports the input as a crash. The field is
// printed as a C string and therefore ends at its first zero byte.
[[noreturn]] void fail(const char* what, const std::string& field) {
    std::fprintf(stderr, "edge_line_fuzz: %s differs on field '%s'\n", what, field.c_str());
    std::abort();
}

// Comparing bits tells 0.0 from -0.0, which == would not. Two NaNs match when their signs agree,
// whatever their payload.
bool sameDouble(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b));
}

void checkWeightText(double weight) {
    // Ample room: the longest finite results of %g, such as -1.23457e-308, take 13 characters.
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", weight);
    if (formatWeight(weight) != expected) {
        fail("%g writing", expected);
    }
}

// A carriage return is not blank, so it stays part of a field, and a line holding nothing else is
// not skipped.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The first three fields of a line, split independently of the library: runs
// of bytes other than space and tab, empty where the line has none left.
std::vector<std::string> fieldsOf(std::string_view line) {
    std::vector<std::string> fields;
    std::string current;
    for (const char c : line) {
        if (!isBlank(c)) {
            current += c;
        } else if (!current.empty()) {
            fields.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // field is collected.
            current.clear();
        }
    }
    if (!current.empty()) {
        fields.push_back(std::move(current));
    }
    // Pads with empty strings so that callers can index 0 to 2 on any line, and keeps extra
    // fields. "7 8" becomes "7", "8" and an empty field, which the C library reads as zero with no
    // number found.
    fields.resize(std::max<std::size_t>(fields.size(), 3));
    return fields;
}

// A comment (first non-blank byte '#' or '%') or a line of blanks only.
bool isSkipped(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#' || line[first] == '%';
}

// What one kind of file should report. Line numbers are physical and start at 1, so 0 means that
// no such line was seen.
struct ExpectedCounts {
    long long malformed = 0;
    long long firstMalformed = 0;
    long long outOfRange = 0;
    long long firstOutOfRange = 0;
    std::string firstOutOfRangeText;
};

// Compares a whole report with the expected counts. The lines argument includes comments and blank
// lines, which the reader has to count although it passes none of them on.
void checkReport(const EdgeFileReport& report, const ExpectedCounts& expected, std::size_t lines) {
    if (!report.opened || report.readError != 0 || report.lines != static_cast<long long>(lines)) {
        fail("line count", "");
    }
    if (report.malformedLines != expected.malformed || report.firstMalformedLine != expected.firstMalformed) {
        fail("malformed line count", "");
    }
    if (report.idOutOfRangeLines != expected.outOfRange ||
        report.firstIdOutOfRangeLine != expected.firstOutOfRange ||
        report.firstIdOutOfRangeText != expected.firstOutOfRangeText) {
        fail("out-of-range line count", expected.firstOutOfRangeText);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Bytes that begin as gzip or zstd do are decoded before they are read
    // as lines; the compressed-input tests hold them against the plain text.
    if (bytes.starts_with("\x1F\x8B") || bytes.starts_with("\x28\xB5\x2F\xFD")) {
        return 0;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    // Every line with its physical number; skipped lines keep their numbers
    // but reach no callback.
    std::size_t physicalLines = 0;
    std::vector<std::pair<std::string_view, long long>> expectedLines;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\n', start);
        const std::string_view line =
            bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        ++physicalLines;
        if (!isSkipped(line)) {
            expectedLines.emplace_back(line, static_cast<long long>(physicalLines));
        }
        start = end == std::string_view::npos ? bytes.size() : end + 1;
    }

    const MemoryFile file(data, size);
    std::size_t index = 0;
    ExpectedCounts graphCounts;
    ExpectedCounts mergeCounts;
    std::vector<EdgeLineFields> seen;
    const EdgeFileReport report =
        readEdgeFile(file.path(), EdgeFileKind::graph, [&](const EdgeLineFields& line) {
            seen.push_back(line);
            if (index >= expectedLines.size()) {
                fail("line count", "");
            }
            const auto [text, lineNumber] = expectedLines[index++];
            const std::vector<std::string> fields = fieldsOf(text);
            if (line.first != std::atoi(fields[0].c_str())) {
                fail("atoi", fields[0]);
            }
            if (line.second != std::atoi(fields[1].c_str())) {
                fail("atoi", fields[1]);
            }
            const IdStatus firstStatus = idStatusByCLibrary(fields[0]);
            const IdStatus secondStatus = idStatusByCLibrary(fields[1]);
            const bool weightIsNumber = weightIsNumberByCLibrary(fields[2]);
            const bool idsPresent = firstStatus != IdStatus::noNumber && secondStatus != IdStatus::noNumber;
            // Two ids alone, or with an attribute dict after them, weigh 1 in a graph file.
            const bool unweighted =
                idsPresent && (fields[2].empty() || (!weightIsNumber && fields[2].front() == '{'));
            if (!sameDouble(line.weight, unweighted ? 1.0 : std::atof(fields[2].c_str()))) {
                fail("atof", fields[2]);
            }
            if (line.firstStatus != firstStatus) {
                fail("id status", fields[0]);
            }
            if (line.secondStatus != secondStatus) {
                fail("id status", fields[1]);
            }
            if (line.weightIsNumber != weightIsNumber) {
                fail("number status", fields[2]);
            }
            checkWeightText(line.weight);

            for (ExpectedCounts* counts : {&graphCounts, &mergeCounts}) {
                const bool needsWeight = counts == &graphCounts;
                if ((!idsPresent || (needsWeight && !unweighted && !weightIsNumber)) &&
                    counts->malformed++ == 0) {
                    counts->firstMalformed = lineNumber;
                }
                if ((firstStatus == IdStatus::outOfRange || secondStatus == IdStatus::outOfRange) &&
                    counts->outOfRange++ == 0) {
                    counts->firstOutOfRange = lineNumber;
                    counts->firstOutOfRangeText = firstStatus == IdStatus::outOfRange ? fields[0] : fields[1];
                }
            }
        });
    if (index != expectedLines.size()) {
        fail("line count", "");
    }
    checkReport(report, graphCounts, physicalLines);
    checkReport(readEdgeFile(file.path(), EdgeFileKind::mergeList, [](const EdgeLineFields&) {}), mergeCounts,
                physicalLines);
    // Chunks of a few bytes cut the same file elsewhere: the same fields and
    // the same report.
    EdgeReadOptions options;
    options.chunkBytes = 1 + size % 11;
    std::vector<EdgeLineFields> chunked;
    const EdgeFileReport chunkedReport = readEdgeLines(
        file.path(), EdgeFileKind::graph, [&chunked](std::size_t count) { chunked.resize(count); },
        [&chunked](std::size_t record, const EdgeLineFields& line) { chunked[record] = line; }, options);
    checkReport(chunkedReport, graphCounts, physicalLines);
    if (chunked.size() != seen.size()) {
        fail("chunked line count", "");
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const EdgeLineFields& a = seen[i];
        const EdgeLineFields& b = chunked[i];
        if (a.first != b.first || a.second != b.second || !sameDouble(a.weight, b.weight) ||
            a.firstStatus != b.firstStatus || a.secondStatus != b.secondStatus ||
            a.weightIsNumber != b.weightIsNumber || a.complete != b.complete) {
            fail("chunked reading", std::string(expectedLines[i].first));
        }
    }
    // The raw bytes as one double too, so that every bit pattern gets written.
    if (size >= sizeof(double)) {
        double raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        checkWeightText(raw);
    }
    return 0;
}

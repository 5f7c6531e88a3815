// Arbitrary bytes as an edge-list file: every field converts exactly as the C
// library's atoi/atof, its status agrees with what strtol/strtod report, the
// file report counts what an independent reading counts, and every weight is
// written exactly as %g.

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
#include <vector>

#include <coarsen/EdgeLine.h>
#include "CLibraryReading.h"
#include "FuzzInput.h"

using namespace coarsen;

namespace {

[[noreturn]] void fail(const char* what, const std::string& field) {
    std::fprintf(stderr, "edge_line_fuzz: %s differs on field '%s'\n", what, field.c_str());
    std::abort();
}

bool sameDouble(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b));
}

void checkWeightText(double weight) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", weight);
    if (formatWeight(weight) != expected) {
        fail("%g writing", expected);
    }
}

// The three fields of a line, split independently of the library.
std::vector<std::string> fieldsOf(std::string_view line) {
    std::vector<std::string> fields(3);
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3 && start <= line.size(); ++i) {
        const std::size_t tab = line.find('\t', start);
        fields[i] = std::string(
            line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        start = tab == std::string_view::npos ? line.size() + 1 : tab + 1;
    }
    return fields;
}

struct ExpectedCounts {
    long long malformed = 0;
    long long firstMalformed = 0;
    long long outOfRange = 0;
    long long firstOutOfRange = 0;
    std::string firstOutOfRangeText;
};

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
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    std::vector<std::string_view> expectedLines;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\n', start);
        expectedLines.push_back(
            bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        start = end == std::string_view::npos ? bytes.size() : end + 1;
    }

    const MemoryFile file(data, size);
    std::size_t index = 0;
    ExpectedCounts graphCounts;
    ExpectedCounts mergeCounts;
    const EdgeFileReport report =
        readEdgeFile(file.path(), EdgeFileKind::graph, [&](const EdgeLineFields& line) {
            if (index >= expectedLines.size()) {
                fail("line count", "");
            }
            const auto lineNumber = static_cast<long long>(++index);
            const std::vector<std::string> fields = fieldsOf(expectedLines[lineNumber - 1]);
            if (line.first != std::atoi(fields[0].c_str())) {
                fail("atoi", fields[0]);
            }
            if (line.second != std::atoi(fields[1].c_str())) {
                fail("atoi", fields[1]);
            }
            if (!sameDouble(line.weight, std::atof(fields[2].c_str()))) {
                fail("atof", fields[2]);
            }
            const IdStatus firstStatus = idStatusByCLibrary(fields[0]);
            const IdStatus secondStatus = idStatusByCLibrary(fields[1]);
            const bool weightIsNumber = weightIsNumberByCLibrary(fields[2]);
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

            const bool idsPresent = firstStatus != IdStatus::noNumber && secondStatus != IdStatus::noNumber;
            for (ExpectedCounts* counts : {&graphCounts, &mergeCounts}) {
                const bool needsWeight = counts == &graphCounts;
                if ((!idsPresent || (needsWeight && !weightIsNumber)) && counts->malformed++ == 0) {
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
    checkReport(report, graphCounts, expectedLines.size());
    checkReport(readEdgeFile(file.path(), EdgeFileKind::mergeList, [](const EdgeLineFields&) {}), mergeCounts,
                expectedLines.size());
    // The raw bytes as one double too, so that every bit pattern gets written.
    if (size >= sizeof(double)) {
        double raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        checkWeightText(raw);
    }
    return 0;
}

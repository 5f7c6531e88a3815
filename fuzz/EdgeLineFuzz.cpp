// Arbitrary bytes as an edge-list file: every field converts exactly as the C
// library's atoi/atof, and every weight is written exactly as %g.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "EdgeLine.h"
#include "FuzzInput.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> expectedLines;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\n', start);
        expectedLines.push_back(
            bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        start = end == std::string_view::npos ? bytes.size() : end + 1;
    }

    const MemoryFile file(data, size);
    std::size_t index = 0;
    const EdgeFileReport report = readEdgeFile(file.path(), [&](int first, int second, double weight) {
        if (index >= expectedLines.size()) {
            fail("line count", "");
        }
        const std::vector<std::string> fields = fieldsOf(expectedLines[index++]);
        if (first != std::atoi(fields[0].c_str())) {
            fail("atoi", fields[0]);
        }
        if (second != std::atoi(fields[1].c_str())) {
            fail("atoi", fields[1]);
        }
        if (!sameDouble(weight, std::atof(fields[2].c_str()))) {
            fail("atof", fields[2]);
        }
        checkWeightText(weight);
    });
    if (!report.opened || report.readError != 0 || index != expectedLines.size()) {
        fail("line count", "");
    }
    // The raw bytes as one double too, so that every bit pattern gets written.
    if (size >= sizeof(double)) {
        double raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        checkWeightText(raw);
    }
    return 0;
}

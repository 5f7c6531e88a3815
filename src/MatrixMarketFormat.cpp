/*
 * Recognises and reads Matrix Market text into the parallel lists first, second and weight of a
 * FormattedGraph. The reader takes the text in one forward pass: banner, size line, then entries,
 * each stage relying on what the one before has checked. The first fault ends the reading, and the
 * result then carries the fault and its line but no entries. Ids stay 1-based, as the text has
 * them.
 */
#include "MatrixMarketFormat.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <string>

namespace coarsen {

namespace {

// In lower case, since it is compared only with lowered text.
constexpr std::string_view kBanner = "%%matrixmarket";

std::string lowered(std::string_view text) {
    std::string result(text);
    // std::tolower is undefined for negative values other than EOF, so each byte is passed as an
    // unsigned char.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The '%' has to be the line's first character: after leading blanks it does not make a comment.
bool isComment(std::string_view line) {
    return !line.empty() && line.front() == '%';
}

// A whole field that is a number, as a value of the matrix.
bool readValue(std::string_view field, double* value) {
    // std::from_chars takes no leading plus, so "+1.5" is read as "1.5"; a lone "+" becomes empty
    // and is refused below.
    if (!field.empty() && field.front() == '+') {
        field.remove_prefix(1);
    }
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *value);
    return error == std::errc{} && end == field.data() + field.size() && !field.empty();
}

}  // namespace

bool hasMatrixMarketBanner(std::string_view text) {
    // The prefix is tested before any line is split, so other text is turned away after a few
    // characters.
    if (text.size() < kBanner.size() || lowered(text.substr(0, kBanner.size())) != kBanner) {
        return false;
    }
    // Five fields, as every banner has: an edge list's comment that begins
    // with the word ("%%MatrixMarket style comment") stays a comment.
    std::string_view line;
    TextLines(text).next(&line);
    std::vector<std::string_view> fields;
    splitFields(line, &fields);
    // The whole first field is compared again: "%%MatrixMarketX" passes the prefix test but is no
    // banner.
    return fields.size() == 5 && lowered(fields[0]) == kBanner;
}

FormattedGraph readMatrixMarket(std::string_view text) {
    FormattedGraph graph;
    TextLines lines(text);
    std::vector<std::string_view> fields;
    // Every fault leaves through here: entries read so far are dropped, so a caller never sees
    // half a matrix.
    const auto fail = [&graph, &lines](long long line, std::string why) {
        graph.faultLine = line;
        graph.fault = std::move(why);
        graph.first.clear();
        graph.second.clear();
        graph.weight.clear();
        std::string_view rest;
        // Runs to the end of the text so that graph.lines counts all its lines, not just those up
        // to the fault.
        while (lines.next(&rest)) {
        }
        graph.lines = lines.number();
        return graph;
    };
    std::string_view line;
    // Only the prefix is tested here, so a banner with missing fields gets the more precise
    // message below.
    if (!lines.next(&line) || lowered(line.substr(0, std::min(line.size(), kBanner.size()))) != kBanner) {
        return fail(1, "no %%MatrixMarket banner");
    }
    splitFields(line, &fields);
    if (fields.size() != 5 || lowered(fields[0]) != kBanner) {
        return fail(1, "the banner is not \"%%MatrixMarket matrix coordinate FIELD SYMMETRY\"");
    }
    // Lowered copies for comparing; the messages quote the fields as they were written.
    const std::string object = lowered(fields[1]);
    const std::string layout = lowered(fields[2]);
    const std::string field = lowered(fields[3]);
    const std::string symmetry = lowered(fields[4]);
    if (object != "matrix") {
        return fail(1, "a Matrix Market " + quotedField(fields[1]) + " is no matrix; only matrices are read");
    }
    if (layout != "coordinate") {
        return fail(1, "a Matrix Market " + quotedField(fields[2]) +
                           " matrix is not read; only coordinate matrices are");
    }
    if (field != "real" && field != "integer" && field != "pattern") {
        return fail(1, "Matrix Market " + quotedField(fields[3]) +
                           " values are not read; only real, integer and pattern are");
    }
    // Symmetry is checked but not used afterwards: both kinds add one edge per entry, with nothing
    // mirrored.
    if (symmetry != "general" && symmetry != "symmetric") {
        return fail(1, "a Matrix Market " + quotedField(fields[4]) +
                           " matrix is not read; only general and symmetric are");
    }
    const bool pattern = field == "pattern";
    const bool integer = field == "integer";

    long long rows = 0;
    long long columns = 0;
    long long entries = 0;
    // 0 until a size line is found; later faults about the entry count refer back to it.
    long long sizeLine = 0;
    while (lines.next(&line)) {
        if (isComment(line) || isBlankLine(line)) {
            continue;
        }
        sizeLine = lines.number();
        splitFields(line, &fields);
        // Zeros pass: "0 0 0" is a valid size line and gives a graph without entries.
        if (fields.size() != 3 || !readInteger(fields[0], &rows) || !readInteger(fields[1], &columns) ||
            !readInteger(fields[2], &entries) || rows < 0 || columns < 0 || entries < 0) {
            return fail(sizeLine, "the size line is not \"ROWS COLUMNS ENTRIES\"");
        }
        break;
    }
    if (sizeLine == 0) {
        return fail(lines.number(), "no size line \"ROWS COLUMNS ENTRIES\" after the banner");
    }
    if (rows != columns) {
        return fail(sizeLine, "the matrix is " + std::to_string(rows) + " x " + std::to_string(columns) +
                                  "; a graph's matrix is square");
    }
    // Ids are checked against rows below, so this bound is what keeps their casts to int from
    // overflowing.
    if (rows > INT_MAX) {
        return fail(sizeLine, "the matrix has more than " + std::to_string(INT_MAX) + " rows");
    }
    const std::size_t expectedFields = pattern ? 2 : 3;
    long long read = 0;
    while (lines.next(&line)) {
        if (isComment(line) || isBlankLine(line)) {
            continue;
        }
        const long long number = lines.number();
        // Tested before the line is split, so a surplus line is reported as surplus even when it
        // is malformed too.
        if (read == entries) {
            return fail(number, "an entry beyond the " + std::to_string(entries) +
                                    " of the size line (line " + std::to_string(sizeLine) + ")");
        }
        splitFields(line, &fields);
        if (fields.size() != expectedFields) {
            return fail(number,
                        std::string("the entry is not \"ROW COLUMN") + (pattern ? "" : " VALUE") + "\"");
        }
        long long ids[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            // One bound serves row and column because the matrix is square: with 5 rows, 1 and 5
            // pass, 0 and 6 are faults.
            if (!readInteger(fields[k], &ids[k]) || ids[k] < 1 || ids[k] > rows) {
                return fail(number, std::string(k == 0 ? "row " : "column ") + quotedField(fields[k]) +
                                        " is no index from 1 to " + std::to_string(rows));
            }
        }
        double value = 1.0;
        if (!pattern) {
            long long whole = 0;
            // An integer matrix refuses "2.5", which a real one accepts.
            const bool ok = integer ? readInteger(fields[2], &whole) : readValue(fields[2], &value);
            if (!ok) {
                return fail(number, "the value " + quotedField(fields[2]) + " is no " +
                                        (integer ? "integer" : "real number"));
            }
            if (integer) {
                // Whole numbers beyond 2^53 may be rounded here.
                value = static_cast<double>(whole);
            }
        }
        graph.first.push_back(static_cast<int>(ids[0]));
        graph.second.push_back(static_cast<int>(ids[1]));
        graph.weight.push_back(value);
        ++read;
    }
    graph.lines = lines.number();
    // Only too few entries can get this far, as the loop stops at the first one too many.
    if (read != entries) {
        return fail(sizeLine, "the size line gives " + std::to_string(entries) + " entries, the file holds " +
                                  std::to_string(read));
    }
    return graph;
}

}  // namespace coarsen

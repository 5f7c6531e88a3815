/*
 * Pins down how a line of text becomes two vertex ids and a weight, how a file becomes numbered
 * lines and a report, and how a weight becomes text again. The expected values come from
 * references apart from the tested code: the C library's conversions and printf for single
 * numbers, readLineByLine for whole files. parseEdgeLine is checked first and then serves as the
 * measure for the narrower parseCommonEdgeLine. The file tests vary chunk size, thread count and
 * growing storage, and demand the same records and report. Random input comes from fixed seeds, so
 * a failure can be repeated.
 */
#include "EdgeLine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Threads.h"

#include "CLibraryReading.h"
#include "TestSupport.h"

using namespace coarsen;

namespace {

// The mark is three bytes long, so substr(0, 2) in the tests below gives an incomplete one, which
// has to stay in the text.
const std::string kByteOrderMark = "\xEF\xBB\xBF";

// The flag complete says that three fields were found, not that they are numbers: the header
// "u\tv\tw" is complete and reads as 0, 0 and 0.0.
struct LineCase {
    const char* label;
    std::string line;
    int first;
    int second;
    double weight;
    bool complete;
};

// A field is a run of bytes other than space and tab, and the fourth and later ones are dropped.
// So "- 1\t2\t3" splits into "-", "1", "2" and "3": the lone sign reads as id 0, 1 becomes the
// second id, 2 the weight, and 3 is ignored. A carriage return, vertical tab or form feed stays
// inside its field, where the number conversion copes with it.
TEST(EdgeLine, SplitsAndConvertsEveryLineShape) {
    const LineCase cases[] = {
        {"plain", "1\t2\t0.5", 1, 2, 0.5, true},
        {"carriage return stays in the weight", "1\t2\t0.5\r", 1, 2, 0.5, true},
        {"fourth field ignored", "1\t2\t0.5\t99", 1, 2, 0.5, true},
        {"two tabs are one separator", "1\t2\t\t0.5", 1, 2, 0.5, true},
        {"empty field before the second id", "1\t\t2\t0.5", 1, 2, 0.5, true},
        {"no weight field", "5\t7", 5, 7, 0.0, false},
        {"one field", "5", 5, 0, 0.0, false},
        {"empty line", "", 0, 0, 0.0, false},
        {"single spaces", "1 2 0.5", 1, 2, 0.5, true},
        {"runs of spaces and tabs", "1  \t 2\t\t  0.5", 1, 2, 0.5, true},
        {"blanks around the fields", "  \t1 2 0.5 \t ", 1, 2, 0.5, true},
        {"space before a carriage return", "1 2 0.5 \r", 1, 2, 0.5, true},
        {"blank-separated fourth field ignored", "1 2 0.5 {'weight': 0.5}", 1, 2, 0.5, true},
        {"header of words", "u\tv\tw", 0, 0, 0.0, true},
        {"signs and exponent", "+3\t-4\t1e-3", 3, -4, 0.001, true},
        {"garbage suffixes", "12abc\t7x\t2.5kg", 12, 7, 2.5, true},
        {"leading spaces", " 1\t 2\t 0.5", 1, 2, 0.5, true},
        {"vertical tab and form feed are no blanks", "\v1\t\f2\t\v0.5", 1, 2, 0.5, true},
        {"sign apart from its digits is a field of its own", "- 1\t2\t3", 0, 1, 2.0, true},
        {"hexadecimal weight", "1\t2\t0x1p-2", 1, 2, 0.25, true},
        {"carriage return in a short line", "5\t7\r", 5, 7, 0.0, false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.label);
        const EdgeLineFields fields = parseEdgeLine(c.line);
        EXPECT_EQ(fields.first, c.first);
        EXPECT_EQ(fields.second, c.second);
        EXPECT_EQ(fields.weight, c.weight);
        EXPECT_EQ(fields.complete, c.complete);
    }
}

// The status depends on the digits that can be read, not on what follows them. "2147483647abc"
// fits, "0x7fffffff" is the decimal 0 followed by text, and leading zeros add no size. A sign
// needs its digit right behind it, so "- 1" and "+-1" hold no number. The limits are not
// symmetric: -2147483648 fits and 2147483648 does not.
TEST(EdgeLine, IdConversionFlagsValuesOutsideTheIntRange) {
    const struct {
        const char* text;
        IdStatus status;
    } cases[] = {
        {"2147483647", IdStatus::ok},
        {"-2147483648", IdStatus::ok},
        {"+2147483647", IdStatus::ok},
        {"  \t-2147483648\r", IdStatus::ok},
        {"2147483647abc", IdStatus::ok},
        {"000000000000000000000000002147483647", IdStatus::ok},
        {"-0", IdStatus::ok},
        {"0x7fffffff", IdStatus::ok},
        {"2147483648", IdStatus::outOfRange},
        {"-2147483649", IdStatus::outOfRange},
        {"+2147483648", IdStatus::outOfRange},
        {" \v-2147483649xyz", IdStatus::outOfRange},
        {"4294967298", IdStatus::outOfRange},
        {"-4294967298", IdStatus::outOfRange},
        {"4294967298\r", IdStatus::outOfRange},
        {"999999999999999999", IdStatus::outOfRange},
        {"1000000000000000000", IdStatus::outOfRange},
        {"9999999999999999999", IdStatus::outOfRange},
        {"9223372036854775807", IdStatus::outOfRange},
        {"9223372036854775808", IdStatus::outOfRange},
        {"-9223372036854775809", IdStatus::outOfRange},
        {"99999999999999999999", IdStatus::outOfRange},
        {"  -99999999999999999999 7", IdStatus::outOfRange},
        {"", IdStatus::noNumber},
        {"   ", IdStatus::noNumber},
        {"source", IdStatus::noNumber},
        {"# comment", IdStatus::noNumber},
        {"#1", IdStatus::noNumber},
        {"+", IdStatus::noNumber},
        {"-", IdStatus::noNumber},
        {"+-1", IdStatus::noNumber},
        {"- 1", IdStatus::noNumber},
        {".5", IdStatus::noNumber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const IdField id = parseVertexIdChecked(c.text);
        EXPECT_EQ(id.status, c.status);
        // Whatever the status, the value is the reading atoi gives today.
        EXPECT_EQ(id.value, std::atoi(c.text));
        EXPECT_EQ(parseVertexId(c.text), std::atoi(c.text));
    }
    // 4294967298 is 2^32 + 2, and the low 32 bits that remain in an int are 2. A too large id thus
    // looks like an ordinary vertex, and the status is what tells them apart.
    EXPECT_EQ(parseVertexIdChecked("4294967298").value, 2);
    // A byte-order mark inside a field is no white space.
    EXPECT_EQ(parseVertexIdChecked(kByteOrderMark + "1").status, IdStatus::noNumber);
    EXPECT_EQ(parseVertexIdChecked("-2147483648").value, INT_MIN);
}

// A text is a number as soon as some leading part of it can be read. "1e" reads as 1 because an
// exponent without digits is not taken, "0x" reads as 0, and "1e400" overflows to infinity but
// still counts. "e5", "." and "in" offer no such part, so their value 0 comes with isNumber false.
// This keeps a written zero apart from a word.
TEST(EdgeLine, WeightConversionTellsNoNumberFromZero) {
    const struct {
        const char* text;
        bool isNumber;
    } cases[] = {
        {"0", true},    {"-0.0", true},  {" 2.5kg", true},  {".5", true},         {"5.", true},
        {"1e", true},   {"1e400", true}, {"+inf", true},    {"-Infinity", true},  {"nan", true},
        {"nanx", true}, {"0x", true},    {"0x1p-2", true},  {"\t\v1\r", true},    {"", false},
        {" ", false},   {"\r", false},   {"weight", false}, {"# comment", false}, {".", false},
        {"-", false},   {"+.", false},   {"e5", false},     {"in", false},        {"x1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const WeightField weight = parseWeightChecked(c.text);
        EXPECT_EQ(weight.isNumber, c.isNumber);
        // NaN is unequal to itself, so EXPECT_EQ would fail on the "nan" texts even when both
        // readings agree.
        EXPECT_TRUE(sameDouble(weight.value, std::atof(c.text)));
    }
    EXPECT_FALSE(parseWeightChecked(kByteOrderMark + "1").isNumber);
}

// Shows which field a doubtful byte lands in. In "1\t2\r" the carriage return belongs to the
// second id, which still reads as 2, and no weight is left. In "1\t2\t\r" it is a third field of
// its own that holds no number. "# 1\t2\t3" splits into "#", "1" and "2", so the first id is
// missing and the weight is 2.
TEST(EdgeLine, FieldsTellNumbersFromNoNumbersAndOutOfRangeIds) {
    constexpr IdStatus ok = IdStatus::ok;
    constexpr IdStatus none = IdStatus::noNumber;
    constexpr IdStatus range = IdStatus::outOfRange;
    const struct {
        const char* label;
        std::string line;
        IdStatus first;
        IdStatus second;
        bool weightIsNumber;
    } cases[] = {
        {"plain", "1\t2\t0.5", ok, ok, true},
        {"two fields", "1\t2", ok, ok, false},
        {"two fields and a carriage return", "1\t2\r", ok, ok, false},
        {"empty field before the weight", "1\t2\t\t0.5", ok, ok, true},
        {"empty field and then too few", "1\t\t2", ok, ok, false},
        {"carriage return alone is a field", "1\t2\t\r", ok, ok, false},
        {"word for a weight", "1\t2\theavy", ok, ok, false},
        {"header", "source\ttarget\tweight", none, none, false},
        // The file reader skips comment lines before they are split.
        {"comment", "# 1\t2\t3", none, ok, true},
        {"empty line", "", none, none, false},
        {"single spaces", "1 2 0.5", ok, ok, true},
        {"first id too large", "4294967298\t3\t1", range, ok, true},
        {"second id too small", "1\t-2147483649\t1", ok, range, true},
        {"both ids too large", "99999999999999999999\t2147483648", range, range, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const EdgeLineFields fields = parseEdgeLine(c.line);
        EXPECT_EQ(fields.firstStatus, c.first);
        EXPECT_EQ(fields.secondStatus, c.second);
        EXPECT_EQ(fields.weightIsNumber, c.weightIsNumber);
        EXPECT_EQ(fields.idOutOfRange(), c.first == range || c.second == range);
        // An id beyond the int range still counts as present; just noNumber clears idsPresent. A
        // line can therefore be out of range without being malformed, and the report counts the
        // two faults separately.
        EXPECT_EQ(fields.idsPresent(), c.first != none && c.second != none);
    }
}

// The index counts runs of bytes, not separators, so the two tabs after "12x" do not make an empty
// field 1. An index past the last field gives an empty text, for an empty line as well. The text
// comes back as written, with "\r" and "\v" still in it, which is what a message about a bad id
// needs to show.
TEST(EdgeLine, FieldTextIsTheRunOfNonBlankBytes) {
    const std::string_view line = " 12x\t\t-99999999999\r  more\v \t";
    EXPECT_EQ(edgeLineField(line, 0), "12x");
    EXPECT_EQ(edgeLineField(line, 1), "-99999999999\r");
    EXPECT_EQ(edgeLineField(line, 2), "more\v");
    EXPECT_EQ(edgeLineField(line, 3), "");
    EXPECT_EQ(edgeLineField(line, 7), "");
    EXPECT_EQ(edgeLineField("", 0), "");
    EXPECT_EQ(edgeLineField(" \t ", 0), "");
}

// With names, the first two fields are kept as text: " 007  -0 2" gives "007" and "-0", which as
// numbers would be 7 and 0. A carriage return behind the second name becomes part of that name,
// since it is no blank. The weight field follows the same rules as on a numbered line, so the test
// takes its expectation from parseEdgeLine instead of repeating it in the table.
TEST(EdgeLine, NamedLinesSplitAsNumberedOnesAndKeepTheFieldsAsWritten) {
    struct Case {
        const char* label;
        std::string_view line;
        std::string_view first;
        std::string_view second;
    };
    const Case cases[] = {
        {"names", "Valjean\tJavert\t0.5", "Valjean", "Javert"},
        {"numbers stay text", " 007  -0 2", "007", "-0"},
        {"UTF-8 and a carriage return", "Éponine 日本\r", "Éponine", "日本\r"},
        {"unweighted", "a b", "a", "b"},
        {"one name", "  lonely ", "lonely", ""},
        {"blanks only", " \t", "", ""},
        {"an attribute dict", "a b {'weight': 4}", "a", "b"},
        {"a word as the weight", "a b heavy", "a", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const NamedEdgeLine named = parseNamedEdgeLine(c.line);
        EXPECT_EQ(named.first, c.first);
        EXPECT_EQ(named.second, c.second);
        // For a name the status tells presence alone: a non-empty field is ok whatever it spells,
        // and a missing one is noNumber. The range of int plays no part here.
        EXPECT_EQ(named.fields.firstStatus, c.first.empty() ? IdStatus::noNumber : IdStatus::ok);
        EXPECT_EQ(named.fields.secondStatus, c.second.empty() ? IdStatus::noNumber : IdStatus::ok);
        // The weight reads as without names.
        const EdgeLineFields numbered = parseEdgeLine(c.line);
        EXPECT_TRUE(sameDouble(named.fields.weight, numbered.weight));
        EXPECT_EQ(named.fields.weightIsNumber, numbered.weightIsNumber);
        EXPECT_EQ(named.fields.weightIsAttributes, numbered.weightIsAttributes);
        EXPECT_EQ(named.fields.complete, numbered.complete);
    }
}

void expectSameFields(const EdgeLineFields& got, const EdgeLineFields& expected) {
    EXPECT_EQ(got.first, expected.first);
    EXPECT_EQ(got.second, expected.second);
    EXPECT_TRUE(sameDouble(got.weight, expected.weight)) << got.weight << " vs " << expected.weight;
    EXPECT_EQ(got.firstStatus, expected.firstStatus);
    EXPECT_EQ(got.secondStatus, expected.secondStatus);
    EXPECT_EQ(got.weightIsNumber, expected.weightIsNumber);
    EXPECT_EQ(got.complete, expected.complete);
}

// The common line's own reading takes the shapes it can and gives what the
// general one gives; it leaves every other shape to the general one.
TEST(EdgeLine, CommonLinesReadAsTheGeneralReadingHasThem) {
    // The flag common says whether parseCommonEdgeLine has to take the line or return null. Null
    // is no verdict on the line: "+1\t2\t1" is a good edge that the general reading handles. Ids
    // stop at nine digits, and 999999999 is below the int limit of 2147483647, so an id of that
    // length fits without a range check.
    const struct {
        const char* label;
        std::string line;
        bool common;
    } cases[] = {
        {"plain", "1\t2\t0.5\n", true},
        {"last line without line feed", "1\t2\t0.5", true},
        {"two ids", "17\t-4\n", true},
        {"blanks between", "1  \t 2 \t0.125\n", true},
        {"nine digits", "999999999\t-999999999\t1\n", true},
        {"integer weight", "1\t2\t3\n", true},
        {"negative zero weight", "1\t2\t-0.0\n", true},
        {"exponent", "1\t2\t1e-3\n", true},
        {"fifteen digits", "1\t2\t0.12345678901234\n", true},
        {"sixteen digits", "1\t2\t0.123456789012345\n", true},
        {"long weight", "1\t2\t3.14159265358979323846264338327950288\n", true},
        {"ten digits", "1000000000\t2\t1\n", false},
        {"plus sign", "+1\t2\t1\n", false},
        {"plus weight", "1\t2\t+1\n", false},
        {"leading blank", " 1\t2\t1\n", false},
        {"carriage return", "1\t2\t0.5\r\n", false},
        {"blank at the end", "1\t2\t0.5 \n", false},
        {"fourth field", "1\t2\t0.5\t9\n", false},
        {"hexadecimal", "1\t2\t0x1p-2\n", false},
        {"suffix", "1\t2\t2.5kg\n", false},
        {"point first", "1\t2\t.5\n", false},
        {"inf", "1\t2\tinf\n", false},
        {"one id", "1\n", false},
        {"word", "a\tb\tc\n", false},
        {"out of range", "1\t2\t1e400\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EdgeLineFields common;
        const char* const end = c.line.data() + c.line.size();
        const char* const next = parseCommonEdgeLine(c.line.data(), end, &common);
        EXPECT_EQ(next != nullptr, c.common);
        if (next != nullptr) {
            // The pointer returned stands behind the line feed, where the next line starts, or at
            // the end of the text if there is no line feed. Here the text is one line, so both are
            // its end.
            EXPECT_EQ(next, end);
            // parseEdgeLine takes a line without its line feed, whereas the common reading gets
            // the feed and consumes it. Dropping it here gives both the same line.
            const std::string_view line(c.line.data(), c.line.size() - (c.line.back() == '\n' ? 1 : 0));
            expectSameFields(common, parseEdgeLine(line));
        }
    }
}

// Random decimal weights of up to twenty digits, and ids of up to ten.
TEST(EdgeLine, CommonLinesReadAsTheGeneralReadingOnRandomLines) {
    std::mt19937_64 random(1712);
    const auto digits = [&random](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += static_cast<char>('0' + random() % 10);
        }
        return text;
    };
    int common = 0;
    // The ranges reach just past what the common reading takes. Ids have 1 to 10 digits, the
    // weight has 1 to 8 digits and perhaps a point with 0 to 12 more, so a bare "5." occurs too.
    // One line in eight gets an exponent from -350 to 349, which goes beyond the range of double
    // at both ends.
    for (int i = 0; i < 200000; ++i) {
        std::string line = (random() % 4 == 0 ? "-" : "") + digits(1 + static_cast<int>(random() % 10));
        line += random() % 3 == 0 ? " " : "\t";
        line += (random() % 4 == 0 ? "-" : "") + digits(1 + static_cast<int>(random() % 10));
        line += "\t";
        line += (random() % 4 == 0 ? "-" : "") + digits(1 + static_cast<int>(random() % 8));
        if (random() % 2 == 0) {
            line += "." + digits(static_cast<int>(random() % 13));
        }
        if (random() % 8 == 0) {
            line += "e" + std::to_string(static_cast<int>(random() % 700) - 350);
        }
        // Half of the lines end the text, the others have a line after them,
        // so that the reading may look past a field's last digit.
        const bool last = random() % 2 == 0;
        const std::string text = last ? line : line + "\n1234567890 9\t9";
        EdgeLineFields fields;
        const char* const next = parseCommonEdgeLine(text.data(), text.data() + text.size(), &fields);
        if (next != nullptr) {
            ++common;
            SCOPED_TRACE(line);
            // With text behind the line, the next one starts at line.size() + 1. For the last line
            // text and line are equally long, so the minimum is the end of the text.
            EXPECT_EQ(next, text.data() + std::min(text.size(), line.size() + 1));
            expectSameFields(fields, parseEdgeLine(line));
            // One wrong reading tends to repeat over thousands of lines, so the loop ends at the
            // first.
            if (HasFailure()) {
                break;
            }
        }
    }
    // A reading that returned null for each line would pass the checks above without testing a
    // thing. About 81 lines in 100 have two ids of at most nine digits, so 50000 of 200000 leaves
    // ample room for other reasons to decline.
    EXPECT_GT(common, 50000);
}

// Id texts at the edges of the common reading: every digit count up to
// twelve, leading zeros, signs, the limits of int, garbage after digits.
std::vector<std::string> nastyIds(std::mt19937_64& random) {
    // The fixed texts sit on both sides of the limits: nine and ten digits with and without
    // leading zeros, the ends of int and their neighbours. None holds a blank, is empty, or begins
    // with "#" or "%". The test relies on that: such an id would change the number of fields or
    // have the whole line skipped.
    std::vector<std::string> ids = {"0",          "7",          "-0",          "000000001",
                                    "0000000001", "999999999",  "-999999999",  "1000000000",
                                    "2147483647", "2147483648", "-2147483648", "-2147483649",
                                    "4294967296", "-1",         "-",           "+5",
                                    "12x",        "1.5",        "--3",         "99999999999999999999"};
    for (int count = 1; count <= 12; ++count) {
        std::string digits;
        for (int i = 0; i < count; ++i) {
            // The first digit is 1 to 9, so a text of count digits really has that many
            // significant ones. Leading zeros are covered by the fixed texts.
            digits += static_cast<char>('0' + (i == 0 ? 1 + random() % 9 : random() % 10));
        }
        ids.push_back(digits);
        ids.push_back("-" + digits);
    }
    return ids;
}

// Weight texts at the edges of the exact readings: every count of integer
// and fraction digits up to 22, leading zeros, exponents around the exact
// powers and the limits of double, 2^53 and its neighbours, inf and nan
// spellings, and numbers followed by garbage.
std::vector<std::string> nastyWeights(std::mt19937_64& random) {
    // Several groups straddle one rounding decision. 9007199254740993 is 2^53 + 1, which no double
    // holds, and it rounds to the even neighbour 9007199254740992. 1e22 is the largest power of
    // ten that a double holds exactly, so 1e23 cannot be built from an exact factor.
    // 1.7976931348623158e308 still rounds to the largest double, while the same number ending in
    // 159 overflows. 2.4703282292062328e-324 rounds up to the smallest positive double, and the
    // one ending in 327 falls to zero.
    std::vector<std::string> weights = {"0",
                                        "-0",
                                        "-0.0",
                                        "0.0",
                                        "5.",
                                        "-5.",
                                        ".5",
                                        "-.5",
                                        "-",
                                        ".",
                                        "+0.5",
                                        "--1",
                                        "1,5",
                                        "1.5.5",
                                        "0.5kg",
                                        "1e",
                                        "1e+",
                                        "1e-",
                                        "1E5",
                                        "1e05",
                                        "1e0000000005",
                                        "1e22",
                                        "1e23",
                                        "1e-22",
                                        "1e-23",
                                        "123e-25",
                                        "9007199254740992",
                                        "9007199254740993",
                                        "9007199254740991",
                                        "900719925474099.3",
                                        "0.9007199254740993",
                                        "9007199254740992e-22",
                                        "9007199254740993e-22",
                                        "18446744073709551615",
                                        "18446744073709551616",
                                        "99999999999999999999",
                                        "1.7976931348623157e308",
                                        "1.7976931348623158e308",
                                        "1.7976931348623159e308",
                                        "1e308",
                                        "1e309",
                                        "-1e309",
                                        "2.2250738585072014e-308",
                                        "2.2250738585072011e-308",
                                        "4.9406564584124654e-324",
                                        "2.4703282292062328e-324",
                                        "2.4703282292062327e-324",
                                        "1e-400",
                                        "inf",
                                        "-inf",
                                        "+inf",
                                        "INF",
                                        "infinity",
                                        "nan",
                                        "NaN",
                                        "-nan",
                                        "nan(123)",
                                        "0x1p-3",
                                        "0x1.8p1",
                                        "0X10",
                                        "00000000000000000000000001.5",
                                        "0.000000000000000000000001"};
    const auto digits = [&random](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += static_cast<char>('0' + random() % 10);
        }
        return text;
    };
    // Covers each pair of 1 to 22 integer digits and 0 to 22 fraction digits, 22 * 23 = 506 texts.
    // With no fraction digits, half of the texts on average still get a bare point, such as
    // "123.".
    for (int integer = 1; integer <= 22; ++integer) {
        for (int fraction = 0; fraction <= 22; ++fraction) {
            std::string text = random() % 3 == 0 ? "-" : "";
            text += digits(integer);
            if (fraction > 0 || random() % 2 == 0) {
                text += '.';
                text += digits(fraction);
            }
            weights.push_back(text);
        }
    }
    // Zeros behind the point move the value but add no significant digits. "0." with 20 zeros and
    // 7 digits has 28 digits in all, yet at most 7 that matter, so a reading that counts digits
    // must not count these zeros.
    for (int zeros = 1; zeros <= 20; ++zeros) {
        weights.push_back("0." + std::string(static_cast<std::size_t>(zeros), '0') + digits(1 + zeros % 7));
    }
    static const char* const exponentSigns[] = {"", "+", "-"};
    // The exponents run from 0 to 29 and so pass the exact powers, which end at 10^22. The
    // mantissa has up to 17 + 5 digits, enough to go beyond 2^53 as well.
    for (int i = 0; i < 200; ++i) {
        weights.push_back(digits(1 + static_cast<int>(random() % 17)) + "." +
                          digits(static_cast<int>(random() % 6)) + (random() % 2 == 0 ? "e" : "E") +
                          exponentSigns[random() % 3] + std::to_string(random() % 30));
    }
    return weights;
}

// The C library's reading of a line of three fields with these texts.
EdgeLineFields readByCLibrary(const std::string& first, const std::string& second,
                              const std::string& weight) {
    // The three texts go to the C library one by one, so no line is split here and a splitting
    // error in the tested code cannot hide in the expectation.
    EdgeLineFields fields;
    fields.first = std::atoi(first.c_str());
    fields.second = std::atoi(second.c_str());
    fields.firstStatus = idStatusByCLibrary(first);
    fields.secondStatus = idStatusByCLibrary(second);
    fields.weight = std::strtod(weight.c_str(), nullptr);
    fields.weightIsNumber = weightIsNumberByCLibrary(weight);
    // Holds because the caller passes three texts that are neither empty nor contain a blank. The
    // line built from them therefore has three fields.
    fields.complete = true;
    return fields;
}

// The common readings against atoi, strtol and strtod themselves: a line
// the common reading takes must read exactly as the C library reads its
// fields, whether it is read from a window (more text after it) or byte by
// byte (the end of the text), and so must every line through parseEdgeLine.
TEST(EdgeLine, CommonReadingsEqualTheCLibraryOnNastyNumbers) {
    // A triple of texts is joined with 4 separators and 4 endings into 16 lines. A line goes
    // through parseEdgeLine, then through parseCommonEdgeLine as the end of the text and, if it
    // has a line feed, with more text behind it. In the end the lines that have a feed are written
    // to one file and read back in chunks. The expectation for all three ways is the same
    // readByCLibrary result.
    std::mt19937_64 random(5309);
    const std::vector<std::string> ids = nastyIds(random);
    const std::vector<std::string> weights = nastyWeights(random);
    std::vector<std::array<std::string, 3>> triples;
    for (const std::string& weight : weights) {
        triples.push_back({ids[random() % ids.size()], ids[random() % ids.size()], weight});
        // Many of the awkward ids make the common reading decline the line before it gets to the
        // weight. These plain ids below a million give each weight a line where it is the weight
        // that decides.
        triples.push_back({std::to_string(random() % 1000000), std::to_string(random() % 1000000), weight});
    }
    // Pairs each id text with each other one and with itself: 44 texts give 1936 pairs. The weight
    // is drawn at random, since crossing the weights as well would multiply the lines by several
    // hundred.
    for (const std::string& first : ids) {
        for (const std::string& second : ids) {
            triples.push_back({first, second, weights[random() % weights.size()]});
        }
    }
    static const char* const separators[] = {"\t", " ", " \t ", "\t\t"};
    static const char* const endings[] = {"\n", "", "\r\n", " \n"};
    // This begins with a line feed, which substr(1) cuts off below because the line's own ending
    // has already supplied one. The long number in it would spoil a reading that ran on past the
    // line.
    const std::string after = "\n12345678\t87654321\t0.123456789012345678901234567890\n";
    long long taken = 0;
    long long takenFromWindow = 0;
    std::string file;
    std::vector<EdgeLineFields> expectedInFile;
    for (const auto& [first, second, weight] : triples) {
        for (const char* separator : separators) {
            for (const char* ending : endings) {
                std::string line = first;
                line.append(separator).append(second).append(separator).append(weight);
                // In front of "\r\n" the carriage return is part of the weight field, so the C
                // library has to see it too. With the ending " \n" the blank has already closed
                // the field and the weight stands alone.
                const std::string lastField = weight + (std::string_view(ending) == "\r\n" ? "\r" : "");
                const EdgeLineFields expected = readByCLibrary(first, second, lastField);
                // The ending consists of characters that would not show in a message, so its
                // length is printed: 0 for none, 1 for "\n", 2 for "\r\n" or " \n".
                SCOPED_TRACE(testing::Message() << "line '" << line << "', ending " << std::strlen(ending));
                const std::string withEnding = line + ending;
                const std::string_view withoutFeed(withEnding.data(),
                                                   withEnding.size() - (withEnding.ends_with('\n') ? 1 : 0));
                expectSameFields(parseEdgeLine(withoutFeed), expected);
                for (const bool followed : {false, true}) {
                    const std::string text = followed ? line + ending + after.substr(1) : withEnding;
                    // Without a line feed the following text would become part of this line, and
                    // the expectation would no longer fit. Such an ending is tested just at the
                    // end of the text.
                    if (followed && !withEnding.ends_with('\n')) {
                        continue;
                    }
                    EdgeLineFields got;
                    const char* const next =
                        parseCommonEdgeLine(text.data(), text.data() + text.size(), &got);
                    if (next != nullptr) {
                        ++taken;
                        takenFromWindow += followed ? 1 : 0;
                        EXPECT_EQ(next, text.data() + withEnding.size());
                        // Reached just when the reading took the line. A null leaves the line to
                        // parseEdgeLine, which was checked above on the same text.
                        expectSameFields(got, expected);
                    }
                }
                // file and expectedInFile grow together, one entry per line. That works because no
                // line here is skipped as a comment or blank, so the record number in the file is
                // the index in the vector. A line without a feed would run into its successor and
                // is left out.
                if (withEnding.ends_with('\n')) {
                    file += withEnding;
                    expectedInFile.push_back(expected);
                }
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
    // Most of the lines are of the common shape.
    EXPECT_GT(taken, 15000);
    EXPECT_GT(takenFromWindow, 5000);

    // The same lines in one file, read in chunks on several threads: the
    // window may look past a chunk's end but reads nothing from there.
    TempDir dir;
    const std::string path = dir.write("nasty", file);
    for (const int threads : {1, 3}) {
        for (const std::size_t chunkBytes : {std::size_t{40}, std::size_t{4096}, kDefaultChunkBytes}) {
            SCOPED_TRACE(testing::Message() << "threads " << threads << ", chunk " << chunkBytes);
            // The limit has a name, so it lives to the end of the loop body and covers the
            // reading. An unnamed one would be gone at the end of its own statement.
            const ThreadLimit limit(threads);
            EdgeReadOptions options;
            options.chunkBytes = chunkBytes;
            // The first callback gives the vector its size and the second writes to the slot of
            // its record number. The result thus does not depend on the order in which chunks
            // deliver their records. The ids beyond int among the lines do not end the reading,
            // since the options leave stopAtIdOutOfRange as it is, and no line is short or has a
            // dict, so no weight is replaced by 1.
            std::vector<EdgeLineFields> fields;
            readEdgeLines(
                path, EdgeFileKind::graph, [&fields](std::size_t count) { fields.resize(count); },
                [&fields](std::size_t record, const EdgeLineFields& line) { fields[record] = line; },
                options);
            // An assertion rather than an expectation, because the loop below uses one index for
            // both vectors.
            ASSERT_EQ(fields.size(), expectedInFile.size());
            for (std::size_t i = 0; i < fields.size() && !HasFailure(); ++i) {
                SCOPED_TRACE(i);
                expectSameFields(fields[i], expectedInFile[i]);
            }
        }
    }
}

// The first byte that is not a space or tab decides: "#" or "%" there, or no such byte at all,
// skips the line. A mark behind a field does not, so "1 # 2 3" stays an edge line. A lone "\r" is
// a field, which is why an empty line with a carriage return later counts as malformed.
TEST(EdgeLine, CommentsAndBlankLinesAreSkipped) {
    const struct {
        const char* label;
        std::string line;
        bool skipped;
    } cases[] = {
        {"empty", "", true},
        {"spaces and tabs", " \t  \t", true},
        {"hash", "# Nodes: 4 Edges: 3", true},
        {"hash after blanks", "  \t# note", true},
        {"hash alone", "#", true},
        {"percent", "%%MatrixMarket matrix coordinate real general", true},
        {"percent after a tab", "\t% note", true},
        {"edge", "1\t2\t0.5", false},
        {"edge after blanks", "  1 2 0.5", false},
        {"hash after a field", "1 # 2 3", false},
        {"carriage return is no blank", "\r", false},
        {"vertical tab is no blank", "\v", false},
        {"word", "source\ttarget", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(isSkippedLine(c.line), c.skipped);
    }
}

// The lines of a file as the chunks of chunkBytes hand them out; the counts
// of every chunk are checked against the lines it holds.
std::vector<std::string> linesByChunks(const std::string& path, std::size_t chunkBytes) {
    std::vector<std::string> lines;
    const InputText input(path);
    long long linesBefore = 0;
    for (const TextChunk& chunk : splitIntoChunks(input.text(), chunkBytes)) {
        // linesBefore has to be the sum of the lines in the chunks ahead: if the first two hold 3
        // and 2 lines, the third must say 5. With it a chunk can number its own lines without
        // waiting for the others.
        EXPECT_EQ(chunk.linesBefore, linesBefore);
        const std::size_t before = lines.size();
        // Copies the line into a string, because the view points into the text of input, which is
        // gone when this function returns.
        forEachLine(input.text(), chunk, [&lines](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(static_cast<long long>(lines.size() - before), chunk.lines);
        linesBefore += chunk.lines;
    }
    return lines;
}

// The same lines whatever the chunk size, down to one byte a chunk.
std::vector<std::string> readAllLines(const std::string& path) {
    std::vector<std::string> lines = linesByChunks(path, kDefaultChunkBytes);
    // With chunks of one byte nearly any line reaches over many chunks. A line that was cut at an
    // edge, lost or handed out twice would make the list differ from the one read with the default
    // size.
    for (const std::size_t chunkBytes : {1, 2, 3, 5, 64}) {
        SCOPED_TRACE(chunkBytes);
        EXPECT_EQ(linesByChunks(path, chunkBytes), lines);
    }
    return lines;
}

// The number of lines is the number of line feeds, plus one if text follows the last feed. So "\n"
// is one empty line, an empty file has none, and "1\r2\n" is a single line with the carriage
// return inside.
TEST(InputText, OnlyLineFeedEndsALineAndTheLastNeedsNone) {
    TempDir dir;
    const struct {
        const char* label;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty file", "", {}},
        {"final line feed adds no line", "1\t2\t3\n", {"1\t2\t3"}},
        {"last line without line feed", "1\t2\t3\n4\t5\t6", {"1\t2\t3", "4\t5\t6"}},
        {"carriage return kept", "1\t2\t3\r\n", {"1\t2\t3\r"}},
        {"lone carriage return does not end a line", "1\r2\n", {"1\r2"}},
        {"empty lines are lines", "\n\n1\n", {"", "", "1"}},
        {"just a line feed", "\n", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(readAllLines(dir.write("f", c.content)), c.lines);
    }
}

// The mark is dropped once, and just as the first three bytes of the file. A file with nothing
// else then has no lines, like an empty one, while mark and line feed make one empty line. A
// second mark, a mark behind a blank and the first two bytes of one all stay, and later make the
// id a non-number.
TEST(InputText, SkipsAByteOrderMarkOnlyAtTheStartOfTheFile) {
    TempDir dir;
    const std::string& mark = kByteOrderMark;
    const struct {
        const char* label;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"mark before the first line", mark + "1\t2\t3\n4\t5\t6\n", {"1\t2\t3", "4\t5\t6"}},
        {"mark alone", mark, {}},
        {"mark then an empty line", mark + "\n", {""}},
        {"mark on a later line stays", "1\t2\t3\n" + mark + "4\t5\t6\n", {"1\t2\t3", mark + "4\t5\t6"}},
        {"second mark stays", mark + mark + "1\n", {mark + "1"}},
        {"mark after a blank stays", " " + mark + "1\n", {" " + mark + "1"}},
        {"incomplete mark stays", mark.substr(0, 2) + "1\n", {mark.substr(0, 2) + "1"}},
        {"incomplete mark alone", mark.substr(0, 2), {mark.substr(0, 2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(readAllLines(dir.write("f", c.content)), c.lines);
    }
}

TEST(InputText, LinesLongerThanOneChunkAndManyChunksSurvive) {
    TempDir dir;
    // A line of more than 3 MiB, which at the second chunk size of 1000 bytes reaches across some
    // three thousand chunks.
    const std::string longLine(3 * 1024 * 1024 + 17, '7');
    std::string content = "1\t2\t0.5\n" + longLine + "\n";
    for (int i = 0; i < 200000; ++i) {
        content += std::to_string(i) + "\t" + std::to_string(i + 1) + "\t0.25\n";
    }
    content += "tail";
    const std::string path = dir.write("f", content);
    const std::vector<std::string> lines = linesByChunks(path, kDefaultChunkBytes);
    EXPECT_EQ(linesByChunks(path, 1000), lines);
    ASSERT_EQ(lines.size(), 200003u);
    EXPECT_EQ(lines[1], longLine);
    EXPECT_EQ(lines[2], "0\t1\t0.25");
    EXPECT_EQ(lines[200001], "199999\t200000\t0.25");
    EXPECT_EQ(lines.back(), "tail");
}

// Opening and reading can fail apart from each other. A missing file already fails to open, with
// ENOENT. A directory can be opened for reading, and the failure comes with the read as EISDIR;
// the text is then empty, so without readError it would pass for an empty file.
TEST(InputText, ReportsOpenAndReadErrors) {
    TempDir dir;
    const InputText missing(dir.path("missing.txt"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.openError(), ENOENT);

    const InputText directory(dir.path(""));
    ASSERT_TRUE(directory.isOpen());
    EXPECT_EQ(directory.text(), "");
    EXPECT_EQ(directory.readError(), EISDIR);
}

// Standard input taken from a descriptor while it lives.
class StandardInputFrom {
public:
    // m_saved is set before the body runs, so the duplicate still refers to the real standard
    // input when dup2 replaces it. The descriptor fd remains the caller's to close. The destructor
    // puts the saved one back and closes the duplicate.
    explicit StandardInputFrom(int fd) : m_saved(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~StandardInputFrom() {
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
    }
    // A copy would hold the same m_saved, and both destructors would restore from it and close it;
    // the second would act on a closed descriptor.
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    int m_saved;
};

// Standard input may be a regular file or a pipe, and a pipe has no size to ask for and cannot be
// read twice. The same check runs on both, so the caller need not know which one stands behind the
// dash.
TEST(EdgeFile, DashReadsStandardInputFromAFileOrAPipe) {
    TempDir dir;
    const std::string content = "# c\n1 2 0.5\n2\t3\n";
    const auto readDash = [] {
        std::vector<std::tuple<int, int, double>> edges;
        const EdgeFileReport report =
            readEdgeFile(std::string(kStandardInputPath), EdgeFileKind::graph,
                         [&edges](int u, int v, double w) { edges.emplace_back(u, v, w); });
        EXPECT_TRUE(report.opened);
        EXPECT_EQ(report.lines, 3);
        EXPECT_EQ(report.malformedLines, 0);
        EXPECT_EQ(edges, (std::vector<std::tuple<int, int, double>>{{1, 2, 0.5}, {2, 3, 1.0}}));
        // Standard input stays open for whoever reads it next.
        EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
    };
    {
        SCOPED_TRACE("file");
        const int fd = ::open(dir.write("f", content).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        {
            // The inner block ends this object before fd is closed, so standard input is back in
            // place by then.
            const StandardInputFrom input(fd);
            readDash();
        }
        ::close(fd);
    }
    {
        SCOPED_TRACE("pipe");
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // The 16 bytes fit into the pipe's buffer, so the write does not wait for a reader that
        // does not exist yet. The write end is closed right after it; while it stayed open, the
        // reader would wait for more instead of seeing the end of the input.
        ASSERT_EQ(::write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(ends[1]);
        {
            const StandardInputFrom input(ends[0]);
            readDash();
        }
        ::close(ends[0]);
    }
}

// The empty line and the comment are counted in lines but not handed over, so seven lines give
// five calls. The short line "9" is handed over as 9, 0, 0.0 and counted as malformed. Its number
// is 7 because skipped lines keep their place in the count.
TEST(EdgeFile, HandsEveryEdgeLineToTheOldStyleCallbackAndCountsTheShortOnes) {
    TempDir dir;
    std::vector<std::tuple<int, int, double>> edges;
    const EdgeFileReport report =
        readEdgeFile(dir.write("f", "1\t2\t3\n1 2 3\n\n# 9 9 9\n4\t5\t6\n7\t8\n9\n"), EdgeFileKind::graph,
                     [&edges](int u, int v, double w) { edges.emplace_back(u, v, w); });
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(report.lines, 7);
    // Two ids alone weigh 1; one id alone is short, and reads as 0.
    EXPECT_EQ(edges, (std::vector<std::tuple<int, int, double>>{
                         {1, 2, 3}, {1, 2, 3}, {4, 5, 6}, {7, 8, 1}, {9, 0, 0}}));
    EXPECT_EQ(report.malformedLines, 1);
    EXPECT_EQ(report.firstMalformedLine, 7);
    EXPECT_EQ(report.readError, 0);
}

// Line numbers start at 1, and 0 in a first... field means that no such line was met. In the test
// on data files the label is also the file name, and content stays unused.
struct ReportCase {
    const char* label;
    std::string content;
    EdgeFileKind kind;
    long long lines;
    long long malformedLines;
    long long firstMalformedLine;
    long long idOutOfRangeLines;
    long long firstIdOutOfRangeLine;
    std::string firstIdOutOfRangeText;
};

void expectReport(const EdgeFileReport& report, const ReportCase& c) {
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(report.readError, 0);
    EXPECT_EQ(report.lines, c.lines);
    EXPECT_EQ(report.malformedLines, c.malformedLines);
    EXPECT_EQ(report.firstMalformedLine, c.firstMalformedLine);
    EXPECT_EQ(report.idOutOfRangeLines, c.idOutOfRangeLines);
    EXPECT_EQ(report.firstIdOutOfRangeLine, c.firstIdOutOfRangeLine);
    EXPECT_EQ(report.firstIdOutOfRangeText, c.firstIdOutOfRangeText);
}

TEST(EdgeFile, CountsMalformedAndOutOfRangeLinesByWhatTheFileKindNeeds) {
    constexpr EdgeFileKind graph = EdgeFileKind::graph;
    constexpr EdgeFileKind merge = EdgeFileKind::mergeList;
    const ReportCase cases[] = {
        {"clean graph", "1\t2\t0.5\n2\t3\t1\n", graph, 2, 0, 0, 0, 0, ""},
        {"empty file", "", graph, 0, 0, 0, 0, 0, ""},
        {"graph line without weight is unweighted", "1\t2\t0.5\n2\t3\n3\t1\t1\n", graph, 3, 0, 0, 0, 0, ""},
        {"graph line of one id", "1\t2\t0.5\n2\n3\t1\t1\n", graph, 3, 1, 2, 0, 0, ""},
        {"merge line without weight is whole", "1\t2\n2\t3\r\n", merge, 2, 0, 0, 0, 0, ""},
        {"merge third field never checked", "1\t2\tnone\n2\t3\t\n", merge, 2, 0, 0, 0, 0, ""},
        {"graph word weight", "1\t2\theavy\n2\t3\t1\n", graph, 2, 1, 1, 0, 0, ""},
        {"header and comment in a graph", "u\tv\tw\n1\t2\t1\n# end\n", graph, 3, 1, 1, 0, 0, ""},
        {"header in a merge list", "u\tv\n1\t2\n", merge, 2, 1, 1, 0, 0, ""},
        {"one id in a merge list", "1\t2\n3\n\n", merge, 3, 1, 2, 0, 0, ""},
        {"spaces instead of tabs", "1 2 0.5\n", merge, 1, 0, 0, 0, 0, ""},
        {"spaces in a graph", "1 2 0.5\n  2   3  1\n", graph, 2, 0, 0, 0, 0, ""},
        {"skipped lines keep their numbers", "# c\n\n%\n \t\n1\tx\n", graph, 5, 1, 5, 0, 0, ""},
        {"only skipped lines", "# a\n\n  \n% b", graph, 4, 0, 0, 0, 0, ""},
        {"empty field between tabs is no field", "1\t\t2\n", graph, 1, 0, 0, 0, 0, ""},
        {"empty field between tabs is whole for a merge list", "1\t\t2\n", merge, 1, 0, 0, 0, 0, ""},
        {"carriage return line is no empty line", "1\t2\t1\r\n\r\n", graph, 2, 1, 2, 0, 0, ""},
        {"first id too large", "1\t2\t1\n4294967298\t3\t1\n", graph, 2, 0, 0, 1, 2, "4294967298"},
        {"second id too small in a merge list", "1\t2\n3\t -2147483649\r\n", merge, 2, 0, 0, 1, 2,
         "-2147483649\r"},
        {"out of range after a comment", "# c\n1 99999999999 1\n", graph, 2, 0, 0, 1, 2, "99999999999"},
        {"first of two is reported", "1\t2\t1\n1\t99999999999999999999\t1\n2147483648\t1\t1\n", graph, 3, 0,
         0, 2, 2, "99999999999999999999"},
        {"first id wins on one line", "2147483648x\t-2147483649\t1\n", graph, 1, 0, 0, 1, 1, "2147483648x"},
        {"out of range and malformed at once", "1\t2\t1\n2147483648\tx\n", graph, 2, 1, 2, 1, 2,
         "2147483648"},
        {"limits themselves fit", "2147483647\t-2147483648\t1\n", graph, 1, 0, 0, 0, 0, ""},
        {"mark before a clean first line", kByteOrderMark + "1\t2\t1\n", graph, 1, 0, 0, 0, 0, ""},
        {"mark on a later line is no number", "1\t2\t1\n" + kByteOrderMark + "2\t3\t1\n", graph, 2, 1, 2, 0,
         0, ""},
    };
    TempDir dir;
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.label);
        expectReport(readEdgeFile(dir.write("f", c.content), c.kind, [](const EdgeLineFields&) {}), c);
    }
}

// What a graph line without a numeric weight comes to: its weight, and the
// counts of edge lines, attribute-dict lines and malformed ones.
TEST(EdgeFile, UnweightedAndAttributeLinesWeighOneAndOthersStayMalformed) {
    // The dict is recognised but its content is not used: {'weight': 4} gives weight 1, not 4. Its
    // line number in that case is 2, as the comment ahead of it counts. A malformed line still
    // reaches the callback, here with weight 0, but is missing from edgeLines. A dict behind a
    // word id is therefore a malformed line and no attribute line.
    const struct {
        const char* label;
        const char* content;
        std::vector<double> weights;
        long long edgeLines;
        long long attributeLines;
        long long firstAttributeLine;
        long long malformedLines;
    } cases[] = {
        {"two ids, tab", "1\t2\n", {1.0}, 1, 0, 0, 0},
        {"two ids, blanks after", "1 2 \t\n", {1.0}, 1, 0, 0, 0},
        {"two ids, carriage return", "1 2\r\n", {1.0}, 1, 0, 0, 0},
        {"dict with a weight", "# x\n1 2 {'weight': 4}\n", {1.0}, 1, 1, 2, 0},
        {"empty dict", "1 2 {}\n3 4 0.5\n", {1.0, 0.5}, 2, 1, 1, 0},
        {"dict after a word id is malformed", "a 2 {}\n", {0.0}, 0, 0, 0, 1},
        {"word weight is malformed", "1 2 kg\n", {0.0}, 0, 0, 0, 1},
        {"one id is malformed", "7\n1 2\n", {0.0, 1.0}, 1, 0, 0, 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<double> weights;
        const EdgeFileReport report = readEdgeFile(dir.write("f", c.content), EdgeFileKind::graph,
                                                   [&weights](int, int, double w) { weights.push_back(w); });
        EXPECT_EQ(weights, c.weights);
        EXPECT_EQ(report.edgeLines, c.edgeLines);
        EXPECT_EQ(report.attributeLines, c.attributeLines);
        EXPECT_EQ(report.firstAttributeLine, c.firstAttributeLine);
        EXPECT_EQ(report.malformedLines, c.malformedLines);
    }
}

// One file per bad-input shape, read as both kinds of file.
TEST(EdgeFile, DataFilesReportTheirFaults) {
    constexpr EdgeFileKind graph = EdgeFileKind::graph;
    constexpr EdgeFileKind merge = EdgeFileKind::mergeList;
    // The same file can be clean as one kind and faulty as the other: the word in word_weight.tsv
    // spoils a graph line, while a merge list does not look at the third field. too_few_fields.tsv
    // lacks an id and is malformed as both.
    const ReportCase cases[] = {
        {"byte_order_mark.tsv", "", graph, 2, 0, 0, 0, 0, ""},
        {"id_out_of_range.tsv", "", graph, 4, 0, 0, 2, 2, "4294967298"},
        {"comment_lines.tsv", "", graph, 4, 0, 0, 0, 0, ""},
        {"comment_lines.tsv", "", merge, 4, 0, 0, 0, 0, ""},
        {"space_separated.tsv", "", graph, 3, 0, 0, 0, 0, ""},
        {"snap_header.tsv", "", graph, 6, 0, 0, 0, 0, ""},
        {"snap_header.tsv", "", merge, 6, 0, 0, 0, 0, ""},
        {"mixed_blanks.tsv", "", graph, 5, 0, 0, 0, 0, ""},
        {"merge_two_fields.tsv", "", graph, 3, 0, 0, 0, 0, ""},
        {"merge_two_fields.tsv", "", merge, 3, 0, 0, 0, 0, ""},
        {"word_weight.tsv", "", graph, 2, 1, 1, 0, 0, ""},
        {"word_weight.tsv", "", merge, 2, 0, 0, 0, 0, ""},
        {"header_words.tsv", "", graph, 2, 1, 1, 0, 0, ""},
        {"too_few_fields.tsv", "", graph, 3, 1, 3, 0, 0, ""},
        {"too_few_fields.tsv", "", merge, 3, 1, 3, 0, 0, ""},
        {"blank_line.tsv", "", merge, 3, 0, 0, 0, 0, ""},
        {"blank_line.tsv", "", graph, 3, 0, 0, 0, 0, ""},
        {"crlf.tsv", "", graph, 2, 0, 0, 0, 0, ""},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.label);
        expectReport(readEdgeFile(dataFile(c.label), c.kind, [](const EdgeLineFields&) {}), c);
    }
    // The report alone would not show whether the first id was read properly. If the mark had
    // stayed in the text, the first field would hold no number and read as 0 instead of 1.
    std::vector<int> firstIds;
    readEdgeFile(dataFile("byte_order_mark.tsv"), EdgeFileKind::graph,
                 [&firstIds](int first, int, double) { firstIds.push_back(first); });
    EXPECT_EQ(firstIds, (std::vector<int>{1, 2}));
}

TEST(EdgeFile, CallbackSeesPerLineWhetherAnIdFits) {
    TempDir dir;
    const std::string path =
        dir.write("f", "1\t2\t1\n4294967298\t3\t1\n5\t-2147483649\t1\nx\t6\t1\n7\t8\t1\n");
    std::vector<bool> outOfRange;
    std::vector<std::tuple<int, int, double>> edges;
    const EdgeFileReport report =
        readEdgeFile(path, EdgeFileKind::mergeList, [&](const EdgeLineFields& fields) {
            outOfRange.push_back(fields.idOutOfRange());
            edges.emplace_back(fields.first, fields.second, fields.weight);
        });
    EXPECT_EQ(outOfRange, (std::vector<bool>{false, true, true, false, false}));
    EXPECT_EQ(report.idOutOfRangeLines, 2);
    // The values stay atoi's, so a caller that ignores the flag sees today's vertices.
    EXPECT_EQ(edges[1], std::make_tuple(2, 3, 1.0));
    // -2147483649 is one below the int range, and its low 32 bits are those of 2147483647. The
    // wrong value is a perfectly normal id, so just the flag gives it away.
    EXPECT_EQ(edges[2], std::make_tuple(5, INT_MAX, 1.0));

    // Stopping at an id beyond int keeps the lines before it, and the
    // report ends at that line, however the file is chunked.
    for (const std::size_t chunkBytes : {std::size_t{1}, std::size_t{7}, kDefaultChunkBytes}) {
        SCOPED_TRACE(chunkBytes);
        EdgeReadOptions options;
        options.stopAtIdOutOfRange = true;
        options.chunkBytes = chunkBytes;
        // There is room for the five edge lines of the whole file, filled with -1. Records behind
        // the stop may or may not have been stored, depending on the chunks, so the test looks at
        // nothing beyond the first kept records.
        std::vector<int> firstIds(5, -1);
        std::size_t kept = 0;
        const EdgeFileReport stopped = readEdgeLines(
            path, EdgeFileKind::graph, [](std::size_t count) { EXPECT_EQ(count, 5u); },
            [&firstIds](std::size_t record, const EdgeLineFields& fields) {
                firstIds[record] = fields.first;
            },
            options, &kept);
        EXPECT_EQ(kept, 1u);
        EXPECT_EQ(firstIds[0], 1);
        EXPECT_EQ(stopped.lines, 2);
        EXPECT_EQ(stopped.malformedLines, 0);
        EXPECT_EQ(stopped.idOutOfRangeLines, 1);
        EXPECT_EQ(stopped.firstIdOutOfRangeLine, 2);
        EXPECT_EQ(stopped.firstIdOutOfRangeText, "4294967298");
    }
}

// A file of every line shape, read line by line without chunks: the fields
// of its edge lines and the report one reading thread gives.
struct LineByLine {
    std::vector<EdgeLineFields> fields;
    EdgeFileReport report;
};

// The reference for the chunked readings: one loop, one line at a time, with the faults counted on
// the way. It does not know the byte order mark, so a caller that writes one into the file must
// pass the content without it.
LineByLine readLineByLine(const std::string& content, EdgeFileKind kind, bool stopAtIdOutOfRange) {
    LineByLine result;
    result.report.opened = true;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t lineFeed = content.find('\n', start);
        const std::size_t end = lineFeed == std::string::npos ? content.size() : lineFeed;
        const std::string_view line(content.data() + start, end - start);
        // Steps over the line feed. After a final feed start equals the size and the loop ends
        // without an empty extra line; for a last line without one, start is one beyond the size,
        // which ends it as well.
        start = end + 1;
        const long long number = ++result.report.lines;
        if (isSkippedLine(line)) {
            continue;
        }
        EdgeLineFields fields = parseEdgeLine(line);
        const bool needsWeight = kind == EdgeFileKind::graph;
        // A graph line of two ids alone, or with an attribute dict, weighs 1;
        // one whose weight is text of another kind is malformed.
        const bool unweighted = fields.idsPresent() && (!fields.complete || fields.weightIsAttributes);
        if (needsWeight && unweighted) {
            fields.weight = 1.0;
        }
        // The increment sits behind &&, so it happens just for malformed lines, and comparing the
        // old value with 0 picks out the first of them. This block has to come before the stop
        // below: a line that is both malformed and out of range counts in both places even when
        // the reading ends there.
        if ((!fields.idsPresent() || (needsWeight && !unweighted && !fields.weightIsNumber)) &&
            result.report.malformedLines++ == 0) {
            result.report.firstMalformedLine = number;
        }
        if (fields.idOutOfRange()) {
            if (result.report.idOutOfRangeLines++ == 0) {
                result.report.firstIdOutOfRangeLine = number;
                result.report.firstIdOutOfRangeText =
                    edgeLineField(line, fields.firstStatus == IdStatus::outOfRange ? 0 : 1);
            }
            // Leaves the loop before push_back, so the line that ends the reading is counted in
            // the report but adds no record. A file whose second line is the bad one gives lines =
            // 2 and one record.
            if (stopAtIdOutOfRange) {
                break;
            }
        }
        result.fields.push_back(fields);
    }
    return result;
}

std::string randomEdgeFile(std::mt19937_64& random, int lines) {
    static const char* const odd[] = {
        "",         "# comment\t1\t2", "%%MatrixMarket", " \t ",     "u\tv\tw",
        "7",        "1\t\t2",          "3 4 5 6",        "\r",       "1\t2\t0.5\r",
        "+1\t2\t1", "1\t2\tinf",       "1\t2\t0x1p3",    "9\t8\tkg", "4 5 {'weight': 4}",
        "x\t{}"};
    std::string content;
    for (int i = 0; i < lines; ++i) {
        // Out of 100 lines about 10 take an odd shape from the list, one has a second id beyond
        // int and one a first id of 300 to 599 digits, also beyond int and longer than several
        // chunks of 64 bytes. The others are plain edges. With 3000 lines some 60 ids are out of
        // range, so a reading with the stop tends to end early and one without it goes through the
        // file.
        const auto shape = random() % 100;
        if (shape < 10) {
            content += odd[random() % std::size(odd)];
        } else if (shape < 11) {
            content +=
                std::to_string(random() % 50) + "\t" + std::to_string(3000000000ULL + random() % 9) + "\t1";
        } else if (shape < 12) {
            content += std::string(300 + random() % 300, '5') + "\t1\t1";
        } else {
            content += std::to_string(random() % 1000) + (random() % 5 == 0 ? " " : "\t") +
                       std::to_string(random() % 1000) + "\t0." + std::to_string(random() % 1000000);
        }
        // Inner lines need their feed, while the last one goes without in half of the files on
        // average, so that both kinds of ending occur.
        if (i + 1 < lines || random() % 2 == 0) {
            content += '\n';
        }
    }
    return content;
}

// Reads path with readEdgeLines into fields, and checks them and the report
// against the line-by-line reading. With grows, reserve takes bounds that
// may come again (one thread then reads in one pass): each must hold every
// record stored under it, and none may be smaller than the one before.
void expectReadLikeLineByLine(const std::string& path, EdgeFileKind kind, const EdgeReadOptions& options,
                              const LineByLine& expected) {
    std::vector<EdgeLineFields> fields;
    std::size_t reserves = 0;
    std::size_t kept = 0;
    const EdgeFileReport report = readEdgeLines(
        path, kind,
        [&fields, &reserves, &options](std::size_t count) {
            // The promise to the caller depends on the option. Without reserveGrows the count
            // comes once and is final, so a caller may allocate for it; with it, larger bounds may
            // follow and the storage must keep what it already holds.
            EXPECT_TRUE(options.reserveGrows || reserves == 0) << "reserve called again";
            EXPECT_GE(count, fields.size()) << "a bound below the one before";
            fields.resize(std::max(count, fields.size()));
            ++reserves;
        },
        [&fields](std::size_t record, const EdgeLineFields& line) {
            // A record beyond the announced room is reported and dropped. Writing it would go
            // outside the vector and could end the test run without telling which record it was.
            if (record >= fields.size()) {
                ADD_FAILURE() << "record " << record << " beyond the room of " << fields.size();
                return;
            }
            fields[record] = line;
        },
        options, &kept);
    // Checked before the resize below, which would otherwise enlarge the vector with empty records
    // and hide that more were claimed than there was room for. Cutting to kept also drops the
    // slack of a bound and the records stored behind a stop.
    ASSERT_LE(kept, fields.size());
    fields.resize(kept);
    ASSERT_EQ(fields.size(), expected.fields.size());
    for (std::size_t i = 0; i < fields.size() && !testing::Test::HasFailure(); ++i) {
        SCOPED_TRACE(i);
        expectSameFields(fields[i], expected.fields[i]);
    }
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(report.readError, 0);
    EXPECT_EQ(report.lines, expected.report.lines);
    EXPECT_EQ(report.malformedLines, expected.report.malformedLines);
    EXPECT_EQ(report.firstMalformedLine, expected.report.firstMalformedLine);
    EXPECT_EQ(report.idOutOfRangeLines, expected.report.idOutOfRangeLines);
    EXPECT_EQ(report.firstIdOutOfRangeLine, expected.report.firstIdOutOfRangeLine);
    EXPECT_EQ(report.firstIdOutOfRangeText, expected.report.firstIdOutOfRangeText);
}

// expectReadLikeLineByLine on one thread and on four, for every chunk size
// given, with reserve growing or not as given; stops at the first failure.
void expectEveryReadingLikeLineByLine(const std::string& path, EdgeFileKind kind, bool stop,
                                      std::initializer_list<bool> growings,
                                      std::initializer_list<std::size_t> chunkSizes,
                                      const LineByLine& expected) {
    for (const int threads : {1, 4}) {
        for (const bool grows : growings) {
            for (const std::size_t chunkBytes : chunkSizes) {
                SCOPED_TRACE(testing::Message() << "stop " << stop << ", threads " << threads << ", grows "
                                                << grows << ", chunk " << chunkBytes);
                const ThreadLimit limit(threads);
                EdgeReadOptions options;
                options.stopAtIdOutOfRange = stop;
                options.chunkBytes = chunkBytes;
                options.reserveGrows = grows;
                expectReadLikeLineByLine(path, kind, options, expected);
                // An assertion in the called function returns from that function alone, so the
                // loops have to ask for the failure themselves. Stopping here leaves one trace
                // that names the combination.
                if (::testing::Test::HasFailure()) {
                    return;
                }
            }
        }
    }
}

// Files of many chunks: every field and the whole report are those of one
// thread reading line by line, for any chunk size and number of threads, and
// whether or not reserve can grow (one pass on one thread, counted chunks on
// several).
TEST(EdgeFile, ChunksAndThreadsChangeNothingThatIsRead) {
    TempDir dir;
    std::mt19937_64 random(2112);
    for (int round = 0; round < 6; ++round) {
        const std::string content = randomEdgeFile(random, 3000);
        // Rounds 0 and 3 put a mark in front of the file but not into content, from which the
        // reference is computed. The chunked reading must come to the same lines and numbers with
        // and without it.
        const std::string path = dir.write("f", (round % 3 == 0 ? kByteOrderMark : "") + content);
        for (const EdgeFileKind kind : {EdgeFileKind::graph, EdgeFileKind::mergeList}) {
            for (const bool stop : {false, true}) {
                SCOPED_TRACE(testing::Message() << "round " << round);
                expectEveryReadingLikeLineByLine(path, kind, stop, {false, true},
                                                 {std::size_t{64}, std::size_t{1000}, kDefaultChunkBytes},
                                                 readLineByLine(content, kind, stop));
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

// The shapes where a reading in one pass could go astray: the bound on the
// edge lines when every line is as short as can be, chunks cut inside long
// lines and down to a byte, lines no chunk count knows in advance (comments,
// blank lines, malformed lines), the stop at an id beyond int, and the last
// line without a line feed. Both readings give what one thread gives line by
// line.
TEST(EdgeFile, OnePassAndCountedReadingsAgreeOnAwkwardFiles) {
    // "7\n" is the shortest line that gives a record, two bytes, so this file has the most edge
    // lines for its size. 600 bytes hold 300 records. With one more "7" it is 601 bytes and 301
    // records, and a bound taken as bytes / 2, rounded down, would be one short.
    std::string shortest;
    for (int i = 0; i < 300; ++i) {
        shortest += "7\n";
    }
    const struct {
        const char* label;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"only line feeds", "\n\n\n"},
        {"shortest edge lines", shortest},
        {"shortest edge lines, the last without a line feed", shortest + "7"},
        {"one line without a line feed", "1\t2\t0.5"},
        {"carriage returns", "1\t2\t0.5\r\n3\t4\t1\r\n5 6 7\r\n"},
        {"comments and blank lines", "# c\n\n  \n%x\n1 2 3\n\t\n# 4 5 6\n7\t8\t9"},
        {"malformed lines", "1\t2\n1\t2\t0.5\nx\ty\tz\n3\t4\tkg\n5\t6\t0.25\n"},
        {"repeated pairs", "1\t2\t0.5\n1\t2\t0.25\n2\t1\t7\n1\t2\t1e-3\n"},
        {"an id beyond int in the middle",
         "1\t2\t1\n3\t4\t2\n5\t3000000000\t1\n6\t7\t1\n-2147483649\t1\t1\n"},
        {"an id beyond int on the last line", "1\t2\t1\n2147483648\t1\t1"},
        {"a line longer than many chunks",
         std::string(700, '5') + "\t1\t1\n1\t2\t3\n" + std::string(300, ' ') + "4 5 6\n"},
        {"weights of every form", "1 2 inf\n3 4 -nan\n5 6 0x1p-3\n7 8 1.000000000000000000001\n9 1 +2\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write("f", c.content);
        for (const EdgeFileKind kind : {EdgeFileKind::graph, EdgeFileKind::mergeList}) {
            for (const bool stop : {false, true}) {
                SCOPED_TRACE(c.label);
                // Growing is the setting with the most to go wrong on one thread, where the file
                // is read in one pass; four threads count the chunks first. The expectation is
                // computed once and used for the ten combinations of thread count and chunk size.
                expectEveryReadingLikeLineByLine(
                    path, kind, stop, {true},
                    {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{64}, kDefaultChunkBytes},
                    readLineByLine(c.content, kind, stop));
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

// The loader's columns from a file of several default chunks: one thread
// reads it in one pass into growing columns, four count it first; both give
// the same values bit for bit and the same report, up to the stop at an id
// beyond int in a later chunk.
TEST(EdgeFile, GraphColumnsAreTheSameOnOneThreadAndOnMany) {
    std::mt19937_64 random(77);
    std::string content;
    // More than two default chunks of text, so the file is split without asking for smaller
    // chunks. readGraphColumns takes no chunk size here, which is why the content has to be this
    // large.
    while (content.size() < 2 * kDefaultChunkBytes + 12345) {
        switch (random() % 50) {
            case 0:
                content += "# comment\n";
                break;
            case 1:
                content += std::to_string(random() % 100) + "\t" + std::to_string(random() % 100) + "\n";
                break;
            case 2:
                content += "3 4 1.25e-7\r\n";
                break;
            case 3:
                // The first id is a word, so these lines are malformed. They make sure that the
                // reports have something to count, which is checked at the end.
                content += "x\t7\t1\n";
                break;
            default:
                content += std::to_string(random() % 100000) + "\t" + std::to_string(random() % 100000) +
                           "\t0." + std::to_string(random() % 1000000) + "\n";
        }
    }
    TempDir dir;
    for (const bool beyondInt : {false, true}) {
        // 4294967296 is 2^32, beyond int, and ends the reading close to the end of the file. The
        // edge behind it must then be missing from the columns. In the other file the same last
        // edge is read, without a line feed after it.
        const std::string path =
            dir.write("g", beyondInt ? content + "1\t4294967296\t1\n2\t3\t4" : content + "2\t3\t4");
        GraphColumns columns[2];
        EdgeFileReport reports[2];
        for (const int k : {0, 1}) {
            const ThreadLimit limit(k == 0 ? 1 : 4);
            reports[k] = readGraphColumns(path, &columns[k]);
        }
        SCOPED_TRACE(beyondInt);
        // Guards against comparing two empty results. The longest line made above takes 21 bytes,
        // so two chunks of text hold about 2/21 of a chunk's bytes in lines, well above the 1/16
        // asked for.
        EXPECT_GT(columns[0].first.size(), kDefaultChunkBytes / 16);
        ASSERT_EQ(columns[0].first.size(), columns[1].first.size());
        ASSERT_EQ(columns[0].second.size(), columns[1].first.size());
        ASSERT_EQ(columns[0].weight.size(), columns[1].first.size());
        for (std::size_t i = 0; i < columns[0].first.size(); ++i) {
            ASSERT_EQ(columns[0].first[i], columns[1].first[i]) << i;
            ASSERT_EQ(columns[0].second[i], columns[1].second[i]) << i;
            // Compares the bits, since == would take 0.0 and -0.0 for equal and would fail on two
            // equal NaNs.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(columns[0].weight[i]),
                      std::bit_cast<std::uint64_t>(columns[1].weight[i]))
                << i;
        }
        EXPECT_EQ(reports[0].lines, reports[1].lines);
        EXPECT_EQ(reports[0].malformedLines, reports[1].malformedLines);
        EXPECT_GT(reports[0].malformedLines, 0);
        EXPECT_EQ(reports[0].firstMalformedLine, reports[1].firstMalformedLine);
        EXPECT_EQ(reports[0].idOutOfRangeLines, beyondInt ? 1 : 0);
        EXPECT_EQ(reports[0].idOutOfRangeLines, reports[1].idOutOfRangeLines);
        EXPECT_EQ(reports[0].firstIdOutOfRangeLine, reports[1].firstIdOutOfRangeLine);
        EXPECT_EQ(reports[0].firstIdOutOfRangeText, reports[1].firstIdOutOfRangeText);
    }
}

// Beside the decoding of compressed input, the reading counts the line ends
// of each id for the store's build: exactly those of the columns (a
// self-loop's line once), or none at all where they could not be counted.
// After a stop at an id beyond int they are either: the chunks after the
// stop may have been read before the stop was known.
TEST(EdgeFile, LineEndsOfEachIdAreCountedBesideTheDecoding) {
    std::mt19937_64 random(5);
    std::string content;
    // 3 MiB of text at no more than 16 bytes a line gives at least 196608 edges, with ids below
    // 70000. About one line in nine or slightly more is a self-loop, so the rule that such a line
    // counts once is well covered.
    while (content.size() < (std::size_t{3} << 20)) {
        const auto first = random() % 70000;
        const auto second = random() % 9 == 0 ? first : random() % 70000;
        content += std::to_string(first) + "\t" + std::to_string(second) + "\t0.5\n";
    }
    TempDir dir;
    const std::string plain = dir.write("g.tsv", content);
    const struct {
        const char* label;
        std::string path;
        int threads;
        // An empty endsOfId is a proper answer and means that nothing was counted. This field says
        // whether counts must be there, must be missing, or may be either.
        std::optional<bool> counted;  // nullopt: either
    } cases[] = {
        {"gzip on several threads", gzipFile(plain), 4, true},
        {"zstd on several threads", zstdFile(plain), 4, true},
        {"a plain file", plain, 4, false},
        {"gzip on one thread", gzipFile(plain), 1, false},
        {"a negative id", gzipFile(dir.write("negative.tsv", content + "-1\t2\t1\n")), 4, false},
        {"an id beyond int ends the reading",
         gzipFile(dir.write("beyond.tsv", content + "1\t4294967296\t1\n" + content)), 4, std::nullopt},
        {"ids far more than the lines", gzipFile(dir.write("sparse.tsv", "1\t2000000000\t1\n" + content)), 4,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GraphColumns columns;
        {
            // The block ends the limit once the reading is over, so the checks below run without
            // it.
            const ThreadLimit limit(c.threads);
            readGraphColumns(c.path, &columns);
        }
        ASSERT_GT(columns.first.size(), 100000U);
        if (c.counted) {
            EXPECT_EQ(!columns.endsOfId.empty(), *c.counted);
        }
        // Nothing to compare if nothing was counted; whether that was allowed has been checked
        // just above. Counts that do exist must be right, including after a stop.
        if (columns.endsOfId.empty()) {
            continue;
        }
        std::vector<std::uint32_t> expected;
        for (std::size_t i = 0; i < columns.first.size(); ++i) {
            // Makes room for both ids before either is counted. A line "5 6" then adds one to 5
            // and one to 6, while "5 5" adds one to 5 alone.
            for (const int id : {columns.first[i], columns.second[i]}) {
                expected.resize(std::max(expected.size(), static_cast<std::size_t>(id) + 1), 0);
            }
            ++expected[static_cast<std::size_t>(columns.first[i])];
            if (columns.second[i] != columns.first[i]) {
                ++expected[static_cast<std::size_t>(columns.second[i])];
            }
        }
        // The counts may cover more ids than occur in the file. The surplus entries must be 0, as
        // whoever uses the counts would otherwise provide room for lines that do not exist.
        ASSERT_GE(columns.endsOfId.size(), expected.size());
        for (std::size_t id = 0; id < columns.endsOfId.size(); ++id) {
            ASSERT_EQ(columns.endsOfId[id], id < expected.size() ? expected[id] : 0) << id;
        }
    }
}

// A column keeps its values as it grows, however far (its pages move rather
// than being copied), and a shrink only drops the last values.
TEST(LineColumn, GrowingKeepsTheValuesAndShrinkingDropsTheLast) {
    LineColumn<double> column;
    EXPECT_TRUE(column.empty());
    std::size_t size = 0;
    // The sizes go from one value to 24 MB of doubles, with one step of a single value from 100000
    // to 100001. After a step the older values are read again along with the new ones, so a loss
    // in an earlier step is noticed.
    for (const std::size_t next : {std::size_t{1}, std::size_t{3}, std::size_t{600}, std::size_t{100000},
                                   std::size_t{100001}, std::size_t{3000000}}) {
        column.grow(next);
        ASSERT_EQ(column.size(), next);
        for (std::size_t i = size; i < next; ++i) {
            column[i] = static_cast<double>(i) + 0.5;
        }
        size = next;
        for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(column[i], static_cast<double>(i) + 0.5) << i << " of " << size;
        }
    }
    // A size below the present one leaves the column alone, so grow is no way to make it smaller.
    // That takes shrink, which keeps the first 5 values: index 4 still holds 4.5.
    column.grow(10);
    EXPECT_EQ(column.size(), size);
    column.shrink(5);
    ASSERT_EQ(column.size(), 5u);
    EXPECT_EQ(column.end() - column.begin(), 5);
    EXPECT_EQ(column[4], 4.5);
    LineColumn<double> moved(std::move(column));
    EXPECT_EQ(moved.size(), 5u);
    EXPECT_EQ(moved[0], 0.5);
    EXPECT_TRUE(column.empty());  // NOLINT(bugprone-use-after-move): a moved-from column is empty
}

// Random fields built from the pieces the C conversions care about.
std::string randomField(std::mt19937_64& random) {
    // A field is made of blanks, a sign, a body and a suffix, in that order. The empty texts are
    // repeated in the lists to make an absent part more likely than a special one. "+-" and "--"
    // are signs that no conversion accepts, so fields without a number come up often enough.
    static const char* const spaces[] = {"", "", "", " ", "  ", "\t", "\v", "\f", "\r", "\n "};
    static const char* const signs[] = {"", "", "", "-", "+", "+-", "--"};
    static const char* const words[] = {"inf",     "INF",  "infinity", "Infinity", "infinit", "nan", "NaN",
                                        "nan(1a)", "nan(", "in",       "n",        "x",       "e5",  "."};
    static const char* const suffixes[] = {"",  "",   "",  "abc", "kg", "\r", " 1",
                                           "e", "e+", "x", ".",   "p3", "\t9"};
    std::uniform_int_distribution<int> pick(0, 99);
    std::string field = spaces[random() % std::size(spaces)];
    field += signs[random() % std::size(signs)];
    // May add no digit at all, and that is wanted: it yields "0x", a lone ".", "1e" or "0x1p",
    // where the conversion has to step back to the last complete number.
    auto digits = [&](int maxCount, bool hex) {
        const int count = static_cast<int>(random() % static_cast<std::uint64_t>(maxCount + 1));
        for (int i = 0; i < count; ++i) {
            field += hex ? "0123456789abcdefABCDEF"[random() % 22] : static_cast<char>('0' + random() % 10);
        }
    };
    // One field in ten is a word, one in ten hexadecimal, the rest decimal. Shapes 20 to 29 get up
    // to 25 digits, past what 64 bits hold, while the others stay at nine or fewer.
    const int shape = pick(random);
    if (shape < 10) {
        field += words[random() % std::size(words)];
    } else if (shape < 20) {
        field += (random() % 2) ? "0x" : "0X";
        digits(8, true);
        if (random() % 2) {
            field += '.';
            digits(4, true);
        }
        if (random() % 2) {
            field += (random() % 2) ? "p" : "P";
            // Takes one of the first four entries, so an exponent has no sign or a minus and is
            // not made invalid by a double sign.
            field += signs[random() % 4];
            digits(3, false);
        }
    } else {
        digits(shape < 30 ? 25 : 9, false);
        if (random() % 3 == 0) {
            field += '.';
            digits(8, false);
        }
        if (random() % 3 == 0) {
            field += (random() % 2) ? "e" : "E";
            field += signs[random() % 4];
            digits(shape < 25 ? 4 : 3, false);
        }
    }
    field += suffixes[random() % std::size(suffixes)];
    return field;
}

TEST(EdgeLine, ConversionsEqualTheCLibraryOnAMillionRandomFields) {
    std::mt19937_64 random(20261221);
    int idDifferences = 0;
    int weightDifferences = 0;
    int idStatusDifferences = 0;
    int weightStatusDifferences = 0;
    for (int i = 0; i < 1000000; ++i) {
        const std::string field = randomField(random);
        // The counter stands behind &&, so it goes up just when the readings differ, and the first
        // five are shown in full. The final checks on the counters still fail with the total,
        // without a million messages in between.
        if (parseVertexId(field) != std::atoi(field.c_str()) && idDifferences++ < 5) {
            ADD_FAILURE() << "atoi differs on '" << field << "'";
        }
        const double expected = std::atof(field.c_str());
        if (!sameDouble(parseWeight(field), expected) && weightDifferences++ < 5) {
            ADD_FAILURE() << "atof differs on '" << field << "': " << parseWeight(field) << " vs "
                          << expected;
        }
        if (parseVertexIdChecked(field).status != idStatusByCLibrary(field) && idStatusDifferences++ < 5) {
            ADD_FAILURE() << "id status differs from strtol on '" << field << "'";
        }
        if (parseWeightChecked(field).isNumber != weightIsNumberByCLibrary(field) &&
            weightStatusDifferences++ < 5) {
            ADD_FAILURE() << "number status differs from strtod on '" << field << "'";
        }
    }
    EXPECT_EQ(idDifferences, 0);
    EXPECT_EQ(weightDifferences, 0);
    EXPECT_EQ(idStatusDifferences, 0);
    EXPECT_EQ(weightStatusDifferences, 0);
}

// Values where the C library saturates, wraps or rounds to nothing. 0x1p-1074 is the smallest
// positive double and 0x1p-1080 becomes zero; 0x1.fffffffffffffp1023 is the largest finite one and
// 0x1p1024 becomes infinity. As ids most of these stop at the point, the "e" or the "x", so
// "1e308" is vertex 1.
TEST(EdgeLine, ConversionsEqualTheCLibraryAtTheLimits) {
    const char* const fields[] = {"2147483647",
                                  "2147483648",
                                  "-2147483648",
                                  "-2147483649",
                                  "4294967296",
                                  "99999999999",
                                  "9223372036854775807",
                                  "9223372036854775808",
                                  "-9223372036854775809",
                                  "123456789012345678901234567890",
                                  "1e308",
                                  "1e309",
                                  "-1e309",
                                  "1e-320",
                                  "1e-400",
                                  "4.9e-324",
                                  "2.4703282292062327e-324",
                                  "0x1p-1074",
                                  "0x1p-1080",
                                  "0x1.fffffffffffffp1023",
                                  "0x1p1024",
                                  "-0",
                                  "-0.0",
                                  "-nan",
                                  "+inf"};
    for (const char* field : fields) {
        SCOPED_TRACE(field);
        EXPECT_EQ(parseVertexId(field), std::atoi(field));
        EXPECT_EQ(parseVertexIdChecked(field).status, idStatusByCLibrary(field));
        EXPECT_TRUE(sameDouble(parseWeight(field), std::atof(field)));
    }
    // A NUL ends the field for atoi/atof on the C string just as it does here.
    EXPECT_EQ(parseVertexId(std::string_view("12\0"
                                             "3",
                                             4)),
              12);
    // The length is given because a view made from the literal alone would end at the NUL and
    // leave out what is to be tested. The literal is in two pieces because "\07" would be read as
    // one octal escape. The 5 bytes are 1, the point, 5, NUL and 7.
    EXPECT_EQ(parseWeight(std::string_view("1.5\0"
                                           "7",
                                           5)),
              1.5);
}

// %g writes six significant digits, so the longest results, such as "-1.79769e+308", have 13
// characters and the buffer has plenty of room.
std::string printfG(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Doubles of every kind, and many near the roundings of the sixth digit.
std::vector<double> doublesToWrite() {
    std::mt19937_64 random(1221);
    std::vector<double> values = {
        0.0, -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::nan(""), -std::nan(""), std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), 0.5, 2.0, 1e5, 1e6, 1e-4,
        1e-5, 0.1234567, 999999.5, 9999995.0, 0.000099999995,
        // Exact ties at the sixth digit round to even.
        100000.5, 100001.5, 1234565.0, 0.0001, 0.0000999999, 123456789012.0, -0.00012345649999999999};
    // Powers of ten are where the exponent and the number of digits change, so their direct
    // neighbours are tested too. With six digits, 9.999995 times a power lies at the edge between
    // 9.99999 and the next power, and 9.9999949 just below it. The exponents go beyond the range
    // of double, so tiny, zero and infinite values are among them.
    for (int exponent = -310; exponent <= 310; ++exponent) {
        const double power = std::pow(10.0, exponent);
        for (const double v : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e308), -power,
                               power * 9.999995, power * 9.9999949}) {
            values.push_back(v);
        }
    }
    // Fills up to a million from three sources. Random bits give values of any size, with NaN and
    // infinities among them. The second gives weights from 0 to just under 2 in steps of a
    // millionth, and the third integers below ten million scaled by 2^-80 to 2^39.
    while (values.size() < 1000000) {
        switch (random() % 3) {
            case 0:
                values.push_back(std::bit_cast<double>(random()));
                break;
            case 1:
                values.push_back(static_cast<double>(random() % 2000000) / 1000000.0);
                break;
            default:
                values.push_back(std::ldexp(static_cast<double>(random() % 10000000),
                                            static_cast<int>(random() % 120) - 80));
        }
    }
    return values;
}

// The written form is %g: six significant digits, no trailing zeros, an exponent for very large
// and small values. Comparing texts rather than values also covers "-0", "inf" and "nan".
TEST(EdgeLine, WeightWritingEqualsPrintfGOnAMillionDoubles) {
    const std::vector<double> values = doublesToWrite();
    int differences = 0;
    for (const double value : values) {
        if (formatWeight(value) != printfG(value) && differences++ < 5) {
            ADD_FAILURE() << "formatting differs: " << formatWeight(value) << " vs " << printfG(value);
        }
    }
    EXPECT_EQ(differences, 0);
}

// The next level's weights are rounded without their text: the same bits as
// reading the text back, for every kind of double.
TEST(EdgeLine, WeightAsWrittenIsTheWrittenTextReadBack) {
    std::vector<double> values = doublesToWrite();
    // The digits 999999.5 and up round to a seventh digit, at the edge of the exact powers too.
    for (const double v : {9.999996e27, 9.999996e26, 9.999996e22, 9.999996e-17, 9.999996e-18, -9.999996e27}) {
        values.push_back(v);
    }
    int differences = 0;
    for (const double value : values) {
        // The long way round serves as the reference: 0.1234567 is written as 0.123457, and
        // reading that gives the double nearest to 0.123457. weightAsWritten must arrive at the
        // same double from the value alone.
        const std::string text = formatWeight(value);
        const double expected = parseWeight(text);
        const double got = weightAsWritten(value);
        // Bits are compared so that the sign of a zero counts as well, and so that two equal NaNs
        // do not pass for a difference.
        if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(expected) &&
            differences++ < 5) {
            ADD_FAILURE() << "rounding differs for " << text << ": " << got << " vs " << expected;
        }
    }
    EXPECT_EQ(differences, 0);
}

// A stream without manipulators uses six significant digits in the same general form as %g. Output
// written through << and through formatWeight can therefore be mixed or compared as text.
TEST(EdgeLine, WeightWritingMatchesADefaultStream) {
    for (const double value : {0.5, 2.0, 100000.0, 1e6, 0.0001, 0.00001, 0.1234567, -3.25, 1e-320,
                               std::numeric_limits<double>::infinity(), -std::nan("")}) {
        std::ostringstream stream;
        stream << value;
        EXPECT_EQ(formatWeight(value), stream.str());
    }
}

// The calls return the writer, so a line can be built in one chain, and endLine closes it. The
// text is checked while line still exists, so endLine itself must have passed the line on, not a
// destructor. Blanks at the end of a line, as in "3 : ", are kept.
TEST(EdgeLine, LineWriterHandsTheStreamWholeLines) {
    std::ostringstream out;
    LineWriter line(out);
    line.id(-12).tab().id(7).tab().weight(0.5).endLine();
    line.id(3).text(" : ").endLine();
    EXPECT_EQ(out.str(), "-12\t7\t0.5\n3 : \n");
}

}  // namespace

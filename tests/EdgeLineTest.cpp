#include "EdgeLine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#include "TestSupport.h"

namespace {

struct LineCase {
    const char* label;
    std::string line;
    int first;
    int second;
    double weight;
    bool complete;
};

TEST(EdgeLine, SplitsAndConvertsEveryLineShape) {
    const LineCase cases[] = {
        {"plain", "1\t2\t0.5", 1, 2, 0.5, true},
        {"carriage return stays in the weight", "1\t2\t0.5\r", 1, 2, 0.5, true},
        {"fourth field ignored", "1\t2\t0.5\t99", 1, 2, 0.5, true},
        {"two tabs give an empty weight", "1\t2\t\t0.5", 1, 2, 0.0, true},
        {"no weight field", "5\t7", 5, 7, 0.0, false},
        {"one field", "5", 5, 0, 0.0, false},
        {"empty line", "", 0, 0, 0.0, false},
        {"spaces instead of tabs", "1 2 0.5", 1, 0, 0.0, false},
        {"header of words", "u\tv\tw", 0, 0, 0.0, true},
        {"signs and exponent", "+3\t-4\t1e-3", 3, -4, 0.001, true},
        {"garbage suffixes", "12abc\t7x\t2.5kg", 12, 7, 2.5, true},
        {"leading spaces", " 1\t 2\t 0.5", 1, 2, 0.5, true},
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

std::vector<std::string> readAllLines(const std::string& path, std::size_t* count = nullptr) {
    std::vector<std::string> lines;
    EdgeLineReader reader(path);
    std::string_view line;
    while (reader.nextLine(&line)) {
        lines.emplace_back(line);
    }
    if (count != nullptr) {
        *count = lines.size();
    }
    return lines;
}

TEST(EdgeLineReader, OnlyLineFeedEndsALineAndTheLastNeedsNone) {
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

TEST(EdgeLineReader, LinesLongerThanOneBlockAndManyBlocksSurvive) {
    TempDir dir;
    const std::string longLine(3 * 1024 * 1024 + 17, '7');
    std::string content = "1\t2\t0.5\n" + longLine + "\n";
    for (int i = 0; i < 200000; ++i) {
        content += std::to_string(i) + "\t" + std::to_string(i + 1) + "\t0.25\n";
    }
    content += "tail";
    const std::vector<std::string> lines = readAllLines(dir.write("f", content));
    ASSERT_EQ(lines.size(), 200003u);
    EXPECT_EQ(lines[1], longLine);
    EXPECT_EQ(lines[2], "0\t1\t0.25");
    EXPECT_EQ(lines[200001], "199999\t200000\t0.25");
    EXPECT_EQ(lines.back(), "tail");
}

TEST(EdgeLineReader, ReportsOpenAndReadErrors) {
    TempDir dir;
    EdgeLineReader missing(dir.path("missing.txt"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.openError(), ENOENT);

    EdgeLineReader directory(dir.path(""));
    ASSERT_TRUE(directory.isOpen());
    std::string_view line;
    EXPECT_FALSE(directory.nextLine(&line));
    EXPECT_EQ(directory.readError(), EISDIR);
}

TEST(EdgeFile, CountsLinesWithFewerThanThreeFields) {
    TempDir dir;
    int calls = 0;
    const EdgeFileReport report = readEdgeFile(dir.write("f", "1\t2\t3\n1 2 3\n\n4\t5\t6\n7\t8\n"),
                                               [&calls](int, int, double) { ++calls; });
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(report.lines, 5);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(report.shortLines, 3);
    EXPECT_EQ(report.firstShortLine, 2);
    EXPECT_EQ(report.readError, 0);
}

// Random fields built from the pieces the C conversions care about.
std::string randomField(std::mt19937_64& random) {
    static const char* const spaces[] = {"", "", "", " ", "  ", "\t", "\v", "\f", "\r", "\n "};
    static const char* const signs[] = {"", "", "", "-", "+", "+-", "--"};
    static const char* const words[] = {"inf",     "INF",  "infinity", "Infinity", "infinit", "nan", "NaN",
                                        "nan(1a)", "nan(", "in",       "n",        "x",       "e5",  "."};
    static const char* const suffixes[] = {"",  "",   "",  "abc", "kg", "\r", " 1",
                                           "e", "e+", "x", ".",   "p3", "\t9"};
    std::uniform_int_distribution<int> pick(0, 99);
    std::string field = spaces[random() % std::size(spaces)];
    field += signs[random() % std::size(signs)];
    auto digits = [&](int maxCount, bool hex) {
        const int count = static_cast<int>(random() % static_cast<std::uint64_t>(maxCount + 1));
        for (int i = 0; i < count; ++i) {
            field += hex ? "0123456789abcdefABCDEF"[random() % 22] : static_cast<char>('0' + random() % 10);
        }
    };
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

bool sameDouble(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b));
}

TEST(EdgeLine, ConversionsEqualTheCLibraryOnAMillionRandomFields) {
    std::mt19937_64 random(20261221);
    int idDifferences = 0;
    int weightDifferences = 0;
    for (int i = 0; i < 1000000; ++i) {
        const std::string field = randomField(random);
        if (parseVertexId(field) != std::atoi(field.c_str()) && idDifferences++ < 5) {
            ADD_FAILURE() << "atoi differs on '" << field << "'";
        }
        const double expected = std::atof(field.c_str());
        if (!sameDouble(parseWeight(field), expected) && weightDifferences++ < 5) {
            ADD_FAILURE() << "atof differs on '" << field << "': " << parseWeight(field) << " vs "
                          << expected;
        }
    }
    EXPECT_EQ(idDifferences, 0);
    EXPECT_EQ(weightDifferences, 0);
}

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
        EXPECT_TRUE(sameDouble(parseWeight(field), std::atof(field)));
    }
    // A NUL ends the field for atoi/atof on the C string just as it does here.
    EXPECT_EQ(parseVertexId(std::string_view("12\0"
                                             "3",
                                             4)),
              12);
    EXPECT_EQ(parseWeight(std::string_view("1.5\0"
                                           "7",
                                           5)),
              1.5);
}

std::string printfG(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

TEST(EdgeLine, WeightWritingEqualsPrintfGOnAMillionDoubles) {
    std::mt19937_64 random(1221);
    std::vector<double> values = {0.0,
                                  -0.0,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::nan(""),
                                  -std::nan(""),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(),
                                  0.5,
                                  2.0,
                                  1e5,
                                  1e6,
                                  1e-4,
                                  1e-5,
                                  0.1234567,
                                  999999.5,
                                  9999995.0,
                                  0.000099999995};
    for (int exponent = -310; exponent <= 310; ++exponent) {
        const double power = std::pow(10.0, exponent);
        for (const double v : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e308), -power,
                               power * 9.999995, power * 9.9999949}) {
            values.push_back(v);
        }
    }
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
    int differences = 0;
    for (const double value : values) {
        if (formatWeight(value) != printfG(value) && differences++ < 5) {
            ADD_FAILURE() << "formatting differs: " << formatWeight(value) << " vs " << printfG(value);
        }
    }
    EXPECT_EQ(differences, 0);
}

TEST(EdgeLine, WeightWritingMatchesADefaultStream) {
    for (const double value : {0.5, 2.0, 100000.0, 1e6, 0.0001, 0.00001, 0.1234567, -3.25, 1e-320,
                               std::numeric_limits<double>::infinity(), -std::nan("")}) {
        std::ostringstream stream;
        stream << value;
        EXPECT_EQ(formatWeight(value), stream.str());
    }
}

TEST(EdgeLine, LineWriterWritesWholeFlushedLines) {
    std::ostringstream out;
    LineWriter line(out);
    line.id(-12).tab().id(7).tab().weight(0.5).endLine();
    line.id(3).text(" : ").endLine();
    EXPECT_EQ(out.str(), "-12\t7\t0.5\n3 : \n");
}

}  // namespace

// Compressed inputs against their plain twins, through the real binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Shell words that run the binary with standard input a pipe from path.
std::string pipedFrom(const std::string& path) {
    // The binary is last in the pipeline, so $? is its status and not that of cat. The exit also
    // keeps the shell from going on to the run that would follow these words. The path must hold
    // no single quote.
    return "cat '" + path + R"(' | "$0" "$@"; exit $?)";
}

// The texts themselves, not paths, so that a result stays usable after later runs have replaced
// the files.
struct Outputs {
    CommandResult result;
    std::string coarse;
    std::string map;
};

class CompressedInputTest : public ::testing::Test {
protected:
    Outputs run(const std::string& graph, const std::string& merge, const std::string& shell = "") {
        Outputs outputs;
        outputs.result = runCoarsenBinary({graph, merge, "50", "0", coarse(), map(), time()}, {}, shell);
        outputs.coarse = fileExists(coarse()) ? readFile(coarse()) : "<none>";
        outputs.map = fileExists(map()) ? readFile(map()) : "<none>";
        for (const std::string& path : {coarse(), map(), time()}) {
            std::remove(path.c_str());
        }
        return outputs;
    }
    std::string coarse() const { return dir.path("coarse.tsv"); }
    std::string map() const { return dir.path("map.txt"); }
    std::string time() const { return dir.path("time.txt"); }
    TempDir dir;
};

// Messages name the path as given: the plain file's messages, with the
// compressed file's path in place of the plain one.
std::string withPath(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text. That matters because the new path can contain
    // the old one: after g.tsv becomes g.tsv.zst, a search from the same place would find g.tsv
    // again and never end. For the same reason from must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Every data file, gzip and zstd, as the graph file and as the merge list:
// the same bytes out, the same messages, the same status.
TEST_F(CompressedInputTest, EachDataFileCompressedGivesThePlainFilesOutputs) {
    const std::vector<std::string> files = {
        "blank_line.tsv",   "byte_order_mark.tsv", "comment_lines.tsv",   "crlf.tsv",
        "header_words.tsv", "id_beyond_count.tsv", "id_out_of_range.tsv", "merge_two_fields.tsv",
        "mixed_blanks.tsv", "nan_inf.tsv",         "negative_id.tsv",     "no_trailing_newline.tsv",
        "snap_header.tsv",  "space_separated.tsv", "too_few_fields.tsv",  "word_weight.tsv",
        "zero_based.tsv"};
    const std::string merge = dir.write("merge.tsv", "1\t2\n2\t3\n# end\n");
    for (const std::string& name : files) {
        // Works on a copy in the temporary directory, so the compressed twins are made from the
        // copy and the data files stay as they are.
        const std::string plain = dir.write(name, readFile(dataFile(name)));
        const Outputs expected = run(plain, merge);
        // The same file in the other role, as the merge list, against a fixed graph.
        const Outputs asMerge = run(dataFile("comment_lines.tsv"), plain);
        for (const std::string& compressed : {gzipFile(plain), zstdFile(plain)}) {
            SCOPED_TRACE(compressed);
            const Outputs got = run(compressed, merge);
            // The status is compared, not required to be 0: where the plain file fails, the
            // compressed one must fail in the same way.
            EXPECT_EQ(got.result.exitStatus, expected.result.exitStatus);
            EXPECT_EQ(got.result.out, withPath(expected.result.out, plain, compressed));
            EXPECT_EQ(got.result.err, withPath(expected.result.err, plain, compressed));
            EXPECT_EQ(got.coarse, expected.coarse);
            EXPECT_EQ(got.map, expected.map);
            const Outputs gotMerge = run(dataFile("comment_lines.tsv"), compressed);
            EXPECT_EQ(gotMerge.result.exitStatus, asMerge.result.exitStatus);
            EXPECT_EQ(withoutThreadCapWarning(gotMerge.result.err),
                      withPath(asMerge.result.err, plain, compressed));
            EXPECT_EQ(gotMerge.coarse, asMerge.coarse);
            EXPECT_EQ(gotMerge.map, asMerge.map);
        }
    }
}

// The magic bytes tell, not the name; standard input and several gzip
// members read as the plain file.
TEST_F(CompressedInputTest, MagicBytesTellWhateverTheNameAndStandardInputToo) {
    const std::string plain = dir.write("g.tsv", "# path\n1\t2\t0.5\n2\t3\t1\n3\t4\t2\n");
    const std::string merge = dir.write("merge.tsv", "2\t3\n");
    const Outputs expected = run(plain, merge);
    ASSERT_EQ(expected.result.exitStatus, 0);
    const std::string renamed = dir.path("graph.txt");
    // The name now suggests plain text while the content is still gzip.
    ASSERT_EQ(std::rename(gzipFile(plain).c_str(), renamed.c_str()), 0);
    const std::string members = dir.write("first.tsv", "# path\n1\t2\t0.5\n");
    dir.write("second.tsv", "2\t3\t1\n3\t4\t2\n");
    const std::string joined = dir.path("joined.gz");
    // Gzip files written one after another form one valid stream of several members. The reader
    // must go on after the first member ends, or the edges 2-3 and 3-4 would be missing.
    ASSERT_EQ(std::system(("cat '" + gzipFile(members) + "' '" + gzipFile(dir.path("second.tsv")) + "' > '" +
                           joined + "'")
                              .c_str()),
              0);
    const struct {
        const char* label;
        std::string graph;
        // The last case pipes a .zst file that zstdFile creates while the second case is built, so
        // that case cannot be removed alone.
        std::string shell;
    } cases[] = {
        {"gzip named .txt", renamed, ""},
        {"zstd named .zst", zstdFile(plain), ""},
        {"two gzip members", joined, ""},
        {"gzip on standard input, a file", "-", "exec <'" + renamed + "'"},
        {"gzip on standard input, a pipe", "-", pipedFrom(renamed)},
        {"zstd on standard input, a pipe", "-", pipedFrom(plain + ".zst")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Outputs got = run(c.graph, merge, c.shell);
        EXPECT_EQ(got.result.exitStatus, 0);
        EXPECT_EQ(got.result.err, "");
        EXPECT_EQ(got.coarse, expected.coarse);
        EXPECT_EQ(got.map, expected.map);
    }
}

// A damaged stream is a clean error: status 2, nothing written.
TEST_F(CompressedInputTest, CorruptOrTruncatedDataIsACannotReadError) {
    std::string content;
    // Enough lines that a cut or a flipped byte at half the compressed size lands inside the data
    // and not in a header.
    for (int i = 0; i < 20000; ++i) {
        content += std::to_string(i) + "\t" + std::to_string(i * 7 % 20000) + "\t0.5\n";
    }
    const std::string plain = dir.write("g.tsv", content);
    const std::string gz = readFile(gzipFile(plain));
    const std::string zst = readFile(zstdFile(plain));
    std::string flipped = gz;
    // XOR with a value other than 0 is sure to change the byte, whatever it was.
    flipped[gz.size() / 2] = static_cast<char>(flipped[gz.size() / 2] ^ 0x55);
    std::string badCheck = gz;
    // A gzip member ends with eight bytes, four of CRC-32 and then four of length, so the sixth
    // byte from the end belongs to the checksum. The compressed data before it stays intact, and
    // only the check can notice.
    badCheck[gz.size() - 6] = static_cast<char>(badCheck[gz.size() - 6] ^ 1);  // the CRC-32
    std::string zstFlipped = zst;
    zstFlipped[zst.size() / 2] = static_cast<char>(zstFlipped[zst.size() / 2] ^ 0x55);
    const struct {
        const char* label;
        std::string bytes;
        std::string shell;
        // Two kinds of damage are told apart: input that ends before the stream is complete is
        // "cut short", while wrong bytes, or bytes left over after the stream, are "corrupt".
        // Dropping the last 4 bytes removes just the length field and still counts as cut short.
        std::string reason;
    } cases[] = {
        {"gzip cut in half", gz.substr(0, gz.size() / 2), "", "its gzip data is cut short"},
        {"gzip without its trailer", gz.substr(0, gz.size() - 4), "", "its gzip data is cut short"},
        {"gzip magic alone", gz.substr(0, 2), "", "its gzip data is cut short"},
        {"gzip with a flipped byte", flipped, "", "its gzip data is corrupt"},
        {"gzip with a wrong checksum", badCheck, "", "its gzip data is corrupt"},
        {"gzip with bytes after it", gz + "trailing\n", "", "its gzip data is corrupt"},
        {"zstd cut in half", zst.substr(0, zst.size() / 2), "", "its zstd data is cut short"},
        {"zstd with a flipped byte", zstFlipped, "", "its zstd data is corrupt"},
    };
    const std::string merge = dir.write("merge.tsv", "1\t2\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bad = dir.write("bad", c.bytes);
        // Through a pipe the message names "-", as given on the command line, with the same reason
        // as for the file.
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(pipe ? "pipe" : "file");
            const Outputs got = run(pipe ? "-" : bad, merge, pipe ? pipedFrom(bad) : "");
            EXPECT_EQ(got.result.exitStatus, 2);
            EXPECT_EQ(got.result.err, "coarsen: cannot read graph file '" + (pipe ? std::string("-") : bad) +
                                          "': " + c.reason + "\n");
            EXPECT_EQ(got.coarse, "<none>");
            EXPECT_EQ(got.map, "<none>");
        }
        // The same damage in the merge list, beside a good graph: the message must name the other
        // input.
        const Outputs asMerge = run(plain, bad);
        EXPECT_EQ(asMerge.result.exitStatus, 2);
        EXPECT_EQ(asMerge.result.err, "coarsen: cannot read merge list '" + bad + "': " + c.reason + "\n");
    }
}

// Where the line that starts at or after offset of text begins, and its
// 1-based number.
std::size_t lineStartAfter(const std::string& text, std::size_t offset, long long* number) {
    // The first line feed at or after offset ends a line, and the next line begins one past it. In
    // "ab\ncd\nef" offset 1 finds the feed at 2, so start is 3 and the number is 2, one more than
    // the feeds before start. The text must have a line feed at or after offset.
    const std::size_t start = text.find('\n', offset) + 1;
    *number =
        1 + static_cast<long long>(std::count(text.begin(), text.begin() + static_cast<long>(start), '\n'));
    return start;
}

// Several MiB of compressed text: many decoding blocks and reading chunks,
// lines across their bounds, a comment line longer than a chunk, and a bad
// line or an id beyond int deep inside. On one thread and on several, from a
// file and from a pipe, the messages (their line numbers) and the outputs are
// those of the plain file on one thread.
TEST_F(CompressedInputTest, TextOfManyBlocksReadsAsThePlainFileOnAnyThreads) {
    std::string body;
    // A fixed seed, so the text does not change from one run to the next. Unsigned arithmetic
    // wraps around by definition, and the shift drops the low bits, which repeat after short
    // periods in a generator of this kind.
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525U + 1013904223U;
        return state >> 8;
    };
    while (body.size() < (std::size_t{9} << 20)) {
        body += std::to_string(next() % 3000 + 1) + "\t" + std::to_string(next() % 3000 + 1) + "\t0." +
                std::to_string(next() % 1000000 + 1) + "\n";
        // After about one line in 4000 comes a comment of up to 4999 letters, so line lengths vary
        // widely.
        if (next() % 4000 == 0) {
            body += "# " + std::string(next() % 5000, 'x') + "\n";
        }
    }
    // Past the first chunk (4 MiB) and many decoding blocks (1 MiB).
    const std::string longComment = "# " + std::string(std::size_t{5} << 20, 'y') + "\n";
    long long badLine = 0;
    // badLine becomes the number of the inserted line, since the insertion pushes the line that
    // stood there down by one.
    const std::size_t badAt = lineStartAfter(body, std::size_t{6} << 20, &badLine);
    std::string withBadLine = body;
    withBadLine.insert(badAt, "17\tseventeen\t0.5\n");
    // More input follows the bad line, including an edge behind the long comment, so reading has
    // to go on to the end.
    withBadLine += longComment + "1\t2\t0.25\n";
    long long wideLine = 0;
    std::string withWideId = longComment + body;
    // The 5 MiB comment stands in front here, so 11 MiB into the text is about 6 MiB into the 9
    // MiB body.
    const std::size_t wideAt = lineStartAfter(withWideId, std::size_t{11} << 20, &wideLine);
    // 3000000000 is above 2147483647, the largest 32-bit int.
    withWideId.insert(wideAt, "5\t3000000000\t0.5\n");
    // A METIS file told by its text alone, and an edge list whose lines fit
    // a METIS header for megabytes: their format is known only late.
    const int vertices = 100000;
    // The header gives vertices and edges. Each vertex lists 4 neighbours and each edge is listed
    // from both ends, so there are 4 * 100000 / 2 = 200000 edges, twice the vertices.
    std::string metis = std::to_string(vertices) + " " + std::to_string(2 * vertices) + "\n";
    for (int v = 1; v <= vertices; ++v) {
        for (const int offset : {-7, -1, 1, 7}) {
            // Neighbours lie on a ring and count from 1. Adding vertices before the remainder
            // keeps the value from going negative: vertex 1 with offset -7 gives 99993 + 1 =
            // 99994. Offset 7 is the last and ends the line.
            metis += std::to_string((v - 1 + offset + vertices) % vertices + 1) + (offset == 7 ? "\n" : " ");
        }
    }
    // Can be read as a METIS header or as an edge from 1000000 to 4, and the lines of two ids that
    // follow fit both.
    std::string fitsHeader = "1000000 4\n";
    while (fitsHeader.size() < (std::size_t{7} << 20)) {
        fitsHeader += std::to_string(next() % 3000 + 1) + " " + std::to_string(next() % 3000 + 1) + "\n";
    }
    long long weightedLine = 0;
    // A weight of 0.5 cannot be a neighbour's id, so this line, past 5 MiB, settles that the text
    // is an edge list.
    fitsHeader.insert(lineStartAfter(fitsHeader, std::size_t{5} << 20, &weightedLine), "1 2 0.5\n");
    const std::string merge = dir.write("merge.tsv", "1\t2\n3\t4\n");
    const std::string graph = dir.write("body.tsv", body);
    const struct {
        const char* label;
        std::string graph;
        // What the plain run's messages must contain; empty means that the run must succeed
        // without a message.
        std::string expectedText;
    } cases[] = {
        {"a bad line deep inside", withBadLine, "line " + std::to_string(badLine)},
        {"an id beyond int deep inside", withWideId, "'3000000000' on line " + std::to_string(wideLine)},
        // Read whole, with nothing to say.
        {"a METIS file without its name", metis, ""},
        {"an edge list that fits a METIS header for long", fitsHeader, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string plain = dir.write("graph.tsv", c.graph);
        const std::string gz = gzipFile(plain);
        const std::string zst = zstdFile(plain);
        const Outputs expected = run(plain, merge, "export COARSEN_THREADS=1");
        if (c.expectedText.empty()) {
            EXPECT_EQ(expected.result.exitStatus, 0);
            EXPECT_EQ(expected.result.err, "");
        } else {
            // Ties the message to the line number worked out above. The comparisons further down
            // show only that the runs agree with each other, not that the number is right.
            EXPECT_NE(expected.result.err.find(c.expectedText), std::string::npos) << expected.result.err;
        }
        // The big text as the merge list too: its reading reserves room once.
        const Outputs expectedMerge = run(graph, plain, "export COARSEN_THREADS=1");
        for (const char* threads : {"1", "3", "8"}) {
            SCOPED_TRACE(std::string("COARSEN_THREADS=") + threads);
            const std::string environment = std::string("export COARSEN_THREADS=") + threads;
            const struct {
                std::string graph;
                // The name that messages use for this input: its path, or "-" for standard input.
                std::string shown;
                std::string shell;
            } inputs[] = {
                {plain, plain, environment},
                {gz, gz, environment},
                {zst, zst, environment},
                {"-", "-", environment + "; " + pipedFrom(gz)},
            };
            for (const auto& input : inputs) {
                SCOPED_TRACE(input.shell);
                const Outputs got = run(input.graph, merge, input.shell);
                EXPECT_EQ(got.result.exitStatus, expected.result.exitStatus);
                EXPECT_EQ(got.result.out, withPath(expected.result.out, plain, input.shown));
                // The reference ran on one thread, but 3 or 8 can exceed the cores of the machine
                // and add a warning, which is taken out before comparing.
                EXPECT_EQ(withoutThreadCapWarning(got.result.err),
                          withPath(expected.result.err, plain, input.shown));
                EXPECT_EQ(got.coarse, expected.coarse);
                EXPECT_EQ(got.map, expected.map);
            }
            // As the merge list the big text is tried in its zstd form only, against the plain
            // file's result on one thread.
            const Outputs gotMerge = run(graph, zst, environment);
            EXPECT_EQ(gotMerge.result.exitStatus, expectedMerge.result.exitStatus);
            EXPECT_EQ(withoutThreadCapWarning(gotMerge.result.err),
                      withPath(expectedMerge.result.err, plain, zst));
            EXPECT_EQ(gotMerge.coarse, expectedMerge.coarse);
            EXPECT_EQ(gotMerge.map, expectedMerge.map);
        }
    }
}

}  // namespace

// METIS and Matrix Market graph files: which format a file is read in, what
// it reads as (its edge list's graph), and the messages of broken files.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <coarsen/Error.h>
#include <coarsen/WeightedGraph.h>

#include "Graph.h"
#include "GraphFormat.h"
#include "Hierarchy.h"
#include "Run.h"
#include "TestSupport.h"

namespace coarsen {
namespace {

// One row serves two tests: the text is judged once as a whole and again while it grows, so an
// expected format must hold for both ways of looking.
struct RecognitionCase {
    const char* label;
    const char* name;
    std::string text;
    GraphFormat expected;
};

// Most rows without a telling name or banner turn on whether the lines after the first fit it as a
// METIS header. "3 2" promises three vertex lines with neighbours from 1 to 3, so a fourth line or
// a neighbour 4 makes the text an edge list. With fmt 1 the fields come in neighbour and weight
// pairs, so a line of three fields does not fit either. A wrong edge count or one-sided neighbour
// lists do not change the verdict; those are left for the reader to report.
std::vector<RecognitionCase> recognitionCases() {
    return {
        {"Matrix Market banner", "a.tsv", "%%MatrixMarket matrix coordinate real general\n2 2 1\n1 2 3\n",
         GraphFormat::mtx},
        {"banner in another case", "a", "%%matrixmarket MATRIX Coordinate pattern symmetric\n2 2 0\n",
         GraphFormat::mtx},
        {".metis name, lines that do not fit", "a.metis", "3 1\n2\n1\n", GraphFormat::metis},
        {".metis before .gz", "a.metis.gz", "1 2 3\n", GraphFormat::metis},
        {".metis before .zst", "a.metis.zst", "1 2 3\n", GraphFormat::metis},
        {"header and three vertex lines", "a.graph", "3 2\n2\n1 3\n2\n", GraphFormat::metis},
        {"comments around the lines", "a.graph", "% made by hand\n3 2 1\n2 5\n% vertex 2\n1 5 3 1\n2 1\n",
         GraphFormat::metis},
        {"blank lines: vertices without neighbours", "a", "4 1\n\n3\n2\n\n", GraphFormat::metis},
        {"header with fmt and ncon", "a", "2 1 11 2\n1 1 2 7\n3 4 1 7\n", GraphFormat::metis},
        {"edge list .graph: too many lines", "a.graph", "3 2\n1 2\n2 3\n3 1\n4 1\n", GraphFormat::edges},
        {"edge list .graph: too few lines", "a.graph", "5 4\n1 2\n2 3\n", GraphFormat::edges},
        {"edge list: more edges than a header allows", "a.graph", "1 2\n2 3\n", GraphFormat::edges},
        {"edge list: weighted first line", "a.graph", "2 1 0.5\n1 2\n2 1\n", GraphFormat::edges},
        {"edge list: fmt no METIS fmt", "a.graph", "3 2 2\n1 2\n2 3\n3 1\n", GraphFormat::edges},
        {"edge list: five fields", "a.graph", "3 2 1 1 1\n1 2\n2 3\n3 1\n", GraphFormat::edges},
        {"edge list named .mtx without banner", "a.mtx", "1 2 3\n", GraphFormat::edges},
        {"empty file", "a.graph", "", GraphFormat::edges},
        {"comment that begins with the banner's word", "a", "%%MatrixMarket style comment\n1 2 0.5\n",
         GraphFormat::edges},
        {"edge list: negative id where a vertex line is", "a", "1 0 0\n-5 -5 1\n", GraphFormat::edges},
        {"edge list: weight where a neighbour is", "a", "3 2\n1 2 0.5\n2 3 0.5\n3 1 0.5\n",
         GraphFormat::edges},
        {"edge list: neighbour beyond n", "a", "3 2\n1 2\n2 4\n3 1\n", GraphFormat::edges},
        {"edge list: odd fields for fmt 1", "a", "2 1 1\n1 2 1\n2 1 1\n", GraphFormat::edges},
        {"METIS with an edge count wrong is still METIS", "a", "4 5\n2\n1 3\n2\n\n", GraphFormat::metis},
        {"edge list: one line 0 0 0", "a", "0 0 0\n", GraphFormat::edges},
        {"METIS with asymmetric lists is still METIS", "a", "3 2\n2\n1 3\n1\n", GraphFormat::metis},
        {"METIS without a last line feed", "a", "3 2\n2\n1 3\n2", GraphFormat::metis},
        {"edge list: a cut last line beyond n", "a", "3 2\n2\n1 3\n24", GraphFormat::edges},
        {"edge list: a carriage return where a vertex line is", "a", "2 1\r\n2\r\n1 x\r\n",
         GraphFormat::edges},
    };
}

TEST(GraphFormat, RecognisedFromTheNameAndTheText) {
    for (const RecognitionCase& c : recognitionCases()) {
        EXPECT_EQ(recogniseGraphFormat(c.name, c.text), c.expected) << c.label;
    }
}

// Decoded input is looked at as it grows, a block at a time: every way of
// cutting the text gives the whole text's verdict, and no verdict comes
// before the lines that fix it.
TEST(GraphFormat, ATextThatGrowsIsToldAsTheWholeText) {
    // Each step size gets its own lookout, so a verdict reached with one way of cutting cannot
    // leak into the next.
    for (const RecognitionCase& c : recognitionCases()) {
        for (const std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
            GraphFormatLookout lookout(c.name);
            std::optional<GraphFormat> told;
            // The looks start at an empty prefix and the last one is clamped to the full length:
            // six bytes in steps of 5 are seen at sizes 0, 5 and 6. The loop ends only on a
            // verdict, so it relies on look() giving one once its second argument says that the
            // text is complete. For the empty text that is already so at the first look.
            for (std::size_t size = 0; !told; size = std::min(size + step, c.text.size())) {
                told = lookout.look(std::string_view(c.text).substr(0, size), size == c.text.size());
            }
            EXPECT_EQ(told, c.expected) << c.label << ", " << step << " bytes a look";
            // A verdict must stay put: the same lookout, possibly settled on a short prefix, is
            // now shown the whole text and has to repeat its answer.
            EXPECT_EQ(lookout.look(c.text, true), c.expected) << c.label << ", looked again";
        }
    }
    // These rows fix the moment of the verdict, which the loop above cannot see because it
    // compares only the format.
    struct Early {
        const char* label;
        const char* name;
        std::string text;
        // The shortest start of the text that tells; 0: only the whole text.
        std::size_t toldBy;
    };
    // The counts include the line feed, as a line is judged once it is whole: "2 1 0.5" is 7 bytes
    // and tells at 8. For the neighbour beyond n, "3 2", "1 2" and "2 4" take 4 bytes each, which
    // gives 12. Vertex lines that fit tell nothing early, since one more line would still turn the
    // text into an edge list.
    const Early cases[] = {
        {"weighted first line", "a", "2 1 0.5\n1 2\n", 8},
        {"banner", "a", "%%MatrixMarket matrix coordinate real general\n2 2 1\n1 2 3\n", 46},
        {".metis name, once the first line is whole", "a.metis.gz", "3 1\n2\n1\n", 4},
        {"neighbour beyond n", "a", "3 2\n1 2\n2 4\n3 1\n1 2\n", 12},
        {"a line more than the header's n", "a", "2 1\n2\n1\n1\n2\n", 10},
        {"vertex lines that fit so far", "a", "3 2\n2\n1 3\n2\n", 0},
        {"comments alone so far", "a", "% one\n% two\n", 0},
    };
    for (const Early& c : cases) {
        GraphFormatLookout lookout(c.name);
        // 0 stands for "not told yet" and also keeps the loop running, so only a verdict on a
        // prefix of at least one byte is recorded.
        std::size_t toldBy = 0;
        // The size stays below the full length and the second argument stays false, so the lookout
        // never learns that the text has ended. What is recorded therefore comes from the lines
        // alone.
        for (std::size_t size = 0; size < c.text.size() && toldBy == 0; ++size) {
            if (lookout.look(std::string_view(c.text).substr(0, size), false)) {
                toldBy = size;
            }
        }
        EXPECT_EQ(toldBy, c.toldBy) << c.label;
    }
}

// Format names are matched exactly and in lower case, unlike the Matrix Market banner, which is
// recognised in any case. An unknown or empty name gives no value rather than a default.
TEST(GraphFormat, NamedByItsName) {
    EXPECT_EQ(parseGraphFormat("edges"), GraphFormat::edges);
    EXPECT_EQ(parseGraphFormat("metis"), GraphFormat::metis);
    EXPECT_EQ(parseGraphFormat("mtx"), GraphFormat::mtx);
    EXPECT_EQ(parseGraphFormat("METIS"), std::nullopt);
    EXPECT_EQ(parseGraphFormat(""), std::nullopt);
}

// Keeps the report next to the graph, because vertex weights and faults are found in the report
// and not in the graph.
struct Loaded {
    Graph graph;
    EdgeFileReport report;
};

// Writes the text into the caller's directory and reads it back as a file, so the name takes part
// in recognition when the format is automatic.
Loaded load(const TempDir& dir, const std::string& name, const std::string& text, GraphFormat format) {
    Loaded loaded;
    // Both members exist before this assignment, and that order matters: the constructor fills the
    // report through the pointer. Initialising the two members in one go would build the graph
    // first, while the report is not yet constructed.
    loaded.graph = Graph(dir.write(name, text), &loaded.report, nullptr, format);
    return loaded;
}

// Each text is read in its own format and compared with the graph of a plain edge list, so the
// expected value is itself built by the edge reader rather than spelled out entry by entry.
TEST(GraphFormat, ReadsAsTheEdgeListOfTheSameGraph) {
    struct Case {
        const char* label;
        const char* name;
        std::string text;
        GraphFormat format;
        std::string edges;  // the edge list of the same graph
        // All vertices' weights in one flat list, in vertex order. With two weights each, {1, 2,
        // 3, 4} means 1 and 2 for vertex 1, then 3 and 4 for vertex 2.
        std::vector<long long> vertexWeights;
        // Weights per vertex, the stride of the flat list; 0 when the file carries none.
        int vertexWeightCount;
    };
    // In the METIS rows, fmt says what stands before and between the neighbours. Under fmt 111 the
    // line "8 3 2 6" is a size 8, which is ignored, a vertex weight 3, then neighbour 2 with edge
    // weight 6. Both ends list an edge, yet it is one line in the edge list. In the row with a
    // repeated pair, the edge text repeats it too, so the comparison shows that both readers
    // settle the repeat alike. The last row has the first row's name and text, but the explicit
    // format overrides recognition.
    const Case cases[] = {
        {"METIS fmt 0 weighs 1", "a.graph", "3 2\n2\n1 3\n2\n", GraphFormat::automatic, "1 2\n2 3\n", {}, 0},
        {"METIS fmt 1", "a", "3 2 1\n2 5\n1 5 3 7\n2 7\n", GraphFormat::metis, "1 2 5\n2 3 7\n", {}, 0},
        {"METIS fmt 10", "a", "3 2 10\n4 2\n6 1 3\n1 2\n", GraphFormat::metis, "1 2\n2 3\n", {4, 6, 1}, 1},
        {"METIS fmt 11, ncon 2",
         "a",
         "2 1 11 2\n1 2 2 9\n3 4 1 9\n",
         GraphFormat::metis,
         "1 2 9\n",
         {1, 2, 3, 4},
         2},
        {"METIS fmt 100: sizes ignored", "a", "2 1 100\n8 2\n9 1\n", GraphFormat::metis, "1 2\n", {}, 0},
        {"METIS fmt 111", "a", "2 1 111\n8 3 2 6\n9 4 1 6\n", GraphFormat::metis, "1 2 6\n", {3, 4}, 1},
        {"METIS comments, CRLF and a trailing blank line",
         "a.metis",
         "% c\r\n3 2 1\r\n2 5\r\n% c\r\n1 5 3 7\r\n2 7\r\n\r\n",
         GraphFormat::automatic,
         "1 2 5\n2 3 7\n",
         {},
         0},
        {"METIS vertex without neighbours is no vertex",
         "a.metis",
         "3 1\n\n3\n2\n",
         GraphFormat::automatic,
         "2 3\n",
         {},
         0},
        {"MM symmetric real",
         "a",
         "%%MatrixMarket matrix coordinate real symmetric\n% c\n3 3 2\n2 1 0.5\n3 2 2e-1\n",
         GraphFormat::automatic,
         "2 1 0.5\n3 2 0.2\n",
         {},
         0},
        {"MM general: the later entry of a pair wins",
         "a",
         "%%MatrixMarket matrix coordinate real general\n3 3 3\n1 2 0.5\n2 3 4\n2 1 0.25\n",
         GraphFormat::mtx,
         "1 2 0.5\n2 3 4\n2 1 0.25\n",
         {},
         0},
        {"MM integer",
         "a",
         "%%MatrixMarket matrix coordinate integer general\n2 2 1\n1 2 -3\n",
         GraphFormat::automatic,
         "1 2 -3\n",
         {},
         0},
        {"MM pattern weighs 1",
         "a",
         "%%MatrixMarket matrix coordinate pattern symmetric\n3 3 2\n2 1\n3 1\n",
         GraphFormat::automatic,
         "2 1\n3 1\n",
         {},
         0},
        {"MM diagonal entry: a self-loop",
         "a",
         "%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 2\n1 2 3\n",
         GraphFormat::automatic,
         "1 1 2\n1 2 3\n",
         {},
         0},
        {"METIS-looking edge list named as edges",
         "a.graph",
         "3 2\n2\n1 3\n2\n",
         GraphFormat::edges,
         "3 2\n2\n1 3\n2\n",
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new directory for each case, since many rows use the same file name "a".
        TempDir dir;
        const Loaded loaded = load(dir, c.name, c.text, c.format);
        const InputCheck check = describeInputFile("graph file", "a", loaded.report, true);
        // Checked before the graphs so that a rejected file shows its own message next to the
        // mismatches that follow from it.
        EXPECT_EQ(check.fault, InputFault::none) << check.message;
        EXPECT_EQ(entriesOf(loaded.graph), entriesOf(graphOfEdgeText(c.edges)));
        EXPECT_EQ(loaded.report.vertexWeights, c.vertexWeights);
        EXPECT_EQ(loaded.report.vertexWeightCount, c.vertexWeightCount);
        expectInvariants(loaded.graph);
    }
}

// The three files are told in three ways, by name, by banner and by the fit of their lines, so
// recognition has to work on decoded text and through the compressed file's name.
TEST(GraphFormat, CompressedFilesReadAsThePlainOnes) {
    TempDir dir;
    const std::string files[] = {
        dir.write("a.metis", "3 2 1\n2 5\n1 5 3 7\n2 7\n"),
        dir.write("b", "%%MatrixMarket matrix coordinate real symmetric\n3 3 2\n2 1 0.5\n3 2 2\n"),
        dir.write("c.graph", "3 2\n2\n1 3\n2\n"),
    };
    for (const std::string& plain : files) {
        const Entries expected = entriesOf(Graph(plain));
        // Without this check, a plain file that failed to load would give no entries, and
        // compressed copies failing the same way would still compare equal.
        EXPECT_FALSE(expected.empty()) << plain;
        EXPECT_EQ(entriesOf(Graph(gzipFile(plain))), expected) << plain;
        EXPECT_EQ(entriesOf(Graph(zstdFile(plain))), expected) << plain;
    }
}

// Besides the wording, the rows fix which line is blamed. Lines count from 1 and include comments.
TEST(GraphFormat, BrokenFilesNameTheLine) {
    struct Case {
        const char* label;
        std::string text;
        GraphFormat format;
        std::string message;  // after "cannot read graph file 'PATH': "
    };
    // The common start of the banner; a row adds the field and symmetry words, then the lines
    // below them.
    const std::string mm = "%%MatrixMarket matrix coordinate ";
    const Case cases[] = {
        {"METIS: no header", "% only\n", GraphFormat::metis, "line 1: no METIS header \"n m [fmt [ncon]]\""},
        {"METIS: header of words", "n m\n", GraphFormat::metis,
         "line 1: the header is not \"n m [fmt [ncon]]\""},
        {"METIS: fmt 2", "2 1 2\n2\n1\n", GraphFormat::metis,
         "line 1: the header's fmt '2' is none of 0, 1, 10, 11, 100, 101, 110, 111"},
        {"METIS: ncon without vertex weights", "2 1 1 2\n2 1\n1 1\n", GraphFormat::metis,
         "line 1: the header gives ncon without vertex weights in fmt"},
        {"METIS: edge count", "% c\n3 3\n2\n1 3\n2\n", GraphFormat::metis,
         "line 2: the header gives 3 edges, the vertex lines list 2"},
        {"METIS: too few vertex lines", "3 1\n2\n1\n", GraphFormat::metis,
         "line 1: the header gives 3 vertices, the file holds 2 vertex lines"},
        {"METIS: a line too many", "2 1\n2\n1\n1\n", GraphFormat::metis,
         "line 4: a vertex line beyond the header's 2 vertices"},
        {"METIS: asymmetric lists", "3 2\n2 3\n1\n2\n", GraphFormat::metis,
         "line 2: vertex 1 lists 3, but vertex 3 (line 4) does not list 1"},
        {"METIS: asymmetric weights", "2 1 1\n2 4\n1 5\n", GraphFormat::metis,
         "line 2: the edge 1-2 weighs 4 here and 5 on line 3"},
        {"METIS: zero edge weight", "2 1 1\n2 0\n1 0\n", GraphFormat::metis,
         "line 2: the edge 1-2 weighs 0; METIS edge weights are positive integers"},
        {"METIS: edge weight no integer", "2 1 1\n2 1.5\n1 1.5\n", GraphFormat::metis,
         "line 2: the weight '1.5' of the edge 1-2 is no integer"},
        {"METIS: neighbour out of range", "2 1\n3\n1\n", GraphFormat::metis,
         "line 2: neighbour '3' of vertex 1 is no vertex from 1 to 2"},
        {"METIS: 0-based neighbour", "2 1\n0\n1\n", GraphFormat::metis,
         "line 2: neighbour '0' of vertex 1 is no vertex from 1 to 2"},
        {"METIS: self-loop", "2 1\n1 2\n1\n", GraphFormat::metis,
         "line 2: vertex 1 lists itself as a neighbour"},
        {"METIS: neighbour twice", "2 1\n2 2\n1\n", GraphFormat::metis,
         "line 2: vertex 1 lists neighbour 2 twice"},
        {"METIS: neighbour without weight", "2 1 1\n2 1\n1\n", GraphFormat::metis,
         "line 3: vertex 2's last neighbour '1' has no edge weight"},
        {"METIS: missing vertex weight", "2 1 10\n1 2\n\n", GraphFormat::metis,
         "line 3: vertex 2 lacks the 1 fields that fmt puts before its neighbours"},
        {"METIS: negative vertex weight", "2 1 10\n-1 2\n1 1\n", GraphFormat::metis,
         "line 2: vertex 1's weight '-1' is no integer of 0 or more"},
        {"METIS .metis by name", "x\n", GraphFormat::automatic,
         "line 1: the header is not \"n m [fmt [ncon]]\""},
        {"MM: array", "%%MatrixMarket matrix array real general\n2 2\n1\n2\n3\n4\n", GraphFormat::automatic,
         "line 1: a Matrix Market 'array' matrix is not read; only coordinate matrices are"},
        {"MM: complex", mm + "complex general\n2 2 1\n1 2 1 0\n", GraphFormat::automatic,
         "line 1: Matrix Market 'complex' values are not read; only real, integer and pattern are"},
        {"MM: hermitian", mm + "real hermitian\n2 2 1\n2 1 1\n", GraphFormat::automatic,
         "line 1: a Matrix Market 'hermitian' matrix is not read; only general and symmetric are"},
        {"MM: skew-symmetric", mm + "real skew-symmetric\n2 2 1\n2 1 1\n", GraphFormat::automatic,
         "line 1: a Matrix Market 'skew-symmetric' matrix is not read; only general and symmetric are"},
        {"MM: vector", "%%MatrixMarket vector coordinate real general\n", GraphFormat::automatic,
         "line 1: a Matrix Market 'vector' is no matrix; only matrices are read"},
        {"MM: short banner", "%%MatrixMarket matrix\n", GraphFormat::mtx,
         "line 1: the banner is not \"%%MatrixMarket matrix coordinate FIELD SYMMETRY\""},
        {"MM: no banner with --format mtx", "1 2 3\n", GraphFormat::mtx, "line 1: no %%MatrixMarket banner"},
        {"MM: no size line", mm + "real general\n% c\n", GraphFormat::automatic,
         "line 2: no size line \"ROWS COLUMNS ENTRIES\" after the banner"},
        {"MM: size line of two fields", mm + "real general\n2 2\n", GraphFormat::automatic,
         "line 2: the size line is not \"ROWS COLUMNS ENTRIES\""},
        {"MM: not square", mm + "real general\n2 3 1\n1 2 1\n", GraphFormat::automatic,
         "line 2: the matrix is 2 x 3; a graph's matrix is square"},
        {"MM: fewer entries", mm + "real general\n% c\n3 3 3\n1 2 1\n2 3 1\n", GraphFormat::automatic,
         "line 3: the size line gives 3 entries, the file holds 2"},
        {"MM: more entries", mm + "real general\n3 3 1\n1 2 1\n2 3 1\n", GraphFormat::automatic,
         "line 4: an entry beyond the 1 of the size line (line 2)"},
        {"MM: index 0", mm + "real general\n3 3 1\n0 2 1\n", GraphFormat::automatic,
         "line 3: row '0' is no index from 1 to 3"},
        {"MM: column beyond", mm + "pattern general\n3 3 1\n1 4\n", GraphFormat::automatic,
         "line 3: column '4' is no index from 1 to 3"},
        {"MM: pattern entry with a value", mm + "pattern general\n3 3 1\n1 2 1\n", GraphFormat::automatic,
         "line 3: the entry is not \"ROW COLUMN\""},
        {"MM: real entry without value", mm + "real general\n3 3 1\n1 2\n", GraphFormat::automatic,
         "line 3: the entry is not \"ROW COLUMN VALUE\""},
        {"MM: integer value 1.5", mm + "integer general\n3 3 1\n1 2 1.5\n", GraphFormat::automatic,
         "line 3: the value '1.5' is no integer"},
        {"MM: real value a word", mm + "real general\n3 3 1\n1 2 heavy\n", GraphFormat::automatic,
         "line 3: the value 'heavy' is no real number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // The label picks the file name: only a label containing ".metis" gets a name that marks
        // the format, which the row with the text "x" and automatic format depends on. Putting
        // ".metis" into another label would change what that row tests.
        const std::string name = std::string(c.label).find(".metis") != std::string::npos ? "g.metis" : "g";
        const Loaded loaded = load(dir, name, c.text, c.format);
        // The message quotes the path it is given, so the full path is passed here and built again
        // for the expected text.
        const InputCheck check = describeInputFile("graph file", dir.path(name), loaded.report, true);
        EXPECT_EQ(check.fault, InputFault::badFormat);
        EXPECT_EQ(check.message, "cannot read graph file '" + dir.path(name) + "': " + c.message);
        // A rejected file leaves an empty graph, not the part read before the fault.
        EXPECT_EQ(loaded.graph.getNumOfVertices(), 0);
    }
}

// The same text is valid in both formats, so the result shows which one the public reader used,
// first by recognition and then by request.
TEST(GraphFormat, TheLibraryReaderTakesTheFormat) {
    TempDir dir;
    // As METIS, "3 3" is a header for three vertices and three edges, and the lines below describe
    // a triangle. As edges, the same three pairs follow a loop at 3.
    const std::string path = dir.write("g.graph", "3 3\n2 3\n1 3\n1 2\n");
    const WeightedGraph metis = WeightedGraph::readFile(path);
    EXPECT_EQ(metis.vertices(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(metis.weight(1, 2), 1.0);
    // The vertices are 1, 2 and 3 either way; only this loop tells the two readings apart.
    EXPECT_EQ(metis.weight(3, 3), std::nullopt);
    // As edge lines, "3 3" is a self-loop.
    const WeightedGraph edges = WeightedGraph::readFile(path, {}, WeightedGraph::Format::edges);
    EXPECT_EQ(edges.vertices(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(edges.weight(3, 3), 1.0);
    const std::string broken = dir.write("b.graph", "3 2\n2\n1 3\n1\n");
    // Caught by hand because the message is compared as well as the type. An exception of another
    // type leaves the test body, and GoogleTest reports it as a failure.
    try {
        static_cast<void>(WeightedGraph::readFile(broken, {}, WeightedGraph::Format::metis));
        // Reached only when the read returns normally; without it, a reader that accepted the
        // broken file would pass unnoticed.
        ADD_FAILURE() << "no InputError";
    } catch (const InputError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot read graph file '" + broken +
                                                 "': line 3: vertex 2 lists 3, but vertex 3 (line 4) "
                                                 "does not list 2");
    }
}

}  // namespace
}  // namespace coarsen

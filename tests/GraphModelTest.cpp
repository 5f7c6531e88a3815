// The graph store against its reference model: the same random operations on
// both, whole states compared after every one, written files at the end.

#include "GraphModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <list>
#include <optional>
#include <random>
#include <sstream>
#include <unordered_set>

#include "Graph.h"
#include "TestSupport.h"

using namespace coarsen;

namespace {

// Weights as a graph file spells them; both sides get what strtod reads.
const char* const kWeightTexts[] = {"0", "-0",  "nan", "-nan", "inf",    "-inf",
                                    "1", "0.5", "2",   "-1.5", "1e-310", "3.25"};
// The bound is strict, so -1.0 and 0.0 part on a combined weight of zero. Each ordered comparison
// with NaN is false, so with the last bound w > t and !(w <= t) give opposite answers.
const double kThresholds[] = {-1.0, 0.0, 0.5, 1.0, std::numeric_limits<double>::quiet_NaN()};
// Distinct values, because pickIds draws a list of different ids from them. The span from INT_MIN
// to INT_MAX does not fit in an int, so the difference of two ids may overflow one.
const int kExtremeIds[] = {INT_MIN, INT_MIN + 1, -1000000, -7,        -1,          0,
                           1,       3,           1000,     123456789, INT_MAX - 1, INT_MAX};

// Digits enough to replay a sequence from its log.
std::string exact(double w) {
    // 17 significant digits bring a finite double back unchanged. The longest such text, like
    // -2.2250738585072014e-308, has 24 characters, well within the buffer. The payload of a NaN is
    // lost here, which is why weightText adds the bits.
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", w);
    return text;
}

// Weights are compared through their bits because == calls 0.0 and -0.0 equal and a NaN different
// from itself.
std::uint64_t bits(double w) {
    return std::bit_cast<std::uint64_t>(w);
}

// The weight with its bits, which tell -0 from 0 and one NaN from another.
std::string weightText(const double* w) {
    if (w == nullptr) {
        return "missing";
    }
    char text[32];
    std::snprintf(text, sizeof text, " (0x%016llx)", static_cast<unsigned long long>(bits(*w)));
    return exact(*w) + text;
}

std::string entryText(int u, int v) {
    return std::to_string(u) + "->" + std::to_string(v);
}

// Serves the store's adjacency and the model's entries alike. It looks up with find, so a missing
// key creates nothing. The pointer leads into the map passed in and is good only while that map
// lives unchanged.
template <class Adjacency>
const double* findEntry(const Adjacency& adjacency, int u, int v) {
    const auto neighbors = adjacency.find(u);
    if (neighbors == adjacency.end()) {
        return nullptr;
    }
    const auto entry = neighbors->second.find(v);
    return entry == neighbors->second.end() ? nullptr : &entry->second;
}

std::string joined(const std::multiset<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "[" + line + "] ";
    }
    return text;
}

// "" when the store holds together and its state is the model's, else the
// first difference.
std::string differenceBetween(const Graph& graph, const GraphModel& model) {
    // The store's own check comes first, so that a store inconsistent in itself is reported as
    // such and not as a mismatch with the model.
    if (std::string broken = graph.findBrokenInvariant(); !broken.empty()) {
        return "store: " + broken;
    }
    // Held in a local for the whole function, since findEntry hands out pointers into it.
    const Graph::AdjacencyMap adjacency = graph.getAdjacency();
    for (const auto& [u, neighbors] : adjacency) {
        for (const auto& [v, w] : neighbors) {
            if (findEntry(adjacency, v, u) == nullptr) {
                return "store entry " + entryText(u, v) + " has no reverse key";
            }
            const double* expected = findEntry(model.entries(), u, v);
            if (expected == nullptr || bits(*expected) != bits(w)) {
                return "entry " + entryText(u, v) + ": store " + weightText(&w) + ", model " +
                       weightText(expected);
            }
        }
    }
    // The first pass starts from the store's entries and cannot notice one the store lacks. This
    // pass looks for those; presence is enough, as the weights of shared entries have been
    // compared by now.
    for (const auto& [u, neighbors] : model.entries()) {
        for (const auto& [v, w] : neighbors) {
            if (findEntry(adjacency, u, v) == nullptr) {
                return "entry " + entryText(u, v) + ": store missing, model " + weightText(&w);
            }
        }
    }
    // A vertex without neighbours has no entry, so the passes above cannot see it. The unordered
    // set is copied into an ordered one to be comparable with the model's.
    const std::unordered_set<int> vertices = graph.getVertices();
    if (std::set<int>(vertices.begin(), vertices.end()) != model.vertices()) {
        return "vertex sets differ";
    }
    if (graph.getNumOfVertices() != static_cast<int>(model.vertices().size())) {
        return "getNumOfVertices " + std::to_string(graph.getNumOfVertices()) + ", model " +
               std::to_string(model.vertices().size());
    }
    if (graph.getNumOfEdges() != model.numOfEdges()) {
        return "getNumOfEdges " + std::to_string(graph.getNumOfEdges()) + ", model " +
               std::to_string(model.numOfEdges());
    }
    return "";
}

// writeToFileInf's edge lines with numbers turned back into ids through its
// table, after checking that the table numbers the vertex set 1..N; nullopt
// with why in *problem otherwise.
std::optional<std::multiset<std::string>> translateRenumbered(const std::string& edges,
                                                              const std::string& table,
                                                              const std::set<int>& vertices,
                                                              std::string* problem) {
    std::map<int, int> idOfNumber;
    std::set<int> ids;
    for (const std::string& line : linesOf(table)) {
        int number = 0;
        int id = 0;
        // sscanf accepts extra spaces, leading zeros and trailing text, so the line is rebuilt and
        // compared: "01 : 7" parses as 1 and 7 but is refused, being unlike "1 : 7". emplace fails
        // when a number appears twice.
        if (std::sscanf(line.c_str(), "%d : %d", &number, &id) != 2 ||
            line != std::to_string(number) + " : " + std::to_string(id) ||
            !idOfNumber.emplace(number, id).second) {
            *problem = "bad table line [" + line + "]";
            return std::nullopt;
        }
        ids.insert(id);
    }
    // The keys are distinct integers in order, so a first key of 1 and a last key equal to the
    // count leave no gap. Numbers 1, 2, 4 fail, as 4 is not 3. The empty case comes first because
    // begin() may not be dereferenced then.
    const bool numbersDense =
        idOfNumber.empty() ||
        (idOfNumber.begin()->first == 1 && idOfNumber.rbegin()->first == static_cast<int>(idOfNumber.size()));
    // ids is a set and hides an id listed twice: "1 : 5" and "2 : 5" against the vertex set {5}
    // give equal sets, and only the sizes, 2 and 1, tell them apart.
    if (!numbersDense || ids != vertices || idOfNumber.size() != vertices.size()) {
        *problem = "table does not number the vertex set 1..N: " + table;
        return std::nullopt;
    }
    std::multiset<std::string> translated;
    for (const std::string& line : linesOf(edges)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        // getline yields no field after a final tab, so a line with an empty fourth field gives
        // three fields and is refused below.
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        if (fields.size() != 4) {
            *problem = "bad edge line [" + line + "]";
            return std::nullopt;
        }
        // Only the two ends are numbers to translate. The weights stay as text, so their
        // formatting is compared too.
        for (int end = 0; end < 2; ++end) {
            const int number = std::atoi(fields[end].c_str());
            // The table has been shown to start at 1, so 0 cannot clash with a number in it and is
            // free to stand for an id outside the vertex set.
            if (number == 0) {
                fields[end] = GraphModel::kNoNumber;
            } else if (idOfNumber.count(number) == 1) {
                fields[end] = std::to_string(idOfNumber.at(number));
            } else {
                *problem = "edge line [" + line + "] names a number the table lacks";
                return std::nullopt;
            }
        }
        translated.insert(fields[0] + "\t" + fields[1] + "\t" + fields[2] + "\t" + fields[3]);
    }
    return translated;
}

// One random sequence, applied to the store and the model alike. Every step
// returns the first difference it finds, "" when there is none; log() names
// the operations so far, enough to replay them.
class StoreAgainstModel {
public:
    // The order matters: writeRandomFile draws from the ids pickIds sets up, and loads the model
    // from the same lines the store then reads from disk. Both arguments are kept by reference and
    // must outlive this object.
    StoreAgainstModel(std::mt19937& random, const TempDir& dir) : m_random(random), m_dir(dir) {
        pickIds();
        const std::string path = writeRandomFile();
        m_log += "Graph(file above)\n";
        m_graph.emplace(path);
    }

    const std::string& log() const { return m_log; }

    std::string difference() const { return differenceBetween(*m_graph, m_model); }

    std::string step() {
        // These draws are made for every step, even where the chosen operation ignores them. Each
        // has its own statement, which fixes the order in which the generator is used.
        const int u = anyId();
        const int v = anyId();
        const char* text = anyWeightText();
        const double w = std::strtod(text, nullptr);
        const std::string call = "(" + std::to_string(u) + ", " + std::to_string(v) + ", " + text + ")\n";
        // The number of case labels sets the odds: addEdge, deleteEdge and merging have 3 of 18
        // each, reloading a file, the default, only 1. The log entry is added before the result is
        // compared, so a failing operation is the last one logged.
        switch (m_random() % 18) {
            case 0:
            case 1:
                m_log += "buildGraph" + call;
                m_graph->buildGraph(u, v, w);
                m_model.buildGraph(u, v, w);
                break;
            case 2:
            case 3:
            case 4:
                m_log += "addEdge" + call;
                m_graph->addEdge(u, v, w);
                m_model.addEdge(u, v, w);
                break;
            case 5:
            case 6:
                m_log += "UpdateWeight" + call;
                m_graph->UpdateWeight(u, v, w);
                m_model.UpdateWeight(u, v, w);
                break;
            case 7:
            case 8:
            case 9:
                return deleteEdge();
            case 10:
            case 11:
                return deleteVertex();
            case 12:
                return getEdgeWeight(u, v);
            case 13:
                return neighbors(u);
            case 14:
            case 15:
            case 16:
                return mergeSeveral();
            default: {
                // writeRandomFile has already loaded the model, so only the store remains to be
                // reloaded from the path.
                const std::string path = writeRandomFile();
                m_log += "initialize(file above)\n";
                m_graph->initialize(path);
                break;
            }
        }
        return difference();
    }

    // Lines are compared as multisets: their order does not matter, but a line written twice does.
    std::string writtenFilesDifference() {
        std::ostringstream out;
        m_graph->writeToFile(out);
        if (linesOf(out.str()) != m_model.edgeLines()) {
            return "writeToFile: store " + joined(linesOf(out.str())) + ", model " +
                   joined(m_model.edgeLines());
        }
        std::ostringstream edges;
        std::ostringstream table;
        m_graph->writeToFileInf(edges, table);
        std::string problem;
        const auto translated = translateRenumbered(edges.str(), table.str(), m_model.vertices(), &problem);
        if (!translated) {
            return "writeToFileInf: " + problem;
        }
        if (*translated != m_model.renumberedEdgeLines()) {
            return "writeToFileInf: store " + joined(*translated) + ", model " +
                   joined(m_model.renumberedEdgeLines());
        }
        return "";
    }

private:
    // The first m_fileIds ids may appear in files; the rest are only ever
    // named by operations, so some ids get an index without being vertices.
    // Compact ids take the store's id table (the extras land in a gap of it
    // or beyond it), extreme ones its hash map. A rare wide round gives its
    // first id a list of more than 64 slots.
    void pickIds() {
        m_ids.clear();
        m_wide = m_random() % 25 == 0;
        m_fileIds = m_wide ? 200 : 2 + m_random() % 6;
        if (m_wide || m_random() % 2 == 0) {
            // The generator's result is unsigned, so it is cast before 20 is subtracted; otherwise
            // draws below 20 would wrap round instead of giving a base from -20 to 20.
            const int base = static_cast<int>(m_random() % 41) - 20;
            const int gap = 2 + static_cast<int>(m_random() % 2);
            // With base -3, gap 2 and three file ids, this gives -3, -1, 1 and the extra 3. The
            // next push adds -2, which lies in the gap since gap is at least 2. The extreme id
            // pushed last may repeat a listed one, such as 1, which is then just drawn more often.
            for (std::size_t i = 0; i < m_fileIds + 1; ++i) {
                m_ids.push_back(base + gap * static_cast<int>(i));
            }
            m_ids.push_back(base + 1);
            m_ids.push_back(kExtremeIds[m_random() % std::size(kExtremeIds)]);
        } else {
            m_ids.assign(std::begin(kExtremeIds), std::end(kExtremeIds));
            std::shuffle(m_ids.begin(), m_ids.end(), m_random);
            // This branch has at most 7 file ids, so at most 9 of the 12 extreme ids are kept. A
            // larger size would pad the list with zeros, repeating an id; wide rounds take the
            // other branch.
            m_ids.resize(m_fileIds + 2);
        }
    }

    int anyId() { return m_ids[m_random() % m_ids.size()]; }
    const char* anyWeightText() { return kWeightTexts[m_random() % std::size(kWeightTexts)]; }
    double anyWeight() { return std::strtod(anyWeightText(), nullptr); }

    // Up to 12 lines over the file ids (a few hundred in a wide round), with
    // repeated pairs and self-loops; loads them into the model and returns the
    // file's path.
    std::string writeRandomFile() {
        std::vector<GraphModel::Line> lines;
        std::string content;
        // Gives 0 to 12 lines, or 200 to 299 in a wide round. Zero lines make an empty file, so
        // loading an empty graph is covered as well.
        for (int i = static_cast<int>(m_wide ? 200 + m_random() % 100 : m_random() % 13); i > 0; --i) {
            // In a wide round about half of the lines, some 100 to 150, start at the first id and
            // so gather many neighbours on it. Indexing below m_fileIds keeps the extra ids out of
            // the file.
            const int u = m_wide && m_random() % 2 == 0 ? m_ids[0] : m_ids[m_random() % m_fileIds];
            const int v = m_random() % 6 == 0 ? u : m_ids[m_random() % m_fileIds];
            const char* text = anyWeightText();
            // The model takes the value strtod reads from the very text put in the file, not a
            // number formatted later, so no rounding comes between the two sides.
            lines.push_back({u, v, std::strtod(text, nullptr)});
            content += std::to_string(u) + "\t" + std::to_string(v) + "\t" + text + "\n";
        }
        m_model.load(lines);
        m_log += "file:\n" + content;
        return m_dir.write("graph.tsv", content);
    }

    // Both directions of a pair are listed, back-references included, in the order of the model's
    // maps. That order depends on the ids alone, so an index drawn from the generator picks the
    // same entry on a rerun.
    std::vector<std::pair<int, int>> modelEntries(bool withSelfLoops) const {
        std::vector<std::pair<int, int>> entries;
        for (const auto& [u, neighbors] : m_model.entries()) {
            for (const auto& entry : neighbors) {
                if (withSelfLoops || entry.first != u) {
                    entries.emplace_back(u, entry.first);
                }
            }
        }
        return entries;
    }

    // Mostly an existing entry, so that deletions find edges.
    std::string deleteEdge() {
        const auto entries = modelEntries(true);
        std::pair<int, int> edge{anyId(), anyId()};
        // The test for empty comes first, as it guards the remainder by entries.size() below.
        // Three draws in four replace the random pair by an existing entry, which may be a
        // back-reference.
        if (!entries.empty() && m_random() % 4 != 0) {
            edge = entries[m_random() % entries.size()];
        }
        const auto [u, v] = edge;
        m_log += "deleteEdge(" + std::to_string(u) + ", " + std::to_string(v) + ")\n";
        m_graph->deleteEdge(u, v);
        m_model.deleteEdge(u, v);
        return difference();
    }

    // A vertex with a self-loop when there is one, else any id, present or not.
    std::string deleteVertex() {
        // A self-loop is a single entry that is its own reverse, unlike the two entries of other
        // pairs, so deleting its vertex is tried more often than chance would give.
        std::vector<int> loops;
        for (const auto& [u, v] : modelEntries(true)) {
            if (u == v) {
                loops.push_back(u);
            }
        }
        const int x = !loops.empty() && m_random() % 2 == 0 ? loops[m_random() % loops.size()] : anyId();
        m_log += "deleteVertex(" + std::to_string(x) + ")\n";
        m_graph->deleteVertex(x);
        m_model.deleteVertex(x);
        return difference();
    }

    std::string getEdgeWeight(int u, int v) {
        m_log += "getEdgeWeight(" + std::to_string(u) + ", " + std::to_string(v) + ")\n";
        const double store = m_graph->getEdgeWeight(u, v);
        const double expected = m_model.getEdgeWeight(u, v);
        if (bits(store) != bits(expected)) {
            return "getEdgeWeight gives " + exact(store) + ", model " + exact(expected);
        }
        // The whole state is compared even after a read, which shows a query that alters the
        // store.
        return difference();
    }

    // Both queries append to what the caller's container holds already.
    std::string neighbors(int x) {
        m_log += "getNeighborVertices / getAllNeighborVerticesAsSet(" + std::to_string(x) + ")\n";
        // 42 may also be a neighbour of x. The list then holds it twice and the set once, and the
        // expected containers, given the same insertion, agree with both.
        const int held = 42;
        std::list<int> withEdge{held};
        m_graph->getNeighborVertices(x, &withEdge);
        std::multiset<int> expectedWithEdge = m_model.getNeighborVertices(x);
        expectedWithEdge.insert(held);
        if (std::multiset<int>(withEdge.begin(), withEdge.end()) != expectedWithEdge) {
            return "getNeighborVertices differs";
        }
        std::unordered_set<int> all{held};
        m_graph->getAllNeighborVerticesAsSet(x, &all);
        std::set<int> expectedAll = m_model.getAllNeighborVerticesAsSet(x);
        expectedAll.insert(held);
        if (std::set<int>(all.begin(), all.end()) != expectedAll) {
            return "getAllNeighborVerticesAsSet differs";
        }
        return difference();
    }

    // One to three merges in a row, each of a pair that shares an entry. The
    // rule's pair weights are the pair's own, as a contraction reads them, or
    // arbitrary ones.
    std::string mergeSeveral() {
        for (int merges = 1 + static_cast<int>(m_random() % 3); merges > 0; --merges) {
            // Listed afresh for each merge, because the one before deleted its absorbed vertex and
            // relinked entries. Self-loops are left out, so absorbed and survivor differ.
            const auto pairs = modelEntries(false);
            if (pairs.empty()) {
                break;
            }
            const auto [absorbed, survivor] = pairs[m_random() % pairs.size()];
            GraphModel::MergeRule rule{anyWeight(), anyWeight(), m_random() % 2 == 0,
                                       kThresholds[m_random() % std::size(kThresholds)]};
            const auto absorbedIndex = m_graph->indexOf(absorbed);
            const auto survivorIndex = m_graph->indexOf(survivor);
            if (!absorbedIndex || !survivorIndex) {
                return "indexOf finds no index for an id that has entries";
            }
            if (m_random() % 2 == 0) {
                // Turns the roles back into the rule's r1 and r2. With absorbed 5, survivor 9 and
                // survivorIsFirst false, r1 is 5 and r2 is 9, so w12 is the weight of 5->9 and w21
                // that of 9->5.
                const int r1 = rule.survivorIsFirst ? survivor : absorbed;
                const int r2 = rule.survivorIsFirst ? absorbed : survivor;
                rule.w12 = m_model.getEdgeWeight(r1, r2);
                rule.w21 = m_model.getEdgeWeight(r2, r1);
                const Graph::PairWeights read =
                    m_graph->weightsBetween(*m_graph->indexOf(r1), *m_graph->indexOf(r2));
                if (bits(read.forward) != bits(rule.w12) || bits(read.backward) != bits(rule.w21)) {
                    return "weightsBetween(" + std::to_string(r1) + ", " + std::to_string(r2) + ") gives " +
                           exact(read.forward) + ", " + exact(read.backward);
                }
            }
            m_log += "mergeInto(" + std::to_string(absorbed) + " into " + std::to_string(survivor) +
                     ", w12 " + exact(rule.w12) + ", w21 " + exact(rule.w21) +
                     (rule.survivorIsFirst ? ", survivor first" : ", survivor second") + ", threshold " +
                     exact(rule.threshold) + ")\n";
            const long long visited =
                m_graph->mergeInto(*absorbedIndex, *survivorIndex,
                                   CombinationRule{rule.w12, rule.w21, rule.survivorIsFirst, rule.threshold});
            const long long expectedVisited = m_model.mergeInto(absorbed, survivor, rule);
            if (visited != expectedVisited) {
                return "mergeInto visited " + std::to_string(visited) + " neighbours, model " +
                       std::to_string(expectedVisited);
            }
            // Compared after each merge, so that a difference is tied to the merge that caused it
            // and not to a later one in the row.
            if (std::string found = difference(); !found.empty()) {
                return found;
            }
        }
        return difference();
    }

    // Shared by all rounds, so what a round does depends on the draws of those before it. A single
    // round is replayed from its log, not from its number.
    std::mt19937& m_random;
    const TempDir& m_dir;
    // File ids come first, at indices below m_fileIds, and the extras after them; writeRandomFile
    // relies on this order.
    std::vector<int> m_ids;
    std::size_t m_fileIds = 0;
    bool m_wide = false;
    GraphModel m_model;
    // Optional because the store is built from a path that exists only once the constructor body
    // has written the file.
    std::optional<Graph> m_graph;
    std::string m_log;
};

TEST(GraphModelTest, StoreFollowsTheModelThroughRandomOperations) {
    // The fixed seed makes a failure repeat on the same build. std::shuffle may use the generator
    // differently in another standard library, so the sequences can differ there.
    std::mt19937 random(20250601);
    TempDir dir;
    for (int round = 0; round < 2000; ++round) {
        StoreAgainstModel run(random, dir);
        // Checked before the first step, so a difference in loading is not blamed on an operation.
        // ASSERT_EQ ends the test at the first difference, since the two states have parted and
        // later comparisons would say little.
        ASSERT_EQ(run.difference(), "") << "round " << round << "\n" << run.log();
        for (int step = 0; step < 24; ++step) {
            // step() runs before the message is built, so the log printed on failure includes the
            // operation that failed.
            ASSERT_EQ(run.step(), "") << "round " << round << "\n" << run.log();
        }
        ASSERT_EQ(run.writtenFilesDifference(), "") << "round " << round << "\n" << run.log();
    }
}

}  // namespace

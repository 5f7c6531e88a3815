/*
 * Works out what one coarsening run should produce from a case's text alone, and makes up random
 * cases to feed it. runModel turns both line lists into numbers with convert, fills a ModelGraph,
 * then walks the merge list in order: ModelForest picks the survivor of each accepted entry and
 * the graph gets that survivor's recombined edges. The two must move together, since a vertex
 * still in the graph is a root of the forest and an absorbed one is not. randomModelCase draws
 * from the caller's generator alone, so the generator's state decides the case.
 */
#include "ContractionModel.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

struct Fields {
    int u;
    int v;
    double w;
};

// Fields are runs of bytes other than space and tab; a comment line (first
// non-blank byte '#' or '%') or a line of blanks is no edge.
std::optional<Fields> convert(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#' || line[first] == '%') {
        return std::nullopt;
    }
    // A field that is not there stays empty and atoi and atof read it as 0, so the line "5"
    // becomes the edge 5, 0 of weight 0. A fourth field is not looked at.
    std::string field[3];
    std::size_t start = first;
    for (int i = 0; i < 3 && start < line.size(); ++i) {
        const std::size_t end = line.find_first_of(" \t", start);
        field[i] = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // After trailing blanks find_first_not_of gives npos, which is not below line.size() and
        // so ends the loop.
        start = end == std::string::npos ? line.size() : line.find_first_not_of(" \t", end);
    }
    // Two ids and nothing after them: an unweighted edge, of weight 1.
    const auto holdsDigit = [](const std::string& text) {
        return text.find_first_of("0123456789") == 0 ||
               (text.size() > 1 && text[0] == '-' && std::isdigit(static_cast<unsigned char>(text[1])));
    };
    // Both ids must start like a number for the default weight. "1 2" gets weight 1, while "1 x"
    // falls through and becomes 1, 0 with weight 0.
    if (field[2].empty() && holdsDigit(field[0]) && holdsDigit(field[1])) {
        return Fields{std::atoi(field[0].c_str()), std::atoi(field[1].c_str()), 1.0};
    }
    return Fields{std::atoi(field[0].c_str()), std::atoi(field[1].c_str()), std::atof(field[2].c_str())};
}

class ModelGraph {
public:
    // A pair that is absent and a pair stored as 0 look the same here; has tells them apart. NaN
    // compares unequal to 0, so a NaN weight counts as an edge, and -0 does not.
    double weight(int p, int q) const {
        const auto found = m_entries.find({p, q});
        return found == m_entries.end() ? 0.0 : found->second;
    }
    bool has(int p, int q) const { return m_entries.count({p, q}) == 1; }
    // Both ends become vertices whatever the weight, so a line of weight 0 still gives two
    // vertices that show up in the clusters.
    void build(int p, int q, double w) {
        m_vertices.insert(p);
        m_vertices.insert(q);
        add(p, q, w);
    }
    // Keeps the rule that (p, q) is a key exactly when (q, p) is, which lets neighbors find
    // incoming edges too. try_emplace leaves a reverse weight that is already there alone.
    void add(int p, int q, double w) {
        m_entries[{p, q}] = w;
        m_entries.try_emplace({q, p}, 0.0);
    }
    // Drops one direction. With 1->2 at 3 and 2->1 at 0, removing 1->2 erases both keys; had 2->1
    // been 5, 1->2 would stay as a 0 placeholder for it.
    void remove(int p, int q) {
        if (weight(p, q) == 0.0) {
            return;
        }
        if (weight(q, p) != 0.0) {
            m_entries[{p, q}] = 0.0;
        } else {
            m_entries.erase({p, q});
            m_entries.erase({q, p});
        }
    }
    std::set<int> neighbors(int p) const {
        std::set<int> result;
        // Keys sort by first id, so the run for p starts at the least possible second id. The
        // result is a copy, which lets removeVertex erase entries while it loops over it.
        for (auto it = m_entries.lower_bound({p, INT_MIN}); it != m_entries.end() && it->first.first == p;
             ++it) {
            result.insert(it->first.second);
        }
        return result;
    }
    void removeVertex(int p) {
        for (const int q : neighbors(p)) {
            m_entries.erase({p, q});
            m_entries.erase({q, p});
        }
        m_vertices.erase(p);
    }
    const std::set<int>& vertices() const { return m_vertices; }
    const std::map<std::pair<int, int>, double>& entries() const { return m_entries; }

private:
    std::map<std::pair<int, int>, double> m_entries;
    std::set<int> m_vertices;
};

// Union by rank over the vertex ids themselves, whatever their values.
struct ModelForest {
    int find(int x) {
        for (auto it = parent.find(x); it != parent.end(); it = parent.find(x)) {
            x = it->second;
        }
        return x;
    }
    // Takes two different roots and returns the one that survives. On equal ranks a wins and its
    // rank grows, so the order of the arguments, hence of the ids in a merge line, decides the
    // surviving vertex.
    int join(int a, int b) {
        if (rank[a] < rank[b]) {
            parent[a] = b;
            return b;
        }
        if (rank[a] == rank[b]) {
            ++rank[a];
        }
        parent[b] = a;
        return a;
    }
    std::map<int, int> parent;  // absent at a root
    std::map<int, int> rank;
};

// Truncates toward zero: 6 vertices at 33.3 percent give 1.998, hence 1. NaN and values outside
// int are caught first, because converting them to int is undefined behavior.
int budgetOf(std::size_t vertices, double percent) {
    const double quotient = static_cast<double>(vertices) * percent / 100.0;
    if (std::isnan(quotient)) {
        return 0;
    }
    if (quotient >= 2147483648.0) {
        return INT_MAX;
    }
    if (quotient <= -2147483649.0) {
        return INT_MIN;
    }
    return static_cast<int>(std::trunc(quotient));
}

}  // namespace

ModelResult runModel(const ModelCase& input) {
    ModelResult result;
    ModelGraph graph;
    std::vector<Fields> mergeEntries;
    for (const std::string& line : input.graphLines) {
        if (const std::optional<Fields> f = convert(line)) {
            // Stored in both directions, so a later line for the same pair replaces the weight
            // both ways, whichever id it names first.
            graph.build(f->u, f->v, f->w);
            graph.build(f->v, f->u, f->w);
        }
    }
    for (const std::string& line : input.mergeLines) {
        if (const std::optional<Fields> f = convert(line)) {
            mergeEntries.push_back(*f);
        }
    }
    const std::set<int> initial = graph.vertices();
    const int budget = budgetOf(initial.size(), std::atof(input.percent.c_str()));
    const double threshold = std::atof(input.threshold.c_str());
    result.out = "Total edges to merge = " + std::to_string(mergeEntries.size()) + "\n";

    ModelForest forest;
    for (const Fields& f : mergeEntries) {
        // Checked before an entry is taken, so budget + 1 contractions can happen: budget 0 allows
        // one, and a negative budget allows none.
        if (result.contractions > budget) {
            break;
        }
        // An id that is no vertex of the graph file has no edge.
        if (initial.count(f.u) == 0 || initial.count(f.v) == 0) {
            continue;
        }
        const int r1 = forest.find(f.u);
        const int r2 = forest.find(f.v);
        if (r1 == r2) {
            continue;
        }
        const double w12 = graph.weight(r1, r2);
        const double w21 = graph.weight(r2, r1);
        // Only the direction from the first id's root to the second's is asked for. Thresholds can
        // leave just one direction of a pair, so 2 1 may be accepted where 1 2 is not.
        if (w12 == 0.0) {
            continue;
        }
        ++result.contractions;
        const int s = forest.join(r1, r2);
        const int a = s == r1 ? r2 : r1;
        std::set<int> combined = graph.neighbors(a);
        const std::set<int> ofSurvivor = graph.neighbors(s);
        combined.insert(ofSurvivor.begin(), ofSurvivor.end());
        for (const int x : combined) {
            if (x == a || x == s) {
                continue;
            }
            // All four weights are read before the removals below, which would turn them into 0.
            // They go by r1 and r2, not by survivor, because the factors follow the order of the
            // merge line.
            const double out1 = graph.weight(r1, x);
            const double in1 = graph.weight(x, r1);
            const double out2 = graph.weight(r2, x);
            const double in2 = graph.weight(x, r2);
            graph.remove(a, x);
            graph.remove(x, a);
            graph.remove(s, x);
            graph.remove(x, s);
            // Each side that has an edge adds its weight times its factor;
            // a side without one adds nothing. Halved, and halved again when
            // both sides are positive.
            auto sides = [](double factor1, double weight1, double factor2, double weight2) {
                // Volatile makes each product and sum pass through a stored double, so the
                // compiler cannot fuse them or keep extra precision and change the last digits.
                volatile double sum = 0.0;
                bool any = false;
                if (weight1 != 0.0) {
                    volatile double term = factor1 * weight1;
                    sum = term;
                    any = true;
                }
                if (weight2 != 0.0) {
                    volatile double term = factor2 * weight2;
                    sum = any ? sum + term : static_cast<double>(term);
                }
                double combined = sum / 2;
                if (weight1 > 0 && weight2 > 0) {
                    combined /= 2;
                }
                return combined;
            };
            // On the path 1 - 2 - 3 of weight 1, merging 1 and 2 gives 3 -> 1 the weight (1 + 1) *
            // 1 / 2 = 1. In a triangle of weight 1 both sides count: (2 + 2) / 2 / 2 = 1.
            const double inWeight = sides(1 + w12, in1, 1 + w21, in2);
            const double outWeight = sides(1 + w21, out1, 1 + w12, out2);
            // A NaN on either side of the comparison makes it false, so such an edge is dropped.
            if (inWeight > threshold) {
                graph.add(x, s, inWeight);
            }
            if (outWeight > threshold) {
                graph.add(s, x, outWeight);
            }
        }
        graph.removeVertex(a);
    }

    for (const auto& [pair, w] : graph.entries()) {
        if (w != 0.0) {
            char text[128];
            std::snprintf(text, sizeof text, "%d\t%d\t%g", pair.first, pair.second, w);
            result.coarseLines.insert(text);
        }
    }
    for (const int v : graph.vertices()) {
        // Makes an entry for each vertex left in the graph, so one that no id led to would show up
        // as an empty cluster.
        result.clusters[v];
    }
    for (const int v : initial) {
        result.clusters[forest.find(v)].insert(v);
    }
    return result;
}

std::string ModelCase::describe() const {
    std::string text = "percent '" + percent + "', threshold '" + threshold + "'\ngraph file:\n";
    for (const std::string& line : graphLines) {
        text += "  " + line + "\n";
    }
    text += "merge list:\n";
    for (const std::string& line : mergeLines) {
        text += "  " + line + "\n";
    }
    return text;
}

ModelCase randomModelCase(std::mt19937_64& random) {
    auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
    static const char* const weights[] = {"1",     "0.5", "2",    "3",   "0",     "-0",     "-1.5", "1e-300",
                                          "1e300", "inf", "-inf", "nan", "0.125", "1e-310", "7",    "0.1"};
    static const char* const percents[] = {"0",   "25",  "50",    "100",  "250",
                                           "-15", "nan", "1e300", "33.3", "abc"};
    static const char* const thresholds[] = {"0",   "-1",   "0.5",    "1",    "3",
                                             "nan", "-inf", "1e-300", "0.25", "2"};
    // A quarter of the draws are special values, a quarter six-digit fractions up to 1, and the
    // rest eighths such as 3 + "." + 125.
    auto weight = [&]() -> std::string {
        switch (below(4)) {
            case 0:
                return weights[below(std::size(weights))];
            case 1: {
                char text[32];
                std::snprintf(text, sizeof text, "%.6g", static_cast<double>(1 + below(1000000)) / 1000000.0);
                return text;
            }
            default:
                return std::to_string(1 + below(16)) + "." + std::to_string(below(8) * 125);
        }
    };

    ModelCase c;
    const int base = chance(50) ? 0 : 1;
    const int count = 1 + static_cast<int>(below(9));
    // Dense from 0 or 1, or spread out: sparse, negative, at the int limits.
    const int spread = static_cast<int>(below(4));
    auto spreadId = [spread](int k) -> int {
        switch (spread) {
            case 1:
                return k * 1000 + 7;
            case 2:
                return -k * 3 - 1;
            case 3:
                return k % 2 == 0 ? INT_MIN + k : INT_MAX - k;
            default:
                return k;
        }
    };
    auto id = [&]() { return spreadId(base + static_cast<int>(below(static_cast<std::size_t>(count)))); };
    // Mostly single tabs; now and then blanks as other tools write them.
    static const char* const separators[] = {"\t", "\t", "\t", "\t", " ", "  \t", "\t\t"};
    auto separator = [&] { return separators[below(std::size(separators))]; };
    auto line = [&](int u, int v) {
        std::string text = chance(10) ? " " : "";
        text += std::to_string(u);
        text += separator();
        text += std::to_string(v);
        if (!chance(5)) {
            text += separator();
            text += weight();
        }
        // After a weight this is a fourth field that convert ignores; on a line without one it
        // becomes the weight 99.
        if (chance(5)) {
            text += "\t99";
        }
        return text;
    };
    // Most ids of the range appear; some are left out, as isolated vertices
    // are by tools that write only edges.
    for (int v = base; v < base + count; ++v) {
        if (!chance(15)) {
            c.graphLines.push_back(line(spreadId(v), chance(10) ? spreadId(v) : id()));
        }
    }
    const std::size_t extra = below(20);
    for (std::size_t i = 0; i < extra; ++i) {
        const int u = id();
        c.graphLines.push_back(line(u, chance(10) ? u : id()));
    }
    if (chance(3)) {
        c.graphLines.emplace_back("");
    }
    if (chance(4)) {
        c.graphLines.emplace_back(chance(50) ? "# 1\t2\t3" : " \t");
    }
    if (chance(4)) {
        c.graphLines.push_back(line(chance(50) ? -1 : base + count + 2, id()));
    }
    // The order matters for repeated pairs, where the last line wins.
    std::shuffle(c.graphLines.begin(), c.graphLines.end(), random);

    const std::size_t merges = below(20);
    for (std::size_t i = 0; i < merges; ++i) {
        int u = id();
        int v = id();
        if (chance(8)) {
            u = chance(50) ? -2 : count + 3;
        }
        if (chance(5)) {
            v = 1000000;
        }
        std::string text = std::to_string(u);
        text += separator();
        text += std::to_string(v);
        if (!chance(10)) {
            text += separator();
            text += weight();
        }
        if (chance(10)) {
            c.mergeLines.emplace_back("% skipped");
        }
        c.mergeLines.push_back(text);
        if (chance(15)) {
            c.mergeLines.push_back(text);  // a repeat
        }
        if (chance(15)) {
            c.mergeLines.push_back(std::to_string(v) + "\t" + std::to_string(u) + "\t1");
        }
    }
    c.percent = chance(70) ? percents[below(std::size(percents))] : std::to_string(below(150));
    c.threshold = chance(80) ? thresholds[below(std::size(thresholds))] : std::to_string(below(12) / 4.0);
    return c;
}

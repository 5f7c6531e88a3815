// Deterministic generator of benchmark inputs: a graph file and a merge list.
//
//   coarsen_generate --kind rmat|uniform|twohubs|star --edges N --seed S --graph PATH
//                    [--merge PATH --order random|heavy|hub] [--hubs H]
//
// Ids are dense from 1, weights lie in (0, 1] with at most six significant
// digits, every undirected edge appears once and there are no self-loops.
//
// twohubs is the worst case of the look-up of a pair: hubs 1 and 2 without an
// edge between them, a quarter of the edges from each to leaves of its own,
// and the other half pairs of vertices of their own. Its merge list (any
// order) asks for the two hubs, both ways in turn, before each pair, then
// every edge in random order: each entry for the hubs is a look-up between
// two lists of N/4. With --hubs H (even, default 2) there are H hubs of
// N/(2H) leaves each, and the entries before the pairs ask for hubs 1 and 2,
// then 3 and 4, and so on in turn: look-ups alternating between pairs of hubs.
//
// star is the worst case of one hub absorbing its neighbours one by one: hub
// 1 with N/2 leaves, the leaves in a ring, every weight 1 (so that every
// contraction keeps every weight, and the hub's list stays long); its merge
// list names the hub and each leaf, in random order.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// The weight is kept as a whole number of millionths, so every value from 1 to 1000000 prints with
// at most six significant digits and heavy ordering compares integers, not rounded doubles.
struct GeneratedEdge {
    std::uint32_t u;
    std::uint32_t v;
    std::uint32_t weightMillionths;  // 1 .. 1000000
};

// Scans for the first occurrence of name and returns the argument after it. The bound i + 1 < argc
// means a name standing last, with no value, counts as absent. A null fallback marks the option as
// required and ends the program with status 2.
std::string argument(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    if (fallback == nullptr) {
        std::fprintf(stderr, "coarsen_generate: missing %s\n", name);
        std::exit(2);
    }
    return fallback;
}

// R-MAT with the usual skew (0.57, 0.19, 0.19, 0.05) over 2^scale ids.
std::pair<std::uint64_t, std::uint64_t> rmatPair(std::mt19937_64& random, int scale) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uint64_t u = 0;
    std::uint64_t v = 0;
    // Each round picks one quadrant and appends one bit to each id, highest bit first. With scale
    // 2 and draws 0.6 then 0.96 the quadrants are 1 and 3, giving u = binary 01 = 1 and v = binary
    // 11 = 3.
    for (int bit = 0; bit < scale; ++bit) {
        const double r = unit(random);
        const int quadrant = r < 0.57 ? 0 : r < 0.76 ? 1 : r < 0.95 ? 2 : 3;
        u = (u << 1) | static_cast<std::uint64_t>(quadrant >> 1);
        v = (v << 1) | static_cast<std::uint64_t>(quadrant & 1);
    }
    return {u, v};
}

void writeEdges(const std::string& path, const std::vector<GeneratedEdge>& edges) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "coarsen_generate: cannot write '%s'\n", path.c_str());
        std::exit(2);
    }
    for (const GeneratedEdge& e : edges) {
        // %g keeps six significant digits, which is enough here: 123456 millionths is written as
        // 0.123456 and 1 as 1e-06.
        std::fprintf(out, "%u\t%u\t%g\n", e.u, e.v, static_cast<double>(e.weightMillionths) / 1e6);
    }
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argument(argc, argv, "--kind", "rmat");
    const std::uint64_t numEdges =
        std::strtoull(argument(argc, argv, "--edges", "10000").c_str(), nullptr, 10);
    const std::uint64_t seed = std::strtoull(argument(argc, argv, "--seed", "1").c_str(), nullptr, 10);
    const std::string graphPath = argument(argc, argv, "--graph", nullptr);
    const std::string mergePath = argument(argc, argv, "--merge", "");
    const std::string order = argument(argc, argv, "--order", "random");
    const std::uint64_t averageDegree = 20;

    std::mt19937_64 random(seed);
    if (kind == "twohubs") {
        const std::uint32_t hubs =
            std::max<std::uint32_t>(2, static_cast<std::uint32_t>(std::strtoul(
                                           argument(argc, argv, "--hubs", "2").c_str(), nullptr, 10)) &
                                           ~1U);
        const std::uint32_t leaves =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(1, numEdges / (std::uint64_t{2} * hubs)));
        const std::uint32_t pairs = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, numEdges / 2));
        std::uniform_int_distribution<std::uint32_t> weight(1, 1000000);
        std::vector<GeneratedEdge> edges;
        std::uint32_t next = hubs + 1;
        for (std::uint32_t hub = 1; hub <= hubs; ++hub) {
            for (std::uint32_t i = 0; i < leaves; ++i) {
                edges.push_back({hub, next++, weight(random)});
            }
        }
        std::vector<GeneratedEdge> pairEdges;
        for (std::uint32_t i = 0; i < pairs; ++i, next += 2) {
            pairEdges.push_back({next, next + 1, weight(random)});
        }
        std::vector<GeneratedEdge> list;
        for (std::uint32_t i = 0; i < pairs; ++i) {
            // Both ways in turn for each pair of hubs, the pairs in turn.
            const std::uint32_t first = 1 + 2 * ((i / 2) % (hubs / 2));
            list.push_back(i % 2 == 0 ? GeneratedEdge{first, first + 1, 0}
                                      : GeneratedEdge{first + 1, first, 0});
            list.push_back(pairEdges[i]);
        }
        std::shuffle(edges.begin(), edges.end(), random);
        list.insert(list.end(), edges.begin(), edges.end());
        edges.insert(edges.end(), pairEdges.begin(), pairEdges.end());
        writeEdges(graphPath, edges);
        if (!mergePath.empty()) {
            writeEdges(mergePath, list);
        }
        std::fprintf(stderr, "coarsen_generate: %zu edges, %u vertices\n", edges.size(), next - 1);
        return 0;
    }
    if (kind == "star") {
        const std::uint32_t leaves = static_cast<std::uint32_t>(std::max<std::uint64_t>(3, numEdges / 2));
        constexpr std::uint32_t kOne = 1000000;
        std::vector<GeneratedEdge> edges;
        std::vector<GeneratedEdge> list;
        for (std::uint32_t leaf = 2; leaf <= leaves + 1; ++leaf) {
            edges.push_back({1, leaf, kOne});
            edges.push_back({leaf, leaf == leaves + 1 ? 2 : leaf + 1, kOne});
            list.push_back({1, leaf, kOne});
        }
        std::shuffle(list.begin(), list.end(), random);
        writeEdges(graphPath, edges);
        if (!mergePath.empty()) {
            writeEdges(mergePath, list);
        }
        std::fprintf(stderr, "coarsen_generate: %zu edges, %u vertices\n", edges.size(), leaves + 1);
        return 0;
    }
    const std::uint64_t targetVertices = std::max<std::uint64_t>(2, 2 * numEdges / averageDegree);
    int scale = 1;
    while ((std::uint64_t{1} << scale) < targetVertices) {
        ++scale;
    }
    if (kind == "rmat") {
        scale += 2;  // R-MAT leaves many ids unused; they are renumbered away below
    }
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(numEdges * 2);
    std::vector<GeneratedEdge> edges;
    edges.reserve(numEdges);
    std::unordered_map<std::uint64_t, std::uint32_t> denseId;
    auto dense = [&denseId](std::uint64_t raw) {
        return denseId.try_emplace(raw, static_cast<std::uint32_t>(denseId.size() + 1)).first->second;
    };
    std::uniform_int_distribution<std::uint64_t> uniformId(0, targetVertices - 1);
    std::uniform_int_distribution<std::uint32_t> weight(1, 1000000);
    std::uint64_t attempts = 0;
    while (edges.size() < numEdges && attempts++ < numEdges * 50) {
        auto [a, b] =
            kind == "rmat" ? rmatPair(random, scale) : std::pair{uniformId(random), uniformId(random)};
        if (a == b) {
            continue;
        }
        const std::uint64_t key = (std::min(a, b) << 32) | std::max(a, b);
        if (!seen.insert(key).second) {
            continue;
        }
        edges.push_back({dense(a), dense(b), weight(random)});
    }

    writeEdges(graphPath, edges);
    if (!mergePath.empty()) {
        std::vector<GeneratedEdge> list = edges;
        std::shuffle(list.begin(), list.end(), random);
        if (order == "heavy") {
            std::stable_sort(list.begin(), list.end(), [](const GeneratedEdge& x, const GeneratedEdge& y) {
                return x.weightMillionths > y.weightMillionths;
            });
        } else if (order == "hub") {
            // The vertex of highest degree absorbs its neighbours one after another.
            std::vector<std::uint32_t> degree(denseId.size() + 1, 0);
            for (const GeneratedEdge& e : edges) {
                ++degree[e.u];
                ++degree[e.v];
            }
            const auto hub =
                static_cast<std::uint32_t>(std::max_element(degree.begin(), degree.end()) - degree.begin());
            std::stable_partition(list.begin(), list.end(),
                                  [hub](const GeneratedEdge& e) { return e.u == hub || e.v == hub; });
            for (GeneratedEdge& e : list) {
                if (e.v == hub) {
                    std::swap(e.u, e.v);
                }
            }
        }
        writeEdges(mergePath, list);
    }
    std::fprintf(stderr, "coarsen_generate: %zu edges, %zu vertices\n", edges.size(), denseId.size());
    return 0;
}

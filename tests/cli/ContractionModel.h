#pragma once

// An independent model of a whole coarsening run, written from the rules with
// ordered std::map containers and the C library's conversions, sharing no
// code with the tool. Tests compare the real binary against it.

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

struct ModelCase {
    std::vector<std::string> graphLines;  // without line feeds
    std::vector<std::string> mergeLines;
    std::string percent;
    std::string threshold;
    std::string describe() const;
};

struct ModelResult {
    int exitStatus = 0;
    std::string out;
    bool filesWritten = true;
    std::multiset<std::string> coarseLines;
    std::map<int, std::multiset<int>> clusters;  // surviving vertex -> members
    int contractions = 0;                        // accepted merge-list entries
};

ModelResult runModel(const ModelCase& input);

// Small random runs: 0- and 1-based ids, repeated pairs, self-loops, zero,
// negative, tiny, huge, inf and NaN weights, merge lists with repeats, both
// orientations, absorbed ids, non-edges and out-of-range ids.
ModelCase randomModelCase(std::mt19937_64& random);

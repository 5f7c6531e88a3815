/*
 * Keeps a weighted directed graph in nested maps and can merge one vertex into another,
 * recombining the weights of their edges. Each linked pair has a slot in both directions, and a
 * weight of zero means there is no edge that way. Writing and deleting edges keep a running count
 * of non-zero slots, which is why both read the old weight first. Vertex ids live in a separate
 * set, filled by addEdge but not by writeEdge.
 */
#include "GraphModel.h"

#include <cstdio>

namespace {

struct Combined {
    double toSurvivor;
    bool keepTo;
    double fromSurvivor;
    bool keepFrom;
};

// Edges of x entering r1 are scaled by 1 + W(r1, r2), those entering r2 by
// 1 + W(r2, r1), edges leaving by the other factor, and the two averaged, a
// side without an edge adding nothing; halved once more when both terms are
// positive. Kept only strictly above the
// threshold (NaN never is). The operand order is the store's, so that even the
// sign of a NaN agrees.
Combined combineWeights(const GraphModel::MergeRule& rule, double fromAbsorbed, double toAbsorbed,
                        double fromSurvivor, double toSurvivor) {
    // w12 and w21 are tied to r1 and r2, so the weights are first put back in that order,
    // whichever of the two survives.
    const double r1ToX = rule.survivorIsFirst ? fromSurvivor : fromAbsorbed;
    const double xToR1 = rule.survivorIsFirst ? toSurvivor : toAbsorbed;
    const double r2ToX = rule.survivorIsFirst ? fromAbsorbed : fromSurvivor;
    const double xToR2 = rule.survivorIsFirst ? toAbsorbed : toSurvivor;
    // A side without an edge (weight zero) adds no term at all.
    auto average = [](double factor1, double weight1, double factor2, double weight2) {
        double sum = 0.0;
        // Testing for zero also keeps an infinite factor from turning a missing edge into NaN.
        if (weight1 != 0.0 && weight2 != 0.0) {
            sum = factor1 * weight1 + factor2 * weight2;
        } else if (weight1 != 0.0) {
            sum = factor1 * weight1;
        } else if (weight2 != 0.0) {
            sum = factor2 * weight2;
        }
        double result = sum / 2;
        // With factors 1.5 and 1 and weights 2 and 4 the sum is 7, halved to 3.5 and here to 1.75.
        // Weight 2 alone gives 3 / 2 = 1.5. A negative weight skips this step.
        if (weight1 > 0 && weight2 > 0) {
            result /= 2;
        }
        return result;
    };
    const double in = average(1 + rule.w12, xToR1, 1 + rule.w21, xToR2);
    const double out = average(1 + rule.w21, r1ToX, 1 + rule.w12, r2ToX);
    return Combined{in, in > rule.threshold, out, out > rule.threshold};
}

}  // namespace

// %g keeps six significant digits, so 0.1234567 becomes 0.123457 and smaller differences vanish
// from the compared text.
std::string formatWeightLikePrintf(double w) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", w);
    return text;
}

void GraphModel::load(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        // Both directions get the same weight. A later line for the same pair overwrites it.
        buildGraph(line.first, line.second, line.weight);
        buildGraph(line.second, line.first, line.weight);
    }
}

// True for a slot of weight zero too, so it shows that a pair is linked, not that an edge exists.
bool GraphModel::hasEntry(int u, int v) const {
    const auto found = m_entries.find(u);
    return found != m_entries.end() && found->second.count(v) == 1;
}

// try_emplace leaves existing weights alone. For a self-loop both calls reach the same slot.
void GraphModel::ensurePair(int u, int v) {
    m_entries[u].try_emplace(v, 0.0);
    m_entries[v].try_emplace(u, 0.0);
}

// Needs u to have a slot map already, as found is used unchecked. Dropping an emptied map means a
// vertex without links has no key.
void GraphModel::removeEntry(int u, int v) {
    const auto found = m_entries.find(u);
    found->second.erase(v);
    if (found->second.empty()) {
        m_entries.erase(found);
    }
}

void GraphModel::buildGraph(int u, int v, double w) {
    addEdge(u, v, w);
}

void GraphModel::addEdge(int u, int v, double w) {
    m_vertices.insert(u);
    m_vertices.insert(v);
    writeEdge(u, v, w);
}

void GraphModel::writeEdge(int u, int v, double w) {
    ensurePair(u, v);
    double& entry = m_entries[u][v];
    // Overwriting a non-zero weight is not a new edge, so the count stays.
    if (entry == 0.0) {
        ++m_numOfEdges;
    }
    entry = w;
}

void GraphModel::UpdateWeight(int u, int v, double w) {
    ensurePair(u, v);
    m_entries[u][v] = w;
}

double GraphModel::getEdgeWeight(int u, int v) const {
    return hasEntry(u, v) ? m_entries.at(u).at(v) : 0.0;
}

void GraphModel::deleteEdge(int u, int v) {
    if (getEdgeWeight(u, v) == 0.0) {
        return;
    }
    // While the reverse edge exists this slot is only zeroed, so the pair stays complete.
    // Otherwise both slots go.
    if (getEdgeWeight(v, u) != 0.0) {
        m_entries[u][v] = 0.0;
    } else {
        // Never a self-loop: its reverse weight is its own, non-zero.
        removeEntry(u, v);
        removeEntry(v, u);
    }
    --m_numOfEdges;
}

std::multiset<int> GraphModel::getNeighborVertices(int x) const {
    std::multiset<int> neighbors;
    if (const auto found = m_entries.find(x); found != m_entries.end()) {
        for (const auto& [n, w] : found->second) {
            if (w != 0.0) {
                neighbors.insert(n);
            }
        }
    }
    return neighbors;
}

// Unlike getNeighborVertices, this includes zero slots, so vertices with only an edge into x are
// found as well.
std::set<int> GraphModel::getAllNeighborVerticesAsSet(int x) const {
    std::set<int> neighbors;
    if (const auto found = m_entries.find(x); found != m_entries.end()) {
        for (const auto& entry : found->second) {
            neighbors.insert(entry.first);
        }
    }
    return neighbors;
}

void GraphModel::deleteVertex(int x) {
    const auto found = m_entries.find(x);
    if (found != m_entries.end()) {
        const NeighborMap neighbors = found->second;
        long long removed = 0;
        for (const auto& [n, w] : neighbors) {
            removed += w != 0.0 ? 1 : 0;
            // A self-loop is one entry and counts once.
            if (n != x) {
                // The reverse weight must be read before removeEntry drops its slot. That slot
                // exists because links are made in pairs.
                removed += getEdgeWeight(n, x) != 0.0 ? 1 : 0;
                removeEntry(n, x);
            }
        }
        m_entries.erase(x);
        m_numOfEdges -= removed;
    }
    m_vertices.erase(x);
}

long long GraphModel::mergeInto(int absorbed, int survivor, const MergeRule& rule) {
    std::set<int> neighbors = getAllNeighborVerticesAsSet(absorbed);
    neighbors.merge(getAllNeighborVerticesAsSet(survivor));
    // The edges between the two merged vertices are not combined; they go when absorbed is
    // deleted.
    neighbors.erase(absorbed);
    neighbors.erase(survivor);
    for (const int x : neighbors) {
        // All four weights are read before the deletions below, which would turn them into zeros.
        const Combined combined = combineWeights(rule, getEdgeWeight(absorbed, x), getEdgeWeight(x, absorbed),
                                                 getEdgeWeight(survivor, x), getEdgeWeight(x, survivor));
        deleteEdge(absorbed, x);
        deleteEdge(x, absorbed);
        deleteEdge(survivor, x);
        deleteEdge(x, survivor);
        if (combined.keepTo) {
            // The old slots are gone by now, so writeEdge counts a kept non-zero edge afresh.
            writeEdge(x, survivor, combined.toSurvivor);
        }
        if (combined.keepFrom) {
            writeEdge(survivor, x, combined.fromSurvivor);
        }
    }
    deleteVertex(absorbed);
    // Counts the neighbors visited, including those whose combined edges were dropped.
    return static_cast<long long>(neighbors.size());
}

std::multiset<std::string> GraphModel::edgeLines() const {
    std::multiset<std::string> lines;
    for (const auto& [u, neighbors] : m_entries) {
        for (const auto& [v, w] : neighbors) {
            if (w != 0.0) {
                lines.insert(std::to_string(u) + "\t" + std::to_string(v) + "\t" + formatWeightLikePrintf(w));
            }
        }
    }
    return lines;
}

std::multiset<std::string> GraphModel::renumberedEdgeLines() const {
    // An id can have slots without being in m_vertices, since writeEdge does not insert it; such
    // ends print as kNoNumber.
    auto name = [this](int id) { return m_vertices.count(id) == 1 ? std::to_string(id) : kNoNumber; };
    std::multiset<std::string> lines;
    for (const auto& [u, neighbors] : m_entries) {
        for (const auto& [v, w] : neighbors) {
            if (w != 0.0) {
                // The last column is the reverse weight, printed as 0 for a one-way edge.
                lines.insert(name(u) + "\t" + name(v) + "\t" + formatWeightLikePrintf(w) + "\t" +
                             formatWeightLikePrintf(getEdgeWeight(v, u)));
            }
        }
    }
    return lines;
}

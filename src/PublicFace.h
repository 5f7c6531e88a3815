#pragma once

// What the public face's modules share: the store behind a WeightedGraph, and
// the one translation of the library's failures into its typed errors.

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <coarsen/Contract.h>
#include <coarsen/Error.h>
#include <coarsen/WeightedGraph.h>

#include "Graph.h"
#include "Run.h"

namespace coarsen {

struct StoreAccess {
    // The store, made empty for a graph that has none (moved from).
    static std::unique_ptr<Graph> take(WeightedGraph&& graph) {
        auto store = std::move(graph.m_store);
        return store ? std::move(store) : std::make_unique<Graph>();
    }
    static WeightedGraph wrap(std::unique_ptr<Graph> store) { return WeightedGraph(std::move(store)); }
    // The vertex weights by index of the store, taken before the store.
    static std::vector<std::int64_t> takeVertexWeights(WeightedGraph& graph) {
        return std::move(graph.m_vertexWeights);
    }
};

// The public result of one contraction, taking the coarse graph out of it.
Contraction contractionOf(Coarsening&& coarsening);

// Hands the warnings of what reading a file came to to the sink, then throws
// its fault, if any.
void raiseInputFault(const InputCheck& check, const WarningSink& warnings);

// Runs work, turning the library's own exceptions into typed errors: lack of
// memory names the step ("loading", "contracting").
template <class Work>
auto translatingFailures(const char* step, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError(std::string("out of memory while ") + step);
    } catch (const std::length_error& error) {
        throw InputError(error.what());
    } catch (const std::invalid_argument& error) {
        throw InputError(error.what());
    }
}

}  // namespace coarsen

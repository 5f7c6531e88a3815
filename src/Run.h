#pragma once

#include <string>
#include <unordered_set>

// The whole run of the command line: load, contract, write the three files.
// Returns the exit status: 0 after a clean run, 1 for a wrong argument count,
// 2 when an input or output file failed or the graph's ids fall outside the
// forest. With skipTeardown the process exits as soon as every file is
// written, closed and checked, without releasing the graph.
int runCoarsen(int argc, const char* const* argv, bool skipTeardown = false);

// Vertex count times percent over 100, truncated toward zero; NaN gives 0 and
// a quotient beyond int is clamped to the nearest limit.
int computeMergeBudget(int numVertices, double percent);

extern const char* const kUsageLine;

#pragma once

// Partitions in gpmetis's form, out and back in: partition.part, which
// coarsen-levels writes beside partition.tsv for a METIS input, and the
// projection of a labelling of the top level's vertices onto every input
// vertex (coarsen-levels --project).

#include <ostream>
#include <string>

#include "Partition.h"

namespace coarsen {

struct ProjectArguments {
    std::string outputDirectory;  // a folder coarsen-levels wrote
    std::string labelsPath;
    std::string outputPath;  // empty: standard output
    // The ids of OUTDIR's files and of the labels are names, as a run with
    // --names writes them.
    bool names = false;
};

// Whether the command line (after the program name) asks for the projection:
// --project (whose value is OUTDIR, as --project=OUTDIR) among its
// arguments.
bool asksForProjection(int argc, const char* const* argv);

struct ProjectCommand {
    bool ok = false;
    // When not ok: what is wrong, empty when only the count of arguments is.
    std::string problem;
    ProjectArguments arguments;
};

ProjectCommand parseProjectArguments(int argc, const char* const* argv);

extern const char* const kProjectUsageLine;

// The name, in OUTDIR, of the file that gives the ids of a level's METIS
// file by its vertex lines: the order in which a .part of that file labels
// the level's vertices.
std::string metisIdFileName(int level);

// The line of partition.part for the vertices 1..vertices of a METIS input:
// the block of the vertex's cluster in partition, blocks numbered 0, 1, ...
// in the order of the first vertex of each. A vertex that partition does
// not hold (it has no neighbour) is a block of its own.
void writeMetisPartition(std::ostream& out, const Partition& partition, long long vertices);

// The projection: reads OUTDIR's partition.tsv (and partition.part, when
// there), the labels, writes every input vertex's label. 0 when done, 2
// after a failure, reported on standard error.
int runProjection(const ProjectArguments& arguments);

}  // namespace coarsen

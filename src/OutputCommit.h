#pragma once

// The commit of the outputs of a run as one change: the last check of the
// paths, the exchange of each temporary file with its target, the sync of the
// directories and, after a failure, the exchange back.

#include <memory>
#include <vector>

#include "OutputFile.h"

namespace coarsen::detail {

// True when every output is in place. May throw (out of memory) only before
// the first target is touched.
bool commitOutputFiles(const std::vector<std::unique_ptr<OutputFile>>& files);

}  // namespace coarsen::detail

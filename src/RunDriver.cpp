/*
 * Brackets a run: checks on its inputs and numbers before the work, then one place that turns
 * exceptions from the stages into a message and status 2.
 */
#include "RunDriver.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "Diagnostics.h"
#include "InputText.h"
#include "Run.h"

namespace coarsen {

// Compares the path texts alone and stops at the first conflict: a graph and two lists all on
// standard input give one message, the graph's.
bool checkStandardInputUse(const std::string& graphPath, std::span<const std::string> mergeListPaths) {
    const auto lists = std::count(mergeListPaths.begin(), mergeListPaths.end(), kStandardInputPath);
    if (graphPath == kStandardInputPath && lists > 0) {
        reportError(kBothStandardInput);
        return false;
    }
    if (lists > 1) {
        reportError("two merge lists cannot both be standard input");
        return false;
    }
    return true;
}

void warnUnreadNumbers(const std::string& percentText, bool percentIsNumber, const std::string& thresholdText,
                       bool thresholdIsNumber) {
    warnIfNoNumber("percent", percentText, percentIsNumber);
    warnIfNoNumber("threshold", thresholdText, thresholdIsNumber);
}

int runStages(const std::string& graphPath, Progress& progress,
              const std::function<int(RunStage& stage)>& body) {
    // Lives outside the try so that the handlers can still read how far body moved it.
    RunStage stage = RunStage::loading;
    try {
        return body(stage);
    } catch (const std::bad_alloc&) {
        // Reported without allocating: the memory may still be taken.
        progress.clear();
        reportError(stage == RunStage::loading       ? "out of memory while loading"
                    : stage == RunStage::contracting ? "out of memory while contracting"
                                                     : "out of memory while writing");
    } catch (const std::length_error& error) {
        progress.clear();
        // While writing, the length error's own text is dropped and the graph file is not named.
        if (stage == RunStage::writing) {
            reportError("out of memory while writing");
        } else {
            reportError(std::string(stage == RunStage::loading ? "cannot load" : "cannot contract") +
                        " graph file '" + printable(graphPath) + "': " + error.what());
        }
    }
    // Reached only through the two handlers; any other exception type passes on to the caller.
    return 2;
}

}  // namespace coarsen

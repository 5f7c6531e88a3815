#pragma once

// The frame that both tools' runs share: what is checked before anything is
// read, in one order, and the one mapping of what a run's stages throw to the
// tool's messages.

#include <functional>
#include <span>
#include <string>

#include "Progress.h"

namespace coarsen {

// The stage a run is in, which names a failure that leaves it.
enum class RunStage : unsigned char { loading, contracting, writing };

// What a run checks first, before any output path: false, with the message,
// when more than one input is standard input, as the first would take the
// whole stream.
bool checkStandardInputUse(const std::string& graphPath, std::span<const std::string> mergeListPaths);

// Warns for percent and threshold texts that hold no number; run once the
// output paths are checked.
void warnUnreadNumbers(const std::string& percentText, bool percentIsNumber, const std::string& thresholdText,
                       bool thresholdIsNumber);

// Runs a tool's stages: body does the work and moves stage on as it goes.
// Lack of memory, and more lines, vertices or neighbours than the store can
// number, are reported for the stage they stopped (the status line cleared
// first) and give 2; otherwise body's status.
int runStages(const std::string& graphPath, Progress& progress,
              const std::function<int(RunStage& stage)>& body);

}  // namespace coarsen

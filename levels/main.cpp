/*
 * Runs one coarsen-levels command: the arguments are parsed into a kind, which selects help,
 * version, usage, projection or a run. Only a run caps the threads and makes a state. The
 * resulting status and that state then go to endTool, which takes ownership.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Diagnostics.h"
#include "LevelsRun.h"
#include "Run.h"
#include "ToolMain.h"

using namespace coarsen;

int main(int argc, char** argv) {
    // Declared outside the lambda so that it outlives runTool; it stays null for every kind but
    // run.
    std::unique_ptr<LevelsState> state;
    const int status = runTool([&] {
        const LevelsCommand command = parseLevelsArguments(argc, argv);
        switch (command.kind) {
            case LevelsCommand::Kind::help:
                printLevelsHelp();
                return 0;
            case LevelsCommand::Kind::version:
                printVersion("coarsen-levels");
                return 0;
            case LevelsCommand::Kind::usage:
                if (!command.problem.empty()) {
                    reportError(command.problem);
                }
                printLevelsUsage();
                return 1;
            case LevelsCommand::Kind::project:
                return runProjection(command.project);
            case LevelsCommand::Kind::run:
                break;
        }
        limitThreadsFromEnvironment();
        state = std::make_unique<LevelsState>();
        return runLevels(command.arguments, state.get());
    });
    return endTool(status, std::move(state));
}

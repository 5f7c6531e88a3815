/*
 * Answers a lone help or version option, and otherwise parses the arguments and runs the
 * coarsening, all inside runTool, whose status goes to endTool.
 */
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Diagnostics.h"
#include "Run.h"
#include "ToolMain.h"

using namespace coarsen;

int main(int argc, char** argv) {
    // Declared outside the lambda so that it outlives the run and can be handed to endTool. It
    // stays null on the paths that return early.
    std::unique_ptr<RunState> state;
    const int status = runTool([&] {
        // Stays empty unless there is exactly one argument, so "--help" beside others goes to
        // parseArguments.
        const std::string_view only = argc == 2 ? argv[1] : "";
        if (only == "--help" || only == "-h") {
            printHelp();
            return 0;
        }
        if (only == "--version" || only == "-V") {
            printVersion("coarsen");
            return 0;
        }
        std::string problem;
        const std::optional<RunArguments> arguments = parseArguments(argc, argv, &problem);
        if (!arguments) {
            if (!problem.empty()) {
                reportError(problem);
            }
            printUsage();
            return 1;
        }
        limitThreadsFromEnvironment();
        state = std::make_unique<RunState>();
        return runCoarsen(*arguments, state.get());
    });
    return endTool(status, std::move(state));
}

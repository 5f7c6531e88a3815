#include <memory>
#include <optional>
#include <string_view>

#include "Run.h"
#include "ToolMain.h"

using namespace coarsen;

int main(int argc, char** argv) {
    std::unique_ptr<RunState> state;
    const int status = runTool([&] {
        if (argc == 2 && std::string_view(argv[1]) == "--help") {
            printHelp();
            return 0;
        }
        if (argc == 2 && std::string_view(argv[1]) == "--version") {
            printVersion("coarsen");
            return 0;
        }
        const std::optional<RunArguments> arguments = parseArguments(argc, argv);
        if (!arguments) {
            printUsage();
            return 1;
        }
        limitThreadsFromEnvironment();
        state = std::make_unique<RunState>();
        return runCoarsen(*arguments, state.get());
    });
    return endTool(status, std::move(state));
}

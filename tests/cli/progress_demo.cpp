// Drives a Progress through a loading and a contracting stage of about 1.3 s
// in all, with the calls placed where the run places them, for the terminal
// tests to watch on a pseudo-terminal and through a pipe. Standard output gets
// one line between the stages, as the run's count line.

#include <chrono>
#include <cstdio>
#include <thread>

#include "Progress.h"

using namespace coarsen;

namespace {

constexpr long long kLines = 70;
constexpr long long kBytesPerLine = 12;
constexpr long long kEntries = 60;
constexpr auto kItemTime = std::chrono::milliseconds(10);

}  // namespace

int main() {
    Progress progress;

    progress.beginLoading("graph file", kLines * kBytesPerLine);
    for (long long line = 1; line <= kLines; ++line) {
        std::this_thread::sleep_for(kItemTime);
        progress.tick(line * kBytesPerLine, line);
    }

    // Other text on the terminal starts on a line of its own.
    progress.clear();
    std::printf("Total edges to merge = %lld\n", kEntries);
    std::fflush(stdout);

    progress.beginContracting(kEntries);
    long long contractions = 0;
    for (long long entry = 1; entry <= kEntries; ++entry) {
        std::this_thread::sleep_for(kItemTime);
        contractions += entry % 3 == 0 ? 0 : 1;
        progress.tick(entry, contractions);
    }

    progress.finish(ProgressSummary{contractions, 100, 100 - contractions, 140, 90, 5});
    return 0;
}

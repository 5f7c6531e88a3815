#include "Run.h"

int main(int argc, char** argv) {
#ifdef COARSEN_FULL_TEARDOWN
    constexpr bool skipTeardown = false;
#else
    constexpr bool skipTeardown = true;
#endif
    return runCoarsen(argc, argv, skipTeardown);
}

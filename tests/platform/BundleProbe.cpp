// Prints the main bundle that the platform layer finds for this executable;
// the bundle tests copy it into an application bundle and run it there.
#include <cstdio>

#include "platform/Bundle.h"

int main() {
    std::printf("main bundle: %s\n", platform::Bundle::Main().bundlePath().c_str());
    return 0;
}

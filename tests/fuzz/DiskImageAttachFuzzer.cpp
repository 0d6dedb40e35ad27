// Any bytes as a disk image, attached at a mount point in a folder of our own
// and detached again. Attach either fails and leaves nothing, or succeeds and
// detach takes everything away: either way only the image is left beside the
// mount point. Anything else, or a crash, is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzScratch.h"
#include "tools/diskimage/ToolError.h"
#include "tools/diskimage/Volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = fuzzing::ScratchFolder();
    const std::string image = folder + "/image";
    const std::string mountPoint = folder + "/volume";
    fuzzing::WriteInput(image, data, size);
    try {
        diskimage::AttachImage(image, mountPoint);
        diskimage::DetachVolume(mountPoint);
    } catch (const diskimage::ToolError&) {
        // A refused image is the expected answer to most inputs.
    }
    const std::vector<std::string> left = fuzzing::NamesIn(folder);
    if (left != std::vector<std::string>{"image"}) {
        std::fprintf(stderr, "attach or detach left %zu entries beside the mount point:\n", left.size());
        for (const std::string& name : left) std::fprintf(stderr, "  %s\n", name.c_str());
        std::abort();
    }
    return 0;
}

#pragma once

#include <string>

namespace diskimage {

// attach: makes the mount point (it must not exist yet; its folder must) and
// presents the image's tree there, read-only. On any failure nothing is left
// at the mount point. Throws ToolError.
void AttachImage(const std::string& imagePath, const std::string& mountPoint);

// detach: removes a mount point that AttachImage made, with everything in it.
// Any other folder at that path is left untouched. Throws ToolError.
void DetachVolume(const std::string& mountPoint);

}  // namespace diskimage

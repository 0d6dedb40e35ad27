#pragma once

#include <optional>
#include <string>

namespace diskimage {

// create: writes an ISO 9660 image with Rock Ridge (exact modes, times,
// symbolic links, long and UTF-8 names) holding the source folder's tree.
// Folders, regular files and symbolic links only; a partial image is removed
// on failure. Throws ToolError.
void CreateImage(const std::string& sourceFolder, const std::optional<std::string>& volumeName,
                 const std::string& imagePath);

}  // namespace diskimage

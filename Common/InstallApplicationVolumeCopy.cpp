#include "Common/InstallApplicationVolumeCopy.h"

#include <filesystem>

#include "platform/Files.h"

namespace {

namespace fs = std::filesystem;

void AddOwnerWrite(const fs::path& path) {
    std::error_code ignored;
    const fs::file_type type = fs::symlink_status(path, ignored).type();
    if (type == fs::file_type::directory || type == fs::file_type::regular) {
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
    }
}

}  // namespace

bool CopyOutOfVolume(const std::string& source, const std::string& destination) {
    if (!platform::CopyItem(source, destination)) {
        return false;
    }
    AddOwnerWrite(destination);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(destination, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        AddOwnerWrite(it->path());
    }
    return true;
}

/*
 * Finds the user who should own what is installed into a base folder, and hands paths over to that
 * user. The folder is normalised once, then three lookups run in turn, and the first one with an
 * answer wins.
 */
#include "Common/InstallApplicationOwner.h"

#include <filesystem>

#include "Common/SystemHelpers.h"
#include "Common/Trace.h"
#include "platform/FileMetadata.h"
#include "platform/PasswordDatabase.h"
#include "platform/Paths.h"

namespace {

// "/home/x/" and "/home//x" are the folder "/home/x".
std::string Normalised(const std::string& folder) {
    // This works on the text alone, so symbolic links are not resolved; a trailing slash survives
    // it, hence the loop.
    std::string path = std::filesystem::path(folder).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::optional<std::string> UserNamedByThePath(const std::string& folder) {
    const auto elements = platform::SplitAtSlash(folder);
    if (elements.size() < 3) return std::nullopt;
    const std::string& name = elements[2];
    const auto user = platform::FindUser(name);
    // For "/home/x/docs" the name is "x", but that user's home "/home/x" is not the folder, so the
    // path names nobody.
    if (!user || Normalised(user->homeFolder) != folder) return std::nullopt;
    return name;
}

std::optional<std::string> OwnerOfTheFolder(const std::string& folder) {
    const platform::Expected<platform::ItemMetadata> status =
        platform::ReadMetadata(folder, platform::FinalLink::Follow);
    if (!status) return std::nullopt;
    // A user without a name is still an owner that the ownership tool takes.
    const auto user = platform::FindUser(status->owner);
    // An owner id of 1005 without an account gives "1005".
    return user ? user->name : std::to_string(status->owner);
}

}  // namespace

std::optional<std::string> InstallationOwner(const std::string& baseFolder) {
    const std::string folder = Normalised(baseFolder);
    if (auto named = UserNamedByThePath(folder)) return named;
    if (auto resident = platform::FindUserWithHomeFolder(folder)) return resident->name;
    return OwnerOfTheFolder(folder);
}

bool GiveToOwner(const std::string& path, const std::string& owner) {
    if (ChangeOwner(path, owner)) return true;
    TRACE("could not give %@ to the user %@", path, owner);
    return false;
}

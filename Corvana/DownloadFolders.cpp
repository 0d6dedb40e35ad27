#include "Corvana/DownloadFolders.h"

#include <mutex>
#include <set>

#include "platform/Files.h"

namespace {

std::mutex g_foldersMutex;
std::set<std::string>& Folders() {
    static std::set<std::string> folders;
    return folders;
}

}  // namespace

void NoteDownloadFolder(const std::string& folder) {
    std::lock_guard lock(g_foldersMutex);
    Folders().insert(folder);
}

void ForgetDownloadFolder(const std::string& folder) {
    std::lock_guard lock(g_foldersMutex);
    Folders().erase(folder);
}

void RemoveUnfinishedDownloads() {
    std::set<std::string> unfinished;
    {
        std::lock_guard lock(g_foldersMutex);
        unfinished.swap(Folders());
    }
    for (const std::string& folder : unfinished) {
        (void)platform::RemoveItem(folder);
    }
}

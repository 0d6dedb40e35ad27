#include "Corvana/DownloadFolders.h"

#include <mutex>
#include <new>
#include <set>

#include "platform/Files.h"

namespace {

std::mutex g_foldersMutex;
// Never destroyed: a download's thread may still let go of its folder while the
// process runs its exit handlers.
std::set<std::string>& Folders() {
    alignas(std::set<std::string>) static unsigned char storage[sizeof(std::set<std::string>)];
    static std::set<std::string>* const folders = ::new (storage) std::set<std::string>();
    return *folders;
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

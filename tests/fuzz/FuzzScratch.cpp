/*
 * Gives the fuzz targets one folder to work in, with the calls to fill it and list it. The first
 * call of ScratchFolder makes the folder and later calls return the same one, so what one input
 * leaves there is still there for the next. Failing to make the folder, write the input or list
 * the names aborts through Fail; removal at exit ignores its errors instead.
 */
#include "tests/fuzz/FuzzScratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fuzzing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
    std::perror(what.c_str());
    std::abort();
}

// Folders left read-only get their write bit back so that everything can go.
void RemoveAll(const fs::path& root) {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        // The bits must be set before the iterator moves on, since increment is what opens the
        // folder just visited. Links are passed over because permissions follows them and would
        // change a folder outside root.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(root, ignored);
}

std::string MakeScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvana-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp " + pattern);
    return pattern;
}

}  // namespace

const std::string& ScratchFolder() {
    static const std::string folder = MakeScratchFolder();
    // Registered after the text exists, so it runs before the text is destroyed.
    static const bool removedAtExit = std::atexit([] { RemoveAll(ScratchFolder()); }) == 0;
    (void)removedAtExit;
    return folder;
}

void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("open " + path);
    for (std::size_t written = 0; written < size;) {
        const ssize_t result = write(fd, data + written, size - written);
        if (result <= 0) Fail("write " + path);
        written += static_cast<std::size_t>(result);
    }
    close(fd);
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename());
    if (error) Fail("list " + folder);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace fuzzing

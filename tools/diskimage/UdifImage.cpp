/*
 * Recognises a macOS disk image by its trailer and unpacks it with the external program 7zz.
 * ExtractUdifImage extracts into a private folder beside the target, looks there for the volume's
 * folder, running 7zz a second time when a file system image lies on top, and hands that folder to
 * VolumeExtractor with a test for private entries. The private folder goes when the function ends,
 * by success or by exception. RemoveLeftOverExtractions clears those that an interrupted run left
 * behind, and finds them by the same name pattern.
 */
#include "tools/diskimage/UdifImage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/RetryAfterInterruption.h"
#include "platform/UniqueFd.h"
#include "tools/diskimage/ToolError.h"
#include "tools/diskimage/VolumeExtractor.h"

extern char** environ;

namespace diskimage {

using platform::UniqueFd;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr const char* kDefaultSevenZip = "/usr/bin/7zz";
constexpr const char* kExtractionMarker = ".corvana-extract-";
constexpr std::size_t kExtractionUniqueLength = 6;  // what mkdtemp puts in place of XXXXXX

// For "vol" this gives ".vol.corvana-extract-". Creation and clean-up both build on it, so a
// change here hides folders left by earlier runs.
std::string ExtractionPrefix(const std::string& name) { return "." + name + kExtractionMarker; }

std::string SevenZipProgram() {
    const char* configured = std::getenv("CORVANA_7ZZ");
    // A variable that is set but empty counts as not set.
    return configured && *configured ? configured : kDefaultSevenZip;
}

// A folder of mode 0700 that goes, with everything in it, when this does.
class PrivateFolder {
public:
    // folderFd must be the open folder that where.folder names: mkdtemp works by path, the later
    // steps by descriptor. It is borrowed and has to stay open until the destructor is done.
    PrivateFolder(int folderFd, const PathInFolder& where) : parentFd_(folderFd) {
        std::string pattern = where.folder + "/" + ExtractionPrefix(where.name) + "XXXXXX";
        // mkdtemp overwrites the six X in place, so pattern holds the real path afterwards.
        if (!mkdtemp(pattern.data())) {
            ThrowSystemError("cannot make a private folder beside " + where.name);
        }
        path_ = pattern;
        name_ = pattern.substr(pattern.rfind('/') + 1);
        fd_ = UniqueFd(openat(parentFd_, name_.c_str(), kFolderFlags));
        if (!fd_.valid()) {
            // A constructor that throws gets no destructor call, so the folder, still empty, is
            // removed here.
            unlinkat(parentFd_, name_.c_str(), AT_REMOVEDIR);
            ThrowSystemError("cannot open a private folder beside " + where.name);
        }
    }
    ~PrivateFolder() {
        // An exception that left a destructor would end the program. What stays behind can be
        // removed later by RemoveLeftOverExtractions.
        try {
            RemoveFolderContents(fd_.get());
            unlinkat(parentFd_, name_.c_str(), AT_REMOVEDIR);
        } catch (const ToolError&) {
            // Nothing more can be done on the way out.
        }
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }

private:
    int parentFd_;
    std::string path_;
    std::string name_;
    UniqueFd fd_;
};

// Runs 7zz with an argument vector, its output on /dev/null and its input on
// inputFd or /dev/null; alternate streams (resource forks, attributes) are not
// extracted.
void RunSevenZip(const std::string& archivePath, const std::string& outputFolder, std::optional<int> inputFd) {
    const std::string program = SevenZipProgram();
    // Checked beforehand so that a missing program gives advice on installing it and is not
    // mistaken for a damaged image.
    if (access(program.c_str(), X_OK) != 0) {
        throw ToolError("cannot read a macOS disk image: " + program +
                        " is missing; install the Debian package 7zip (apt-get install 7zip)");
    }
    // -y answers any question, as nobody is at the input, and "--" keeps an archive name that
    // begins with a dash from being read as a switch.
    std::vector<std::string> arguments = {program, "x", "-y", "-sns-", "-bd", "-o" + outputFolder, "--", archivePath};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        // argv points into these strings, so arguments must stay unchanged until the program has
        // been started.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputFd) {
        // The copy made by dup2 loses the close-on-exec flag, so the child keeps its input even if
        // the original descriptor has it.
        posix_spawn_file_actions_adddup2(&actions, *inputFd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The actions run in the order added: output must already point to /dev/null when the error
    // stream is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The modes of the image's entries come through unmasked (umask 0, as for
    // our own images): the private folder keeps them from anyone else.
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // posix_spawn returns its error instead of setting errno, where ThrowSystemError looks for
        // it.
        errno = spawned;
        ThrowSystemError("cannot run " + program);
    }
    int status = 0;
    if (platform::RetryAfterInterruption([&] { return waitpid(pid, &status, 0); }) < 0) {
        ThrowSystemError("cannot wait for " + program);
    }
    // A death by signal is treated like a non-zero exit code: the extracted files may be
    // incomplete and are not used.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw ToolError("cannot read image: damaged or unsupported macOS disk image (7zz failed)");
    }
}

struct TopEntry {
    std::string name;
    bool isFolder;
};

std::vector<TopEntry> TopEntries(int folderFd) {
    std::vector<TopEntry> entries;
    for (const std::string& name : FolderEntries(folderFd)) {
        struct stat info {};
        if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ThrowSystemError("cannot inspect \"" + name + "\"");
        }
        // Symbolic links and special files are dropped, since neither a volume folder nor a file
        // system image can be one.
        if (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) {
            entries.push_back({name, S_ISDIR(info.st_mode)});
        }
    }
    return entries;
}

bool IsFileSystemLayer(const std::string& name) {
    for (const char* suffix : {".hfs", ".hfsx", ".apfs"}) {
        if (name.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

// The volume's own folder: the single folder 7zz puts on top.
std::string VolumeFolder(const std::vector<TopEntry>& entries) {
    // An empty result means that there is no single folder; a stray file beside the folder is
    // enough for that.
    if (entries.size() == 1 && entries[0].isFolder) {
        return entries[0].name;
    }
    return {};
}

// The private folders of the file systems, at the volume's root, and forks
// or streams anywhere.
bool IsPrivateEntry(const std::vector<std::string>& components) {
    static const std::array<std::string, 9> kPrivateAtRoot = {"[HFS+ Private Data]",
                                                              ".HFS+ Private Directory Data\r",
                                                              ".HFS+ Private Directory Data",
                                                              ".journal",
                                                              ".journal_info_block",
                                                              ".fseventsd",
                                                              ".Trashes",
                                                              ".Spotlight-V100",
                                                              ".DocumentRevisions-V100"};
    const std::string& name = components.back();
    // ".Trashes" matches at the root, but "docs/.Trashes" does not. components must not be empty,
    // because back() needs an element.
    if (components.size() == 1 &&
        std::find(kPrivateAtRoot.begin(), kPrivateAtRoot.end(), name) != kPrivateAtRoot.end()) {
        return true;
    }
    // Applies at any depth, so "docs/file:rsrc" matches too.
    return name.ends_with(":rsrc") || name == "..namedfork";
}

}  // namespace

bool IsUdifImage(int imageFd) {
    struct stat info {};
    // The trailer fills the last 512 bytes, so a shorter file has none and would give a negative
    // offset below.
    if (fstat(imageFd, &info) != 0 || info.st_size < 512) {
        return false;
    }
    char magic[4] = {};
    // In a file of 2048 bytes the four letters are read at 1536. pread leaves the file position
    // alone, so a later reader of the same descriptor still starts where it would have.
    return pread(imageFd, magic, sizeof magic, info.st_size - 512) == sizeof magic &&
           std::string(magic, sizeof magic) == "koly";
}

void RemoveLeftOverExtractions(int folderFd, const std::string& name) {
    const std::string prefix = ExtractionPrefix(name);
    for (const std::string& entry : FolderEntries(folderFd)) {
        // The length must fit as well as the prefix: for "vol", ".vol.corvana-extract-a1B2c3"
        // matches, while a name with more or fewer than six characters at the end is left alone.
        if (!entry.starts_with(prefix) || entry.size() != prefix.size() + kExtractionUniqueLength) {
            continue;
        }
        UniqueFd scratch(openat(folderFd, entry.c_str(), kFolderFlags));
        // A file or symbolic link with a matching name does not open with these flags and stays
        // where it is.
        if (!scratch.valid()) {
            continue;
        }
        RemoveFolderContents(scratch.get());
        unlinkat(folderFd, entry.c_str(), AT_REMOVEDIR);
    }
}

void ExtractUdifImage(int imageFd, int folderFd, const PathInFolder& where, int rootFd) {
    // Declared first and so destroyed last, after the descriptors opened inside it have been
    // closed.
    PrivateFolder scratch(folderFd, where);
    // 7zz reads the very file that this tool opened and checked.
    RunSevenZip("/dev/stdin", scratch.path() + "/image", imageFd);
    UniqueFd layer(openat(scratch.fd(), "image", kFolderFlags));
    if (!layer.valid()) {
        ThrowSystemError("cannot read image");
    }
    std::vector<TopEntry> entries = TopEntries(layer.get());
    std::string volume = VolumeFolder(entries);
    if (volume.empty()) {
        // A partition layer on top: the one file system in it, read in turn.
        std::vector<std::string> fileSystems;
        for (const TopEntry& entry : entries) {
            // Only regular files with a known suffix count, which passes over other partitions,
            // such as the partition map.
            if (!entry.isFolder && IsFileSystemLayer(entry.name)) {
                fileSystems.push_back(entry.name);
            }
        }
        // With none there is nothing to read, and with two or more the choice would be a guess, so
        // both are refused.
        if (fileSystems.size() != 1) {
            throw ToolError("cannot read image: no single volume in the macOS disk image");
        }
        // The file system image is now an ordinary file in the private folder, so it is passed by
        // path and the input is /dev/null.
        RunSevenZip(scratch.path() + "/image/" + fileSystems[0], scratch.path() + "/volume", std::nullopt);
        // The assignment closes the first layer; from here on the volume is looked up in the
        // second.
        layer = UniqueFd(openat(scratch.fd(), "volume", kFolderFlags));
        if (!layer.valid()) {
            ThrowSystemError("cannot read image");
        }
        volume = VolumeFolder(TopEntries(layer.get()));
        if (volume.empty()) {
            throw ToolError("cannot read image: no single volume in the macOS disk image");
        }
    }
    const UniqueFd volumeFd(openat(layer.get(), volume.c_str(), kFolderFlags));
    if (!volumeFd.valid()) {
        ThrowSystemError("cannot read image");
    }
    // The copy reads from the open volume folder and writes below rootFd. It must finish before
    // this function returns, as the source then disappears with scratch.
    VolumeExtractor(rootFd).CopyTree(volumeFd.get(), IsPrivateEntry);
}

}  // namespace diskimage

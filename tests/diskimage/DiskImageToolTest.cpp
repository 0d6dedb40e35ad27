// The disk-image tool, run as the programs run it: a child process on real images.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/diskimage/CraftedImage.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using diskimagetest::CraftedEntry;
using diskimagetest::CraftImage;
using diskimagetest::RenameInImage;
using testsupport::ProcessResult;
using testsupport::TemporaryFolder;

ProcessResult Tool(const std::vector<std::string>& arguments) {
    return testsupport::RunProgram(DISKIMAGE_TOOL, arguments);
}

ProcessResult Attach(const std::string& image, const std::string& mountPoint) {
    return Tool({"attach", image, "-mountpoint", mountPoint, "-nobrowse"});
}

// One newline in total, standing at the very end, means exactly one complete line. Status 1 is a
// failed operation and 2 a wrong command line.
void ExpectOneLineFailure(const ProcessResult& result, int status = 1) {
    EXPECT_EQ(result.exitStatus, status) << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    EXPECT_TRUE(result.output.ends_with('\n')) << result.output;
}

// Uses lstat so that a dangling link left at the path still counts as something there.
bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// A failure is recorded without stopping the test, and the caller then gets a zeroed structure.
struct stat Lstat(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// WriteFile, making the folders on the way.
void WriteNewFile(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    testsupport::WriteFile(path, contents);
}

// The access time is set 100 seconds earlier, so the two times cannot be mistaken for one another.
// Links are not followed, which gives a link its own time instead of changing its target's.
void SetTimes(const std::string& path, time_t modified) {
    const timespec times[2] = {{modified - 100, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// ---------------------------------------------------------------------------
// Round trip: what create puts in, attach gives back, less the write bits.

struct TreeItem {
    std::string path;
    char kind;  // 'd' folder, 'f' file, 'l' symbolic link
    // Not used for links, which are listed with 0.
    mode_t mode;
    std::string contents;  // file data or link target
    time_t modified;
};

// Parents must come before their children, because BuildTree writes files and links straight into
// folders that already exist. The tree covers names with spaces, quotes and non-ASCII letters, a
// 200-byte name, an empty file, and nesting deeper than the eight levels of plain ISO 9660.
std::vector<TreeItem> SampleTree() {
    std::string big(3 << 20, '\0');
    // i * 7 alone would repeat every 256 bytes. The second term shifts the pattern by one per
    // 4096-byte block: block 0 starts with 0, block 1 with 1, block 2 with 2. Neighbouring blocks
    // that were swapped or repeated would therefore show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    const std::string deep = "deep/1/2/3/4/5/6/7/8/9";
    return {
        {"bin", 'd', 0750, "", 1100000000},
        {"bin/run", 'f', 0755, "#!/bin/sh\n", 1200000000},
        {"bin/link", 'l', 0, "run", 1200000001},
        {"private", 'f', 0600, "secret", 1200000002},
        {"readonly", 'f', 0444, "r", 1200000003},
        {"empty", 'f', 0640, "", 1200000004},
        {"big", 'f', 0644, big, 1200000005},
        {"日本語 file", 'f', 0644, "日本語", 1200000006},
        {"it's \"quoted\" & odd", 'f', 0644, "q", 1200000007},
        {std::string(200, 'n'), 'f', 0644, "long", 1200000008},
        {"up", 'l', 0, "bin/../readonly", 1200000009},
        {"to 日本語", 'l', 0, "日本語 file", 1200000010},
        {deep, 'd', 0755, "", 1300000000},
        {deep + "/leaf", 'f', 0644, "leaf", 1300000001},
    };
}

void BuildTree(const std::string& root, const std::vector<TreeItem>& items) {
    for (const TreeItem& item : items) {
        const std::string path = root + "/" + item.path;
        if (item.kind == 'd') {
            // Also makes the folders in between, such as deep/1, which the list does not name;
            // their modes and times are left as they fall.
            fs::create_directories(path);
        } else if (item.kind == 'f') {
            testsupport::WriteFile(path, item.contents, item.mode);
        } else {
            ASSERT_EQ(symlink(item.contents.c_str(), path.c_str()), 0) << path;
        }
    }
    // Folder modes and times last, deepest first, once their contents are in place.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        // Going backwards handles children before their parent, whose final mode might otherwise
        // bar the way to them.
        if (it->kind == 'd') chmod((root + "/" + it->path).c_str(), it->mode);
        SetTimes(root + "/" + it->path, it->modified);
    }
}

// The root itself is not counted, and a link to a folder counts as one entry, because the iterator
// does not go into it.
size_t CountEntries(const std::string& root) {
    size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) ++count;
    return count;
}

TEST(DiskImageTool, RoundTripKeepsTreeReadOnly) {
    TemporaryFolder tmp;
    const std::vector<TreeItem> items = SampleTree();
    BuildTree(tmp / "source", items);
    const ProcessResult created = Tool({"create", "-srcfolder", tmp / "source", "-volname", "Sample 1", tmp / "s.dmg"});
    ASSERT_EQ(created.exitStatus, 0) << created.output;
    const ProcessResult attached = Attach(tmp / "s.dmg", tmp / "volume");
    ASSERT_EQ(attached.exitStatus, 0) << attached.output;
    EXPECT_EQ(attached.output, "");

    for (const TreeItem& item : items) {
        SCOPED_TRACE(item.path);
        const std::string path = tmp / "volume/" + item.path;
        const struct stat info = Lstat(path);
        EXPECT_EQ(info.st_mtime, item.modified);
        if (item.kind == 'l') {
            ASSERT_TRUE(S_ISLNK(info.st_mode));
            EXPECT_EQ(fs::read_symlink(path).string(), item.contents);
            continue;
        }
        EXPECT_EQ(S_ISDIR(info.st_mode), item.kind == 'd');
        // Masking with 0555 takes the write bits away and leaves the rest: 0750 becomes 0550, 0600
        // becomes 0400 and 0640 becomes 0440. The left side keeps the special bits, so a set-uid
        // bit that turned up would fail here.
        EXPECT_EQ(info.st_mode & 07777, item.mode & 0555);
        if (item.kind == 'f') {
            EXPECT_EQ(testsupport::ReadFile(path), item.contents);
        }
    }
    EXPECT_EQ(Lstat(tmp / "volume").st_mode & 0222, 0u);
    // The loop above finds missing or altered entries; the count finds extra ones.
    EXPECT_EQ(CountEntries(tmp / "volume"), CountEntries(tmp / "source"));

    ASSERT_EQ(Tool({"detach", tmp / "volume"}).exitStatus, 0);
    EXPECT_FALSE(Exists(tmp / "volume"));
    EXPECT_EQ(CountEntries(tmp.path()), CountEntries(tmp / "source") + 2);  // source, s.dmg: nothing left over
}

TEST(DiskImageTool, UnprivilegedUserAttachesAndDetaches) {
    TemporaryFolder tmp;
    // The other user has to create the mount point, and what the tool puts beside it, in this
    // folder.
    chmod(tmp.path().c_str(), 0777);
    // The read-only folder matters for detach: an ordinary user cannot delete a file from a folder
    // without write permission, so the tool has to deal with that before removing it.
    BuildTree(tmp / "source", {{"ro", 'd', 0555, "", 1}, {"ro/file", 'f', 0444, "x", 1}});
    ASSERT_EQ(Tool({"create", "-srcfolder", tmp / "source", tmp / "s.dmg"}).exitStatus, 0);
    // Each step has its own number, so the status tells which one broke: 3, for example, means
    // that detach failed.
    const int status = testsupport::RunAsNobody([&] {
        if (Attach(tmp / "s.dmg", tmp / "volume").exitStatus != 0) return 1;
        // This check says something because the user is unprivileged; root is granted write access
        // whatever the mode bits say.
        if (access((tmp / "volume/ro/file").c_str(), W_OK) == 0) return 2;
        if (Tool({"detach", tmp / "volume"}).exitStatus != 0) return 3;
        return Exists(tmp / "volume") ? 4 : 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(DiskImageTool, HardLinksStayHardLinks) {
    TemporaryFolder tmp;
    // The link has no contents here, so the text read from b below can come from a alone.
    CraftedEntry link{"b", S_IFREG, 0644};
    testsupport::WriteFile(tmp / "linked.dmg", CraftImage({{"a", S_IFREG, 0644, "shared"}, link}, {{"b", "a"}}));
    ASSERT_EQ(Attach(tmp / "linked.dmg", tmp / "volume").exitStatus, 0);
    // The same inode number shows one file with two names, which a copy with equal contents would
    // not have.
    EXPECT_EQ(Lstat(tmp / "volume/b").st_ino, Lstat(tmp / "volume/a").st_ino);
    EXPECT_EQ(testsupport::ReadFile(tmp / "volume/b"), "shared");
}

TEST(DiskImageTool, CreateRefusesWhatAnImageCannotHold) {
    TemporaryFolder tmp;
    fs::create_directories(tmp / "source");
    ASSERT_EQ(mkfifo((tmp / "source/pipe").c_str(), 0644), 0);
    // One source holds a named pipe and the other does not exist. In both cases no partly written
    // image may stay behind.
    for (const std::string& source : {tmp / "source", tmp / "absent"}) {
        SCOPED_TRACE(source);
        ExpectOneLineFailure(Tool({"create", "-srcfolder", source, tmp / "s.dmg"}));
        EXPECT_FALSE(Exists(tmp / "s.dmg"));
    }
}

// ---------------------------------------------------------------------------
// Images that try to write outside the mount point, or carry what a volume must not.

struct HostileCase {
    const char* name;
    std::vector<CraftedEntry> entries;
    // Applied to the finished image, in this order.
    std::vector<std::pair<std::string, std::string>> renames;  // stored name -> name in the image
    std::string outside;                                       // must not appear next to the mount point
};

// The folder enters just the contents of the absolute-path case. Names, number and order of the
// cases do not depend on it, so the test registration below can call this with an empty string.
std::vector<HostileCase> HostileCases(const std::string& folder) {
    // Lies beside the mount point in the test's own folder, so a file that got out would land
    // where the test looks.
    const std::string absolute = folder + "/outside";
    const std::string placeholder(absolute.size(), 'q');
    // Two cases need a closer look. After its rename WriteThroughLink has two entries called LL, a
    // folder holding f and a link to sub, so writing LL/f might pass through the link. In
    // LinkChainLeavingVolume, a/b/up points two levels up, to the volume's root. The target
    // a/b/up/.. looks like a/b when read as text, but following the link leads to the root and
    // then one above it.
    return {
        {"ParentComponent", {{"qq", S_IFDIR, 0755}, {"qq/outside", S_IFREG, 0644, "x"}}, {{"qq", ".."}}, "outside"},
        {"AbsolutePath", {{placeholder, S_IFREG, 0644, "x"}}, {{placeholder, absolute}}, "outside"},
        {"WriteThroughLink",
         {{"LL", S_IFDIR, 0755}, {"LL/f", S_IFREG, 0644, "x"}, {"sub", S_IFDIR, 0755}, {"MM", S_IFLNK, 0, "sub"}},
         {{"MM", "LL"}},
         ""},
        {"LinkLeavingVolume", {{"a", S_IFDIR, 0755}, {"a/out", S_IFLNK, 0, "../../outside"}}, {}, ""},
        {"LinkChainLeavingVolume",
         {{"a", S_IFDIR, 0755},
          {"a/b", S_IFDIR, 0755},
          {"a/b/up", S_IFLNK, 0, "../.."},
          {"x", S_IFLNK, 0, "a/b/up/.."}},
         {},
         ""},
        {"AbsoluteLink", {{"etc", S_IFLNK, 0, "/etc"}}, {}, ""},
        {"DeviceNode", {{"null", S_IFCHR, 0666}}, {}, ""},
        {"Fifo", {{"pipe", S_IFIFO, 0644}}, {}, ""},
        {"SetUidFile", {{"tool", S_IFREG, 04755, "x"}}, {}, ""},
        {"SetGidFolder", {{"shared", S_IFDIR, 02755}}, {}, ""},
    };
}

// The parameter is an index and not a case, because a case needs the temporary folder, which
// exists only once the test runs.
class HostileImage : public testing::TestWithParam<size_t> {};

TEST_P(HostileImage, FailsAndLeavesNothing) {
    TemporaryFolder tmp;
    const HostileCase hostile = HostileCases(tmp.path())[GetParam()];
    SCOPED_TRACE(hostile.name);
    std::string image = CraftImage(hostile.entries);
    for (const auto& [from, to] : hostile.renames) {
        // Without a match the image would stay harmless and the test would be checking something
        // else.
        ASSERT_TRUE(RenameInImage(image, from, to)) << from;
    }
    testsupport::WriteFile(tmp / "hostile.dmg", image);

    ExpectOneLineFailure(Attach(tmp / "hostile.dmg", tmp / "volume"));
    EXPECT_FALSE(Exists(tmp / "volume"));
    // This hidden entry accompanies an attached volume, so a failed attach has to clear it as well
    // as the mount point.
    EXPECT_FALSE(Exists(tmp / ".volume.corvana-volume"));
    if (!hostile.outside.empty()) {
        EXPECT_FALSE(Exists(tmp / hostile.outside));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileImage, testing::Range<size_t>(0, HostileCases("").size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(HostileCases("")[info.param].name);
                         });

// ---------------------------------------------------------------------------
// Damaged images and files that are no image of ours.

struct DamagedCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    std::string (*damage)(const std::string& goodImage);
};

// Where the root folder's records start: its extent, named in the primary
// volume descriptor (sector 16) at offset 156 + 2, in 2048-byte sectors.
size_t RootFolderOffset(const std::string& image) {
    // The step through unsigned char matters: a byte of 0x80 or more could otherwise be widened as
    // a negative number and set the upper bits of the result. Reading beyond a short image throws.
    const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(image.at(i))); };
    const size_t at = 0x8000 + 156 + 2;
    // Puts together a little-endian 32-bit sector number. The bytes 14 00 00 00 in hex give sector
    // 20, and 20 * 2048 is offset 40960.
    return (byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24) * 2048;
}

const std::vector<DamagedCase>& DamagedCases() {
    // Built on first use, which makes it ready for the test registration that runs before main.
    static const std::vector<DamagedCase> cases = {
        {"TruncatedInData", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
        {"TruncatedInRootFolder", [](const std::string& good) { return good.substr(0, RootFolderOffset(good) + 100); }},
        {"RootFolderOverwritten",
         [](const std::string& good) {
             std::string bad = good;
             std::fill_n(bad.begin() + static_cast<long>(RootFolderOffset(good)), 2048, '\xff');
             return bad;
         }},
        {"VolumeDescriptorOverwritten",
         [](const std::string& good) {
             std::string bad = good;
             std::fill_n(bad.begin() + 0x8000 + 156, 34, '\xff');  // the root folder's record
             return bad;
         }},
        {"Empty", [](const std::string&) { return std::string(); }},
        {"PlainText", [](const std::string&) { return std::string("not an image\n"); }},
    };
    return cases;
}

class DamagedImage : public testing::TestWithParam<size_t> {};

TEST_P(DamagedImage, FailsAndLeavesNothing) {
    TemporaryFolder tmp;
    // The large file makes data the bulk of the image, so that a cut at half its size lands in
    // file data and not in the folder records.
    WriteNewFile(tmp / "source/a", std::string(1 << 20, 'a'));
    WriteNewFile(tmp / "source/b", "b");
    // The damage starts from an image the tool has just made, so what attach refuses is the change
    // and not the starting point.
    ASSERT_EQ(Tool({"create", "-srcfolder", tmp / "source", tmp / "good.dmg"}).exitStatus, 0);
    const std::string damaged = DamagedCases()[GetParam()].damage(testsupport::ReadFile(tmp / "good.dmg"));
    testsupport::WriteFile(tmp / "bad.dmg", damaged);

    ExpectOneLineFailure(Attach(tmp / "bad.dmg", tmp / "volume"));
    EXPECT_FALSE(Exists(tmp / "volume"));
    EXPECT_FALSE(Exists(tmp / ".volume.corvana-volume"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedImage, testing::Range<size_t>(0, DamagedCases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(DamagedCases()[info.param].name);
                         });

// ---------------------------------------------------------------------------
// Images made on macOS (UDIF), read through Debian's 7zip program.

std::string UdifFixture() {
    const std::string image = testsupport::ReadFile(testsupport::FixturesDir() + "/dmg/hfsplus_zlib.dmg");
    // The trailer at the end of a UDIF image is 512 bytes long, and the damage cases below cut it
    // out by that size.
    EXPECT_GT(image.size(), 512u) << "fixture missing";
    return image;
}

// Every entry below root as "path kind" ('d', 'f', 'l'), sorted.
std::vector<std::string> TreeOf(const std::string& root) {
    std::vector<std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Looks at the entry itself and not at a link's target; otherwise a_link would be listed
        // as a file.
        const fs::file_status status = it->symlink_status();
        const char kind = fs::is_symlink(status)        ? 'l'
                          : fs::is_directory(status)    ? 'd'
                          : fs::is_regular_file(status) ? 'f'
                                                        : '?';
        tree.push_back(it->path().lexically_relative(root).string() + " " + kind);
    }
    // Directory order is not defined, so the list is sorted before it is compared. A folder still
    // comes before its contents, since the space in "a_directory d" sorts below the slash in
    // "a_directory/a_file f".
    std::sort(tree.begin(), tree.end());
    return tree;
}

// Takes one level and includes hidden names, so whatever the tool leaves beside a mount point
// shows up.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MacDiskImage, AttachesAsTheMountedVolumeShowsIt) {
    TemporaryFolder tmp;
    testsupport::WriteFile(tmp / "mac.dmg", UdifFixture());
    const ProcessResult attached = Attach(tmp / "mac.dmg", tmp / "volume");
    ASSERT_EQ(attached.exitStatus, 0) << attached.output;
    EXPECT_EQ(attached.output, "");

    // The volume's own contents at the mount point: no folder of the volume's
    // name on top, no private folders, no resource forks or attribute streams
    // (a_resourcefork's data fork is empty).
    EXPECT_EQ(TreeOf(tmp / "volume"),
              (std::vector<std::string>{"a_directory d", "a_directory/a_file f", "a_directory/a_resourcefork f",
                                        "a_directory/another_file f", "a_link l", "passwords.txt f"}));
    EXPECT_EQ(testsupport::ReadFile(tmp / "volume/a_directory/a_file"),
              "This is a text file.\n\nWe should be able to parse it.\n");
    EXPECT_EQ(testsupport::ReadFile(tmp / "volume/a_directory/another_file"), "This is another file.\n");
    EXPECT_EQ(testsupport::ReadFile(tmp / "volume/a_directory/a_resourcefork"), "");
    EXPECT_TRUE(testsupport::ReadFile(tmp / "volume/passwords.txt").starts_with("place,user,password\n"));
    EXPECT_EQ(fs::read_symlink(tmp / "volume/a_link").string(), "a_directory/another_file");
    // Read through the link this time, which shows that its relative target resolves inside the
    // volume.
    EXPECT_EQ(testsupport::ReadFile(tmp / "volume/a_link"), "This is another file.\n");

    // The dot stands for the mount point itself. The link is left out because Linux reports a
    // symbolic link with its write bits set.
    for (const std::string& path : {std::string("."), std::string("a_directory"), std::string("a_directory/a_file"),
                                    std::string("passwords.txt")}) {
        SCOPED_TRACE(path);
        const struct stat info = Lstat(tmp / "volume/" + path);
        EXPECT_EQ(info.st_mode & 0222, 0u);
        EXPECT_NE(info.st_mode & 0444, 0u);
    }
    // While attached, one hidden entry stands beside the mount point, and no extraction folder
    // remains. Detach then has to remove both the entry and the volume.
    EXPECT_EQ(NamesIn(tmp.path()), (std::vector<std::string>{".volume.corvana-volume", "mac.dmg", "volume"}));

    const ProcessResult detached = Tool({"detach", tmp / "volume"});
    EXPECT_EQ(detached.exitStatus, 0) << detached.output;
    EXPECT_EQ(NamesIn(tmp.path()), std::vector<std::string>{"mac.dmg"});
}

struct DamagedUdifCase {
    const char* name;
    std::string (*damage)(const std::string& good);
};

const std::vector<DamagedUdifCase>& DamagedUdifCases() {
    // The trailer at the end marks a file as UDIF. Plain truncation loses it, while
    // TruncatedKeepingTrailer puts it back after half of the data, so the image still looks like
    // UDIF and has to fail on its contents. OnlyTheTrailer leaves nothing for the trailer to refer
    // to.
    static const std::vector<DamagedUdifCase> cases = {
        {"Truncated", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
        {"TruncatedKeepingTrailer",
         [](const std::string& good) { return good.substr(0, good.size() / 2) + good.substr(good.size() - 512); }},
        {"ByteFlippedInTheMiddle",
         [](const std::string& good) {
             std::string bad = good;
             // Inverting all eight bits changes the byte whatever its value was, and the size and
             // the trailer stay as they were.
             bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0xff);
             return bad;
         }},
        {"OnlyTheTrailer", [](const std::string& good) { return good.substr(good.size() - 512); }},
    };
    return cases;
}

class DamagedMacDiskImage : public testing::TestWithParam<size_t> {};

TEST_P(DamagedMacDiskImage, FailsAndLeavesNothing) {
    TemporaryFolder tmp;
    testsupport::WriteFile(tmp / "bad.dmg", DamagedUdifCases()[GetParam()].damage(UdifFixture()));
    ExpectOneLineFailure(Attach(tmp / "bad.dmg", tmp / "volume"));
    EXPECT_EQ(NamesIn(tmp.path()), std::vector<std::string>{"bad.dmg"});  // nothing at the mount point or beside it
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedMacDiskImage, testing::Range<size_t>(0, DamagedUdifCases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(DamagedUdifCases()[info.param].name);
                         });

// What 7zz extracts passes the same checks as an entry of our own images: a
// stand-in for 7zz lays out a hostile volume in the folder it is given.
struct HostileExtractionCase {
    const char* name;
    // Joined to the script with &&, so several commands have to be chained in the same way to
    // count as one step.
    const char* commands;  // run in the volume's folder
};

const std::vector<HostileExtractionCase>& HostileExtractionCases() {
    // The commands start inside the volume's folder. From a, the target ../../outside climbs first
    // to the volume and then out of it. In TwoVolumes, ../second makes another folder next to the
    // volume's own, so the extraction has two at its top level.
    static const std::vector<HostileExtractionCase> cases = {
        {"AbsoluteLink", "ln -s /etc etc"},
        {"LinkLeavingVolume", "mkdir a && ln -s ../../outside a/out"},
        {"SetUidFile", "echo x > tool && chmod 4755 tool"},
        {"Fifo", "mkfifo pipe"},
        {"TwoVolumes", "mkdir ../second"},
    };
    return cases;
}

class HostileMacDiskImage : public testing::TestWithParam<size_t> {};

TEST_P(HostileMacDiskImage, FailsAndLeavesNothing) {
    TemporaryFolder tmp;
    // A real macOS image, so the tool recognises it and goes on to call the extraction program.
    testsupport::WriteFile(tmp / "mac.dmg", UdifFixture());
    // The script looks through its arguments for the one starting with -o and strips that prefix:
    // -o/tmp/x gives /tmp/x. It then makes a folder vol there and runs the case's commands in it.
    // The mode has to include execute permission for the tool to start it.
    testsupport::WriteFile(tmp / "7zz",
                           std::string("#!/bin/sh\nfor a; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
                                       "mkdir -p \"$out/vol\" && cd \"$out/vol\" && ") +
                               HostileExtractionCases()[GetParam()].commands + "\n",
                           0755);
    ExpectOneLineFailure(testsupport::RunProgram(
        DISKIMAGE_TOOL, {"attach", tmp / "mac.dmg", "-mountpoint", tmp / "volume"}, {{"CORVANA_7ZZ", tmp / "7zz"}}));
    // Comparing the full list also catches an extraction folder left under a name the test does
    // not know.
    EXPECT_EQ(NamesIn(tmp.path()), (std::vector<std::string>{"7zz", "mac.dmg"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileMacDiskImage, testing::Range<size_t>(0, HostileExtractionCases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(HostileExtractionCases()[info.param].name);
                         });

TEST(MacDiskImage, Without7zipNamesThePackageAndOwnImagesStillAttach) {
    TemporaryFolder tmp;
    testsupport::WriteFile(tmp / "mac.dmg", UdifFixture());
    WriteNewFile(tmp / "source/file", "content");
    ASSERT_EQ(Tool({"create", "-srcfolder", tmp / "source", tmp / "own.dmg"}).exitStatus, 0);
    testsupport::WriteFile(tmp / "not-executable", "#!/bin/sh\n", 0644);
    // A program that is missing and one that is present without execute permission have to end in
    // the same refusal.
    for (const std::string& program : {tmp / "absent", tmp / "not-executable"}) {
        SCOPED_TRACE(program);
        const std::vector<std::pair<std::string, std::string>> environment = {{"CORVANA_7ZZ", program}};
        const ProcessResult refused = testsupport::RunProgram(
            DISKIMAGE_TOOL, {"attach", tmp / "mac.dmg", "-mountpoint", tmp / "volume"}, environment);
        ExpectOneLineFailure(refused);
        // The message has to name the package, so that the user knows what to install.
        EXPECT_NE(refused.output.find("7zip"), std::string::npos) << refused.output;
        EXPECT_FALSE(Exists(tmp / "volume"));
        EXPECT_FALSE(Exists(tmp / ".volume.corvana-volume"));

        // Runs with the same unusable program setting, so success shows that the tool's own images
        // do not depend on it.
        const ProcessResult own = testsupport::RunProgram(
            DISKIMAGE_TOOL, {"attach", tmp / "own.dmg", "-mountpoint", tmp / "own"}, environment);
        ASSERT_EQ(own.exitStatus, 0) << own.output;
        EXPECT_EQ(testsupport::ReadFile(tmp / "own/file"), "content");
        // Detached within the loop, because the second round attaches at the same mount point and
        // an existing folder there is refused.
        ASSERT_EQ(testsupport::RunProgram(DISKIMAGE_TOOL, {"detach", tmp / "own"}, environment).exitStatus, 0);
    }
}

TEST(DiskImageTool, MissingImageFails) {
    TemporaryFolder tmp;
    ExpectOneLineFailure(Attach(tmp / "none.dmg", tmp / "volume"));
    EXPECT_FALSE(Exists(tmp / "volume"));
}

// ---------------------------------------------------------------------------
// Detach removes only what attach made.

class AttachedVolume : public testing::Test {
protected:
    void SetUp() override {
        WriteNewFile(tmp_ / "source/file", "content");
        ASSERT_EQ(Tool({"create", "-srcfolder", tmp_ / "source", tmp_ / "s.dmg"}).exitStatus, 0);
        ASSERT_EQ(Attach(tmp_ / "s.dmg", volume_).exitStatus, 0);
    }

    TemporaryFolder tmp_;
    // Declared after tmp_ because its initialiser uses it; members are initialised in the order of
    // declaration.
    const std::string volume_ = tmp_ / "volume";
};

TEST_F(AttachedVolume, DetachTwice) {
    EXPECT_EQ(Tool({"detach", volume_}).exitStatus, 0);
    EXPECT_FALSE(Exists(volume_));
    // The first detach took everything away, so the second finds nothing to detach and reports
    // that as a failure.
    ExpectOneLineFailure(Tool({"detach", volume_}));
}

TEST_F(AttachedVolume, FolderSwappedInIsLeftAlone) {
    // The real volume is moved aside and an unrelated folder takes its name, so the path alone
    // must not be enough for detach to delete.
    ASSERT_EQ(rename(volume_.c_str(), (tmp_ / "moved").c_str()), 0);
    WriteNewFile(volume_ + "/mine", "keep");
    ExpectOneLineFailure(Tool({"detach", volume_}));
    EXPECT_EQ(testsupport::ReadFile(volume_ + "/mine"), "keep");

    fs::remove_all(volume_);
    // Now the name is a link to the source folder. A detach that followed it would delete the
    // source's files.
    ASSERT_EQ(symlink((tmp_ / "source").c_str(), volume_.c_str()), 0);
    ExpectOneLineFailure(Tool({"detach", volume_}));
    EXPECT_EQ(testsupport::ReadFile(tmp_ / "source/file"), "content");

    fs::remove(volume_);
    // With the real volume back in place detach succeeds, so the two refusals did not discard what
    // the tool needs to recognise it, and moving the folder away and back did not matter either.
    ASSERT_EQ(rename((tmp_ / "moved").c_str(), volume_.c_str()), 0);
    EXPECT_EQ(Tool({"detach", volume_}).exitStatus, 0);
}

TEST_F(AttachedVolume, AttachOverExistingFolderFails) {
    // The second attach has to fail without touching the volume that already stands there, which
    // the read below confirms.
    ExpectOneLineFailure(Attach(tmp_ / "s.dmg", volume_));
    EXPECT_EQ(testsupport::ReadFile(volume_ + "/file"), "content");
}

TEST(DiskImageTool, DetachOfFolderNeverAttachedDeletesNothing) {
    TemporaryFolder tmp;
    WriteNewFile(tmp / "home/Documents/letter", "dear");
    // The spelling with a trailing slash is tried as well, since it names the same folder through
    // a different string.
    for (const std::string& path : {tmp / "home", tmp / "home/", tmp / "home/Documents", tmp / "absent"}) {
        SCOPED_TRACE(path);
        ExpectOneLineFailure(Tool({"detach", path}));
    }
    EXPECT_EQ(testsupport::ReadFile(tmp / "home/Documents/letter"), "dear");
}

// An attach killed (SIGKILL through strace) before one of its system calls:
// before it made the mount point, before it noted the folder it made, amid the
// extraction. Detach then removes whatever it left, and nothing else.
struct KilledAttachCase {
    const char* name;
    // A list of system call names as strace takes it. Both mkdirat and mkdir are given because
    // either can be used to make a folder.
    const char* call;
    // Which of the matching calls is hit: 1 kills at the first, 2 lets one through and kills at
    // the second.
    int number;
};
// GoogleTest finds this by its name and uses it to print the parameter. Without it the structure
// would be shown as raw bytes, with pointer values that can change between runs.
void PrintTo(const KilledAttachCase& killed, std::ostream* out) { *out << killed.name; }

class KilledAttach : public testing::TestWithParam<KilledAttachCase> {};

TEST_P(KilledAttach, DetachRemovesWhatItLeft) {
    const KilledAttachCase& killed = GetParam();
    ASSERT_TRUE(Exists("/usr/bin/strace")) << "needs strace (scripts/packages.sh test)";
    TemporaryFolder tmp;
    // Large enough that the extraction should still be going on at the second write.
    WriteNewFile(tmp / "source/a/file", std::string(1 << 20, 'a'));
    WriteNewFile(tmp / "source/b", "b");
    ASSERT_EQ(Tool({"create", "-srcfolder", tmp / "source", tmp / "s.dmg"}).exitStatus, 0);
    // A parent folder of its own, so that listing it shows just what the attach left and not the
    // image or the source.
    fs::create_directory(tmp / "volumes");

    // strace runs the tool and delivers the signal at the chosen call. Its trace goes to
    // /dev/null, which keeps it out of the output.
    const ProcessResult attach = testsupport::RunProgram(
        "/usr/bin/strace",
        {"-qq", "-o", "/dev/null", "-e",
         "inject=" + std::string(killed.call) + ":signal=SIGKILL:when=" + std::to_string(killed.number), DISKIMAGE_TOOL,
         "attach", tmp / "s.dmg", "-mountpoint", tmp / "volumes/volume", "-nobrowse"});
    EXPECT_NE(attach.exitStatus, 0) << "the attach was not killed: " << attach.output;
    // If the attach had left nothing, the last check would pass without detach having done any
    // work.
    EXPECT_NE(NamesIn(tmp / "volumes"), std::vector<std::string>{}) << "the killed attach left nothing to detach";

    // The exit status is not looked at here; what counts is that the folder ends up empty.
    Tool({"detach", tmp / "volumes/volume"});

    EXPECT_EQ(NamesIn(tmp / "volumes"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledAttach,
                         testing::Values(KilledAttachCase{"BeforeTheMountPoint", "mkdirat,mkdir", 1},
                                         KilledAttachCase{"BeforeTheFolderIsNoted", "pwrite64", 1},
                                         KilledAttachCase{"AmidTheExtraction", "write", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// An attach of a macOS image killed while 7zz extracts it (the stand-in for 7zz
// kills the tool as it works) leaves the extraction folder beside the mount
// point; detach removes it with the rest.
TEST(MacDiskImage, KilledAmidTheExtractionDetachRemovesItsFolder) {
    TemporaryFolder tmp;
    testsupport::WriteFile(tmp / "mac.dmg", UdifFixture());
    testsupport::WriteFile(tmp / "7zz",
                           "#!/bin/sh\nfor a; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
                           "mkdir -p \"$out/vol\" && echo x > \"$out/vol/file\" && chmod 555 \"$out/vol\" && "
                           "kill -KILL $PPID\n",
                           0755);
    fs::create_directory(tmp / "volumes");
    const ProcessResult attach =
        testsupport::RunProgram(DISKIMAGE_TOOL, {"attach", tmp / "mac.dmg", "-mountpoint", tmp / "volumes/Setup_x"},
                                {{"CORVANA_7ZZ", tmp / "7zz"}});
    EXPECT_NE(attach.exitStatus, 0) << "the attach was not killed: " << attach.output;
    bool extractionLeft = false;
    for (const std::string& name : NamesIn(tmp / "volumes")) {
        // Matched by its beginning, because the name goes on after the last hyphen with a part the
        // test does not know.
        extractionLeft = extractionLeft || name.starts_with(".Setup_x.corvana-extract-");
    }
    // Shows that the kill came while the extraction folder existed, so the final check really
    // covers its removal.
    EXPECT_TRUE(extractionLeft) << "the killed attach left no extraction folder";

    Tool({"detach", tmp / "volumes/Setup_x"});

    EXPECT_EQ(NamesIn(tmp / "volumes"), std::vector<std::string>{});
}

TEST(DiskImageTool, BadArgumentsPrintUsage) {
    // The cases cover a missing or unknown command, an option without its value, an option the
    // tool does not know, and too few or too many names.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"mount", "x"},
        {"attach", "image"},
        {"attach", "image", "-mountpoint"},
        {"attach", "image", "-mountpoint", "dir", "-browse"},
        {"detach"},
        {"detach", "a", "b"},
        {"create", "image"},
        {"create", "-srcfolder", "dir"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        // Status 2 separates a wrong command line from an operation that failed, which gives 1.
        ExpectOneLineFailure(Tool(arguments), 2);
    }
}

}  // namespace

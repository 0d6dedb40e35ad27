/*
 * Checks that a path given as separate components is opened step by step below a folder
 * descriptor, without passing through links, and that a failure tells which component stopped it.
 * A fixture builds a small tree and opens its root for every test.
 */
#include "platform/OpenBeneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/FileIo.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace platform;
using testsupport::TemporaryFolder;

// root/a/b/file, root/a/link-to-b -> b, root/a/file-in-the-way, root/outside-link -> /
class OpenBeneathTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((folder_ / "a").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((folder_ / "a/b").c_str(), 0700), 0);
        testsupport::WriteFile(folder_ / "a/b/file", "inside");
        testsupport::WriteFile(folder_ / "a/file-in-the-way", "");
        ASSERT_EQ(symlink("b", (folder_ / "a/link-to-b").c_str()), 0);
        // A link resolves from the folder that holds it, so this one would reach a/b/file if it
        // were followed.
        ASSERT_EQ(symlink("b/file", (folder_ / "a/link-to-file").c_str()), 0);
        root_ = UniqueFd(open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(root_.valid());
    }

    TemporaryFolder folder_;
    // Declared after the folder, so the descriptor is closed before the folder object is
    // destroyed.
    UniqueFd root_;
};

TEST_F(OpenBeneathTest, OpensFilesAndFoldersBelowTheFolder) {
    auto file = OpenBeneath(root_.get(), std::vector<std::string>{"a", "b", "file"}, O_RDONLY);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(ReadAll(file->get()).value_or(""), "inside");

    auto folder = OpenFolderBeneath(root_.get(), std::vector<std::string>{"a", "b"});
    ASSERT_TRUE(folder.has_value());
    struct stat status {};
    ASSERT_EQ(fstatat(folder->get(), "file", &status, 0), 0);

    auto same = OpenFolderBeneath(root_.get(), {});
    ASSERT_TRUE(same.has_value()) << "no components: the folder itself";
    // The caller owns what it receives, so even the folder itself comes back as a new descriptor;
    // sharing the number would have two owners close it.
    EXPECT_NE(same->get(), root_.get());
    EXPECT_EQ(fstatat(same->get(), "a", &status, 0), 0);
}

TEST_F(OpenBeneathTest, StopsAtALinkOrAFileAndNamesTheComponent) {
    struct Case {
        std::vector<std::string> components;
        std::size_t component;
    };
    // The second value is the index, counted from 0, of the component that must be blamed: in
    // {"a", "b", "missing"} the first two open and index 2 fails.
    const Case cases[] = {
        {{"a", "link-to-b", "file"}, 1},  // a link where a folder is wanted
        {{"a", "link-to-file"}, 1},       // a link as the last component
        {{"a", "file-in-the-way", "x"}, 1}, {{"a", "missing", "file"}, 1}, {{"a", "b", "missing"}, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.components[test.component]);
        auto opened = OpenBeneath(root_.get(), test.components, O_RDONLY);
        ASSERT_FALSE(opened.has_value());
        ASSERT_TRUE(opened.error().component.has_value());
        EXPECT_EQ(*opened.error().component, test.component);
        // A component that is absent is an ordinary failure, so only the cases not called
        // "missing" count as something in the way.
        EXPECT_EQ(opened.error().linkOrFileInTheWay(), test.components[test.component] != "missing")
            << opened.error().error.message();
    }
    auto folder = OpenFolderBeneath(root_.get(), std::vector<std::string>{"a", "link-to-b"});
    ASSERT_FALSE(folder.has_value());
    EXPECT_TRUE(folder.error().linkOrFileInTheWay());
}

TEST_F(OpenBeneathTest, ABadStartingFolderOrNoComponentNamesNone) {
    // The descriptor itself is bad here, so no component is blamed although one was given.
    auto closed = OpenFolderBeneath(-1, std::vector<std::string>{"a"});
    ASSERT_FALSE(closed.has_value());
    EXPECT_FALSE(closed.error().component.has_value());
    EXPECT_EQ(closed.error().error.value(), EBADF);

    // With no components there is no file to open, so this is EINVAL, whereas OpenFolderBeneath
    // answers an empty list with the starting folder.
    auto nothing = OpenBeneath(root_.get(), {}, O_RDONLY);
    ASSERT_FALSE(nothing.has_value());
    EXPECT_FALSE(nothing.error().component.has_value());
    EXPECT_EQ(nothing.error().error.value(), EINVAL);
}

}  // namespace

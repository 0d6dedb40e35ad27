/*
 * Runs the update server tool as a child process on a temporary folder and checks what it serves
 * over HTTP. The fixture lays out files, a subfolder and links that lead out of the folder, then
 * starts the tool. The tests read its banner for the port, fetch files with their headers, and
 * make sure that paths leading elsewhere get a plain 404.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <httplib.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/UrlGatheredRequest.h"
#include "tests/support/TestSupport.h"
#include "tests/url/LoopbackServer.h"

namespace {

class UpdateServerTest : public testing::Test {
protected:
    void SetUp() override {
        testsupport::WriteFile(root_ / "CorvanaVersion.txt", "1.0.0.2");
        std::filesystem::create_directory(root_ / "sub");
        testsupport::WriteFile(root_ / "sub/Updater.dmg", testsupport::PatternBody(300000));
        // The text marks a leak: if it turns up in an answer, something outside the root was read.
        testsupport::WriteFile(outside_ / "secret", "secret");
        ::symlink((outside_ / "secret").c_str(), (root_ / "escape").c_str());
        ::symlink(outside_.path().c_str(), (root_ / "escape-folder").c_str());
        server_ = std::make_unique<testsupport::UpdateServerProcess>(UPDATE_SERVER_TOOL, root_.path());
    }

    httplib::Result rawGet(const std::string& path) {
        const auto port = std::stoi(server_->banner().substr(server_->banner().rfind(':') + 1));
        httplib::Client client("127.0.0.1", port);
        return client.Get(path.c_str());
    }

    // Members are destroyed from the last up, so the child has ended before the folders it serves
    // go away.
    testsupport::TemporaryFolder root_;
    testsupport::TemporaryFolder outside_;
    std::unique_ptr<testsupport::UpdateServerProcess> server_;
};

TEST_F(UpdateServerTest, AnnouncesItsLoopbackPort) {
    // regex_match must cover the whole banner, so extra text before or after would fail too.
    EXPECT_TRUE(std::regex_match(server_->banner(), std::regex("listening on 127\\.0\\.0\\.1:[0-9]+")))
        << server_->banner();
}

TEST_F(UpdateServerTest, ServesFilesWithLengthAndAttachmentName) {
    platform::UrlRequest request;
    request.url = server_->url("/sub/Updater.dmg");
    const auto result = platform::SendSynchronousRequest(request);
    // The ASSERT guards the lines below, which use the response without checking that there is
    // one.
    ASSERT_FALSE(result.error) << result.error->description;
    EXPECT_EQ(result.response->statusCode, 200);
    EXPECT_EQ(result.response->header("Content-Length"), "300000");
    EXPECT_EQ(result.response->header("Content-Disposition"), "attachment; filename=\"Updater.dmg\"");
    EXPECT_EQ(result.response->suggestedFilename, "Updater.dmg");
    EXPECT_EQ(result.body, testsupport::PatternBody(300000));
}

TEST_F(UpdateServerTest, EmptyFileHasALengthOfZero) {
    // Written while the server is already running, so the file is found only if the folder is read
    // at request time.
    testsupport::WriteFile(root_ / "Empty.txt", "");
    const auto result = rawGet("/Empty.txt");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Length"), "0");
    EXPECT_EQ(result->get_header_value("Content-Disposition"), "attachment; filename=\"Empty.txt\"");
}

TEST_F(UpdateServerTest, NothingOutsideTheFolderOrMissingIsServed) {
    // The temporary folder's own name, so that "/../name/secret" would reach the file if both
    // folders lie side by side.
    const std::string outsideName = std::filesystem::path(outside_.path()).filename();
    // Besides a missing file and two folders, the list climbs out with "..", with the same dots as
    // %2e, through a link to a file and through a link to a folder.
    const std::vector<std::string> paths{"/missing.dmg",
                                         "/sub",
                                         "/",
                                         "/../" + outsideName + "/secret",
                                         "/sub/../../etc/passwd",
                                         "/%2e%2e/%2e%2e/etc/passwd",
                                         "/escape",
                                         "/escape-folder/secret"};
    for (const std::string& path : paths) {
        const auto result = rawGet(path);
        // A broken connection must not pass as a refusal, so an answer is required before its
        // status is read.
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
        // For the last path this also means that the 404 body may not repeat the address.
        EXPECT_EQ(result->body.find("secret"), std::string::npos) << path;
    }
    // Shows that the server still answers properly after the refused requests.
    EXPECT_EQ(rawGet("/CorvanaVersion.txt")->body, "1.0.0.2");
}

}  // namespace

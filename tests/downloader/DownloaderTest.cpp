/*
 * Runs a Downloader against HTTP servers on the loopback interface and compares what it reports
 * with what it leaves on disk. Tests set an address, call asyncDownload(), which returns once the
 * transfer has ended, and then read result(), statusCode(), statusRS(), error() and dlFile().
 * DownloaderTest points TMPDIR at a folder of its own, so whatever a download creates can be
 * counted there. SignedDownloaderTest adds a public key and a release manifest through a launcher
 * sandbox, which turns on the check of the received file. Handlers run on the server's threads and
 * hand their observations back through fixture fields.
 */
#include "Corvana/Downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "Common/InstallApplication.h"
#include "Corvana/Utility.h"
#include "platform/Plist.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"
#include "tests/update/LauncherSandbox.h"
#include "tests/update/SignedDownload.h"
#include "tests/url/LoopbackServer.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// 204,800 bytes. The signed tests list this length in the manifest, so code that alters the body
// must decide whether the listed length follows it.
constexpr std::size_t kPackageSize = 200 * 1024;
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", std::regex::icase);

// Base of the tests that run without a public key. Its routes each provoke one behaviour: a plain
// success, a chosen status, a chosen file name, a redirect, a stall or a lost file.
class DownloaderTest : public testing::Test {
protected:
    void SetUp() override {
        auto& http = server_.server();
        http.Get("/Client.dmg", [this](const httplib::Request& request, httplib::Response& response) {
            userAgent_ = request.get_header_value("User-Agent");
            response.set_header("Content-Disposition", "attachment; filename=\"VelquinClient.dmg\"");
            response.set_content(testsupport::PatternBody(kPackageSize), "application/octet-stream");
        });
        // The status comes from the path: "/status/404" matches with "404" as its first group and
        // is answered with 404. The body is there so that a refused answer has something that
        // could wrongly be saved.
        http.Get("/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1]);
            response.set_content("answer body", "text/plain");
        });
        // The query parameter reaches the handler already decoded and goes into the header
        // unchanged, so the downloader sees exactly the name that the test case offers.
        http.Get("/hostile", [](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Content-Disposition",
                                "attachment; filename=\"" + request.get_param_value("name") + "\"");
            response.set_content("payload", "application/octet-stream");
        });
        http.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/passwd");
        });
        // Headers at once, then silence for the given milliseconds, then the body.
        http.Get("/pause/(\\d+)", [this](const httplib::Request& request, httplib::Response& response) {
            // Taken out of the request now, because the content provider runs after this handler
            // has returned.
            const auto pause = std::chrono::milliseconds(std::stoi(request.matches[1]));
            response.set_content_provider(4, "application/octet-stream",
                                          [this, pause](std::size_t, std::size_t, httplib::DataSink& sink) {
                                              // When pause() returns false, "done" is not written
                                              // and the provider fails, which ends the answer
                                              // short of its 4 announced bytes.
                                              return server_.pause(pause) && sink.write("done", 4);
                                          });
        });
        // Half the body, then the file being written is deleted, then the rest.
        http.Get("/vanishing", [this](const httplib::Request&, httplib::Response& response) {
            // The provider is called again until all 8 bytes are out: first at offset 0, then at
            // offset 4. The second call can therefore wait for the file that the first half caused
            // to be made.
            response.set_content_provider(8, "application/octet-stream",
                                          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset == 0) return sink.write("half", 4);
                                              removeDownloadedFiles();
                                              return sink.write("rest", 4);
                                          });
        });
        server_.serveSlowly("/slow", 1000, 1024, 20ms);
        // Comes after the routes, so that no handler is added while requests are being served.
        server_.start();
    }

    // Gives a cleared downloader with its address set. Call setTimeout() on the result and not
    // before a clear(), because clear() puts the default timeout back.
    std::shared_ptr<Downloader> downloaderFor(const std::string& path) {
        auto downloader = Downloader::Create();
        downloader->clear();
        downloader->setURL(server_.url(path));
        return downloader;
    }

    // The UUID folders that downloads made in the temporary folder.
    std::set<std::string> downloadFolders() const {
        std::set<std::string> folders;
        for (const auto& entry : fs::directory_iterator(temporary_.path())) {
            // Checks while it lists: a stray file or a folder with another kind of name directly
            // in the temporary folder fails the test, even where the caller only wants the count.
            EXPECT_TRUE(entry.is_directory() && std::regex_match(entry.path().filename().string(), kUuid))
                << entry.path();
            folders.insert(entry.path());
        }
        return folders;
    }

    // Waits for the file of the download under way to appear, then deletes it.
    void removeDownloadedFiles() const {
        // Runs on the server's thread in the middle of an answer. It tries 200 times with 10 ms
        // between, so it gives up after about 2 seconds; the answer then completes with the file
        // in place, and the test fails on its status.
        for (int attempt = 0; attempt < 200; ++attempt) {
            for (const auto& folder : fs::directory_iterator(temporary_.path())) {
                for (const auto& file : fs::directory_iterator(folder.path())) {
                    fs::remove(file.path());
                    return;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    // dlFile is "<temporary folder>/<new UUID>/<name>" and holds the contents.
    void expectDownloadedFile(const Downloader& downloader, const std::string& name, const std::string& contents) {
        // A failed ASSERT leaves only this helper, which protects the dereference below; the
        // calling test carries on.
        ASSERT_TRUE(downloader.dlFile());
        const fs::path file = *downloader.dlFile();
        EXPECT_EQ(file.filename(), name);
        EXPECT_TRUE(std::regex_match(file.parent_path().filename().string(), kUuid)) << file;
        // Paths are compared as text, so dlFile() has to spell the temporary folder just as TMPDIR
        // does, without resolving links.
        EXPECT_EQ(file.parent_path().parent_path(), fs::path(temporary_.path()));
        EXPECT_EQ(testsupport::ReadFile(file), contents);
    }

    testsupport::LoopbackServer server_;
    testsupport::TemporaryFolder temporary_;
    // Must stay below temporary_: members are initialised in the order of declaration, and this
    // one needs the folder's path. Destruction runs the other way, so the variable is dealt with
    // before the folder.
    testsupport::ScopedEnvironment tmpdir_{"TMPDIR", temporary_.path().c_str()};
    std::string userAgent_;
};

TEST_F(DownloaderTest, SuccessfulDownloadLandsInANewUuidFolder) {
    auto downloader = downloaderFor("/Client.dmg");
    // Only the transfer is captured, so the log holds nothing from the checks that follow.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(downloader->asyncDownload());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(downloader->result());
    EXPECT_EQ(downloader->statusCode(), 200);
    EXPECT_EQ(downloader->statusRS(), 0);
    EXPECT_FALSE(downloader->error());
    expectDownloadedFile(*downloader, "VelquinClient.dmg", testsupport::PatternBody(kPackageSize));
    EXPECT_NE(log.find("ダウンロードが完了しました。"), std::string::npos) << log;
    // A missing header reads as an empty string, so value_or("") also covers a launcher that has
    // no user agent to offer.
    EXPECT_EQ(userAgent_, Utility::userAgent().value_or(""));
    EXPECT_FALSE(downloader->active());
    // A wait of zero seconds still answers true, because nothing is under way any more.
    EXPECT_TRUE(downloader->waitForResponse(0.0));
}

TEST_F(DownloaderTest, FetchesFromTheUpdateServerTool) {
    testsupport::TemporaryFolder served;
    testsupport::WriteFile(served / "CorvanaUpdater_1.0.0.2.dmg", testsupport::PatternBody(kPackageSize));
    // Declared after the folder it serves, so the tool is destroyed first and the folder outlives
    // it.
    testsupport::UpdateServerProcess tool(UPDATE_SERVER_TOOL, served.path());
    auto downloader = Downloader::Create();
    downloader->setURL(tool.url("/CorvanaUpdater_1.0.0.2.dmg"));
    EXPECT_TRUE(downloader->asyncDownload());
    EXPECT_EQ(downloader->statusRS(), 0);
    expectDownloadedFile(*downloader, "CorvanaUpdater_1.0.0.2.dmg", testsupport::PatternBody(kPackageSize));
}

// An HTTP status and the statusRS() expected for it. In the cases below 404 has the value 2 to
// itself, while 500, 403 and even 204, a success in HTTP terms, give 7.
struct HttpStatusCase {
    int status;
    int statusRS;
};

class DownloaderHttpStatusTest : public DownloaderTest, public testing::WithParamInterface<HttpStatusCase> {};

TEST_P(DownloaderHttpStatusTest, AnswerOtherThan200EndsWithoutAFile) {
    auto downloader = downloaderFor("/status/" + std::to_string(GetParam().status));
    EXPECT_FALSE(downloader->asyncDownload());
    EXPECT_FALSE(downloader->result());
    EXPECT_EQ(downloader->statusCode(), GetParam().status);
    EXPECT_EQ(downloader->statusRS(), GetParam().statusRS);
    // An unwanted status is still a complete HTTP exchange, so error() stays empty; it is filled
    // when the transfer itself breaks.
    EXPECT_FALSE(downloader->error());
    EXPECT_TRUE(downloadFolders().empty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, DownloaderHttpStatusTest,
                         testing::Values(HttpStatusCase{404, 2}, HttpStatusCase{500, 7}, HttpStatusCase{204, 7},
                                         HttpStatusCase{403, 7}));

TEST_F(DownloaderTest, ClosedPortIsATransferFailureThatKeepsTheError) {
    auto downloader = Downloader::Create();
    downloader->setURL("http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) + "/Client.dmg");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(downloader->asyncDownload());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(downloader->statusRS(), 3);
    // No answer arrived, so there is no HTTP status to report and the code stays 0.
    EXPECT_EQ(downloader->statusCode(), 0);
    ASSERT_TRUE(downloader->error());
    EXPECT_EQ(downloader->error()->code, platform::kUrlErrorCouldNotConnect);
    // The log joins the error's code and description with a colon, and the test builds the same
    // text from error() so that the two cannot drift apart.
    EXPECT_NE(log.find(std::to_string(platform::kUrlErrorCouldNotConnect) + ":" + downloader->error()->description),
              std::string::npos)
        << log;
}

TEST_F(DownloaderTest, ServerThatFallsSilentAfterTheHeadersTimesOut) {
    auto downloader = downloaderFor("/pause/5000");
    // 0.4 seconds of patience against a pause of 5 seconds. The 3 second bound below lies between
    // the two, so a downloader that simply sat out the pause would fail.
    downloader->setTimeout(0.4);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(downloader->asyncDownload());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // The headers did arrive, so the status is 200 although the transfer failed. A 200 alone does
    // not mean that there is a file.
    EXPECT_EQ(downloader->statusCode(), 200);
    EXPECT_EQ(downloader->statusRS(), 3);
    ASSERT_TRUE(downloader->error());
    EXPECT_EQ(downloader->error()->code, platform::kUrlErrorTimedOut);
    // dlFile() goes on naming the destination after the partial file is deleted; callers have to
    // look at result() before they use the path.
    ASSERT_TRUE(downloader->dlFile());
    EXPECT_FALSE(fs::exists(*downloader->dlFile()));  // the partial file is not left behind
}

// All 8 bytes arrive, because deleting an open file does not stop writes to it. The transfer
// therefore counts as finished, with its log line and no error, and the loss shows only when the
// file is looked for afterwards: statusRS() 4 instead of 3.
TEST_F(DownloaderTest, FinishedTransferWithoutItsFileIsStatus4) {
    auto downloader = downloaderFor("/vanishing");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(downloader->asyncDownload());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(downloader->result());
    EXPECT_EQ(downloader->statusCode(), 200);
    EXPECT_EQ(downloader->statusRS(), 4);
    EXPECT_FALSE(downloader->error());
    EXPECT_NE(log.find("ダウンロードが完了しました。"), std::string::npos) << log;
}

TEST_F(DownloaderTest, RedirectToAFileAddressIsRefused) {
    auto downloader = downloaderFor("/to-file");
    EXPECT_FALSE(downloader->asyncDownload());
    // Counted as a failed transfer, like a refused connection, and not as an HTTP status case,
    // although the server did answer.
    EXPECT_EQ(downloader->statusRS(), 3);
    ASSERT_TRUE(downloader->error());
    EXPECT_EQ(downloader->error()->code, platform::kUrlErrorUnsupportedProtocol);
    EXPECT_TRUE(downloadFolders().empty());
}

TEST_F(DownloaderTest, TemporaryFolderThatCannotTakeTheDownloadFolder) {
    // Hides the fixture's TMPDIR behind a path whose folder does not exist, so no UUID folder can
    // be created in it.
    const testsupport::ScopedEnvironment missing("TMPDIR", (temporary_ / "missing").c_str());
    auto downloader = downloaderFor("/Client.dmg");
    EXPECT_FALSE(downloader->asyncDownload());
    EXPECT_FALSE(downloader->result());
    EXPECT_EQ(downloader->statusRS(), 3);
    // Here 3 comes without an error, unlike a failed connection. Code that handles statusRS() 3
    // must not assume that error() holds a value.
    EXPECT_FALSE(downloader->error());
}

// A file name as the server offers it, and the name under which it must be saved.
struct HostileNameCase {
    std::string offered;
    std::string saved;
};

// Encodes each byte, letters included, so no character of a name can act as URL syntax: "../x"
// becomes "%2E%2E%2F%78".
std::string PercentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    // Unsigned, so that bytes from 0x80 up give a table index from 8 to 15 and not a negative one.
    for (unsigned char c : text) {
        encoded += '%';
        encoded += hex[c >> 4];
        encoded += hex[c & 15];
    }
    return encoded;
}

class DownloaderHostileNameTest : public DownloaderTest, public testing::WithParamInterface<HostileNameCase> {};

// Only the last component of an offered name survives: "../../x" is saved as "x". Where that
// leaves no usable name, as with "..", the last component of the address's path is used, here
// "hostile", without its query.
TEST_P(DownloaderHostileNameTest, FileStaysInsideItsUuidFolder) {
    auto downloader = downloaderFor("/hostile?name=" + PercentEncoded(GetParam().offered));
    EXPECT_TRUE(downloader->asyncDownload());
    expectDownloadedFile(*downloader, GetParam().saved, "payload");
    // Listing the folders also checks that nothing was written beside them in the temporary
    // folder.
    EXPECT_EQ(downloadFolders().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Names, DownloaderHostileNameTest,
                         testing::Values(HostileNameCase{"../../x", "x"}, HostileNameCase{"/etc/passwd", "passwd"},
                                         HostileNameCase{"..", "hostile"}, HostileNameCase{"", "hostile"}));

TEST_F(DownloaderTest, TwoDownloadsInARowGetTheirOwnFolders) {
    auto downloader = downloaderFor("/Client.dmg");
    EXPECT_TRUE(downloader->asyncDownload());
    // Copied as a string, because the same downloader is about to be given another destination.
    const std::string first = *downloader->dlFile();
    // Taken over, the first download stays until its new owner lets go.
    const auto firstDownload = downloader->takeDownloaded();
    downloader->clear();
    downloader->setURL(server_.url("/Client.dmg"));
    EXPECT_TRUE(downloader->asyncDownload());
    const std::string second = *downloader->dlFile();
    EXPECT_NE(fs::path(first).parent_path(), fs::path(second).parent_path());
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_EQ(downloadFolders().size(), 2u);
}

// Whoever takes a finished download removes everything it wrote by letting go;
// a download that nobody takes goes with the downloader.
TEST_F(DownloaderTest, WhatADownloadWroteGoesWithItsOwner) {
    auto downloader = downloaderFor("/Client.dmg");
    ASSERT_TRUE(downloader->asyncDownload());
    auto taken = downloader->takeDownloaded();
    ASSERT_TRUE(taken && taken->file());
    // Handing the download over does not make the downloader forget the path; both name the same
    // file.
    EXPECT_EQ(taken->file(), downloader->dlFile());
    EXPECT_EQ(downloadFolders().size(), 1u);
    // taken is the last owner here, so letting go removes the file and its UUID folder while the
    // downloader is still alive.
    taken.reset();
    EXPECT_TRUE(downloadFolders().empty());

    // Neither clear() nor setURL() is called in between: the address survives a finished download
    // and can be fetched again.
    ASSERT_TRUE(downloader->asyncDownload());
    EXPECT_EQ(downloadFolders().size(), 1u);
    downloader.reset();
    // The transfer's thread may still hold the downloader for a moment after the
    // answer: the folder goes when the last holder lets go.
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!downloadFolders().empty() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(downloadFolders().empty());
}

TEST_F(DownloaderTest, StatusIsResetByTheNextDownloadNotByClear) {
    auto downloader = downloaderFor("/status/404");
    EXPECT_FALSE(downloader->asyncDownload());
    EXPECT_EQ(downloader->statusRS(), 2);
    downloader->clear();
    EXPECT_EQ(downloader->statusRS(), 2);
    // clear() does drop the HTTP status, so after it the two values no longer describe the same
    // moment: 0 beside a statusRS() of 2.
    EXPECT_EQ(downloader->statusCode(), 0);
    downloader->setURL(server_.url("/Client.dmg"));
    EXPECT_TRUE(downloader->asyncDownload());
    EXPECT_EQ(downloader->statusRS(), 0);
}

TEST_F(DownloaderTest, ClearKeepsTheStatusAndRestoresTheDefaultTimeout) {
    auto downloader = downloaderFor("/pause/800");
    // The server pauses for 0.8 seconds, so 0.3 must time out. The second round repeats the same
    // request and can succeed only if clear() replaced this value.
    downloader->setTimeout(0.3);
    EXPECT_FALSE(downloader->asyncDownload());
    EXPECT_EQ(downloader->statusRS(), 3);
    downloader->clear();
    EXPECT_EQ(downloader->statusRS(), 3);
    // The error goes with clear() while the 3 it explained stays.
    EXPECT_FALSE(downloader->error());
    downloader->setURL(server_.url("/pause/800"));
    EXPECT_TRUE(downloader->asyncDownload());  // 60 seconds again: the pause is harmless
    EXPECT_EQ(downloader->statusRS(), 0);
}

TEST_F(DownloaderTest, AbortFromAnotherThreadEndsASlowTransfer) {
    auto downloader = downloaderFor("/slow");
    // Set by the aborting thread just before abort(), so the time limit below measures the
    // reaction to the abort and not the start of the transfer.
    std::atomic<std::chrono::steady_clock::time_point> aborted{};
    // asyncDownload() blocks the test's own thread until the transfer ends, so the abort has to
    // come from a second one.
    std::thread aborter([&] {
        // The answer's head comes first, however slowly a loaded machine starts the transfer.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (downloader->statusCode() != 200 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(downloader->waitForResponse(0.3));  // running, and stays so for now
        aborted = std::chrono::steady_clock::now();
        downloader->abort();
    });
    EXPECT_FALSE(downloader->asyncDownload());
    // Joined before the checks, since the thread uses downloader and aborted by reference and
    // supplies the time read next.
    aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - aborted.load(), 3s);
    EXPECT_FALSE(downloader->result());
    // An abort leaves statusRS() at 0, the same value as a success. Only result() tells the two
    // apart.
    EXPECT_EQ(downloader->statusRS(), 0);
    EXPECT_EQ(downloader->statusCode(), 200);
    EXPECT_FALSE(downloader->active());
    ASSERT_TRUE(downloader->dlFile());
    EXPECT_FALSE(fs::exists(*downloader->dlFile()));
}

// An idle downloader counts as answered: the wait returns at once instead of using its 5 seconds,
// and abort() without a transfer changes none of the reported values.
TEST_F(DownloaderTest, FreshObjectIsIdle) {
    auto downloader = Downloader::Create();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(downloader->waitForResponse(5.0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(downloader->active());
    downloader->abort();
    EXPECT_FALSE(downloader->result());
    EXPECT_EQ(downloader->statusRS(), 0);
    EXPECT_EQ(downloader->statusCode(), 0);
    EXPECT_FALSE(downloader->dlFile());
    EXPECT_FALSE(downloader->error());
}

TEST_F(DownloaderTest, WithoutAnAddressNoTransferIsMade) {
    auto downloader = Downloader::Create();
    EXPECT_FALSE(downloader->asyncDownload());
    // Without an address asyncDownload() returns false but sets no failure status, another case in
    // which 0 does not mean success.
    EXPECT_EQ(downloader->statusRS(), 0);
    EXPECT_FALSE(downloader->active());
    EXPECT_TRUE(downloadFolders().empty());
}

TEST_F(DownloaderTest, WithoutAKeyTheFileIsKeptAndLoggedOnceAsNotVerified) {
    auto downloader = downloaderFor("/Client.dmg");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(downloader->asyncDownload());
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = server_.url("/Client.dmg") + " was not verified";
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    // Searching on from just behind the first hit proves that the line appears once. If there was
    // no hit, npos + 1 wraps to 0 and the search again finds nothing, so only the check above
    // fails.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    EXPECT_EQ(downloader->statusRS(), 0);
    expectDownloadedFile(*downloader, "VelquinClient.dmg", testsupport::PatternBody(kPackageSize));
}

// With a key in the launcher's settings: the feed's release manifest is asked
// for (like the file, with the launcher's "User-Agent") before the file, and a
// file that it does not vouch for is status 7 and gone with its folder.
class SignedDownloaderTest : public testing::Test {
protected:
    void SetUp() override {
        auto& http = server_.server();
        http.Get("/Client.dmg", [this](const httplib::Request&, httplib::Response& response) {
            // Handlers lock because requests can overlap: the file and the manifest are asked for
            // side by side, and both handlers use answer_.
            std::lock_guard lock(mutex_);
            ++fileRequests_;
            if (trickle_) {
                // Its own copy: the server's thread may outlive the fixture's answer.
                const auto image = std::make_shared<std::string>(answer_.image);
                // One byte every 100 ms is 10 bytes a second, so the 204,800 bytes would take more
                // than five hours. The provider runs after the handler has returned and released
                // the lock, hence the copy.
                response.set_content_provider(image->size(), "application/octet-stream",
                                              [this, image](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                  return server_.pause(100ms) && sink.write(&(*image)[offset], 1);
                                              });
                return;
            }
            response.set_content(answer_.image, "application/octet-stream");
        });
        // Exists to be counted: a downloader that looked for a separate signature file would show
        // up in signatureRequests_.
        http.Get("/Client.dmg.sig", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            ++signatureRequests_;
            response.status = 404;
        });
        http.Get("/CorvanaManifest.plist", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            manifestUserAgent_ = request.get_header_value("User-Agent");
            updatetest::AnswerManifest(answer_, response);
        });
        server_.start();
        // The presence of this setting is what sets these tests apart from DownloaderTest, where a
        // file is kept and logged as not verified.
        sandbox_.setSetting("PackagePublicKey", signer_.publicKey());
        sandbox_.setSetting("ReleaseManifest", server_.url("/CorvanaManifest.plist"));
        // The starting answer is a good one; tests of refusals replace it through serve() before
        // they call download().
        serve(updatetest::WellSigned(file(), signer_));
    }

    // Built from package_ at the time of the call. A test that changes package_ has to sign and
    // serve again, or the old bytes and the old manifest stay in use.
    updatetest::FeedFile file() const {
        return {platform::ReleaseRole::ClientPackage, "Client.dmg", "", package_, testsupport::PatternBody(1000)};
    }
    void serve(const updatetest::SignedAnswer& answer) {
        // Written only when the answer carries a serial; otherwise whatever the sandbox already
        // holds stays as it is.
        if (answer.acceptedSerial) sandbox_.writeAcceptedSerial(*answer.acceptedSerial);
        std::lock_guard lock(mutex_);
        answer_ = answer;
    }

    // Reads timeout_ and fills log_, so set the timeout first and read the log afterwards. Keep
    // the returned pointer as long as the file is needed, because a download that nobody took goes
    // with its downloader.
    std::shared_ptr<Downloader> download() {
        auto downloader = Downloader::Create();
        downloader->setURL(server_.url("/Client.dmg"));
        downloader->setTimeout(timeout_);
        testing::internal::CaptureStderr();
        downloader->asyncDownload();
        log_ = testing::internal::GetCapturedStderr();
        return downloader;
    }

    int occurrences(const std::string& line) const {
        int count = 0;
        for (auto at = log_.find(line); at != std::string::npos; at = log_.find(line, at + 1)) ++count;
        return count;
    }

    // Refused with status 7 and one line; the file, if it came, is gone with its folder.
    void expectRefused(const Downloader& downloader) const {
        EXPECT_FALSE(downloader.result());
        EXPECT_EQ(downloader.statusRS(), 7);
        // A refusal that comes before a destination is chosen leaves dlFile() empty, so there is
        // no folder to look for.
        if (downloader.dlFile()) {
            EXPECT_FALSE(fs::exists(fs::path(*downloader.dlFile()).parent_path())) << "the file and its folder go";
        }
        EXPECT_FALSE(downloader.checkedFile());
        EXPECT_EQ(occurrences(updatetest::SignatureFailureLine(server_.url("/Client.dmg"))), 1) << log_;
        EXPECT_EQ(sandbox_.leftovers(), std::vector<std::string>{});
    }

    updatetest::LauncherSandbox sandbox_;
    testsupport::LoopbackServer server_;
    updatetest::TestSigner signer_;
    std::string package_ = testsupport::PatternBody(kPackageSize);
    // Held by the handlers while they use answer_, the counters and manifestUserAgent_, and by
    // serve() while it swaps the answer.
    std::mutex mutex_;
    updatetest::SignedAnswer answer_;
    bool trickle_ = false;
    int fileRequests_ = 0;
    int signatureRequests_ = 0;
    std::string manifestUserAgent_;
    double timeout_ = 60.0;
    std::string log_;
};

TEST_F(SignedDownloaderTest, ListedFileIsKeptAndNoSignatureFileIsAskedFor) {
    const auto downloader = download();
    EXPECT_TRUE(downloader->result()) << log_;
    EXPECT_EQ(downloader->statusRS(), 0);
    EXPECT_EQ(manifestUserAgent_, Utility::userAgent().value_or(""));
    EXPECT_EQ(signatureRequests_, 0) << "the manifest carries the signature";
    ASSERT_TRUE(downloader->dlFile());
    EXPECT_EQ(testsupport::ReadFile(*downloader->dlFile()), package_);
    // The mask drops the file type bits and leaves the permissions: the download folder is open to
    // its owner alone.
    EXPECT_EQ((testsupport::StatusOf(fs::path(*downloader->dlFile()).parent_path()).st_mode & 0777), 0700u);
    EXPECT_TRUE(downloader->checkedFile());
    // Accepting the manifest also records its serial in the sandbox.
    EXPECT_EQ(sandbox_.acceptedSerial(), 1u);
}

class SignedDownloaderFaultTest : public SignedDownloaderTest,
                                  public testing::WithParamInterface<updatetest::SignatureFaultCase> {};

TEST_P(SignedDownloaderFaultTest, IsStatus7WithOneLine) {
    const updatetest::SignatureFault fault = GetParam().fault;
    serve(updatetest::Spoilt(fault, file(), signer_));
    const auto downloader = download();
    expectRefused(*downloader);
    // ListedAsAnother is no fault of the manifest as a whole, but like those faults it is known
    // before any of the file is written. The remaining faults show only once the file is there.
    const bool refusedBeforeTheFile =
        updatetest::IsManifestFault(fault) || fault == updatetest::SignatureFault::ListedAsAnother;
    // The file is asked for side by side with the manifest, but nothing of a
    // file that the manifest does not vouch for is written.
    if (refusedBeforeTheFile) {
        // Zero or one, depending on whether the file's request reached the server before the
        // refusal.
        EXPECT_LE(fileRequests_, 1);
        EXPECT_FALSE(downloader->dlFile()) << "no destination was made for the file";
    } else {
        EXPECT_EQ(fileRequests_, 1);
    }
    if (updatetest::IsManifestFault(fault)) {
        EXPECT_EQ(occurrences(updatetest::ManifestRefusedLine(server_.url("/CorvanaManifest.plist"))), 1) << log_;
    }
    // A manifest of excessive size must not be read to its end: the bytes sent stay below the full
    // size.
    EXPECT_LT(answer_.manifestBytesSent->load(), updatetest::kHugeManifestBytes);
}

INSTANTIATE_TEST_SUITE_P(Faults, SignedDownloaderFaultTest, testing::ValuesIn(updatetest::AllSignatureFaults()),
                         [](const auto& info) { return updatetest::NameOf(info.param); });

TEST_F(SignedDownloaderTest, BodyLongerThanTheListedLengthIsCutOffAndGoes) {
    updatetest::SignedAnswer answer = updatetest::WellSigned(file(), signer_);
    // Added after signing, so the manifest still lists 204,800 bytes while the server sends
    // 4,399,104.
    answer.image += std::string(4 * 1024 * 1024, 'x');
    serve(answer);
    const auto downloader = download();
    EXPECT_FALSE(downloader->result());
    // Status 3 and not 7: the transfer is stopped for its length, before there is a whole file to
    // check.
    EXPECT_EQ(downloader->statusRS(), 3);
    ASSERT_TRUE(downloader->error());
    EXPECT_EQ(downloader->error()->code, platform::kUrlErrorTooLarge);
    if (downloader->dlFile()) {
        EXPECT_FALSE(fs::exists(*downloader->dlFile()));
    }
}

// Between the check and the installation another process of the user renames
// other bytes over the checked path: what is installed is the checked package.
TEST_F(SignedDownloaderTest, APathSwappedAfterTheCheckInstallsTheCheckedFile) {
    // A package of a client of its own, made by the disk-image tool.
    const std::string content = sandbox_.scratch("package");
    fs::create_directories(content + "/InstallFiles/TinyClient.app/Contents/MacOS");
    testsupport::WriteFile(content + "/InstallFiles/TinyClient.app/Contents/MacOS/TinyClient", "#!/bin/sh\n", 0755);
    ASSERT_TRUE(platform::WritePropertyListAtomically(
        content + "/install_settings.plist",
        platform::PlistDictionary{{"VendorName", "Kelvra"},
                                  {"ProductName", "TinyClient"},
                                  {"ApplicationFileName", "TinyClient.app"},
                                  {"UninstallerFileName", "TinyClient.app"},
                                  {"ApplicationAliasName", "TinyClient"},
                                  {"UninstallerAliasName", "TinyClient"},
                                  {"CreateAlias", false},
                                  {"InstallPlistName", "com.kelvra.remote.app.TinyClient.install.plist"}}));
    // The image is built first, then read into package_ and signed, so that the manifest describes
    // these very bytes.
    sandbox_.makeImage(content, sandbox_.scratch("TinyClient.dmg"));
    package_ = testsupport::ReadFile(sandbox_.scratch("TinyClient.dmg"));
    serve(updatetest::WellSigned(file(), signer_));
    const auto downloader = download();
    ASSERT_TRUE(downloader->result()) << log_;
    ASSERT_TRUE(downloader->checkedFile());
    const std::string path = downloader->dlFile().value_or("");
    // In the same folder as the download, so the rename stays within one file system and replaces
    // the path in a single step.
    const std::string intruder = path + ".intruder";
    // The same length as the package, so that the size cannot give the swap away.
    testsupport::WriteFile(intruder, testsupport::PatternBody(package_.size()));
    ASSERT_EQ(std::rename(intruder.c_str(), path.c_str()), 0);

    std::optional<std::string> application;
    std::optional<std::string> conflict;
    EXPECT_EQ(InstallApplication(path, false, &application, &conflict, std::nullopt), InstallResult::Failed)
        << "the path alone names the intruder now";
    // The same path now succeeds, because checkedFile() refers to the file that was checked and
    // not to whatever the path names at the moment.
    EXPECT_EQ(InstallApplication(path, false, &application, &conflict, std::nullopt, downloader->checkedFile()),
              InstallResult::Installed);
    ASSERT_TRUE(application);
    EXPECT_TRUE(fs::is_regular_file(*application + "/Contents/MacOS/TinyClient")) << *application;
}

TEST_F(SignedDownloaderTest, TrickledFileFailsAsAStallDoes) {
    trickle_ = true;
    // Bytes arrive every 100 ms, well within this second, so a timeout that only watches for
    // silence would never fire. The log line about bytes a second shows that the rate ended the
    // transfer, reported with the same timeout error as a stall.
    timeout_ = 1.0;
    const auto start = std::chrono::steady_clock::now();
    const auto downloader = download();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(downloader->statusRS(), 3);
    ASSERT_TRUE(downloader->error());
    EXPECT_EQ(downloader->error()->code, platform::kUrlErrorTimedOut);
    EXPECT_NE(log_.find("bytes a second"), std::string::npos) << log_;
}

TEST_F(SignedDownloaderTest, EmptyKeySettingDownloadsNothing) {
    sandbox_.setSetting("PackagePublicKey", "");
    const auto downloader = download();
    EXPECT_EQ(downloader->statusRS(), 7);
    // Unlike a refused manifest, which may cross with a request for the file, this setting is
    // looked at before anything is asked for.
    EXPECT_EQ(fileRequests_, 0);
    EXPECT_NE(log_.find(server_.url("/Client.dmg") + " was not downloaded: the setting \"PackagePublicKey\" is empty"),
              std::string::npos)
        << log_;
}

}  // namespace

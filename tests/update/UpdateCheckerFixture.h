#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Corvana/UpdateChecker.h"
#include "tests/update/LauncherSandbox.h"
#include "tests/update/SignedDownload.h"
#include "tests/url/LoopbackServer.h"

namespace updatetest {

// A version record as the installation writes it.
inline std::string VersionRecord(const std::string& version) {
    return XmlPlist(platform::PlistDictionary{{"Version", version}});
}

// The update server on 127.0.0.1: the version file and the updater images, each
// with the status and body the test sets, and the release manifest (404 unless
// the test serves a signed image); "/stalled/<name>" sends its headers and then
// nothing. The launcher's settings name this server.
class UpdateCheckerTest : public testing::Test {
protected:
    void SetUp() override {
        auto& http = server_.server();
        http.Get("/CorvanaVersion.txt", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            versionUserAgent_ = request.get_header_value("User-Agent");
            response.status = versionStatus_;
            response.set_content(versionBody_, "text/plain");
        });
        http.Get("/CorvanaUpdater_(.*)\\.dmg", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            updaterRequests_.push_back(request.matches[1]);
            updaterUserAgent_ = request.get_header_value("User-Agent");
            response.status = updaterStatus_;
            response.set_content(updaterBody_, "application/octet-stream");
        });
        http.Get("/CorvanaManifest.plist", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            manifestUserAgent_ = request.get_header_value("User-Agent");
            ++manifestRequests_;
            AnswerManifest(signedUpdater_, response);
        });
        http.Get("/stalled/.*", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(4, "application/octet-stream",
                                          [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                              return server_.pause(std::chrono::seconds(20)) && sink.write("late", 4);
                                          });
        });
        serveHostileAnswers();
        server_.start();
        sandbox_.setSetting("VersionFile", server_.url("/CorvanaVersion.txt"));
        sandbox_.setSetting("Updater", server_.url("/CorvanaUpdater_%@.dmg"));
        sandbox_.setSetting("ReleaseManifest", server_.url("/CorvanaManifest.plist"));
    }

    // What a hostile server sends for "/hostile/<kind>/<name>": "endless", 64 KiB
    // pieces for ever with no length announced; "trickle", one byte every 100 ms
    // for ever; "huge", an announced length of 100 GiB and then pieces for ever.
    // Each counts the bytes it managed to send.
    void serveHostileAnswers() {
        auto& http = server_.server();
        const auto endless = [this](std::size_t, httplib::DataSink& sink) {
            const std::string piece(64 * 1024, '1');
            if (server_.stopping() || !sink.write(piece.data(), piece.size())) return false;
            hostileBytesSent_ += piece.size();
            return true;
        };
        http.Get("/hostile/endless/.*", [endless](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream", endless);
        });
        http.Get("/hostile/huge/.*", [endless](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(100ull << 30, "application/octet-stream",
                                          [endless](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              return endless(offset, sink);
                                          });
        });
        http.Get("/hostile/trickle/.*", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                if (!server_.pause(std::chrono::milliseconds(100)) || !sink.write("1", 1)) return false;
                ++hostileBytesSent_;
                return true;
            });
        });
    }

    void serveVersion(int status, const std::string& body) {
        std::lock_guard lock(mutex_);
        versionStatus_ = status;
        versionBody_ = body;
    }
    void serveUpdater(int status, const std::string& body) {
        std::lock_guard lock(mutex_);
        updaterStatus_ = status;
        updaterBody_ = body;
    }
    // The image and the manifest as the answer says, checked with the signer's key.
    void serveSigned(const SignedAnswer& answer, const TestSigner& signer) {
        sandbox_.setSetting("PackagePublicKey", signer.publicKey());
        if (answer.acceptedSerial) sandbox_.writeAcceptedSerial(*answer.acceptedSerial);
        serveUpdater(200, answer.image);
        std::lock_guard lock(mutex_);
        signedUpdater_ = answer;
    }
    int manifestRequests() {
        std::lock_guard lock(mutex_);
        return manifestRequests_;
    }
    std::vector<std::string> updaterRequests() {
        std::lock_guard lock(mutex_);
        return updaterRequests_;
    }

    // The check and its log.
    struct Checked {
        VersionCheckResult result;
        std::string log;
    };
    Checked check() {
        testing::internal::CaptureStderr();
        const VersionCheckResult result = checker_.versionCheck();
        return {result, testing::internal::GetCapturedStderr()};
    }

    LauncherSandbox sandbox_;
    testsupport::LoopbackServer server_;
    std::mutex mutex_;
    int versionStatus_ = 200;
    std::string versionBody_;
    std::string versionUserAgent_;
    int updaterStatus_ = 200;
    std::string updaterBody_;
    std::string updaterUserAgent_;
    std::vector<std::string> updaterRequests_;
    SignedAnswer signedUpdater_;
    std::string manifestUserAgent_;
    std::atomic<std::size_t> hostileBytesSent_{0};
    int manifestRequests_ = 0;
    RecordingDelegate delegate_;
    UpdateChecker checker_{delegate_};
};

}  // namespace updatetest

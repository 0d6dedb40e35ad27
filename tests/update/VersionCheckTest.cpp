// The version check: the version file on a server on 127.0.0.1 against the
// version record in the test's home folder.

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "Corvana/Utility.h"
#include "tests/update/UpdateCheckerFixture.h"

namespace updatetest {
namespace {

using namespace std::chrono_literals;
using Result = VersionCheckResult;

// One row of the table. serverBody is answered with status 200 and record is written to the home
// folder before the check runs. When localLogged is empty, the log must not hold a line for the
// installed version, even if a good record is there.
struct VersionCase {
    const char* name;
    std::string serverBody;
    std::optional<std::string> record;  // the record's bytes; nothing: no record
    Result expected;
    std::optional<std::string> localLogged;  // the installed version as the log tells it
};

// GoogleTest finds PrintTo by the namespace of its argument, so it must stay beside VersionCase.
// With it a failure shows the row's name instead of a dump of the struct's bytes.
void PrintTo(const VersionCase& testCase, std::ostream* out) { *out << testCase.name; }

class VersionPairTest : public UpdateCheckerTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionPairTest, ServerVersionAgainstTheRecord) {
    const VersionCase& testCase = GetParam();
    serveVersion(200, testCase.serverBody);
    sandbox_.writeVersionRecord(testCase.record);

    // The answer and the record must both be in place before this call, which runs the whole check
    // and hands back its result together with what it logged.
    const Checked checked = check();

    EXPECT_EQ(checked.result, testCase.expected) << checked.log;
    // The log itself tells whether the body was accepted as text, so a row does not state it. Text
    // is kept exactly as sent even when the result is Failed, as with a trailing line end; a body
    // that was not accepted must leave version() empty.
    const bool decoded = checked.log.find("UpdaterVersion - Server:") != std::string::npos;
    if (decoded) {
        EXPECT_TRUE(Contains(checked.log, "UpdaterVersion - Server:" + testCase.serverBody)) << checked.log;
        EXPECT_EQ(checker_.version(), testCase.serverBody);
    } else {
        EXPECT_FALSE(checker_.version());
    }
    if (testCase.localLogged) {
        EXPECT_TRUE(Contains(checked.log, "UpdaterVersion - Local:" + *testCase.localLogged + "\n")) << checked.log;
    } else {
        EXPECT_FALSE(Contains(checked.log, "UpdaterVersion - Local:")) << checked.log;
    }
}

std::vector<VersionCase> VersionCases() {
    const std::string installed = VersionRecord("1.0.0.1");
    const std::string invalid = VersionRecord("1.0");
    return {
        {"NewerOnTheServer", "1.0.0.2", installed, Result::UpdateAvailable, "1.0.0.1"},
        {"SameOnTheServer", "1.0.0.1", installed, Result::UpToDate, "1.0.0.1"},
        {"OlderOnTheServer", "1.0.0.0", installed, Result::UpToDate, "1.0.0.1"},
        {"FieldsCompareAsNumbers", "1.0.0.10", VersionRecord("1.0.0.9"), Result::UpdateAvailable, "1.0.0.9"},
        {"LineEndAfterTheVersion", "1.0.0.2\n", installed, Result::Failed, "1.0.0.1"},
        {"WindowsLineEnd", "1.0.0.2\r\n", installed, Result::Failed, "1.0.0.1"},
        {"SpaceBeforeTheVersion", " 1.0.0.2", installed, Result::Failed, "1.0.0.1"},
        {"TwoFieldsOnTheServer", "1.0", installed, Result::Failed, "1.0.0.1"},
        {"LettersOnTheServer", "a.b.c.d", installed, Result::Failed, "1.0.0.1"},
        {"EmptyBody", "", installed, Result::Failed, std::nullopt},
        {"BodyNotUtf8",
         "\xff\xfe"
         "1.0.0.2",
         installed, Result::Failed, std::nullopt},
        {"OverlongUtf8",
         "1\xc0\xae"
         "0.0.2",
         installed, Result::Failed, std::nullopt},
        {"Utf16Surrogate", "1.0.0.2\xed\xa0\x80", installed, Result::Failed, std::nullopt},
        {"NoRecordAndZeroOnTheServer", "0.0.0.0", std::nullopt, Result::UpToDate, std::nullopt},
        {"NoRecordAndANewerVersionOnTheServer", "1.0.0.1", std::nullopt, Result::UpdateAvailable, std::nullopt},
        // The running launcher (1.0.0.0) counts beside the record: its own
        // version or an older one is never offered, and neither is a server
        // version that cannot be compared.
        {"NoRecordAndAnOlderVersionThanTheRunningOne", "0.0.0.1", std::nullopt, Result::UpToDate, std::nullopt},
        {"OlderRecordAndTheRunningVersionOnTheServer", "1.0.0.0", VersionRecord("0.9.0.0"), Result::UpToDate,
         "0.9.0.0"},
        {"InvalidRecordOffersANewerVersion", "1.0.0.2", invalid, Result::UpdateAvailable, "1.0"},
        {"InvalidRecordAndLettersOnTheServer", "a.b.c.d", invalid, Result::Failed, "1.0"},
        {"InvalidRecordAndALineEnd", "1.0.0.2\n", invalid, Result::Failed, "1.0"},
        {"InvalidRecordNeverOffersAnOlderVersion", "0.0.0.1", invalid, Result::UpToDate, "1.0"},
        {"InvalidRecordButEmptyBody", "", invalid, Result::Failed, std::nullopt},
        {"InvalidRecordButBodyNotUtf8", "\xff", invalid, Result::Failed, std::nullopt},
        {"BinaryPropertyListRecord", "1.0.0.1", BinaryPlist({{"Version", "1.0.0.1"}}), Result::UpToDate, "1.0.0.1"},
        {"JapaneseTextOnTheServer", "バージョン", installed, Result::Failed, "1.0.0.1"},
    };
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pairs, VersionPairTest, testing::ValuesIn(VersionCases()),
                         [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

// A record that cannot be read as a dictionary with a non-empty "Version" text
// counts as version 0.0.0.0, and the running launcher's 1.0.0.0 beside it: the
// server's 1.0.0.0 is no update, 1.0.0.1 is one.
struct UnusableRecord {
    const char* name;
    // Nothing here means that no record is written, while an empty string means a record of zero
    // bytes; both have a row of their own.
    std::optional<std::string> bytes;
};

// The bytes without their last quarter.
std::string CutShort(const std::string& bytes) { return bytes.substr(0, bytes.size() * 3 / 4); }

void PrintTo(const UnusableRecord& record, std::ostream* out) { *out << record.name; }

class UnusableRecordTest : public UpdateCheckerTest, public testing::WithParamInterface<UnusableRecord> {};

TEST_P(UnusableRecordTest, CountsAsVersionZero) {
    sandbox_.writeVersionRecord(GetParam().bytes);
    for (const auto& [server, expected] :
         {std::pair{"1.0.0.0", Result::UpToDate}, std::pair{"1.0.0.1", Result::UpdateAvailable}}) {
        // Adds the server's version to a failure message, since both passes of the loop run the
        // same expectations.
        SCOPED_TRACE(server);
        serveVersion(200, server);
        const Checked checked = check();
        EXPECT_EQ(checked.result, expected) << checked.log;
        EXPECT_FALSE(Contains(checked.log, "UpdaterVersion - Local:")) << checked.log;
    }
}

// The junk bytes are given with their length of 13 because they begin with a zero byte, at which a
// plain C string would end and become a second empty record. CutShort keeps the front part, so 200
// bytes become 150 and the start still looks like a property list. The last row has the right
// value under "version" in lower case, which must not pass for "Version".
INSTANTIATE_TEST_SUITE_P(
    Records, UnusableRecordTest,
    testing::Values(UnusableRecord{"Missing", std::nullopt}, UnusableRecord{"Empty", ""},
                    UnusableRecord{"BinaryJunk", std::string("\0\x01\x02\xff\xfe\x80 bplist", 13)},
                    UnusableRecord{"TruncatedXml", CutShort(VersionRecord("1.0.0.1"))},
                    UnusableRecord{"TruncatedBinaryList", CutShort(BinaryPlist({{"Version", "1.0.0.1"}}))},
                    UnusableRecord{"TopLevelArray", XmlPlist(platform::PlistArray{"1.0.0.1"})},
                    UnusableRecord{"TopLevelText", XmlPlist("1.0.0.1")},
                    UnusableRecord{"VersionAsNumber", XmlPlist(platform::PlistDictionary{{"Version", 1}})},
                    UnusableRecord{"VersionAsArray",
                                   XmlPlist(platform::PlistDictionary{{"Version", platform::PlistArray{"1.0.0.1"}}})},
                    UnusableRecord{"VersionEmpty", VersionRecord("")},
                    UnusableRecord{"NoVersionKey", XmlPlist(platform::PlistDictionary{{"version", "1.0.0.1"}})}),
    [](const testing::TestParamInfo<UnusableRecord>& info) { return info.param.name; });

TEST_F(UpdateCheckerTest, FolderInPlaceOfTheRecordCountsAsVersionZero) {
    // The path exists but cannot be read as a file. The check must treat this like a missing
    // record and still compare, not report Failed.
    std::filesystem::create_directory(sandbox_.versionRecordPath());
    serveVersion(200, "0.0.0.0");
    EXPECT_EQ(check().result, Result::UpToDate);
}

class VersionFileStatusTest : public UpdateCheckerTest, public testing::WithParamInterface<int> {};

TEST_P(VersionFileStatusTest, AnswerOtherThan200FailsWhateverTheBody) {
    // The body is newer than the record written below, so a check that overlooked the status would
    // answer UpdateAvailable.
    serveVersion(GetParam(), "1.0.0.2");
    sandbox_.writeVersionRecord(VersionRecord("1.0.0.1"));
    const Checked checked = check();
    EXPECT_EQ(checked.result, Result::Failed);
    EXPECT_TRUE(Contains(checked.log, "status error " + std::to_string(GetParam()) + "\n")) << checked.log;
    // Neither the server's nor the local version may be logged: a wrong status ends the check
    // before the body or the record is reported.
    EXPECT_FALSE(Contains(checked.log, "UpdaterVersion")) << checked.log;
}

INSTANTIATE_TEST_SUITE_P(Statuses, VersionFileStatusTest, testing::Values(404, 500, 204, 403));

TEST_F(UpdateCheckerTest, RequestCarriesTheUserAgentAndKeepsWhatTheServerSent) {
    serveVersion(200, "1.0.0.2");
    EXPECT_EQ(check().result, Result::UpdateAvailable);
    EXPECT_EQ(checker_.url(), server_.url("/CorvanaVersion.txt"));
    EXPECT_EQ(checker_.version(), "1.0.0.2");
    const auto userAgent = Utility::userAgent();
    // An ASSERT, since the optional is dereferenced below.
    ASSERT_TRUE(userAgent);
    // The request handler stores the header while serving, so the test reads it under the same
    // mutex.
    std::lock_guard lock(mutex_);
    EXPECT_EQ(versionUserAgent_, *userAgent);
}

TEST_F(UpdateCheckerTest, ClosedPortIsATransportError) {
    // Nothing listens on this port, so the connection is refused and no HTTP status ever arrives.
    sandbox_.setSetting(
        "VersionFile", "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) + "/CorvanaVersion.txt");
    const Checked checked = check();
    EXPECT_EQ(checked.result, Result::Failed);
    EXPECT_TRUE(Contains(checked.log, "error ")) << checked.log;
    // "status error " also contains "error ", so the expectation above would accept an HTTP
    // failure too. This one tells the two apart.
    EXPECT_FALSE(Contains(checked.log, "status error")) << checked.log;
}

TEST_F(UpdateCheckerTest, SilentServerFailsWithinTheTimeout) {
    sandbox_.setSetting("VersionFile", server_.url("/stalled/CorvanaVersion.txt"));
    checker_.setTimeout(0.4);
    const auto start = std::chrono::steady_clock::now();
    const Checked checked = check();
    // The limit is 0.4 s; the bound of 5 s leaves a slow machine room and still catches a check
    // that hangs. The steady clock is not moved by changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(checked.result, Result::Failed);
    EXPECT_TRUE(Contains(checked.log, "error ")) << checked.log;
}

TEST_F(UpdateCheckerTest, MissingOrEmptyVersionFileSettingFailsWithALogLine) {
    // The first value removes the setting, the second leaves it present but empty. Both must end
    // in Failed with a log line that names the setting in quotes.
    for (const std::optional<std::string>& setting : {std::optional<std::string>(), std::optional<std::string>("")}) {
        sandbox_.setSetting("VersionFile", setting);
        const Checked checked = check();
        EXPECT_EQ(checked.result, Result::Failed);
        EXPECT_TRUE(Contains(checked.log, "error ") && Contains(checked.log, "\"VersionFile\"")) << checked.log;
    }
}

TEST_F(UpdateCheckerTest, AnalysisWithoutAnAnswerFails) {
    // Calls the analysis directly, without check(), so no request has been made and there is no
    // body to compare. It must report Failed rather than take the missing answer for an old
    // version.
    EXPECT_EQ(checker_.analyzeUpdateVersion(), Result::Failed);
    EXPECT_FALSE(checker_.version());
}

}  // namespace
}  // namespace updatetest

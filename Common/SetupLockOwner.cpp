/*
 * Judges from the process id in a lock file, and otherwise from the file's age, whether a running
 * installer can still stand behind it. The judge reads the record through the lock the caller
 * holds, asks the process table about the id and answers a verdict together with that id. Two
 * further functions turn the verdict into a yes or no and into log text. The writer and the parser
 * of the record must agree on its form, a decimal id with a line end.
 */
#include "Common/SetupLockOwner.h"

#include <cctype>
#include <charconv>
#include <string_view>

#include "platform/BootTime.h"
#include "platform/Format.h"
#include "platform/ProcessIdentity.h"
#include "platform/ProcessTable.h"

namespace {

// The command name of the installer's process.
constexpr std::string_view kInstallerCommandName = "SetupCorvana";
// Enough for any process id and its line end; a longer record is no process id.
constexpr std::size_t kRecordLimit = 32;

// The process id of a record "<decimal id>" with white space around it; nothing for anything else.
std::optional<pid_t> OwnerInRecord(std::string_view record) {
    // std::isspace is undefined for negative values, so the character goes through unsigned char
    // first.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!record.empty() && isSpace(record.front())) record.remove_prefix(1);
    while (!record.empty() && isSpace(record.back())) record.remove_suffix(1);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(record.data(), record.data() + record.size(), pid);
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end is compared too: "123 45" yields 123 but ends at the space and is refused.
    if (error != std::errc() || record.empty() || end != record.data() + record.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// If either time is unknown the answer is false, so a lock is called old only on evidence.
bool IsOlderThanBoot(const platform::ExclusiveFileLock& lock) {
    const auto boot = platform::LastBootTime();
    const auto changed = lock.lastStatusChange();
    return boot && changed && *changed < *boot;
}

}  // namespace

std::string SetupLockOwnerRecord() { return std::to_string(platform::CurrentProcessId()) + "\n"; }

LeftOverJudgement JudgeLeftOverSetupLock(const platform::ExclusiveFileLock& lock) {
    const platform::Expected<std::string> record = lock.contents(kRecordLimit);
    const std::optional<pid_t> owner = record ? OwnerInRecord(*record) : std::nullopt;
    if (owner) {
        const std::optional<std::string> commandName = platform::RunningProcessCommandName(*owner);
        if (!commandName) return {LeftOverSetupLock::OwnerEnded, owner};
        if (!platform::CommandNameMatches(*commandName, kInstallerCommandName)) {
            return {LeftOverSetupLock::OwnerIsNoInstaller, owner};
        }
    }
    // Reached when the record gives no id or when the id belongs to a process with the installer's
    // name. Ids are reused after a restart, so a file naming 412 from before the last start says
    // nothing about today's process 412.
    if (IsOlderThanBoot(lock)) return {LeftOverSetupLock::OlderThanBoot, owner};
    return {owner ? LeftOverSetupLock::OwnerStillRuns : LeftOverSetupLock::NamesNoProcess, owner};
}

bool CannotBelongToRunningInstallation(LeftOverSetupLock verdict) {
    switch (verdict) {
        case LeftOverSetupLock::OwnerEnded:
        case LeftOverSetupLock::OwnerIsNoInstaller:
        case LeftOverSetupLock::OlderThanBoot:
        case LeftOverSetupLock::NamesNoProcess: return true;
        case LeftOverSetupLock::OwnerStillRuns: return false;
    }
    // A value outside the enumerators counts as possibly running.
    return false;
}

std::string DescribeLeftOverSetupLock(const LeftOverJudgement& judgement) {
    // The 0 is not printed for the judge's own results: each verdict whose text shows an id is
    // answered with an owner.
    const int owner = judgement.owner.value_or(0);
    switch (judgement.verdict) {
        case LeftOverSetupLock::OwnerEnded: return platform::Format("was left by process %d, which has ended", owner);
        case LeftOverSetupLock::OwnerIsNoInstaller:
            return platform::Format("names process %d, which runs another program", owner);
        case LeftOverSetupLock::OlderThanBoot: return "is older than the last system start";
        case LeftOverSetupLock::OwnerStillRuns:
            return platform::Format("names installer process %d, which still runs", owner);
        case LeftOverSetupLock::NamesNoProcess: return "names no process, as no installer's file does";
    }
    return {};
}

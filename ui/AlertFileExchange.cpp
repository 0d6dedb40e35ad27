/*
 * Lets another process answer alerts through files in a shared folder. An alert is first written
 * under a temporary name, then published under the first free number, and the answer file with the
 * same number is polled until it holds an answer or the time limit passes. With automatic answers
 * the alert is still published, but nothing is waited for. The folder is the only state shared
 * between processes, and the hard link that claims a number keeps them apart.
 */
#include "ui/AlertFileExchange.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/FileIo.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"
#include "platform/Uuid.h"

namespace ui {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 20ms;
// An alert that nobody answers must not keep an orphaned child alive for ever.
constexpr auto kAnswerTimeLimit = 60s;

// The text form has one field per line, so a raw line break in a message could pass for a further
// field such as "button: 1 OK".
std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    return line;
}

bool WriteWholeFile(const std::string& path, const std::string& contents) {
    // O_EXCL makes the call fail on an existing file instead of overwriting it.
    platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.valid()) {
        return false;
    }
    const bool written = platform::WriteAll(file.get(), contents) && ::fsync(file.get()) == 0;
    const bool closed = !file.close();
    // A failed write or close removes the file, so a partial one is not left behind.
    if (!written || !closed) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

enum class AnswerState { NotYet, Tag, NoTag };

// An answer file that exists but is still empty counts as not yet written.
AnswerState ReadAnswer(const std::string& path, int& tag) {
    const platform::Expected<std::string> contents = platform::ReadFileContents(path);
    // Any read failure counts as not yet, since the file is normally absent until the other side
    // answers; a lasting failure therefore ends at the time limit.
    if (!contents) {
        return AnswerState::NotYet;
    }
    const std::string_view answer = platform::Trimmed(*contents);
    if (answer.empty()) {
        return AnswerState::NotYet;
    }
    const char* first = answer.data();
    const char* last = answer.data() + answer.size();
    const auto [stop, error] = std::from_chars(first, last, tag);
    // The whole trimmed text must be a number that fits an int: "2" and "-1" are tags, while "2x"
    // stops early and a number too large gives an error, so both are NoTag.
    return error == std::errc() && stop == last ? AnswerState::Tag : AnswerState::NoTag;
}

// Lets the main thread's event loop run meanwhile, the way a modal alert does.
void PauseOnePollInterval() {
    const QCoreApplication* application = QCoreApplication::instance();
    // Sleeping on the main thread would stall its timers and events, so it runs a local event loop
    // until the timer quits it. Other threads, or a process without an application object, simply
    // sleep.
    if (application != nullptr && QThread::currentThread() == application->thread()) {
        QEventLoop loop;
        QTimer::singleShot(kPollInterval, &loop, &QEventLoop::quit);
        loop.exec();
    } else {
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

// Buttons keep the order of the request, so the first button line is the default one. A critical
// alert starts with "style: 2".
std::string DescribeAlert(const AlertRequest& request) {
    std::string text;
    text += "style: " + std::to_string(static_cast<int>(request.style)) + "\n";
    text += "title: " + OneLine(request.windowTitle.value_or("")) + "\n";
    text += "message: " + OneLine(request.message) + "\n";
    text += "informative: " + OneLine(request.informativeText) + "\n";
    for (const AlertButton& button : request.buttons) {
        text += "button: " + std::to_string(button.tag) + " " + OneLine(button.title) + "\n";
    }
    return text;
}

std::optional<AlertFileExchange> AlertFileExchange::FromEnvironment() {
    const char* folder = std::getenv("CORVANA_ALERT_DIR");
    if (folder == nullptr || *folder == '\0') {
        return std::nullopt;
    }
    const char* autoAnswer = std::getenv("CORVANA_ALERT_AUTO_ANSWER");
    return AlertFileExchange(folder, autoAnswer != nullptr && std::string_view(autoAnswer) == "1");
}

AlertFileExchange::AlertFileExchange(std::string folder, bool answerAtOnce)
    : folder_(std::move(folder)), answerAtOnce_(answerAtOnce) {}

std::optional<int> AlertFileExchange::answer(const AlertRequest& request) const {
    // Publishing comes before the automatic answer so that the folder records those alerts too. If
    // it fails, the automatic answer is still given, whereas waiting needs the number.
    const std::optional<int> number = publish(request);
    if (answerAtOnce_) {
        if (request.buttons.empty()) {
            return std::nullopt;
        }
        return request.buttons.front().tag;
    }
    if (!number) {
        return std::nullopt;
    }
    return waitForAnswer(*number);
}

// The alert is complete in a temporary file before it gets its name, and a
// hard link claims the first free number, so processes that share the folder
// (an installer and the launcher it starts) never write over each other.
std::optional<int> AlertFileExchange::publish(const AlertRequest& request) const {
    // The temporary file lies in the same folder because a hard link cannot cross file systems.
    const std::string temporary = folder_ + "/.alert-" + platform::GenerateUuidString() + ".tmp";
    if (!WriteWholeFile(temporary, DescribeAlert(request))) {
        platform::LogFormat("alert exchange: cannot write %@", temporary);
        return std::nullopt;
    }
    std::optional<int> number;
    for (int candidate = 1; candidate < 100000; ++candidate) {
        const std::string path = folder_ + "/alert-" + std::to_string(candidate) + ".txt";
        // link fails when the name exists, where rename would replace it, so testing and claiming
        // a number are one step. With alert-1.txt and alert-2.txt present, two attempts fail with
        // EEXIST and the third claims 3.
        if (::link(temporary.c_str(), path.c_str()) == 0) {
            number = candidate;
            break;
        }
        // Any other error would recur with the next number, so the search stops without one.
        if (errno != EEXIST) {
            platform::LogFormat("alert exchange: cannot publish %@", path);
            break;
        }
    }
    ::unlink(temporary.c_str());
    // Removing the temporary name leaves a published alert intact, as its own link still holds the
    // contents. The number is empty if none could be claimed.
    return number;
}

std::optional<int> AlertFileExchange::waitForAnswer(int number) const {
    const std::string path = folder_ + "/answer-" + std::to_string(number);
    // The steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int tag = 0;
        switch (ReadAnswer(path, tag)) {
            case AnswerState::Tag: return tag;
            // An answer that is not a number ends the wait at once; it is not read again in case
            // it is corrected.
            case AnswerState::NoTag: return std::nullopt;
            case AnswerState::NotYet: break;
        }
        PauseOnePollInterval();
    }
    platform::LogFormat("alert exchange: no answer in %@", path);
    return std::nullopt;
}

}  // namespace ui

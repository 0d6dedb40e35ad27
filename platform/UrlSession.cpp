#include "platform/UrlSession.h"

#include "platform/Exception.h"

namespace platform {

namespace {

// How long the session's thread sleeps when nothing happens; libcurl's own
// timers and every command wake it earlier.
constexpr int kLongestPollMilliseconds = 1000;

CURLM* MakeMultiHandle() {
    CURLM* multi = curl_multi_init();
    if (!multi) throw Exception(kInternalInconsistencyException, "the URL session could not be set up");
    // Requests that run side by side to an HTTP/2 server go over one connection;
    // to an HTTP/1.1 server they wait for it in turn rather than open more.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
    return multi;
}

}  // namespace

UrlSession& UrlSession::Shared() {
    // Deliberately never deleted (see the header); the thread ends with the process.
    static UrlSession* const session = new UrlSession();
    return *session;
}

UrlSession::UrlSession() : multi_(MakeMultiHandle()), thread_([this] { run(); }) {}

void UrlSession::send(Command command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }
    curl_multi_wakeup(multi_);
}

void UrlSession::add(CURL* easy, Member& member) { send(Command{Command::Kind::add, easy, &member, nullptr}); }

void UrlSession::resume(CURL* easy) { send(Command{Command::Kind::resume, easy, nullptr, nullptr}); }

void UrlSession::remove(CURL* easy) {
    std::promise<void> removed;
    std::future<void> done = removed.get_future();
    send(Command{Command::Kind::remove, easy, nullptr, &removed});
    done.wait();
}

void UrlSession::run() {
    for (;;) {
        runCommands();
        int running = 0;
        curl_multi_perform(multi_, &running);
        reportFinishedTransfers();
        curl_multi_poll(multi_, nullptr, 0, kLongestPollMilliseconds, nullptr);
    }
}

void UrlSession::runCommands() {
    std::deque<Command> commands;
    {
        std::lock_guard lock(mutex_);
        commands.swap(commands_);
    }
    for (const Command& command : commands) {
        switch (command.kind) {
            case Command::Kind::add:
                curl_easy_setopt(command.easy, CURLOPT_PRIVATE, command.member);
                if (curl_multi_add_handle(multi_, command.easy) == CURLM_OK) {
                    attached_.insert(command.easy);
                } else {
                    command.member->finished(CURLE_OUT_OF_MEMORY);
                }
                break;
            case Command::Kind::resume:
                if (attached_.contains(command.easy)) curl_easy_pause(command.easy, CURLPAUSE_CONT);
                break;
            case Command::Kind::remove:
                detach(command.easy);
                command.removed->set_value();
                break;
        }
    }
}

void UrlSession::reportFinishedTransfers() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        Member* member = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &member);
        // Out of the multi handle first, so that the connection is back in the
        // cache before the next request of the same thread asks for one.
        detach(easy);
        if (member) member->finished(result);
    }
}

void UrlSession::detach(CURL* easy) {
    if (attached_.erase(easy) > 0) curl_multi_remove_handle(multi_, easy);
}

}  // namespace platform

#pragma once

// Internal to the URL layer: the one libcurl multi handle on which every
// transfer of the process runs, on a thread of its own. Sharing it gives all
// transfers one connection cache (a request to a server that answered before
// goes over the connection it left open, and requests that run side by side to
// an HTTP/2 server share one connection; there is never more than one to a
// server) and one DNS cache. The transfers'
// callbacks run on the session's thread; no call into libcurl for a handle that
// was handed over happens anywhere else.

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace platform {

class UrlSession {
public:
    // The side of a transfer that the session talks to, on the session's thread.
    class Member {
    public:
        virtual ~Member() = default;
        // The transfer has ended with this result; the handle is out of the
        // multi handle again and its connection back in the cache.
        virtual void finished(CURLcode result) = 0;
    };

    // The session of the process, started on first use. It is never destroyed:
    // detached transfer threads may still use it while the process exits.
    static UrlSession& Shared();

    UrlSession(const UrlSession&) = delete;
    UrlSession& operator=(const UrlSession&) = delete;

    // Hands a configured easy handle over; the transfer starts. The member must
    // live until remove() has returned.
    void add(CURL* easy, Member& member);
    // Takes back a pause that the handle's write callback asked for.
    void resume(CURL* easy);
    // Stops the transfer if it still runs. Returns once the session has let go
    // of the handle: no callback of it runs after that, and the caller may clean
    // it up. Never from the session's own thread.
    void remove(CURL* easy);

private:
    UrlSession();
    ~UrlSession() = delete;

    struct Command {
        enum class Kind { add, resume, remove } kind;
        CURL* easy = nullptr;
        Member* member = nullptr;
        std::promise<void>* removed = nullptr;
    };

    void send(Command command);
    void run();
    void runCommands();
    void reportFinishedTransfers();
    void detach(CURL* easy);

    CURLM* const multi_;
    std::mutex mutex_;
    std::deque<Command> commands_;  // under mutex_
    // On the session's thread only: the handles in the multi handle.
    std::unordered_set<CURL*> attached_;
    std::thread thread_;
};

}  // namespace platform

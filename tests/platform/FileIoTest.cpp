/*
 * Exercises the read, write and copy loops on pipes and files, then the descriptor owner UniqueFd
 * and the listing of folders. In the two signal tests one thread blocks in the call under test
 * while another sends it SIGUSR1, and g_interruptions counts the signals that arrived. Both depend
 * on the write end being closed at the right moment, because that is what ends the reading side.
 * The remaining tests run in one thread and look at error values and ownership.
 */
#include "platform/FileIo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/DirectoryStream.h"
#include "platform/UniqueFd.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;
using testsupport::TemporaryFolder;

// Each end has its own owner, so a test can close one and go on with the other.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

Pipe MakePipe() {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// A signal handler gets no context of its own, hence a global. It is atomic because the handler
// adds to it on one thread while others read it.
std::atomic<int> g_interruptions{0};

// A handler installed without SA_RESTART, so that a blocked read or write is
// interrupted (EINTR) or cut short instead of going on by itself.
class InterruptingSignal {
public:
    InterruptingSignal() {
        // The braces zero sa_flags, and so SA_RESTART stays off.
        struct sigaction action {};
        action.sa_handler = [](int) { ++g_interruptions; };
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous_);
        g_interruptions = 0;
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &previous_, nullptr); }

    // Signals the thread until it has been interrupted `times` times.
    static void Interrupt(pthread_t thread, int times) {
        // Counts arrivals and not signals sent, as equal signals that are pending together merge
        // into one. The thread must stay unjoined and running until the count is reached, for the
        // loop has no other end.
        while (g_interruptions < times) {
            pthread_kill(thread, SIGUSR1);
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    struct sigaction previous_ {};
};

TEST(FileIoTest, ReadAllGoesOnAfterAnInterruptedRead) {
    InterruptingSignal interrupting;
    Pipe pipe = MakePipe();
    // Begins as a failure, so a reader that stores nothing cannot pass for a success.
    Expected<std::string> read = Failure(std::errc::io_error);
    std::thread reader([&] { read = ReadAll(pipe.readEnd.get()); });
    std::this_thread::sleep_for(20ms);  // blocked in read(2) on the empty pipe
    InterruptingSignal::Interrupt(reader.native_handle(), 3);
    ASSERT_TRUE(WriteAll(pipe.writeEnd.get(), "after the signals"));
    // ReadAll returns at end of file, which comes once the last write end is closed; without this
    // the join below would wait forever.
    pipe.writeEnd.reset();
    reader.join();
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, "after the signals");
}

TEST(FileIoTest, WriteAllFinishesShortAndInterruptedWrites) {
    InterruptingSignal interrupting;
    Pipe pipe = MakePipe();
    // Far more than a pipe holds: the writer blocks again and again and each
    // signal cuts a write short.
    std::string bytes(4 << 20, '\0');
    // The pattern repeats every 251 bytes, which does not divide the 4096 of a read: a lost piece
    // shifts what follows by 80 places and shows in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    Status written = Failure(std::errc::io_error);
    std::thread writer([&] {
        written = WriteAll(pipe.writeEnd.get(), bytes);
        // The writer closes its end itself, which gives the loop below its end of file.
        pipe.writeEnd.reset();
    });
    std::string received;
    std::thread interrupter([&] { InterruptingSignal::Interrupt(writer.native_handle(), 20); });
    char piece[4096];
    for (;;) {
        const Expected<std::size_t> got = ReadSome(pipe.readEnd.get(), piece);
        ASSERT_TRUE(got.has_value());
        if (*got == 0) break;
        received.append(piece, *got);
        // The 4 MiB take at least 1024 reads of 4096 bytes, about a second at this pace, while 20
        // signals at 5 ms need about a tenth of that. The writer is thus still busy when the last
        // signal arrives.
        if (g_interruptions < 20) std::this_thread::sleep_for(1ms);  // keep the writer blocked meanwhile
    }
    // The interrupter goes first, since it uses the writer's thread handle, which is no longer
    // valid once the writer is joined.
    interrupter.join();
    writer.join();
    EXPECT_TRUE(written.has_value());
    EXPECT_EQ(received.size(), bytes.size());
    // EXPECT_TRUE keeps a mismatch from printing both 4 MiB strings.
    EXPECT_TRUE(received == bytes);
}

TEST(FileIoTest, ClosedOrWrongDescriptorsSayWhy) {
    TemporaryFolder folder;
    const int closed = open(folder.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(closed, 0);
    ASSERT_EQ(close(closed), 0);

    EXPECT_EQ(ReadAll(closed).error().value(), EBADF);
    EXPECT_EQ(WriteAll(closed, "x").error().value(), EBADF);
    EXPECT_EQ(CopyAll(closed, closed).error().value(), EBADF);
    EXPECT_EQ(ReadAll(-1).error().value(), EBADF);
    EXPECT_TRUE(WriteAll(-1, "")) << "nothing to write is never a failure";

    Pipe pipe = MakePipe();
    pipe.readEnd.reset();
    // By default a write to a pipe that nobody reads ends the process by SIGPIPE; with the signal
    // ignored the call returns EPIPE.
    const sighandler_t previous = ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(WriteAll(pipe.writeEnd.get(), "nobody reads").error().value(), EPIPE);
    ::signal(SIGPIPE, previous);
}

TEST(FileIoTest, CopyAllCopiesEveryByte) {
    TemporaryFolder folder;
    const std::string bytes(300000, 'c');
    testsupport::WriteFile(folder / "from", bytes);
    const UniqueFd from(open((folder / "from").c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd to(open((folder / "to").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(CopyAll(from.get(), to.get()));
    EXPECT_EQ(testsupport::ReadFile(folder / "to"), bytes);
}

TEST(UniqueFdTest, OwnsClosesAndHandsOver) {
    Pipe pipe = MakePipe();
    const int descriptor = pipe.readEnd.get();
    UniqueFd moved = std::move(pipe.readEnd);
    EXPECT_FALSE(pipe.readEnd.valid());
    EXPECT_EQ(moved.get(), descriptor);
    // close gives back an error code, which counts as false when there is no error.
    EXPECT_FALSE(moved.close()) << "closing an open descriptor is no error";
    EXPECT_FALSE(moved.valid());
    EXPECT_EQ(fcntl(descriptor, F_GETFD), -1) << "the descriptor is closed";
    EXPECT_FALSE(moved.close()) << "closing an empty owner does nothing";

    const int released = pipe.writeEnd.release();
    EXPECT_FALSE(pipe.writeEnd.valid());
    // F_GETFD returns the descriptor's flags, so equality shows both that it is open and that the
    // flag from pipe2 is still set.
    EXPECT_EQ(fcntl(released, F_GETFD), FD_CLOEXEC) << "a released descriptor stays open";
    UniqueFd stale(released);
    ASSERT_EQ(close(released), 0);  // closed behind the owner's back
    EXPECT_EQ(stale.close().value(), EBADF);
}

TEST(DirectoryStreamTest, NamesWithoutDotsOrSaysWhyNot) {
    TemporaryFolder folder;
    testsupport::WriteFile(folder / "a", "");
    ASSERT_EQ(mkdir((folder / "b").c_str(), 0700), 0);
    auto stream = DirectoryStream::Open(UniqueFd(open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    ASSERT_TRUE(stream.has_value());
    for (int round = 0; round < 2; ++round) {  // each call reads from the start
        auto names = stream->names();
        ASSERT_TRUE(names.has_value());
        // A folder lists its names in no fixed order, so they are sorted before the comparison.
        std::sort(names->begin(), names->end());
        EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
    }
    // An empty owner and a regular file are refused at Open, each with its own error, before any
    // name is read.
    EXPECT_EQ(DirectoryStream::Open(UniqueFd()).error().value(), EBADF);
    EXPECT_EQ(DirectoryStream::Open(UniqueFd(open((folder / "a").c_str(), O_RDONLY | O_CLOEXEC))).error().value(),
              ENOTDIR);
}

}  // namespace

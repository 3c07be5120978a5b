// VLIBCProcFgets and VLIBCProcWrite: a call interrupted by signals is tried three times in all,
// then gives up, and errno is always the caller's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "support/platform_lib.h"
#include "vlib_error.h"
#include "vlib_proc.h"

using testing_support::ClearErrorWord;

namespace {

// After this many signals the handler unblocks the call: a call that kept retrying past its
// three tries would then succeed, which the tests catch.
constexpr int kReliefAfter = 6;

// Counts SIGALRM deliveries since the Interrupter was built. The handler increments it and the
// test reads it once the call returns: at least 3 proves the call was interrupted, and fewer than
// kReliefAfter proves it stopped before relief.
std::atomic<int> gSignals{0};
int gFeedFd = -1;   // handler writes a line here once relieved
int gDrainFd = -1;  // handler empties this (non-blocking) read end once relieved

// errno is saved and restored because the handler's own write or read may change it, and every
// test checks that errno after the call is still the EDOM it set.
void OnAlarm(int) {
    const int savedErrno = errno;
    // Relief runs exactly once, on the sixth signal; every later signal only counts. The drain
    // loop ends when read returns 0 or fails with EAGAIN on the non-blocking read end.
    if (++gSignals == kReliefAfter) {
        if (gFeedFd >= 0 && write(gFeedFd, "late\n", 5) < 0) {
        }
        char sink[4096];
        while (gDrainFd >= 0 && read(gDrainFd, sink, sizeof(sink)) > 0) {
        }
    }
    errno = savedErrno;
}

// A SIGALRM every 20 ms that interrupts system calls (no SA_RESTART) while the object lives.
class Interrupter {
  public:
    // Resets the count and installs OnAlarm with sa_flags zero, so a blocked read or write returns
    // EINTR instead of being restarted. The old action goes into saved_. Both timer fields are
    // 20000 µs: the first signal comes 20 ms after construction, then one every 20 ms.
    Interrupter() {
        gSignals = 0;
        struct sigaction action {};
        action.sa_handler = OnAlarm;
        sigaction(SIGALRM, &action, &saved_);
        const itimerval every20ms{{0, 20000}, {0, 20000}};
        setitimer(ITIMER_REAL, &every20ms, nullptr);
    }
    // The timer stops before the old action comes back, so no SIGALRM can reach a default handler
    // that would end the process. Clearing both descriptors keeps a later relief from touching
    // descriptors the test has since closed.
    ~Interrupter() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_, nullptr);
        gFeedFd = gDrainFd = -1;
    }

  private:
    struct sigaction saved_ {};
};

// Owns both ends of a pipe and closes whichever are still held. A release hands one end to someone
// else, such as fdopen, whose fclose then closes it; the slot becomes -1 so the destructor skips
// it.
class Pipe {
  public:
    // If pipe fails, both slots stay -1, and the accessors and destructor still work.
    Pipe() { EXPECT_EQ(pipe(fds_), 0); }
    ~Pipe() {
        for (int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    int releaseReadEnd() { return std::exchange(fds_[0], -1); }
    int releaseWriteEnd() { return std::exchange(fds_[1], -1); }

  private:
    int fds_[2] = {-1, -1};
};

// Nothing is written before the call, so fgets blocks and each signal interrupts it. A call that
// kept retrying would still be waiting at the sixth signal, get "late\n" and return a line with
// signals at 6.
TEST(ProcFgets, GivesUpAfterThreeInterruptedReads) {
    Pipe pipe;
    FILE *in = fdopen(pipe.releaseReadEnd(), "r");
    ASSERT_NE(in, nullptr);
    char line[32];
    char *result;
    int errnoAfter;
    int signals;
    {
        Interrupter interrupter;
        gFeedFd = pipe.writeEnd();
        errno = EDOM;
        result = VLIBCProcFgets(line, sizeof(line), in);
        errnoAfter = errno;
        signals = gSignals;
    }
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(errnoAfter, EDOM);
    EXPECT_GE(signals, 3);
    EXPECT_LT(signals, kReliefAfter);

    // Clears any error or end indicator the failed call left on the stream, so the following read
    // goes to the pipe and returns "next\n".
    clearerr(in);
    ASSERT_EQ(write(pipe.writeEnd(), "next\n", 5), 5);
    errno = EDOM;
    EXPECT_EQ(VLIBCProcFgets(line, sizeof(line), in), line);
    EXPECT_EQ(errno, EDOM);
    EXPECT_STRNE(line, "");
    fclose(in);
}

// With the write end closed, "one\ntwo" comes back as "one\n" (ends at the newline), then "tw"
// (size 3 leaves room for two characters and the NUL), then "o" (ends at end of stream). The
// fourth call finds nothing and returns null.
TEST(ProcFgets, EndOfStreamAndBadArguments) {
    Pipe pipe;
    FILE *in = fdopen(pipe.releaseReadEnd(), "r");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(write(pipe.writeEnd(), "one\ntwo", 7), 7);
    close(pipe.releaseWriteEnd());
    char line[8];
    EXPECT_STREQ(VLIBCProcFgets(line, sizeof(line), in), "one\n");
    EXPECT_STREQ(VLIBCProcFgets(line, 3, in), "tw");
    EXPECT_STREQ(VLIBCProcFgets(line, sizeof(line), in), "o");
    errno = EDOM;
    EXPECT_EQ(VLIBCProcFgets(line, sizeof(line), in), nullptr) << "end of stream";
    EXPECT_EQ(errno, EDOM);

    for (int size : {0, -1}) {
        ClearErrorWord();
        EXPECT_EQ(VLIBCProcFgets(line, size, in), nullptr);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(VLIBCProcFgets(nullptr, 8, in), nullptr);
    EXPECT_EQ(VLIBCProcFgets(line, 8, nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    fclose(in);
}

TEST(ProcWrite, GivesUpAfterThreeInterruptedWrites) {
    Pipe pipe;
    // Fill the pipe so that the next write blocks.
    ASSERT_EQ(fcntl(pipe.writeEnd(), F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    // The end is non-blocking, so this loop stops with EAGAIN once the pipe is full instead of
    // hanging.
    while (write(pipe.writeEnd(), block.data(), block.size()) > 0) {
    }
    // Back to blocking, so the one-byte write below waits for room.
    ASSERT_EQ(fcntl(pipe.writeEnd(), F_SETFL, 0), 0);
    // The read end must not block, both for the handler's drain loop and for the drain after the
    // call.
    ASSERT_EQ(fcntl(pipe.readEnd(), F_SETFL, O_NONBLOCK), 0);

    ssize_t result;
    int errnoAfter;
    int signals;
    {
        Interrupter interrupter;
        gDrainFd = pipe.readEnd();
        errno = EDOM;
        // If this call kept retrying, the sixth signal would drain the pipe, and the write would
        // then succeed and return 1.
        result = VLIBCProcWrite(pipe.writeEnd(), "y", 1);
        errnoAfter = errno;
        signals = gSignals;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errnoAfter, EDOM);
    EXPECT_GE(signals, 3);
    EXPECT_LT(signals, kReliefAfter);

    char sink[65536];
    // Empties the pipe so the next write has room. The loop ends at EAGAIN because the read end is
    // non-blocking.
    while (read(pipe.readEnd(), sink, sizeof(sink)) > 0) {
    }
    errno = EDOM;
    EXPECT_EQ(VLIBCProcWrite(pipe.writeEnd(), "abc", 3), 3);
    EXPECT_EQ(errno, EDOM);
}

// With the read end closed, the write fails with EPIPE. SIGPIPE is ignored while it runs, because
// its default action would end the test process; the old action is restored afterwards.
TEST(ProcWrite, ErrorsAndBadArguments) {
    Pipe pipe;
    close(pipe.releaseReadEnd());
    // Broken pipe: the write's own failure comes back, errno is still the caller's.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    errno = EDOM;
    EXPECT_EQ(VLIBCProcWrite(pipe.writeEnd(), "a", 1), -1);
    EXPECT_EQ(errno, EDOM);
    sigaction(SIGPIPE, &saved, nullptr);

    const struct {
        int fd;
        const void *buf;
        size_t len;
    } bad[] = {{-1, "a", 1}, {pipe.writeEnd(), nullptr, 1}, {pipe.writeEnd(), "a", 0}};
    // The cases are a negative descriptor, a null buffer and a zero length. The error word is
    // cleared before each one, so each result shows its own refusal.
    for (const auto &b : bad) {
        ClearErrorWord();
        EXPECT_EQ(VLIBCProcWrite(b.fd, b.buf, b.len), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
}

}  // namespace

// The POSIX standard streams under a signal: a read or write that a signal
// interrupts before any byte moved must be retried, not reported as a stream
// failure (which would end the host with a spurious diagnostic line).

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/standard-streams.hpp"

namespace nudge {
namespace {

using namespace std::chrono_literals;

// Puts one end of a pipe in place of a standard descriptor for one test.
class Redirect {
 public:
  Redirect(int standard, int replacement) : standard_(standard), saved_(::dup(standard)) {
    std::fflush(nullptr);
    ::dup2(replacement, standard);
  }
  ~Redirect() {
    ::dup2(saved_, standard_);
    ::close(saved_);
  }

 private:
  int standard_;
  int saved_;
};

void ignoreSignal(int) {}

// SIGUSR1 with a handler and without SA_RESTART, so a blocked read or write
// it arrives in fails with EINTR; a helper thread sends it every few
// milliseconds until stopped, then does its part.
class Interrupter {
 public:
  Interrupter() : target_(::pthread_self()) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~Interrupter() { ::sigaction(SIGUSR1, &previous_, nullptr); }

  // Interrupts the calling thread for a while, then runs finish on the helper.
  template <class Finish>
  std::thread interruptThen(Finish finish) {
    return std::thread([this, finish] {
      for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(5ms);
        ::pthread_kill(target_, SIGUSR1);
      }
      finish();
    });
  }

 private:
  pthread_t target_;
  struct sigaction previous_ {};
};

struct Pipe {
  int ends[2]{-1, -1};
  Pipe() { EXPECT_EQ(::pipe(ends), 0); }
  ~Pipe() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
};

TEST(StandardStreamsPosix, ReadInterruptedBySignalsIsRetried) {
  Pipe pipe;
  Redirect input(STDIN_FILENO, pipe.ends[0]);
  Interrupter interrupter;
  std::thread helper = interrupter.interruptThen([&] { EXPECT_EQ(::write(pipe.ends[1], "abc", 3), 3); });

  char into[8];
  const auto count = standardStreams().input.read(into);
  helper.join();
  ASSERT_TRUE(count.has_value()) << describe(count.error()).view();
  EXPECT_EQ(std::string(into, *count), "abc");
}

TEST(StandardStreamsPosix, WriteInterruptedBySignalsIsRetried) {
  Pipe pipe;
  // Fill the pipe, so the write below blocks until the helper drains it.
  ::fcntl(pipe.ends[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t count; (count = ::write(pipe.ends[1], block.data(), block.size())) > 0;)
    filled += static_cast<std::size_t>(count);
  ::fcntl(pipe.ends[1], F_SETFL, 0);

  const std::string frame(300, 'w');
  std::string drained;
  Redirect output(STDOUT_FILENO, pipe.ends[1]);
  Interrupter interrupter;
  std::thread helper = interrupter.interruptThen([&] {
    char chunk[4096];
    while (drained.size() < filled + frame.size()) {
      const ssize_t count = ::read(pipe.ends[0], chunk, sizeof chunk);
      if (count <= 0) break;
      drained.append(chunk, static_cast<std::size_t>(count));
    }
  });

  const Error fault = standardStreams().output.write(frame);
  helper.join();
  EXPECT_FALSE(fault) << describe(fault).view();
  EXPECT_EQ(drained.size(), filled + frame.size());
  EXPECT_TRUE(drained.ends_with(frame));
}

TEST(StandardStreamsPosix, EveryCallGivesTheSameStreams) {
  const StandardStreams first = standardStreams(), second = standardStreams();
  EXPECT_EQ(&first.input, &second.input);
  EXPECT_EQ(&first.output, &second.output);
  EXPECT_EQ(&first.error, &second.error);
}

}  // namespace
}  // namespace nudge

namespace nudge {
namespace {

// Started with standard descriptors closed, a program must not have what it
// opens next become one of them: its frames would go there. Each case runs in
// a child, which closes the descriptors, asks for the streams, and then opens
// a file: the file must come after descriptor 2, and descriptors 0 to 2 must
// be /dev/null where they were closed.
TEST(StandardStreamsPosix, ClosedStandardDescriptorsAreFilledBeforeAnythingIsOpened) {
  const std::vector<std::vector<int>> cases = {
      {STDOUT_FILENO}, {STDIN_FILENO, STDOUT_FILENO}, {STDOUT_FILENO, STDERR_FILENO}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int fd : closed) ::close(fd);
      static_cast<void>(standardStreams());
      const int next = ::open("/dev/null", O_RDONLY);
      int failed = next <= STDERR_FILENO ? 1 : 0;
      for (int fd : closed) {
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) failed |= 2;
      }
      ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "closed " << closed.size() << " from descriptor " << closed.front() << ": status " << status;
  }
}

}  // namespace
}  // namespace nudge

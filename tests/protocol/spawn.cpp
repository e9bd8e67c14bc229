// The batch run of a program, built on the child process of tests/support:
// a writer thread feeds the input and the turns, a reader thread per output
// stream collects it, and this thread waits for the exit until the time-out.

#include "spawn.hpp"

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "child-process.hpp"

namespace nudge::protocol {
namespace {

using support::ChildProcess;
using support::Deadline;
using support::ReadStatus;
using support::Stream;

// Pause after each byte of a dribbling writer.
constexpr auto dribblePause = std::chrono::milliseconds(1);
constexpr std::size_t readChunkBytes = 65536;

// What a program has written to one stream so far; the writer of the input
// may wait on it.
class CollectedOutput {
 public:
  void append(std::string_view bytes) {
    {
      std::lock_guard lock(mutex_);
      bytes_.append(bytes);
    }
    grown_.notify_all();
  }
  // The program will write nothing more.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    grown_.notify_all();
  }
  // False when the program stopped writing, or the time ran out, first.
  bool awaitSize(std::size_t size, Deadline deadline) {
    std::unique_lock lock(mutex_);
    return grown_.wait_until(lock, deadline, [&] { return closed_ || bytes_.size() >= size; }) && bytes_.size() >= size;
  }
  std::string take() {
    std::lock_guard lock(mutex_);
    return std::move(bytes_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable grown_;
  std::string bytes_;
  bool closed_ = false;
};

// Writes the input and then the turns, each once the output has reached its
// size; stops once the program takes no more.
void feedInput(const SpawnOptions& options, ChildProcess& child, CollectedOutput& output, Deadline deadline) {
  auto writeAll = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const long count = child.writeSome(options.dribble ? bytes.substr(0, 1) : bytes);
      if (count < 0) return false;  // the program has gone; the rest stays unread
      bytes.remove_prefix(static_cast<std::size_t>(count));
      if (options.dribble) std::this_thread::sleep_for(dribblePause);
    }
    return true;
  };
  if (!writeAll(options.input)) return;
  for (const auto& turn : options.turns)
    if (!output.awaitSize(turn.afterOutputBytes, deadline) || !writeAll(turn.input)) return;
}

void collect(ChildProcess& child, Stream from, CollectedOutput& into) {
  std::string buffer(readChunkBytes, '\0');
  for (;;) {
    const support::Read got = child.readSome(from, buffer);
    if (got.status != ReadStatus::data) break;
    into.append({buffer.data(), got.bytes});
  }
  into.close();
}

}  // namespace

Outcome spawn(const std::filesystem::path& program, const SpawnOptions& options) {
  Outcome outcome;
  support::ChildOptions childOptions{.arguments = options.arguments,
                                     .environment = hostEnvironment(),
                                     .inputFrom = options.inputFrom,
                                     .captureError = true,
                                     .countUnreadInput = options.keepInputOpen};
  ChildProcess child(program, childOptions);
  if (!child.fault().empty()) {
    outcome.fault = child.fault();
    return outcome;
  }
  if (options.closeOutput) child.closeStream(Stream::output);
  if (options.closeError) child.closeStream(Stream::error);

  const Deadline deadline = std::chrono::steady_clock::now() + options.timeout;
  CollectedOutput collected, collectedError;
  std::thread writer;
  if (!options.inputFrom) {
    writer = std::thread([&] {
      feedInput(options, child, collected, deadline);
      if (!options.keepInputOpen) child.closeInput();
    });
  }
  std::thread outputReader([&] { collect(child, Stream::output, collected); });
  std::thread errorReader([&] { collect(child, Stream::error, collectedError); });

  std::optional<support::Exit> exit = child.wait(deadline);
  if (!exit) {
    child.kill();
    child.wait(Deadline::max());
    outcome.timedOut = true;
  } else {
    outcome.exitStatus = exit->status;
    outcome.signal = exit->signal;
  }

  // The program's ends of the output pipes closed with it.
  outputReader.join();
  errorReader.join();
  // A writer still blocked on a full pipe gives up once no reader is left.
  if (outcome.timedOut) child.closeUnreadInput();
  if (writer.joinable()) writer.join();
  if (options.keepInputOpen) outcome.unreadInput = child.unreadInput();
  outcome.output = collected.take();
  outcome.error = collectedError.take();
  return outcome;
}

}  // namespace nudge::protocol

// The POSIX side of the system double: the script's answers as read(2) and
// write(2) give them.

#include <algorithm>
#include <cerrno>

#include "base/system-calls-posix.hpp"
#include "base/system-error.hpp"
#include "system-double.hpp"

namespace nudge::doubles {
namespace {

SystemDouble* active = nullptr;

int errorNumber(const Step& step) {
  switch (step.answer) {
    case Answer::interrupted:
      return EINTR;
    case Answer::brokenPipe:
      return EPIPE;
    default:
      return EIO;
  }
}

// What read or write returns for a step, errno set when it is -1.
ssize_t transfer(const std::optional<Step>& step, std::size_t size) {
  if (!step) {
    errno = EIO;
    return -1;
  }
  switch (step->answer) {
    case Answer::succeeds:
      return static_cast<ssize_t>(std::min(step->bytes, size));
    case Answer::endOfFile:
      return 0;
    case Answer::brokenPipe:
      // A read from a pipe whose writer has closed it finds its end;
      // a write to one whose reader has gone fails with EPIPE.
      if (step->call == Call::read) return 0;
      break;
    default:
      break;
  }
  errno = errorNumber(*step);
  return -1;
}

ssize_t readDouble(int fd, void* into, std::size_t size) {
  const ssize_t count = transfer(active->next(Call::read), size);
  for (ssize_t i = 0; i < count; ++i) static_cast<char*>(into)[i] = static_cast<char>('a' + i % 26);
  active->records.push_back(
      {.call = Call::read, .stream = fd, .asked = size, .moved = count > 0 ? static_cast<std::size_t>(count) : 0});
  return count;
}

ssize_t writeDouble(int fd, const void* bytes, std::size_t size) {
  const ssize_t count = transfer(active->next(Call::write), size);
  active->records.push_back({.call = Call::write,
                             .stream = fd,
                             .asked = size,
                             .moved = count > 0 ? static_cast<std::size_t>(count) : 0,
                             .bytes = std::string(static_cast<const char*>(bytes), size)});
  return count;
}

}  // namespace

Platform thisPlatform() { return Platform::posix; }

std::string SystemDouble::systemText(const Step& step) {
  ErrorText text;
  appendSystemText(static_cast<std::uint32_t>(errorNumber(step)), text);
  return std::string(text.view());
}

SystemDouble::SystemDouble(const std::vector<Step>& script) : script_(script.begin(), script.end()) {
  active = this;
  systemCalls().read = readDouble;
  systemCalls().write = writeDouble;
}

SystemDouble::~SystemDouble() { active = nullptr; }

}  // namespace nudge::doubles

// The standard streams on Windows: ReadFile and WriteFile on the standard
// handles, through the system-call table.

#include <windows.h>

#include <algorithm>
#include <limits>

#include "base/standard-streams.hpp"
#include "base/system-calls-win32.hpp"

namespace nudge {
namespace {

// ReadFile and WriteFile take at most a DWORD of bytes per call.
constexpr std::size_t maximumTransferBytes = std::numeric_limits<DWORD>::max();

class HandleReader final : public Reader {
 public:
  HandleReader(DWORD which, ErrorContext name) : which_(which), name_(name) {}
  std::expected<std::size_t, Error> read(std::span<char> into) override {
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min(into.size(), maximumTransferBytes));
    const SystemCalls& calls = systemCalls();
    if (calls.readFile(calls.getStdHandle(which_), into.data(), wanted, &count, nullptr)) return count;
    const DWORD code = GetLastError();
    // The end of a pipe whose writer has closed it, and of a file.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(Error::system(code).in(name_));
  }

 private:
  DWORD which_;
  ErrorContext name_;
};

class HandleWriter final : public Writer {
 public:
  HandleWriter(DWORD which, ErrorContext name) : which_(which), name_(name) {}
  Error write(std::span<const char> bytes) override {
    const SystemCalls& calls = systemCalls();
    while (!bytes.empty()) {
      DWORD count = 0;
      const auto wanted = static_cast<DWORD>(std::min(bytes.size(), maximumTransferBytes));
      if (!calls.writeFile(calls.getStdHandle(which_), bytes.data(), wanted, &count, nullptr))
        return Error::system(GetLastError()).in(name_);
      // Asking again would most likely accept nothing again, for ever.
      if (count == 0) return Error(BaseFault::nothingWritten).in(name_);
      bytes = bytes.subspan(count);
    }
    return {};
  }

 private:
  DWORD which_;
  ErrorContext name_;
};

}  // namespace

StandardStreams standardStreams() {
  static HandleReader input(STD_INPUT_HANDLE, ErrorContext::readStandardInput);
  static HandleWriter output(STD_OUTPUT_HANDLE, ErrorContext::writeStandardOutput);
  static HandleWriter error(STD_ERROR_HANDLE, ErrorContext::writeStandardError);
  return {input, output, error};
}

}  // namespace nudge

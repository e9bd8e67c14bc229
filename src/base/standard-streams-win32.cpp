#include <windows.h>

#include <algorithm>
#include <limits>

#include "base/standard-streams.hpp"

namespace nudge {
namespace {

// ReadFile and WriteFile take at most a DWORD of bytes per call.
constexpr std::size_t maximumTransferBytes = std::numeric_limits<DWORD>::max();

class HandleReader final : public Reader {
 public:
  explicit HandleReader(DWORD which) : which_(which) {}
  std::expected<std::size_t, Error> read(std::span<char> into) override {
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min(into.size(), maximumTransferBytes));
    if (ReadFile(GetStdHandle(which_), into.data(), wanted, &count, nullptr)) return count;
    const DWORD code = GetLastError();
    // A closed pipe and the end of a file both end the stream.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(Error::system(code).in(ErrorContext::readStandardInput));
  }

 private:
  DWORD which_;
};

class HandleWriter final : public Writer {
 public:
  HandleWriter(DWORD which, ErrorContext name) : which_(which), name_(name) {}
  Error write(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      DWORD count = 0;
      const auto wanted = static_cast<DWORD>(std::min(bytes.size(), maximumTransferBytes));
      if (!WriteFile(GetStdHandle(which_), bytes.data(), wanted, &count, nullptr))
        return Error::system(GetLastError()).in(name_);
      if (count == 0) return Error(ErrorCode::nothingWritten).in(name_);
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
  static HandleReader input(STD_INPUT_HANDLE);
  static HandleWriter output(STD_OUTPUT_HANDLE, ErrorContext::writeStandardOutput);
  static HandleWriter error(STD_ERROR_HANDLE, ErrorContext::writeStandardError);
  return {input, output, error};
}

}  // namespace nudge

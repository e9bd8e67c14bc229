#include <windows.h>

#include <cwchar>
#include <thread>

#include "feed.hpp"
#include "spawn.hpp"

namespace nudge::protocol {
namespace {

std::string describe(const char* what) { return std::string(what) + ": error " + std::to_string(GetLastError()); }

void closeQuietly(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

// One word of a command line, quoted so that the program's start-up code
// splits it back exactly: backslashes double only before a quotation mark.
void appendQuoted(std::wstring& line, const std::wstring& word) {
  if (!line.empty()) line += L' ';
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A pipe whose end for the child is inheritable and whose other end is not.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  bool open(bool childReads) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&read, &write, &inheritable, 0)) return false;
    return SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0) != 0;
  }
  void close() {
    closeQuietly(read);
    closeQuietly(write);
  }
};

// Writes some of bytes; a negative count once the program cannot take more.
long writeSome(HANDLE handle, std::string_view bytes) {
  DWORD count = 0;
  if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr)) return -1;
  return static_cast<long>(count);
}

void readAll(HANDLE handle, CollectedOutput& into) {
  char buffer[65536];
  DWORD count = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &count, nullptr) && count > 0) into.append({buffer, count});
  into.close();
}

}  // namespace

Outcome spawn(const std::filesystem::path& program, const SpawnOptions& options) {
  Outcome outcome;
  Pipe input, output, error;
  HANDLE inputFile = nullptr;
  if (options.inputFrom) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    inputFile = CreateFileW(options.inputFrom->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (inputFile == INVALID_HANDLE_VALUE) {
      outcome.fault = describe("open standard input");
      return outcome;
    }
  }
  if ((!options.inputFrom && !input.open(true)) || !output.open(false) || !error.open(false)) {
    outcome.fault = describe("CreatePipe");
    input.close(), output.close(), error.close(), closeQuietly(inputFile);
    return outcome;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.inputFrom ? inputFile : input.read;
  startup.hStdOutput = output.write;
  startup.hStdError = error.write;

  std::wstring line;
  appendQuoted(line, program.wstring());
  for (const auto& argument : options.arguments) appendQuoted(line, wide(argument));

  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    outcome.fault = describe(("start " + program.string()).c_str());
    input.close(), output.close(), error.close(), closeQuietly(inputFile);
    return outcome;
  }
  closeQuietly(process.hThread);
  closeQuietly(inputFile);
  closeQuietly(output.write);
  closeQuietly(error.write);
  // Keep the read end of the input pipe only to count what stays unread.
  if (!options.keepInputOpen) closeQuietly(input.read);
  if (options.closeOutput) closeQuietly(output.read);
  if (options.closeError) closeQuietly(error.read);

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  CollectedOutput collected, collectedError;
  if (output.read == nullptr) collected.close();
  if (error.read == nullptr) collectedError.close();
  std::thread writer, outputReader, errorReader;
  if (input.write != nullptr) {
    writer = std::thread([&] {
      feedInput(options, collected, deadline, [&](std::string_view bytes) { return writeSome(input.write, bytes); });
      if (!options.keepInputOpen) closeQuietly(input.write);
    });
  }
  if (output.read != nullptr) outputReader = std::thread([&] { readAll(output.read, collected); });
  if (error.read != nullptr) errorReader = std::thread([&] { readAll(error.read, collectedError); });

  const auto timeout = static_cast<DWORD>(options.timeout.count());
  if (WaitForSingleObject(process.hProcess, timeout) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    outcome.timedOut = true;
  }
  DWORD status = 0;
  if (!outcome.timedOut && GetExitCodeProcess(process.hProcess, &status)) outcome.exitStatus = static_cast<int>(status);
  closeQuietly(process.hProcess);

  // The program's ends of the output pipes closed with it.
  if (outputReader.joinable()) outputReader.join();
  if (errorReader.joinable()) errorReader.join();
  if (options.keepInputOpen && input.write != nullptr) {
    // A writer still blocked on a full pipe gives up once no reader is left.
    if (outcome.timedOut) closeQuietly(input.read);
    writer.join();
    DWORD unread = 0;
    if (input.read != nullptr && PeekNamedPipe(input.read, nullptr, 0, nullptr, &unread, nullptr))
      outcome.unreadInput = unread;
  } else if (writer.joinable()) {
    writer.join();
  }
  input.close(), output.close(), error.close();
  outcome.output = collected.take();
  outcome.error = collectedError.take();
  return outcome;
}

std::string acceptedMoveFault() { return ""; }

std::filesystem::path hostProgram() {
  if (const wchar_t* chosen = _wgetenv(L"NUDGE_HOST_PROGRAM"); chosen && *chosen) return chosen;
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (size < self.size()) {
      self.resize(size);
      break;
    }
    self.resize(self.size() * 2);
  }
  return std::filesystem::path(self).parent_path() / L"nudge-host.exe";
}

}  // namespace nudge::protocol

#include "child-process.hpp"

#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <thread>

namespace nudge::support {
namespace {

// How often a read with a deadline looks whether bytes have come.
constexpr auto readPoll = std::chrono::milliseconds(1);
// A module snapshot can fail while the process is loading modules
// (ERROR_BAD_LENGTH); it is taken again this many times.
constexpr int snapshotAttempts = 10;

std::string describe(const std::string& what) { return what + ": error " + std::to_string(GetLastError()); }

void closeQuietly(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

std::wstring wide(std::string_view text) {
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

bool sameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// This process's environment with the changes, as CreateProcessW takes it
// (CREATE_UNICODE_ENVIRONMENT); empty when nothing changes.
std::wstring environmentWith(const std::vector<EnvironmentChange>& changes) {
  if (changes.empty()) return {};
  std::wstring block;
  wchar_t* const all = GetEnvironmentStringsW();
  for (const wchar_t* entry = all; *entry; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // Names start after the first character: "=C:=C:\..." entries name drives.
    const std::wstring_view name = text.substr(0, text.find(L'=', 1));
    bool changed = false;
    for (const auto& change : changes) changed = changed || sameName(name, wide(change.first));
    if (!changed) block.append(text).push_back(L'\0');
  }
  FreeEnvironmentStringsW(all);
  for (const auto& [name, value] : changes)
    if (value) block.append(wide(name) + L"=" + wide(*value)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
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

Read endOrFailure() { return {GetLastError() == ERROR_BROKEN_PIPE ? ReadStatus::ended : ReadStatus::failed, 0}; }

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const ChildOptions& options) {
  Pipe input, output, error;
  HANDLE inputFile = nullptr;
  HANDLE sharedError = nullptr;
  auto closeAll = [&] {
    input.close(), output.close(), error.close(), closeQuietly(inputFile), closeQuietly(sharedError);
  };
  if (options.inputFrom) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    inputFile = CreateFileW(options.inputFrom->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (inputFile == INVALID_HANDLE_VALUE) {
      fault_ = describe("open standard input");
      return;
    }
  }
  if ((!options.inputFrom && !input.open(true)) || !output.open(false) ||
      (options.captureError && !error.open(false))) {
    fault_ = describe("CreatePipe");
    closeAll();
    return;
  }
  // Without a pipe the program shares this process's standard error.
  if (!options.captureError)
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &sharedError, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.inputFrom ? inputFile : input.read;
  startup.hStdOutput = output.write;
  startup.hStdError = options.captureError ? error.write : sharedError;

  std::wstring line;
  appendQuoted(line, program.wstring());
  for (const auto& argument : options.arguments) appendQuoted(line, wide(argument));
  std::wstring environment = environmentWith(options.environment);

  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      environment.empty() ? nullptr : environment.data(), nullptr, &startup, &process_)) {
    fault_ = describe("start " + program.string());
    process_ = {};
    closeAll();
    return;
  }
  closeQuietly(process_.hThread);
  // Only the child keeps its ends, so the pipes break when it ends.
  closeQuietly(inputFile);
  closeQuietly(sharedError);
  closeQuietly(output.write);
  closeQuietly(error.write);
  if (!options.countUnreadInput) closeQuietly(input.read);
  toInput_ = input.write;
  inputReadEnd_ = input.read;
  fromOutput_ = output.read;
  fromError_ = error.read;
}

ChildProcess::~ChildProcess() {
  if (process_.hProcess && !exit_) {
    kill();
    wait(Deadline::max());
  }
  closeQuietly(process_.hProcess);
  closeQuietly(toInput_);
  closeQuietly(inputReadEnd_);
  closeQuietly(fromOutput_);
  closeQuietly(fromError_);
}

long ChildProcess::id() const { return static_cast<long>(process_.dwProcessId); }

long ChildProcess::writeSome(std::string_view bytes) {
  DWORD count = 0;
  if (!WriteFile(toInput_, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr)) return -1;
  return static_cast<long>(count);
}

void ChildProcess::closeInput() { closeQuietly(toInput_); }

Read ChildProcess::readSome(Stream from, std::span<char> into, std::optional<Deadline> deadline) {
  const HANDLE handle = streamEnd(from);
  if (handle == nullptr) return {ReadStatus::ended, 0};
  auto size = static_cast<DWORD>(into.size());
  // Anonymous pipes have no time-outs: a read with a deadline waits until
  // bytes are there and takes only those.
  while (deadline) {
    DWORD available = 0;
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) return endOrFailure();
    if (available > 0) {
      size = std::min(size, available);
      break;
    }
    if (std::chrono::steady_clock::now() >= *deadline) return {ReadStatus::timedOut, 0};
    std::this_thread::sleep_for(readPoll);
  }
  DWORD got = 0;
  if (!ReadFile(handle, into.data(), size, &got, nullptr)) return endOrFailure();
  if (got == 0) return {ReadStatus::ended, 0};
  return {ReadStatus::data, got};
}

void ChildProcess::closeStream(Stream stream) { closeQuietly(streamEnd(stream)); }

std::optional<std::size_t> ChildProcess::unreadInput() const {
  DWORD unread = 0;
  if (inputReadEnd_ == nullptr || !PeekNamedPipe(inputReadEnd_, nullptr, 0, nullptr, &unread, nullptr))
    return std::nullopt;
  return unread;
}

void ChildProcess::closeUnreadInput() { closeQuietly(inputReadEnd_); }

std::optional<Exit> ChildProcess::wait(Deadline deadline) {
  if (exit_ || process_.hProcess == nullptr) return exit_;
  DWORD milliseconds = INFINITE;
  if (deadline != Deadline::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    milliseconds = static_cast<DWORD>(std::max<long long>(left.count(), 0));
  }
  if (WaitForSingleObject(process_.hProcess, milliseconds) != WAIT_OBJECT_0) return std::nullopt;
  DWORD status = 0;
  exit_ = Exit{};
  if (GetExitCodeProcess(process_.hProcess, &status)) exit_->status = static_cast<int>(status);
  return exit_;
}

void ChildProcess::kill() {
  if (process_.hProcess && !exit_) TerminateProcess(process_.hProcess, 1);
}

std::expected<bool, std::string> ChildProcess::hasModule(std::string_view name) const {
  HANDLE snapshot = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < snapshotAttempts && snapshot == INVALID_HANDLE_VALUE; ++attempt)
    snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process_.dwProcessId);
  if (snapshot == INVALID_HANDLE_VALUE) return std::unexpected(describe("no module snapshot of the process"));
  const std::wstring wanted = wide(name);
  bool found = false;
  int modules = 0;
  MODULEENTRY32W module{};
  module.dwSize = sizeof module;
  for (BOOL more = Module32FirstW(snapshot, &module); more && !found; more = Module32NextW(snapshot, &module)) {
    ++modules;
    found = _wcsicmp(module.szModule, wanted.c_str()) == 0;
  }
  CloseHandle(snapshot);
  if (modules == 0) return std::unexpected("the module snapshot of the process lists nothing");
  return found;
}

std::filesystem::path besideThisProgram(std::string_view name) {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (size < self.size()) {
      self.resize(size);
      break;
    }
    self.resize(self.size() * 2);
  }
  return std::filesystem::path(self).parent_path() / (wide(name) + L".exe");
}

}  // namespace nudge::support

#pragma once

// Starts a native-messaging host the way the browsers do on Windows:
// - Chromium: two named pipes of its own, and "%COMSPEC% /d /c HOST ORIGIN
//   --parent-window=0 < IN-PIPE > OUT-PIPE", hidden, in the host's folder;
//   cmd.exe opens the pipes by name, the host's stderr goes to cmd.exe's
//   hidden console.
// - Firefox: named pipes whose other ends are the child's inheritable
//   standard handles (stderr too, which it shows in the Browser Console),
//   CREATE_NO_WINDOW, the manifest's path and the extension id as arguments.

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nudge::launch {

constexpr DWORD maximumPathUnits = 32768;
// Every wait on a pipe or a process is bounded by this: Wine on a busy
// machine has been seen to take more than 10 s to start cmd.exe.
constexpr DWORD waitMilliseconds = 30000;
// The browsers' pipe time-out for clients (Chromium passes 5000).
constexpr DWORD pipeTimeoutMilliseconds = 5000;

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(value, other.value);
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (value) CloseHandle(value);
    value = nullptr;
  }
  explicit operator bool() const { return value != nullptr; }
};

inline std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

// Quoted the way both browsers quote an argument, only when it needs it.
inline std::wstring quotedIfNeeded(std::wstring_view argument) {
  if (argument.find_first_of(L" \t\"") == std::wstring_view::npos) return std::wstring(argument);
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
    }
    quoted += c;
  }
  quoted.append(backslashes, L'\\');
  return quoted + L"\"";
}

inline std::wstring uniquePipeName(std::wstring_view prefix) {
  static unsigned serial = 0;
  wchar_t token[32];
  swprintf(token, 32, L"%lx%llx%x", GetCurrentProcessId(), static_cast<unsigned long long>(GetTickCount64()), ++serial);
  return L"\\\\.\\pipe\\" + std::wstring(prefix) + token;
}

// The browser's end of a pipe, opened for overlapped I/O; every operation
// waits at most waitMilliseconds.
class PipeEnd {
 public:
  explicit PipeEnd(Handle handle) : handle_(std::move(handle)), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  bool connect() {
    OVERLAPPED overlapped = fresh();
    if (ConnectNamedPipe(handle_.value, &overlapped)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    DWORD ignored = 0;
    return error == ERROR_IO_PENDING && finish(overlapped, ignored);
  }

  // Starts writing all of `bytes` and returns at once, as a browser's
  // asynchronous writes do: the host may answer (and wait for its answers to
  // be read) before it has read everything. finishWrite() waits for the end.
  void startWrite(std::string bytes) {
    writing_ = std::move(bytes);
    written_ = 0;
    writeFailed_ = false;
    writeNext();
  }

  bool finishWrite() {
    while (!writeFailed_ && written_ < writing_.size()) {
      DWORD done = 0;
      if (!finish(writeOverlapped_, done)) {
        writeFailed_ = true;
        break;
      }
      written_ += done;
      writeNext();
    }
    return !writeFailed_;
  }

  // Up to `size` bytes; an empty result is the end of the stream, nullopt a
  // failure or a time-out.
  std::optional<std::string> read(std::size_t size) {
    std::string bytes(size, '\0');
    OVERLAPPED overlapped = fresh();
    DWORD done = 0;
    if (!ReadFile(handle_.value, bytes.data(), static_cast<DWORD>(size), &done, &overlapped)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return std::string();
      if (error != ERROR_IO_PENDING) return std::nullopt;
      if (!finish(overlapped, done)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) return std::string();
        return std::nullopt;
      }
    }
    bytes.resize(done);
    return bytes;
  }

  // Exactly `size` bytes, or nullopt.
  std::optional<std::string> readExactly(std::size_t size) {
    std::string bytes;
    while (bytes.size() < size) {
      auto piece = read(size - bytes.size());
      if (!piece || piece->empty()) return std::nullopt;
      bytes += *piece;
    }
    return bytes;
  }

  // Everything until the writer closes its end.
  std::optional<std::string> readToEnd() {
    std::string bytes;
    for (;;) {
      auto piece = read(4096);
      if (!piece) return std::nullopt;
      if (piece->empty()) return bytes;
      bytes += *piece;
    }
  }

  void close() { handle_.reset(); }

 private:
  // Issues the next write; one that completes at once is counted, one that
  // is pending is left to finishWrite().
  void writeNext() {
    while (written_ < writing_.size()) {
      writeOverlapped_ = fresh();
      DWORD done = 0;
      const auto size = static_cast<DWORD>(writing_.size() - written_);
      if (!WriteFile(handle_.value, writing_.data() + written_, size, &done, &writeOverlapped_)) {
        writeFailed_ = GetLastError() != ERROR_IO_PENDING;
        return;
      }
      written_ += done;
    }
  }

  OVERLAPPED fresh() {
    ResetEvent(event_.value);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.value;
    return overlapped;
  }

  bool finish(OVERLAPPED& overlapped, DWORD& done) {
    if (WaitForSingleObject(event_.value, waitMilliseconds) != WAIT_OBJECT_0) {
      CancelIoEx(handle_.value, &overlapped);
      GetOverlappedResult(handle_.value, &overlapped, &done, TRUE);
      SetLastError(WAIT_TIMEOUT);
      return false;
    }
    return GetOverlappedResult(handle_.value, &overlapped, &done, FALSE) != 0;
  }

  Handle handle_;
  Handle event_;
  std::string writing_;
  std::size_t written_ = 0;
  bool writeFailed_ = false;
  OVERLAPPED writeOverlapped_{};
};

// A host started by a browser: its input, output and (Firefox) error pipe;
// failure says what went wrong when it could not be started.
struct Launched {
  std::string failure;
  Handle process;
  std::unique_ptr<PipeEnd> toHost;
  std::unique_ptr<PipeEnd> fromHost;
  std::unique_ptr<PipeEnd> hostErrors;

  // Closes the pipes the way a browser does when a port closes and returns
  // the exit status, or -1 when the process does not end in time.
  long close() {
    toHost->close();
    if (WaitForSingleObject(process.value, waitMilliseconds) != WAIT_OBJECT_0) {
      TerminateProcess(process.value, 1);
      return -1;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.value, &status);
    return static_cast<long>(status);
  }
};

// A launch that did not happen, with the system's error code.
inline Launched failed(std::string_view what) {
  Launched host;
  host.failure = std::string(what) + ": error " + std::to_string(GetLastError());
  return host;
}

inline Handle serverPipe(const std::wstring& name, DWORD direction, DWORD firstInstance) {
  return Handle(CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | firstInstance, PIPE_TYPE_BYTE, 1, 0,
                                 0, pipeTimeoutMilliseconds, nullptr));
}

// Both browsers start the host in its own folder.
inline Launched launchAsChromium(const std::wstring& hostPath, std::wstring_view origin) {
  Launched host;
  const std::wstring outName = uniquePipeName(L"chrome.nativeMessaging.out.");
  const std::wstring inName = uniquePipeName(L"chrome.nativeMessaging.in.");
  Handle out = serverPipe(outName, PIPE_ACCESS_INBOUND, FILE_FLAG_FIRST_PIPE_INSTANCE);
  Handle in = serverPipe(inName, PIPE_ACCESS_OUTBOUND, FILE_FLAG_FIRST_PIPE_INSTANCE);
  if (!out || !in) return failed("CreateNamedPipeW failed");

  std::wstring comspec(maximumPathUnits, L'\0');
  comspec.resize(GetEnvironmentVariableW(L"COMSPEC", comspec.data(), maximumPathUnits));
  if (comspec.empty()) return failed("COMSPEC is not set");
  std::wstring command = comspec + L" /d /c " + quotedIfNeeded(hostPath) + L" " + std::wstring(origin) +
                         L" --parent-window=0 < " + inName + L" > " + outName;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  const std::wstring folder = folderOf(hostPath);
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                      folder.c_str(), &startup, &process))
    return failed("cannot start cmd.exe");
  CloseHandle(process.hThread);
  host.process = Handle(process.hProcess);
  host.fromHost = std::make_unique<PipeEnd>(std::move(out));
  host.toHost = std::make_unique<PipeEnd>(std::move(in));
  if (!host.fromHost->connect()) host.failure = "cmd.exe did not open the output pipe";
  if (!host.toHost->connect()) host.failure = "cmd.exe did not open the input pipe";
  return host;
}

// A named pipe whose server end the browser keeps (overlapped) and whose
// client end, inheritable, becomes one of the child's standard handles.
inline std::pair<std::unique_ptr<PipeEnd>, Handle> pipeForChild(bool childReads) {
  const std::wstring name = uniquePipeName(L"gecko-pipe-");
  Handle server = serverPipe(name, childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND, 0);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle client(
      CreateFileW(name.c_str(), childReads ? GENERIC_READ : GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
  return {std::make_unique<PipeEnd>(std::move(server)), std::move(client)};
}

inline Launched launchAsFirefox(const std::wstring& hostPath, const std::wstring& manifestPath,
                                std::wstring_view addonId) {
  Launched host;
  auto [toHost, childInput] = pipeForChild(true);
  auto [fromHost, childOutput] = pipeForChild(false);
  auto [hostErrors, childError] = pipeForChild(false);
  if (!toHost || !fromHost || !hostErrors || !childInput || !childOutput || !childError)
    return failed("cannot make a pipe");
  HANDLE inherited[] = {childInput.value, childOutput.value, childError.value};

  SIZE_T attributeBytes = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
  std::vector<char> attributeBuffer(attributeBytes);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes)) return failed("no attribute list");
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr))
    return failed("cannot list the inherited handles");

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childInput.value;
  startup.StartupInfo.hStdOutput = childOutput.value;
  startup.StartupInfo.hStdError = childError.value;
  startup.lpAttributeList = attributes;

  std::wstring command = quotedIfNeeded(hostPath) + L" " + quotedIfNeeded(manifestPath) + L" " + std::wstring(addonId);
  PROCESS_INFORMATION process{};
  const std::wstring folder = folderOf(hostPath);
  const BOOL started = CreateProcessW(hostPath.c_str(), command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                      nullptr, folder.c_str(), &startup.StartupInfo, &process);
  DeleteProcThreadAttributeList(attributes);
  if (!started) return failed("cannot start the host");
  CloseHandle(process.hThread);
  host.process = Handle(process.hProcess);
  host.toHost = std::move(toHost);
  host.fromHost = std::move(fromHost);
  host.hostErrors = std::move(hostErrors);
  return host;  // the child's ends close here: only the child holds them
}

inline std::string frame(std::string_view body) {
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((size >> shift) & 0xff);
  return bytes + std::string(body);
}

inline std::optional<std::string> answer(PipeEnd& fromHost) {
  auto header = fromHost.readExactly(4);
  if (!header) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>((*header)[static_cast<std::size_t>(i)]);
  return fromHost.readExactly(size);
}

}  // namespace nudge::launch

// nudge-host.exe started the way the browsers start a native-messaging host
// on Windows, run under Wine (or on Windows):
// - Chromium: two named pipes of its own, and "%COMSPEC% /d /c HOST ORIGIN
//   --parent-window=0 < IN-PIPE > OUT-PIPE", hidden, in the host's folder;
//   cmd.exe opens the pipes by name, the host's stderr goes to cmd.exe's
//   hidden console.
// - Firefox: named pipes whose other ends are the child's inheritable
//   standard handles (stderr too, which it shows in the Browser Console),
//   CREATE_NO_WINDOW, the manifest's path and the extension id as arguments.
// Every answer must come byte for byte, and when the browser closes the
// pipes the host must end cleanly.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr DWORD maximumPathUnits = 32768;
// Every wait on a pipe or a process is bounded by this.
constexpr DWORD waitMilliseconds = 10000;
// The browsers' pipe time-out for clients (Chromium passes 5000).
constexpr DWORD pipeTimeoutMilliseconds = 5000;
constexpr std::uint32_t maximumBodyBytes = 65536;
constexpr std::wstring_view chromeOrigin = L"chrome-extension://labfmlokldmomkokmbckennhalfifhan/";
constexpr std::wstring_view firefoxId = L"nudge-test@nudge.example";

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

std::wstring programFolder() {
  std::wstring path(maximumPathUnits, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), maximumPathUnits));
  path.erase(path.find_last_of(L"\\/"));
  return path;
}

// Quoted the way both browsers quote an argument, only when it needs it.
std::wstring quotedIfNeeded(std::wstring_view argument) {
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

std::wstring uniquePipeName(std::wstring_view prefix) {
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

// A host started by a browser: its input, output and (Firefox) error pipe.
struct Launched {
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

Handle serverPipe(const std::wstring& name, DWORD direction, DWORD firstInstance) {
  return Handle(CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | firstInstance, PIPE_TYPE_BYTE, 1, 0,
                                 0, pipeTimeoutMilliseconds, nullptr));
}

std::wstring hostPath() { return programFolder() + L"\\nudge-host.exe"; }

Launched launchAsChromium() {
  Launched host;
  const std::wstring outName = uniquePipeName(L"chrome.nativeMessaging.out.");
  const std::wstring inName = uniquePipeName(L"chrome.nativeMessaging.in.");
  Handle out = serverPipe(outName, PIPE_ACCESS_INBOUND, FILE_FLAG_FIRST_PIPE_INSTANCE);
  Handle in = serverPipe(inName, PIPE_ACCESS_OUTBOUND, FILE_FLAG_FIRST_PIPE_INSTANCE);
  EXPECT_TRUE(out && in) << "CreateNamedPipeW failed: " << GetLastError();

  std::wstring comspec(maximumPathUnits, L'\0');
  comspec.resize(GetEnvironmentVariableW(L"COMSPEC", comspec.data(), maximumPathUnits));
  EXPECT_FALSE(comspec.empty()) << "COMSPEC is not set";
  std::wstring command = comspec + L" /d /c " + quotedIfNeeded(hostPath()) + L" " + std::wstring(chromeOrigin) +
                         L" --parent-window=0 < " + inName + L" > " + outName;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  const std::wstring folder = programFolder();
  EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                             folder.c_str(), &startup, &process))
      << "cannot start cmd.exe: " << GetLastError();
  CloseHandle(process.hThread);
  host.process = Handle(process.hProcess);
  host.fromHost = std::make_unique<PipeEnd>(std::move(out));
  host.toHost = std::make_unique<PipeEnd>(std::move(in));
  EXPECT_TRUE(host.fromHost->connect()) << "cmd.exe did not open the output pipe";
  EXPECT_TRUE(host.toHost->connect()) << "cmd.exe did not open the input pipe";
  return host;
}

// A named pipe whose server end the browser keeps (overlapped) and whose
// client end, inheritable, becomes one of the child's standard handles.
std::pair<std::unique_ptr<PipeEnd>, Handle> pipeForChild(bool childReads) {
  const std::wstring name = uniquePipeName(L"gecko-pipe-");
  Handle server = serverPipe(name, childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND, 0);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle client(
      CreateFileW(name.c_str(), childReads ? GENERIC_READ : GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(server && client) << "cannot make a pipe: " << GetLastError();
  return {std::make_unique<PipeEnd>(std::move(server)), std::move(client)};
}

Launched launchAsFirefox() {
  Launched host;
  auto [toHost, childInput] = pipeForChild(true);
  auto [fromHost, childOutput] = pipeForChild(false);
  auto [hostErrors, childError] = pipeForChild(false);
  HANDLE inherited[] = {childInput.value, childOutput.value, childError.value};

  SIZE_T attributeBytes = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
  std::vector<char> attributeRoom(attributeBytes);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeRoom.data());
  EXPECT_TRUE(InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes));
  EXPECT_TRUE(UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                        nullptr, nullptr));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childInput.value;
  startup.StartupInfo.hStdOutput = childOutput.value;
  startup.StartupInfo.hStdError = childError.value;
  startup.lpAttributeList = attributes;

  const std::wstring program = hostPath();
  const std::wstring manifest = programFolder() + L"\\nudge host manifests\\nudge.host.json";
  std::wstring command = quotedIfNeeded(program) + L" " + quotedIfNeeded(manifest) + L" " + std::wstring(firefoxId);
  PROCESS_INFORMATION process{};
  const std::wstring folder = programFolder();
  EXPECT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                             folder.c_str(), &startup.StartupInfo, &process))
      << "cannot start the host: " << GetLastError();
  DeleteProcThreadAttributeList(attributes);
  CloseHandle(process.hThread);
  host.process = Handle(process.hProcess);
  host.toHost = std::move(toHost);
  host.fromHost = std::move(fromHost);
  host.hostErrors = std::move(hostErrors);
  return host;  // the child's ends close here: only the child holds them
}

std::string frame(std::string_view body) {
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((size >> shift) & 0xff);
  return bytes + std::string(body);
}

std::optional<std::string> answer(PipeEnd& fromHost) {
  auto header = fromHost.readExactly(4);
  if (!header) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>((*header)[static_cast<std::size_t>(i)]);
  return fromHost.readExactly(size);
}

struct Exchange {
  std::string_view request;
  std::string_view answer;
};

// The bodies as the browsers write them (JSON.stringify) and the host's answers.
constexpr Exchange exchanges[] = {
    {R"({"id":"1","type":"ping"})", R"({"id":"1","ok":true,"protocol":2})"},
    {"{\"id\":\"<&>\xe2\x80\xa8\xc3\xa9\",\"type\":\"ping\"}", R"({"id":"\u003c\u0026\u003e\u2028)"
                                                               "\xc3\xa9"
                                                               R"(","ok":true,"protocol":2})"},
    {R"({"id":"m","type":"move","dx":2,"dy":-1})", R"({"id":"m","ok":true,"sent":1,"dx":2,"dy":-1})"},
    {R"({"id":"d","type":"move","dx":1,"dy":1})",
     R"({"id":"d","ok":false,"error":"downward vertical movement is blocked","dx":1,"dy":1})"},
    {R"({"id":"P","type":"PING"})", R"({"id":"P","ok":false,"error":"unsupported message type"})"},
    {R"({"id":"f","type":"move","dx":2.5,"dy":0})",
     R"({"ok":false,"error":"invalid JSON: \"dx\" must be an integer from -2147483648 to 2147483647, not 2.5, at offset 29"})"},
};

// Every request at once, as a port posts them, then every answer in order.
void exchangeAll(Launched& host) {
  std::string requests;
  for (const auto& exchange : exchanges) requests += frame(exchange.request);
  host.toHost->startWrite(requests);
  for (const auto& exchange : exchanges) {
    EXPECT_EQ(answer(*host.fromHost), std::optional<std::string>(exchange.answer)) << exchange.request;
  }
  EXPECT_TRUE(host.toHost->finishWrite());
}

// Only the header of a body one byte over the limit: the host reads no further.
std::string oversizedHeader() { return frame(std::string(maximumBodyBytes + 1, ' ')).substr(0, 4); }

TEST(LaunchedAsChromium, AnswersEveryRequestAndEndsWhenThePipesClose) {
  Launched host = launchAsChromium();
  exchangeAll(host);
  EXPECT_EQ(host.close(), 0);
  EXPECT_EQ(host.fromHost->readToEnd(), std::optional<std::string>(""));
}

TEST(LaunchedAsChromium, AnOversizedRequestEndsTheHostWithoutAnswer) {
  Launched host = launchAsChromium();
  host.toHost->startWrite(frame(R"({"type":"ping"})") + oversizedHeader());
  EXPECT_EQ(answer(*host.fromHost), std::optional<std::string>(R"({"ok":true,"protocol":2})"));
  EXPECT_TRUE(host.toHost->finishWrite());
  // The host's stderr line goes to cmd.exe's console: a hidden one under a
  // browser, which has none of its own; this test's console under Wine.
  EXPECT_EQ(host.fromHost->readToEnd(), std::optional<std::string>(""));
  EXPECT_EQ(host.close(), 0);
}

TEST(LaunchedAsFirefox, AnswersEveryRequestAndEndsWhenThePipesClose) {
  Launched host = launchAsFirefox();
  exchangeAll(host);
  EXPECT_EQ(host.close(), 0);
  EXPECT_EQ(host.fromHost->readToEnd(), std::optional<std::string>(""));
  EXPECT_EQ(host.hostErrors->readToEnd(), std::optional<std::string>(""));
}

TEST(LaunchedAsFirefox, AnOversizedRequestEndsTheHostWithALineOnItsErrorPipe) {
  Launched host = launchAsFirefox();
  host.toHost->startWrite(frame(R"({"type":"ping"})") + oversizedHeader());
  EXPECT_EQ(answer(*host.fromHost), std::optional<std::string>(R"({"ok":true,"protocol":2})"));
  EXPECT_TRUE(host.toHost->finishWrite());
  // Read first: the host waits for its error line to be taken before it ends.
  EXPECT_EQ(host.hostErrors->readToEnd(), std::optional<std::string>("invalid message length: 65537\n"));
  EXPECT_EQ(host.fromHost->readToEnd(), std::optional<std::string>(""));
  EXPECT_EQ(host.close(), 0);
}

}  // namespace

/*
 * Runs the host program on Windows and exchanges one frame with it over two anonymous pipes, and
 * reads this process's own command line and path as UTF-16. exchangeFrame builds a quoted command
 * line, starts the host with its standard handles redirected, sends the request and polls the
 * output until answerSoFar decides, the deadline passes or the pipe fails. Once the host runs,
 * every outcome reaches the same ending: the pipes are closed, then the process is awaited and, if
 * it lingers, terminated.
 */
#include <windows.h>
//
#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/system-calls-win32.hpp"
#include "framing/frame.hpp"
#include "registration/system/files.hpp"
#include "registration/system/paths.hpp"
#include "registration/system/process.hpp"

namespace nudge::registration {

const std::string_view hostProgramFile = "nudge-host.exe";

std::expected<std::vector<std::string>, std::string> commandLineArguments(int, char**) {
  // The narrow argv is in the ANSI code page, which cannot hold every path.
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) return std::unexpected("cannot read the command line: " + systemText(GetLastError()));
  // A refusal is kept and ends the loop instead of returning from it, so that the words are freed
  // first.
  std::optional<std::string> refusal;
  for (int i = 1; i < count && !refusal; ++i) {
    const std::filesystem::path word(words[i]);
    if (auto text = exactUtf8(word))
      arguments.push_back(std::move(*text));
    else
      refusal = "the argument '" + utf8(word) + "' is not Unicode text (it holds a lone surrogate): write it again";
  }
  LocalFree(words);
  if (refusal) return std::unexpected(std::move(*refusal));
  return arguments;
}

std::expected<std::filesystem::path, std::string> ownProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD units = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (units == 0) return std::unexpected("cannot find the running program: " + systemText(GetLastError()));
    // A path that does not fit is cut and fills the buffer, so a count equal to the size means try
    // again: 260 units, then 520. A count below it excludes the closing null.
    if (units < path.size()) {
      path.resize(units);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

namespace {

// One argument as the C runtime's command-line parser reads it back.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  // An empty argument needs its quotes, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  // Backslashes are special only before a quote, so they are counted until the next character
  // shows which case it is.
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote each backslash is doubled and one more escapes the quote: one backslash and a
    // quote become three backslashes and a quote. Before other characters they stay as they are.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // These stand before the closing quote, which must not be escaped: one backslash at the end is
  // written as two.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct Handle {
  HANDLE value = nullptr;
  ~Handle() { reset(); }
  void reset() {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, the other calls here as null; neither
    // may be closed.
    if (value && value != INVALID_HANDLE_VALUE) CloseHandle(value);
    value = nullptr;
  }
};

std::string lastError(std::string_view what) { return std::string(what) + ": " + systemText(GetLastError()); }

}  // namespace

std::expected<std::string, std::string> exchangeFrame(const std::filesystem::path& program,
                                                      std::span<const std::string> arguments, std::string_view request,
                                                      std::chrono::milliseconds timeout) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle hostInput, input, output, hostOutput, nowhere;
  if (!CreatePipe(&hostInput.value, &input.value, &inheritable, 0) ||
      !CreatePipe(&output.value, &hostOutput.value, &inheritable, 0))
    return std::unexpected(lastError("cannot make a pipe"));
  // The pipes were made with both ends inheritable. Ours are taken out again, or the host would
  // hold the writing end of its own input and never see it end.
  SetHandleInformation(input.value, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output.value, HANDLE_FLAG_INHERIT, 0);
  nowhere.value =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);

  std::wstring line;
  appendQuoted(line, program.wstring());
  for (const std::string& argument : arguments) {
    line += L' ';
    appendQuoted(line, pathFromUtf8(argument).wstring());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = hostInput.value;
  startup.hStdOutput = hostOutput.value;
  startup.hStdError = nowhere.value;
  PROCESS_INFORMATION process{};
  // CreateProcessW may change the command line in place, so it gets the string's own buffer.
  // Inheritance must be on for the three standard handles to reach the host.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process))
    return std::unexpected(lastError("cannot start it"));
  // The thread handle is not used, but it is ours to close.
  Handle child{process.hProcess}, thread{process.hThread};
  // With our copies of the host's ends closed, the output pipe breaks when the host ends, which is
  // how the loop below notices it.
  hostInput.reset();
  hostOutput.reset();
  nowhere.reset();

  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
  const std::string sent = frameBytes(request);
  std::expected<std::string, std::string> outcome = std::unexpected("no answer");
  DWORD written = 0;
  if (!WriteFile(input.value, sent.data(), static_cast<DWORD>(sent.size()), &written, nullptr) ||
      written != sent.size()) {
    outcome = std::unexpected(lastError("it does not read its input"));
  } else {
    std::string received;
    const SystemCalls& calls = systemCalls();
    for (;;) {
      if (auto decided = answerSoFar(received)) {
        outcome = std::move(*decided);
        break;
      }
      // Anonymous pipes have no timed read: look, and read only what has
      // come, so that no read waits and the deadline holds.
      DWORD ready = 0;
      // Fails once the pipe is broken, so the bytes gathered so far tell silence from a cut-off
      // answer.
      if (!PeekNamedPipe(output.value, nullptr, 0, nullptr, &ready, nullptr)) {
        outcome = std::unexpected(received.empty() ? "it ended without answering" : "its answer is cut off");
        break;
      }
      if (ready == 0) {
        if (GetTickCount64() >= deadline) {
          outcome = std::unexpected("no whole answer within " + std::to_string(timeout.count()) + " ms");
          break;
        }
        // A short rest between looks, so that waiting does not keep a processor busy.
        Sleep(2);
        continue;
      }
      char chunk[4096];
      DWORD count = 0;
      // Asks for no more than has come and than the chunk holds: 10000 waiting bytes are taken as
      // 4096, 4096 and 1808.
      if (!calls.readFile(output.value, chunk, std::min(ready, DWORD{sizeof chunk}), &count, nullptr)) {
        outcome = std::unexpected(lastError("cannot read its answer"));
        break;
      }
      received.append(chunk, count);
    }
  }
  input.reset();   // the end of its input tells the host to stop
  output.reset();  // and one that goes on writing meets a closed pipe, not a full one it waits on
  if (WaitForSingleObject(child.value, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    TerminateProcess(child.value, 1);
    // TerminateProcess only starts the ending; this waits until the process is gone.
    WaitForSingleObject(child.value, INFINITE);
  }
  return outcome;
}

}  // namespace nudge::registration

#include "host-process.hpp"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "frames.hpp"

namespace nudge::pointer_tests {
namespace {

// Longest path of the test program this helper copes with, in UTF-16 units.
constexpr DWORD maximumPathUnits = 32768;
// How long the host gets to end once its input is closed.
constexpr DWORD finishMilliseconds = 10000;
// A module snapshot can fail while the process is loading modules
// (ERROR_BAD_LENGTH); it is taken again this many times.
constexpr int snapshotAttempts = 10;

}  // namespace

std::wstring hostBesideTest() {
  std::wstring path(maximumPathUnits, L'\0');
  const DWORD units = GetModuleFileNameW(nullptr, path.data(), maximumPathUnits);
  path.resize(units);
  path.erase(path.find_last_of(L"\\/") + 1);
  return path + L"nudge-host.exe";
}

namespace {

// A pipe whose end for the child is inheritable and whose end for the test is not.
void makePipe(HANDLE& read, HANDLE& write, bool childReads) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read, &write, &inheritable, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
    return;
  }
  SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

HostProcess::HostProcess(const std::wstring& program) {
  HANDLE childInput = nullptr;
  HANDLE childOutput = nullptr;
  makePipe(childInput, toHost_, true);
  makePipe(fromHost_, childOutput, false);
  HANDLE childError = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &childError, 0, TRUE,
                  DUPLICATE_SAME_ACCESS);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = childError;

  std::wstring commandLine = L"\"" + program + L"\"";
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process_)) {
    ADD_FAILURE() << "cannot start the host program: " << GetLastError();
  }
  // Only the child keeps its ends, so the pipes break when it ends.
  CloseHandle(childInput);
  CloseHandle(childOutput);
  if (childError) CloseHandle(childError);
}

HostProcess::~HostProcess() {
  if (process_.hProcess && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) finish();
  if (toHost_) CloseHandle(toHost_);
  if (fromHost_) CloseHandle(fromHost_);
  if (process_.hThread) CloseHandle(process_.hThread);
  if (process_.hProcess) {
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 1);
    }
    CloseHandle(process_.hProcess);
  }
}

std::string HostProcess::exchange(std::string_view body) {
  const std::string frame = frames::frame(body);
  DWORD written = 0;
  if (!WriteFile(toHost_, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr) ||
      written != frame.size()) {
    ADD_FAILURE() << "writing to the host failed: " << GetLastError();
    return {};
  }
  char header[frames::headerBytes];
  if (!readExactly(header, frames::headerBytes)) return {};
  const DWORD size = frames::announcedLength({header, frames::headerBytes});
  std::string answer(size, '\0');
  if (!readExactly(answer.data(), size)) return {};
  return answer;
}

bool HostProcess::readExactly(char* into, DWORD size) {
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(fromHost_, into, size, &got, nullptr) || got == 0) {
      ADD_FAILURE() << "reading from the host failed: " << GetLastError();
      return false;
    }
    into += got;
    size -= got;
  }
  return true;
}

bool HostProcess::hasModule(std::wstring_view name) const {
  HANDLE snapshot = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < snapshotAttempts && snapshot == INVALID_HANDLE_VALUE; ++attempt) {
    snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process_.dwProcessId);
  }
  if (snapshot == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no module snapshot of the host: " << GetLastError();
    return false;
  }
  const std::wstring wanted(name);
  bool found = false;
  int modules = 0;
  MODULEENTRY32W module{};
  module.dwSize = sizeof module;
  for (BOOL more = Module32FirstW(snapshot, &module); more && !found; more = Module32NextW(snapshot, &module)) {
    ++modules;
    found = _wcsicmp(module.szModule, wanted.c_str()) == 0;
  }
  CloseHandle(snapshot);
  // An empty list would make "not loaded" prove nothing.
  EXPECT_GT(modules, 0) << "the module snapshot of the host lists nothing";
  return found;
}

long HostProcess::finish() {
  if (toHost_) {
    CloseHandle(toHost_);
    toHost_ = nullptr;
  }
  if (WaitForSingleObject(process_.hProcess, finishMilliseconds) != WAIT_OBJECT_0) return -1;
  DWORD status = 0;
  GetExitCodeProcess(process_.hProcess, &status);
  return static_cast<long>(status);
}

}  // namespace nudge::pointer_tests

#pragma once

// The Win32 calls of the host's streams and of its pointer go through this
// one table, so that tests can stand in for the system: fail a read, accept
// part of a write or none of it, refuse to load a library or find a
// procedure, and check what was asked. Failures are reported as the system
// reports them: FALSE or a null handle, with the thread's last-error value.
// SendInput is found through getProcAddress, so a test's getProcAddress
// hands out a SendInput of its own.
//
// Outside it, and why: the host's texts of system errors (FormatMessageW,
// WideCharToMultiByte) and the stack guard's seed, which no test needs to
// make fail; and nudge-register's registry, folders, processes and file
// opens, which its tests run under Wine against a real registry and file
// system (only its writes of files and its reads of the ping's answer go
// through the table, so that tests can cut them short).

#include <windows.h>

namespace nudge {

struct SystemCalls {
  HANDLE(WINAPI* getStdHandle)(DWORD which);
  BOOL(WINAPI* readFile)(HANDLE file, LPVOID into, DWORD size, LPDWORD count, LPOVERLAPPED overlapped);
  BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD count, LPOVERLAPPED overlapped);
  HMODULE(WINAPI* loadLibraryExW)(LPCWSTR name, HANDLE reserved, DWORD flags);
  FARPROC(WINAPI* getProcAddress)(HMODULE library, LPCSTR name);
  DWORD(WINAPI* getFileType)(HANDLE file);
  BOOL(WINAPI* getConsoleMode)(HANDLE console, LPDWORD mode);
};

// The table in force: the system's own, unless a test has changed entries
// (tests put the saved table back when they are done).
SystemCalls& systemCalls();

}  // namespace nudge

#pragma once

// The calls that the programs' own code makes to the POSIX system go
// through this one table, but for those named below, so that tests can stand
// in for the system: interrupt a read, accept part of a write, fail to open a
// device or to load a library, be another user, and check what was asked.
// Failures are reported as the system reports them: -1 or a null pointer,
// with errno (the dynamic loader's own text, from loaderError, for its two
// calls).
//
// Outside it, and why: the calls that the C++ library makes for its own
// facilities (std::filesystem in nudge-register, whose faults come back as
// std::error_code values and are tested on real folders; std::chrono's clock
// in nudge-register's wait for a ping; the XCB watchdog's thread and its
// timed wait, pointer/watchdog-linux.hpp, tested against a server that never
// answers; strerror's texts); posix_spawn's file actions, which only fill in
// memory; glibc's lookup of an X11 display's host name (getaddrinfo_a and its
// gai_ calls, pointer/socket-linux.cpp), which runs on glibc's own thread,
// out of the table's reach; getpeername and gethostname, which choose the X11
// cookie (pointer/x11-socket-linux.cpp) and only read what the socket and the
// machine are; and the calls that the system libraries loaded at run time
// (libsystemd, libwayland-client, libxcb, libXau) make themselves: tests
// stand in for those libraries' functions instead.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

namespace nudge {

struct SystemCalls {
  ssize_t (*read)(int fd, void* into, std::size_t size);
  ssize_t (*write)(int fd, const void* bytes, std::size_t size);
  // mode applies only when flags create the file.
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  // The argument is passed on as the request's one machine word: a number or an address.
  int (*ioctl)(int fd, unsigned long request, std::uintptr_t argument);
  int (*nanosleep)(const timespec* duration, timespec* remaining);
  int (*clock_gettime)(clockid_t clock, timespec* now);
  pid_t (*getpid)();
  // The dynamic loader's calls, which only the library loader makes (base/library.hpp).
  void* (*openLibrary)(const char* file, int mode);
  void* (*findSymbol)(void* library, const char* name);
  char* (*loaderError)();
  // The environment is read through the table too, so that tests can hide a display.
  char* (*getenv)(const char* name);
  int (*isatty)(int fd);
  int (*poll)(pollfd* descriptors, nfds_t count, int timeoutMilliseconds);
  // Starting a program and waiting for it (nudge-register check).
  int (*pipe2)(int ends[2], int flags);
  int (*posix_spawn)(pid_t* child, const char* path, const posix_spawn_file_actions_t* actions,
                     const posix_spawnattr_t* attributes, char* const argv[], char* const environment[]);
  pid_t (*waitpid)(pid_t child, int* status, int options);
  int (*kill)(pid_t process, int signal);
  int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* before);
  // What an open descriptor is: a file read whole must be a regular one.
  int (*fstat)(int fd, struct stat* status);
  // What a path is, following a last link (stat) or not (lstat), and who we
  // are: a folder that holds our files must be our own.
  int (*stat)(const char* path, struct stat* status);
  int (*lstat)(const char* path, struct stat* status);
  uid_t (*geteuid)();
  // Random bytes, for names that no one can take ahead of us.
  ssize_t (*getrandom)(void* into, std::size_t size, unsigned flags);
  // Whether a descriptor is open (F_GETFD, whose argument is ignored).
  int (*fcntl)(int fd, int command, int argument);
  // An advisory lock on an open file, which ends with its descriptor: two
  // processes of the user that must not read and write a file at once.
  int (*flock)(int fd, int operation);
  // Sockets the pointer connects itself, within a deadline, before a library
  // takes them over (pointer/socket-linux.hpp).
  int (*socket)(int domain, int type, int protocol);
  int (*connect)(int fd, const sockaddr* address, socklen_t size);
  int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* size);
  int (*shutdown)(int fd, int how);
};

// The table in force: the system's own, unless a test has changed entries
// (tests put the saved table back when they are done).
SystemCalls& systemCalls();

}  // namespace nudge

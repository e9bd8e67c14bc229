#include "base/system-calls-posix.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace nudge {
namespace {

int openFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int control(int fd, unsigned long request, std::uintptr_t argument) { return ::ioctl(fd, request, argument); }
int controlFile(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }

}  // namespace

SystemCalls& systemCalls() {
  static SystemCalls calls{
      ::read,      ::write,         openFile,  ::close,  ::fsync,     ::rename,     ::unlink,    ::mkdir,  control,
      ::nanosleep, ::clock_gettime, ::getpid,  ::dlopen, ::dlsym,     ::dlerror,    std::getenv, ::isatty, ::poll,
      ::pipe2,     ::posix_spawn,   ::waitpid, ::kill,   ::sigaction, ::fstat,      ::stat,      ::lstat,  ::geteuid,
      ::getrandom, controlFile,     ::flock,   ::socket, ::connect,   ::getsockopt, ::shutdown};
  return calls;
}

}  // namespace nudge

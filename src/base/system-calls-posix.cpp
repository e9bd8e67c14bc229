#include "base/system-calls-posix.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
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

}  // namespace

SystemCalls& systemCalls() {
  static SystemCalls calls{::read,    ::write,     openFile,    ::close,         ::fsync,   ::rename,      ::unlink,
                           ::mkdir,   control,     ::nanosleep, ::clock_gettime, ::getpid,  ::dlopen,      ::dlsym,
                           ::dlerror, std::getenv, ::isatty,    ::poll,          ::pipe2,   ::posix_spawn, ::waitpid,
                           ::kill,    ::sigaction, ::fstat,     ::socket,        ::connect, ::getsockopt,  ::shutdown};
  return calls;
}

}  // namespace nudge

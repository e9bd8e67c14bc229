#include "base/system-calls-posix.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace nudge {
namespace {

int openFile(const char* path, int flags) { return ::open(path, flags); }
int control(int fd, unsigned long request, std::uintptr_t argument) { return ::ioctl(fd, request, argument); }

}  // namespace

SystemCalls& systemCalls() {
  static SystemCalls calls{::read,   ::write, openFile,  ::close,     control,  ::nanosleep,
                           ::dlopen, ::dlsym, ::dlerror, std::getenv, ::isatty, ::poll};
  return calls;
}

}  // namespace nudge

// An LD_PRELOAD shim that counts heap allocations: every call of malloc,
// calloc, realloc, aligned_alloc, posix_memalign and memalign (operator new
// goes through malloc). At exit it writes the count, in decimal, to the file
// named by NUDGE_ALLOCATION_REPORT.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

std::atomic<unsigned long long> allocations{0};

void count() { allocations.fetch_add(1, std::memory_order_relaxed); }

__attribute__((destructor)) void report() {
  const char* path = std::getenv("NUDGE_ALLOCATION_REPORT");
  if (!path) return;
  char digits[24];
  char* end = digits + sizeof digits;
  char* start = end;
  unsigned long long value = allocations.load();
  do {
    *--start = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  // A short write leaves a count the report refuses; there is no one to tell here.
  [[maybe_unused]] const ssize_t written = write(fd, start, static_cast<std::size_t>(end - start));
  close(fd);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  count();
  return __libc_malloc(size);
}

void* calloc(std::size_t count_, std::size_t size) {
  count();
  return __libc_calloc(count_, size);
}

void* realloc(void* old, std::size_t size) {
  count();
  return __libc_realloc(old, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** into, std::size_t alignment, std::size_t size) {
  count();
  void* memory = __libc_memalign(alignment, size);
  if (!memory) return ENOMEM;
  *into = memory;
  return 0;
}
}

// The floor the host is measured against: a bare loop that reads a frame
// and answers it with a fixed frame, making the same four system calls per
// request that the host makes (read header, read body, write header, write
// body) and nothing else. The answer is the first argument, or a ping's
// answer without one.

#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint32_t maximumBodyBytes = 65536;
char body[maximumBodyBytes];

bool readAll(char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::read(STDIN_FILENO, into, size);
    if (count <= 0) return false;
    into += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

bool writeAll(const char* from, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::write(STDOUT_FILENO, from, size);
    if (count <= 0) return false;
    from += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* answer = argc > 1 ? argv[1] : R"({"ok":true,"protocol":2})";
  const auto size = static_cast<std::uint32_t>(std::strlen(answer));
  const unsigned char header[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                   static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  for (;;) {
    unsigned char length[4];
    if (!readAll(reinterpret_cast<char*>(length), 4)) return 0;
    const std::uint32_t bytes = std::uint32_t{length[0]} | std::uint32_t{length[1]} << 8 |
                                std::uint32_t{length[2]} << 16 | std::uint32_t{length[3]} << 24;
    if (bytes == 0 || bytes > maximumBodyBytes || !readAll(body, bytes)) return 0;
    if (!writeAll(reinterpret_cast<const char*>(header), 4) || !writeAll(answer, size)) return 0;
  }
}

// The main of a fuzz target built without libFuzzer: runs the target once on
// every file named on the command line, and on every file of every directory
// named, and fails when it found none (a wrong path must not pass). A
// violated invariant aborts inside the target.
//
// With --every-first-byte first, each file is run 256 times instead, behind
// each value of one byte put before it: fuzz-stream reads its first byte as
// how the streams behave, so a plain input stream is tried with every
// piece size, read failure and write failure.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& bytes) {
  // A copy of exactly the input's size, so reading past it is caught.
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(data.data(), data.size());
}

void replay(const std::filesystem::path& file, bool everyFirstByte) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
    std::exit(1);
  }
  if (!everyFirstByte) return run(bytes);
  for (int first = 0; first < 256; ++first) run(std::string(1, static_cast<char>(first)) + bytes);
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  const bool everyFirstByte = argc > 1 && std::string_view(argv[1]) == "--every-first-byte";
  if (everyFirstByte) ++i;
  std::size_t count = 0;
  for (; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(path);
    }
    for (const auto& file : files) {
      replay(file, everyFirstByte);
      ++count;
    }
  }
  std::printf("replayed %zu inputs%s\n", count, everyFirstByte ? ", each behind every first byte" : "");
  return count > 0 ? 0 : 1;
}

#pragma once

// Stand-ins for the host's streams and injector, for tests.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/stream.hpp"
#include "pointer/injector.hpp"

namespace nudge::fakes {

// Serves input in the pieces given: each step hands out at most its bytes
// (a read may take fewer and leave the rest for the next), or fails with an
// error. After the last step the stream has ended. A read hands out at most
// piece bytes when piece is not 0. Counts the reads.
class ScriptedReader final : public Reader {
 public:
  using Step = std::variant<std::string, Error>;
  ScriptedReader() = default;
  explicit ScriptedReader(std::string all) { steps_.emplace_back(std::move(all)); }
  explicit ScriptedReader(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

  std::expected<std::size_t, Error> read(std::span<char> into) override {
    ++reads;
    while (!steps_.empty()) {
      if (auto* fault = std::get_if<Error>(&steps_.front())) {
        Error copy = *fault;
        steps_.pop_front();
        return std::unexpected(copy);
      }
      auto& bytes = std::get<std::string>(steps_.front());
      if (bytes.empty()) {
        steps_.pop_front();
        continue;
      }
      std::size_t count = std::min(bytes.size(), into.size());
      if (piece > 0) count = std::min(count, piece);
      std::copy_n(bytes.begin(), count, into.begin());
      bytes.erase(0, count);
      consumed += count;
      if (bytes.empty()) steps_.pop_front();
      return count;
    }
    return 0;
  }

  std::size_t piece = 0;
  int reads = 0;
  std::size_t consumed = 0;

 private:
  std::deque<Step> steps_;
};

// Keeps every write; fails the write numbered failAt (counting from 0), and
// all after it, with `failure`.
class RecordingWriter final : public Writer {
 public:
  Error write(std::span<const char> bytes) override {
    if (failAt >= 0 && static_cast<int>(writes.size()) >= failAt) return failure;
    writes.emplace_back(bytes.begin(), bytes.end());
    return {};
  }
  std::string all() const {
    std::string joined;
    for (const auto& piece : writes) joined += piece;
    return joined;
  }

  std::vector<std::string> writes;
  int failAt = -1;
  Error failure = Error(BaseFault::nothingWritten).in(ErrorContext::writeStandardOutput);
};

// Records every injection and answers with the outcome set in `result`.
class RecordingInjector final : public Injector {
 public:
  Injection inject(std::int32_t dx, std::int32_t dy) override {
    calls.emplace_back(dx, dy);
    return result;
  }

  std::vector<std::pair<std::int32_t, std::int32_t>> calls;
  Injection result{1, {}};
};

}  // namespace nudge::fakes

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "framing/frame.hpp"
#include "pointer/injector.hpp"
#include "requests/message.hpp"

namespace nudge {

// Answers one request body. Never fails: every fault of the request is stated
// in the response. Moves go through injector.
response handle(std::string_view payload, Injector& injector);

// Where response bodies are encoded: on the stack for the usual short ones,
// else in a block kept from one response to the next that only ever grows,
// so a client that sends long ids costs no allocation per response.
class ResponseBuffer {
 public:
  std::span<char> atLeast(std::size_t bytes);

 private:
  // Every answer whose id and error text come to 149 bytes or less fits. The
  // stack is kept shallow: each page a fresh process touches is a page fault.
  static constexpr std::size_t smallBytes = 1024;
  char small_[smallBytes];
  std::unique_ptr<char[]> large_;
  std::size_t largeSize_ = 0;
};

// Answers one request body with the response's JSON bytes, which stay valid
// until buffer is used again.
std::span<const char> respond(std::string_view payload, Injector& injector, ResponseBuffer& buffer);

}  // namespace nudge

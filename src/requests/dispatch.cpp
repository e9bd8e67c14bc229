#include "requests/dispatch.hpp"

#include <utility>

#include "pointer/move.hpp"
#include "requests/faults.hpp"
#include "requests/json-decode.hpp"
#include "requests/json-encode.hpp"

namespace nudge {
namespace {

// Answers a "move" request into a response whose ID is set.
void answerMove(const request& move, response& answer, Injector& injector) {
  if (!move.DX || !move.DY) {
    answer.Error = Error(RequestFault::moveWithoutOffsets);
    return;
  }
  // Echoed before the envelope applies, so refused moves show what was asked.
  answer.DX = *move.DX;
  answer.DY = *move.DY;
  MoveOutcome outcome = relativeMove(*move.DX, *move.DY, injector);
  answer.Sent = outcome.sent;
  answer.Error = std::move(outcome.error);
}

}  // namespace

response handle(std::string_view payload, Injector& injector) {
  response answer;
  request asked;
  if (Error fault = decodeRequest(payload, asked)) {
    // The id is not echoed: nothing of a body that failed to decode is trusted.
    answer.Error = std::move(fault);
    return answer;
  }
  answer.ID = std::move(asked.ID);
  if (asked.Type == "ping") {
    answer.Protocol = protocolVersion;
  } else if (asked.Type == "move") {
    answerMove(asked, answer, injector);
  } else {
    answer.Error = Error(RequestFault::unsupportedType);
  }
  return answer;
}

std::span<char> ResponseBuffer::atLeast(std::size_t bytes) {
  if (bytes <= smallBytes) return {small_, smallBytes};
  if (bytes > largeSize_) {
    large_.reset();  // before the new block, so the two are never held at once
    large_ = std::make_unique_for_overwrite<char[]>(bytes);
    largeSize_ = bytes;
  }
  return {large_.get(), largeSize_};
}

std::span<const char> respond(std::string_view payload, Injector& injector, ResponseBuffer& buffer) {
  const response answer = handle(payload, injector);
  const ErrorText error = describe(answer.Error);
  const std::span<char> into = buffer.atLeast(encodedSizeBound(answer, error.view()));
  return into.first(encode(answer, error.view(), into));
}

}  // namespace nudge

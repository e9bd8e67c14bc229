#include "requests/dispatch.hpp"

#include "pointer/move.hpp"
#include "requests/json-decode.hpp"

namespace nudge {

response handle(std::string_view payload, Injector& injector) {
  response answer;
  request asked;
  if (const Error fault = decodeRequest(payload, asked)) {
    // The id is not echoed: nothing of a body that failed to decode is trusted.
    answer.Error = fault.wrapped("invalid JSON");
    return answer;
  }
  answer.ID = std::move(asked.ID);
  if (asked.Type == "ping") {
    answer.OK = true;
    answer.Protocol = protocolVersion;
  } else if (asked.Type == "move") {
    handleMove(asked, answer, injector);
  } else {
    answer.Error = Error::failure("unsupported message type");
  }
  return answer;
}

}  // namespace nudge

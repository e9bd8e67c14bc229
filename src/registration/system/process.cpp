/*
 * Decides from the bytes gathered so far whether the host's answer is whole, refused or still
 * coming.
 */
#include "registration/system/process.hpp"

#include "framing/frame.hpp"

namespace nudge::registration {

std::optional<std::expected<std::string, std::string>> answerSoFar(std::string_view received) {
  // The length is checked first, so an oversized answer is refused before its body is gathered.
  if (const auto length = announcedLength(received); length && *length > maximumMessageBytes)
    return std::unexpected("its answer announces " + std::to_string(*length) + " bytes, more than the " +
                           std::to_string(maximumMessageBytes) + " a frame may hold");
  if (const auto body = frameBody(received)) return std::string(*body);
  return std::nullopt;
}

}  // namespace nudge::registration

#pragma once

// What nudge-register needs of its own process and of the host's, one
// implementation per platform.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nudge::registration {

// The file name of the host program on this system.
extern const std::string_view hostProgramFile;

// The command line without the program's name, in UTF-8; on Windows, a
// refusal of an argument that is not Unicode text (a lone surrogate).
std::expected<std::vector<std::string>, std::string> commandLineArguments(int argc, char** argv);

// The absolute path of the running program.
std::expected<std::filesystem::path, std::string> ownProgramPath();

// Starts program with arguments and pipes for its standard input and output
// (its standard error goes nowhere), writes request as one frame and waits
// up to timeout for one whole frame back, whose body it returns. The program
// is then told to stop by the end of its input, and ended if it does not.
std::expected<std::string, std::string> exchangeFrame(const std::filesystem::path& program,
                                                      std::span<const std::string> arguments, std::string_view request,
                                                      std::chrono::milliseconds timeout);

// What the bytes gathered from the host so far decide: its answer's body
// once the frame is whole, a refusal once its header announces more than a
// frame may hold (no answer of the protocol is longer than a request may
// be), nothing while more must come. Both platforms' exchangeFrame ask it.
std::optional<std::expected<std::string, std::string>> answerSoFar(std::string_view received);

}  // namespace nudge::registration

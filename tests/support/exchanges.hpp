#pragma once

// The corpus of exchanges in tests/exchanges/ (its README says what the
// files hold), read by every suite that checks what the host answers.
// Programs that include this are built with NUDGE_EXCHANGES, the corpus
// folder; under Wine its Unix path is reached through drive Z:.

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nudge::exchanges {

// What happens to an accepted move that is not (0, 0): the system inserts
// the event (Windows, or a recording injector, which answers as Windows
// does), or the machine offers no way to inject (the Linux host without a
// display, on a machine without /dev/uinput).
enum class Injection { injected, unavailable };

// One request body and the exact response body.
struct Exchange {
  std::string name;
  std::string files;  // tests/exchanges/bodies/NAME.*, for messages
  std::string request;
  std::string response;
  // The response depends on the injection: the request is an accepted move.
  bool injects = false;
};

// A whole input stream and everything the host does with it.
struct Stream {
  std::string name;
  std::string files;  // tests/exchanges/streams/NAME.*, for messages
  std::string input;
  std::string output;
  std::string error;
  int status = 0;
  // Bytes of input the host leaves unread when it stops by itself.
  std::size_t unread = 0;
};

inline std::filesystem::path folder() { return NUDGE_EXCHANGES; }

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string_view suffix(Injection injection) {
  return injection == Injection::injected ? ".injected" : ".unavailable";
}

// The files of a folder as case name -> (role -> contents), where the role
// is the one of roles the file name ends in. Any other file is an error.
template <std::size_t count>
std::map<std::string, std::map<std::string, std::string>> readCases(const std::filesystem::path& directory,
                                                                    const std::array<std::string_view, count>& roles) {
  std::map<std::string, std::map<std::string, std::string>> cases;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string file = entry.path().filename().string();
    const auto role = std::find_if(roles.begin(), roles.end(),
                                   [&](std::string_view r) { return file.size() > r.size() && file.ends_with(r); });
    if (role == roles.end()) throw std::runtime_error("not a part of an exchange: " + entry.path().string());
    cases[file.substr(0, file.size() - role->size())][std::string(*role)] = readFile(entry.path());
  }
  if (cases.empty()) throw std::runtime_error("no exchanges in " + directory.string());
  return cases;
}

// The part of a case for this injection: the common file, or else the
// injection's own.
inline const std::string& part(const std::map<std::string, std::string>& files, const std::string& name,
                               std::string_view role, Injection injection, bool& injects) {
  const auto common = files.find(std::string(role));
  const auto own = files.find(std::string(suffix(injection)) + std::string(role));
  injects = own != files.end();
  if ((common == files.end()) == (own == files.end()))
    throw std::runtime_error(name + ": needs either " + std::string(role) + " or one per injection");
  return common != files.end() ? common->second : own->second;
}

inline const std::string& required(const std::map<std::string, std::string>& files, const std::string& name,
                                   std::string_view role) {
  const auto found = files.find(std::string(role));
  if (found == files.end()) throw std::runtime_error(name + ": " + std::string(role) + " is missing");
  return found->second;
}

// Every request body and its response for this injection, by name.
inline std::vector<Exchange> bodies(Injection injection) {
  // Longest first, so that ".injected.response" is not taken for ".response".
  constexpr std::array<std::string_view, 4> roles = {".injected.response", ".unavailable.response", ".response",
                                                     ".request"};
  std::vector<Exchange> all;
  for (const auto& [name, files] : readCases(folder() / "bodies", roles)) {
    Exchange exchange{name, "tests/exchanges/bodies/" + name + ".*", required(files, name, ".request"), {}, false};
    exchange.response = part(files, name, ".response", injection, exchange.injects);
    all.push_back(std::move(exchange));
  }
  return all;
}

inline Exchange body(std::string_view name, Injection injection) {
  for (auto& exchange : bodies(injection))
    if (exchange.name == name) return exchange;
  throw std::runtime_error("no exchange named " + std::string(name));
}

// Every stream and its outcome for this injection, by name.
inline std::vector<Stream> streams(Injection injection) {
  constexpr std::array<std::string_view, 7> roles = {
      ".injected.stdout", ".unavailable.stdout", ".stdout", ".stdin", ".stderr", ".status", ".unread"};
  std::vector<Stream> all;
  for (const auto& [name, files] : readCases(folder() / "streams", roles)) {
    Stream stream{name, "tests/exchanges/streams/" + name + ".*", required(files, name, ".stdin"),
                  {},   required(files, name, ".stderr"),         std::stoi(required(files, name, ".status")),
                  0};
    bool injects = false;
    stream.output = part(files, name, ".stdout", injection, injects);
    if (const auto unread = files.find(".unread"); unread != files.end()) stream.unread = std::stoul(unread->second);
    all.push_back(std::move(stream));
  }
  return all;
}

inline Stream stream(std::string_view name, Injection injection) {
  for (auto& each : streams(injection))
    if (each.name == name) return each;
  throw std::runtime_error("no stream named " + std::string(name));
}

}  // namespace nudge::exchanges

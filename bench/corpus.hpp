#pragma once

// The request bodies the benchmarks run on, built in code so that their sizes
// sit exactly at the limits they are meant to exercise.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "framing/frame.hpp"
#include "requests/json-decode.hpp"

namespace nudge::bench {

struct Body {
  std::string name;
  std::string text;
};

inline std::string pingBody() { return R"({"id":"1","type":"ping"})"; }
inline std::string moveBody() { return R"({"id":"7","type":"move","dx":-3,"dy":-2})"; }

// Fills the space left between prefix and suffix in a body of exactly
// maximumMessageBytes with whole copies of unit (padding with spaces after
// the value when unit does not divide the space).
inline std::string fill(const std::string& prefix, const std::string& unit, const std::string& suffix) {
  const std::size_t space = maximumMessageBytes - prefix.size() - suffix.size();
  std::string body = prefix;
  for (std::size_t i = 0; i < space / unit.size(); ++i) body += unit;
  body += suffix;
  body.append(maximumMessageBytes - body.size(), ' ');
  return body;
}

// An id whose every character is escaped, in the forms clients produce:
// short escapes, \u escapes, a surrogate pair, and non-ASCII UTF-8.
inline std::string escapedIdBody() {
  return fill(R"({"type":"ping","id":")", R"(\n\"\\\u00e9\t\ud83d\ude00é€)", R"("})");
}

inline std::string longIgnoredStringBody() {
  return fill(R"({"type":"ping","padding":")", "abcdefghijklmnopqrstuvwxyz0123456789 .,-", R"("})");
}

// An ignored string with an escape every 10 bytes: "abcdefgh" and a line
// feed written as \n, over and over.
inline std::string escapeEveryTenBytesBody() { return fill(R"({"type":"ping","padding":")", R"(abcdefgh\n)", R"("})"); }

// Thousands of tiny ignored members: "a":0 over and over.
inline std::string tinyMembersBody() { return fill(R"({"type":"ping")", R"(,"a":0)", "}"); }

// Nesting one level short of the limit: the top-level object is level 1.
inline std::string deepNestingBody() {
  const std::size_t arrays = maximumNestingDepth - 1;
  return R"({"type":"ping","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

inline std::string manyMembersBody() {
  std::string body = R"({"type":"ping")";
  for (std::size_t i = 0;; ++i) {
    const std::string member = ",\"member" + std::to_string(i) + "\":" +
                               (i % 3 == 0   ? "12345"
                                : i % 3 == 1 ? "\"text\""
                                             : "[true,null]");
    if (body.size() + member.size() + 1 > maximumMessageBytes) break;
    body += member;
  }
  return body + "}";
}

inline std::vector<Body> corpus() {
  return {{"ping", pingBody()},
          {"move", moveBody()},
          {"escaped-id-64k", escapedIdBody()},
          {"ignored-string-64k", longIgnoredStringBody()},
          {"escape-every-10-bytes-64k", escapeEveryTenBytesBody()},
          {"tiny-members-64k", tinyMembersBody()},
          {"deep-nesting", deepNestingBody()},
          {"many-members-64k", manyMembersBody()}};
}

}  // namespace nudge::bench

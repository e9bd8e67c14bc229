// Any bytes as the contents of the file that `nudge-register id` reads. The
// key parser must give the same answer when asked again, keep its heap use
// linear in the input, and answer with DER bytes no longer than the input
// whose id is 32 letters a-p. The same bytes as DER, as the base64 text a
// manifest's "key" holds, as a PEM "PUBLIC KEY" and inside a manifest.json
// must give one verdict (the same key, or a refusal for each). And base64
// is read exactly: what it accepts is the canonical text of what it gives,
// and the canonical text of any bytes gives those bytes back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks.hpp"
#include "heap.hpp"
#include "registration/id/key.hpp"

namespace {

using nudge::fuzz::check;
using nudge::registration::decodeBase64;
using nudge::registration::publicKeyIn;

using Key = std::expected<std::vector<std::uint8_t>, std::string>;

constexpr std::size_t idLetters = 32;
constexpr std::uint8_t derSequence = 0x30;
constexpr std::size_t pemLineLetters = 64;

// RFC 4648 base64 with padding, written here apart from the reader.
std::string base64(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
    const std::uint32_t group = std::uint32_t{bytes[at]} << 16 | (left > 1 ? std::uint32_t{bytes[at + 1]} << 8 : 0) |
                                (left > 2 ? std::uint32_t{bytes[at + 2]} : 0);
    for (std::size_t letter = 0; letter < 4; ++letter)
      text += letter <= left ? alphabet[group >> (18 - 6 * letter) & 0x3f] : '=';
  }
  return text;
}

std::string withoutPadding(std::string text) {
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// The text as the reader sees it: white space and padding dropped.
std::string letters(std::string_view text) {
  std::string kept;
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '=') kept += c;
  return kept;
}

std::string pem(const std::string& base64Text) {
  std::string text = "-----BEGIN PUBLIC KEY-----\n";
  for (std::size_t at = 0; at < base64Text.size(); at += pemLineLetters)
    text += base64Text.substr(at, pemLineLetters) + "\n";
  return text + "-----END PUBLIC KEY-----\n";
}

bool sameVerdict(const Key& one, const Key& other) {
  return one.has_value() == other.has_value() && (!one || *one == *other);
}

std::string shown(const Key& key) { return key ? std::string(key->begin(), key->end()) : "refused: " + key.error(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);

  Key key;
  nudge::fuzz::checkHeapBound(nudge::fuzz::heapPeakDuring([&] { key = publicKeyIn(contents); }), size,
                              "the key parser's heap use outgrows its input");
  const Key again = publicKeyIn(contents);
  check(key.has_value() == again.has_value() && (key ? *key == *again : key.error() == again.error()),
        "the key parser answers otherwise when asked again", shown(key));
  if (key) {
    check(!key->empty() && key->front() == derSequence, "a public key that is no DER SEQUENCE", shown(key));
    check(key->size() <= size, "a public key longer than the contents it came from", shown(key));
    const std::string id = nudge::registration::chromeExtensionIdOf(*key);
    check(id.size() == idLetters && id.find_first_not_of("abcdefghijklmnop") == std::string::npos,
          "an id that is not 32 letters a-p", id);
  } else {
    check(!key.error().empty(), "a refusal that says nothing");
  }

  if (size > 0) {
    // The contents as the DER bytes of a key, in every form that holds one.
    // The base64 text starts on a new line, so that its first letter is
    // never taken for a DER SEQUENCE.
    const std::string text = base64(bytes);
    const Key asDer = bytes.front() == derSequence ? key : Key(std::unexpected(std::string("no SEQUENCE")));
    const Key forms[] = {publicKeyIn("\n" + text), publicKeyIn(pem(text)),
                         publicKeyIn("{\"key\": \"" + withoutPadding(text) + "\"}")};
    for (const Key& form : forms)
      check(sameVerdict(form, asDer), "the forms of one key give different verdicts",
            shown(form) + " | " + shown(asDer));

    // base64 both ways.
    const auto decoded = decodeBase64(text);
    check(decoded && std::ranges::equal(*decoded, bytes), "base64 does not give back the bytes it encodes", text);
    const auto unpadded = decodeBase64(withoutPadding(text));
    check(unpadded && std::ranges::equal(*unpadded, bytes), "unpadded base64 does not give back its bytes", text);
  }
  const auto read = decodeBase64(contents);
  if (read) {
    check(!read->empty(), "base64 accepted for no bytes at all", contents);
    check(withoutPadding(base64(*read)) == letters(contents), "base64 accepted in a form that is not canonical",
          contents);
  }
  return 0;
}

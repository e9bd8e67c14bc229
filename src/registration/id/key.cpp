#include "registration/id/key.hpp"

#include "registration/id/sha256.hpp"
#include "registration/manifest/json.hpp"
#include "registration/system/paths.hpp"
#include "registration/system/platform-files.hpp"

namespace nudge::registration {
namespace {

constexpr std::size_t idDigits = 32;
constexpr std::uint8_t derSequence = 0x30;
constexpr std::uint8_t derInteger = 0x02;
constexpr std::string_view pemBegin = "-----BEGIN ";
constexpr std::string_view pemDashes = "-----";
constexpr std::string_view pemEnd = "-----END ";
constexpr std::string_view publicLabel = "PUBLIC KEY";
constexpr std::string_view derivePublic =
    "give the public key: openssl rsa -in KEY.pem -pubout -out public.pem (keep the private key to yourself)";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

constexpr std::uint8_t derBitString = 0x03;
constexpr std::uint8_t derObjectIdentifier = 0x06;
// A length in more than this many bytes is more than any key file holds.
constexpr std::size_t maximumLengthBytes = 4;

// One DER element: its tag, and where its contents start and end.
struct DerElement {
  std::uint8_t tag = 0;
  std::size_t contents = 0;
  std::size_t end = 0;
};

// The element that starts at `at` and must end by `limit`, or why there is
// none: a tag of one byte, then a definite length in its shortest form
// (one byte below 128, else its byte count and then its bytes), and as many
// bytes of contents as it says.
std::expected<DerElement, std::string> derElement(std::span<const std::uint8_t> der, std::size_t at,
                                                  std::size_t limit) {
  if (limit - at < 2) return std::unexpected("it ends inside an element's header");
  DerElement element{der[at], 0, 0};
  if ((element.tag & 0x1f) == 0x1f) return std::unexpected("it holds a tag of several bytes, which no key has");
  const std::uint8_t first = der[at + 1];
  std::size_t length = first;
  std::size_t header = 2;
  if (first == 0x80) return std::unexpected("it holds an indefinite length, which DER forbids");
  if (first > 0x80) {
    const std::size_t count = first & 0x7f;
    if (count > maximumLengthBytes) return std::unexpected("it holds a length of more than 4 bytes");
    if (limit - at - 2 < count) return std::unexpected("it ends inside an element's length");
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | der[at + 2 + i];
    if (der[at + 2] == 0 || length < 0x80) return std::unexpected("it holds a length not in its shortest form");
    header += count;
  }
  if (length > limit - at - header)
    return std::unexpected("an element's length says " + std::to_string(length) + " bytes where " +
                           std::to_string(limit - at - header) + " follow");
  element.contents = at + header;
  element.end = element.contents + length;
  return element;
}

// A whole SubjectPublicKeyInfo (RFC 5280, 4.1): a SEQUENCE of the
// algorithm (a SEQUENCE of an OBJECT IDENTIFIER and its parameters, if any)
// and the key's BIT STRING, and nothing after it. The private keys' forms
// start with an INTEGER, their version, where the algorithm's SEQUENCE is.
std::expected<std::vector<std::uint8_t>, std::string> publicKeyDer(std::vector<std::uint8_t> der) {
  const auto fault = [](const std::string& why) {
    return std::unexpected("this is not a DER-encoded public key: " + why);
  };
  // What starts as a private key is named so, however it goes on.
  const std::size_t header = der.size() < 2 ? 0 : der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7fu);
  if (!der.empty() && der[0] == derSequence && header > 0 && header < der.size() && der[header] == derInteger)
    return std::unexpected("this is a private key; " + std::string(derivePublic));
  auto outer = derElement(der, 0, der.size());
  if (!outer) return fault(outer.error());
  if (outer->tag != derSequence) return fault("it does not start with a SEQUENCE");
  if (outer->end != der.size())
    return fault(std::to_string(der.size() - outer->end) + " bytes follow the key, which must be the whole file");
  auto algorithm = derElement(der, outer->contents, outer->end);
  if (!algorithm) return fault(algorithm.error());
  if (algorithm->tag != derSequence) return fault("its algorithm is not a SEQUENCE");
  auto identifier = derElement(der, algorithm->contents, algorithm->end);
  if (!identifier) return fault(identifier.error());
  if (identifier->tag != derObjectIdentifier || identifier->end == identifier->contents)
    return fault("its algorithm does not start with an OBJECT IDENTIFIER");
  if (identifier->end != algorithm->end) {
    auto parameters = derElement(der, identifier->end, algorithm->end);
    if (!parameters) return fault(parameters.error());
    if (parameters->end != algorithm->end) return fault("its algorithm holds more than an identifier and parameters");
  }
  auto key = derElement(der, algorithm->end, outer->end);
  if (!key) return fault(key.error());
  if (key->tag != derBitString || key->end == key->contents || der[key->contents] != 0)
    return fault("the key after the algorithm is not a BIT STRING of whole bytes");
  if (key->end != outer->end) return fault("more follows the key's BIT STRING");
  return der;
}

std::expected<std::vector<std::uint8_t>, std::string> fromPem(std::string_view text) {
  const std::size_t begin = text.find(pemBegin);
  const std::size_t labelAt = begin + pemBegin.size();
  const std::size_t labelEnd = text.find(pemDashes, labelAt);
  if (labelEnd == std::string_view::npos) return std::unexpected("its PEM header is cut off");
  const std::string_view label = text.substr(labelAt, labelEnd - labelAt);
  if (label != publicLabel) {
    if (label.find("PRIVATE KEY") != std::string_view::npos)
      return std::unexpected("this is a private key; " + std::string(derivePublic));
    return std::unexpected("this PEM file holds a " + std::string(label) + ", not a PUBLIC KEY");
  }
  const std::size_t body = labelEnd + pemDashes.size();
  const std::size_t end = text.find(pemDashes, body);
  if (end == std::string_view::npos) return std::unexpected("its PEM footer is missing");
  // The footer names what the header names: -----END PUBLIC KEY-----.
  const std::string footer = std::string(pemEnd) + std::string(label) + std::string(pemDashes);
  if (text.substr(end, footer.size()) != footer) {
    const std::string_view found = trimmed(text.substr(end, text.find('\n', end) - end));
    return std::unexpected("its PEM footer " + std::string(found.substr(0, 64)) +
                           " does not match its header: " + footer + " ends a PUBLIC KEY");
  }
  auto der = decodeBase64(text.substr(body, end - body));
  if (!der) return std::unexpected("its PEM body is not base64: " + der.error());
  return publicKeyDer(std::move(*der));
}

// A key as text: PEM, or the base64 of the DER bytes, as a manifest holds it.
std::expected<std::vector<std::uint8_t>, std::string> fromText(std::string_view text) {
  if (text.find(pemBegin) != std::string_view::npos) return fromPem(text);
  auto der = decodeBase64(text);
  if (!der) return std::unexpected("this is neither a key nor a manifest.json with \"key\": " + der.error());
  return publicKeyDer(std::move(*der));
}

// Far above a manifest with a key, or an RSA key of 16384 bits in PEM.
constexpr std::size_t maximumKeyFileBytes = 64 * 1024;

}  // namespace

std::expected<std::string, std::string> chromeExtensionIdIn(const std::filesystem::path& file) {
  auto contents = readRegularFile(file, maximumKeyFileBytes);
  if (!contents) return std::unexpected(contents.error());
  if (!*contents) return std::unexpected(utf8(file) + ": no such file");
  auto key = publicKeyIn(**contents);
  if (!key) return std::unexpected(utf8(file) + ": " + key.error());
  return chromeExtensionIdOf(*key);
}

std::string chromeExtensionIdOf(std::span<const std::uint8_t> publicKey) {
  const Sha256Digest digest = sha256(publicKey);
  std::string id;
  for (std::size_t i = 0; i < idDigits / 2; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0x0f));
  }
  return id;
}

std::expected<std::vector<std::uint8_t>, std::string> decodeBase64(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t padding = 0;
  for (const char c : text) {
    if (isSpace(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = base64Value(c);
    if (value < 0 || padding > 0) return std::unexpected("it holds characters that base64 does not use");
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> held));
    }
  }
  // Whatever is left over must be the zero bits of a last, partial group.
  if (held >= 6 || (bits & ((1u << held) - 1)) != 0 || padding > 2)
    return std::unexpected("its length or its padding is not that of base64");
  if (bytes.empty()) return std::unexpected("it is empty");
  return bytes;
}

std::expected<std::vector<std::uint8_t>, std::string> publicKeyIn(std::string_view contents) {
  if (!contents.empty() && static_cast<std::uint8_t>(contents[0]) == derSequence) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(contents.data());
    return publicKeyDer({first, first + contents.size()});
  }
  const std::string_view text = trimmed(contents);
  if (!text.starts_with('{')) return fromText(text);
  auto manifest = parseJson(text);
  if (!manifest) return std::unexpected("this manifest.json cannot be read: " + manifest.error());
  const JsonValue* key = manifest->kind == JsonValue::Kind::object ? manifest->member("key") : nullptr;
  if (!key || key->kind != JsonValue::Kind::string)
    return std::unexpected(
        "this manifest.json has no \"key\", so a Chromium-family browser gives the extension an id from its "
        "folder's path: add a key (docs/extensions.md says how)");
  auto der = fromText(key->text);
  if (!der) return std::unexpected("its \"key\": " + der.error());
  return der;
}

}  // namespace nudge::registration

/*
 * Runs sha256 over messages of known digest and compares the results as lower-case hexadecimal
 * text.
 */
#include "registration/id/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nudge::registration {
namespace {

// Writes the high half of a byte first, as the published digests do: 0xba becomes "ba".
std::string hex(const Sha256Digest& digest) {
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += "0123456789abcdef"[byte >> 4];
    text += "0123456789abcdef"[byte & 0x0f];
  }
  return text;
}

// FIPS 180-4's examples, and lengths on each side of where the padding
// needs a second block (55, 56 and 64 bytes).
TEST(Sha256, DigestsTheKnownMessages) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const Case& c : cases) {
    // Names a failing case by its length, which tells the cases apart where the runs of a would
    // look alike.
    SCOPED_TRACE(c.message.size());
    // sha256 takes unsigned bytes, so the characters are viewed as such without a copy; the span
    // is valid while the case's string lives.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.message.data());
    EXPECT_EQ(hex(sha256({bytes, c.message.size()})), c.digest);
  }
}

}  // namespace
}  // namespace nudge::registration

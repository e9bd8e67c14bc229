#pragma once

// The name of a temporary file that is about to replace a file, on every
// platform: the file's name, a dot and temporaryNameLetters letters drawn at
// random, one for each random byte the platform gives. The file is made
// exclusively under it; a name that is taken was taken by someone else
// first, so a writer tries another, temporaryNameAttempts in all.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace nudge {

// The letters drawn from.
inline constexpr std::string_view temporaryNameAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// Random letters in a temporary file's name: 36^12 names, which no one
// guesses ahead.
inline constexpr std::size_t temporaryNameLetters = 12;

// Names tried for a temporary file before giving up: each is taken only when
// someone else took it first, which random names make all but impossible.
inline constexpr int temporaryNameAttempts = 16;

// The random bytes one name is drawn from.
using TemporaryNameBytes = std::array<unsigned char, temporaryNameLetters>;

// What follows the file's name: a dot and one letter for each byte.
inline std::string temporaryNameSuffix(const TemporaryNameBytes& bytes) {
  std::string suffix = ".";
  for (const unsigned char byte : bytes) suffix += temporaryNameAlphabet[byte % temporaryNameAlphabet.size()];
  return suffix;
}

}  // namespace nudge

#pragma once

// Text is scanned eight bytes at a time for the bytes that need attention.
// In each mask below, a byte's high bit is set when the byte is one of those
// looked for; only the lowest such byte is exact (a borrow can mark bytes
// above it), which is the one the scans use.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nudge::words {

using Word = std::uint64_t;
static_assert(std::endian::native == std::endian::little, "the lowest byte of a word must come first");

constexpr Word ones = 0x0101010101010101;
constexpr Word highBits = ones * 0x80;

constexpr Word zeroBytes(Word word) { return (word - ones) & ~word & highBits; }
constexpr Word bytesEqual(Word word, char c) { return zeroBytes(word ^ (ones * static_cast<unsigned char>(c))); }
constexpr Word controlBytes(Word word) { return (word - ones * 0x20) & ~word & highBits; }
constexpr Word nonAsciiBytes(Word word) { return word & highBits; }

// The index of the lowest marked byte of a non-zero mask.
constexpr std::size_t firstMarked(Word marks) { return static_cast<std::size_t>(std::countr_zero(marks)) / 8; }

// Stores all of word at out and returns how many of its bytes come before
// the first one marks flags (all eight when none is): the caller moves that
// far, and the bytes stored past that point are overwritten next.
inline std::size_t storePlainPrefix(Word word, Word marks, char* out) {
  std::memcpy(out, &word, sizeof word);
  return marks ? firstMarked(marks) : sizeof word;
}

inline Word load(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace nudge::words

#pragma once

// The heap use of nudge-register's readers, for their fuzz targets. heap.cpp
// replaces operator new and delete with versions that count the bytes in
// use, so a target can hold a reader's peak use to a bound that grows
// linearly with its input: a reader that keeps more per byte than its tree
// of values needs, or that grows with the square of its input, fails it.
// malloc and the aligned forms of operator new are not counted (the readers
// use neither).

#include <cstddef>
#include <string>
#include <utility>

#include "checks.hpp"

namespace nudge::fuzz {

std::size_t heapInUse();
std::size_t heapPeak();
// Makes the peak the bytes in use now.
void resetHeapPeak();

// The most bytes in use through operator new at any time during call(),
// beyond those in use when it began.
template <typename Call>
std::size_t heapPeakDuring(Call&& call) {
  const std::size_t before = heapInUse();
  resetHeapPeak();
  std::forward<Call>(call)();
  return heapPeak() - before;
}

// A reader of JSON keeps a value of 96 bytes (libstdc++'s JsonValue) for
// every two bytes of "[0,0,...", and a growing vector holds up to three
// times its values while it moves them: up to about 150 bytes per input
// byte, besides what a reader builds from the values (the review's line per
// item that is no origin). The most found is 125, for a manifest whose
// "allowed_origins" holds 0,0,0,... (corpus/manifest/many-numbers-as-origins).
// Texts of refusal and the empty tree fit in the allowance.
inline constexpr std::size_t heapBytesPerInputByte = 256;
inline constexpr std::size_t heapAllowanceBytes = 16 * 1024;

inline void checkHeapBound(std::size_t peak, std::size_t inputSize, const char* what) {
  if (peak > heapAllowanceBytes + heapBytesPerInputByte * inputSize)
    violated(what, "peak " + std::to_string(peak) + " bytes for " + std::to_string(inputSize) + " bytes of input");
}

}  // namespace nudge::fuzz

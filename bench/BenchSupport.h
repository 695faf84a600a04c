// What the benchmarks share: a small deterministic generator, so every run builds the same bytes.
#pragma once

#include <cstdint>

// xorshift64; each benchmark keeps its own seed.
class Random {
 public:
  explicit Random(uint64_t seed) : FState(seed) {}
  uint32_t Next() {
    FState ^= FState << 13, FState ^= FState >> 7, FState ^= FState << 17;
    return static_cast<uint32_t>(FState >> 16);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t FState;
};

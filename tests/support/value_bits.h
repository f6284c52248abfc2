// The bits a REAL, an LREAL and a signed integer value leave in a 64-bit
// variable cell, as the tests write and compare them (a REAL in the low 32
// bits), and the special values the tests feed the numeric functions.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace z8test {

inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

inline uint64_t F(float v) { return std::bit_cast<uint32_t>(v); }
inline uint64_t D(double v) { return std::bit_cast<uint64_t>(v); }
inline uint64_t I(int64_t v) { return static_cast<uint64_t>(v); }

}  // namespace z8test

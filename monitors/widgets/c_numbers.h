// Number texts as the monitors read and write them: the C library's
// strtol, strtoul, strtod and "%f" of the 32-bit programs they were written
// for, always with "." whatever the locale. A parse reads from the start of
// the text and stops at the first character that does not belong to the
// number; no number gives 0 and an end of 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace monitors {

// strtol, base 10: saturates at the 32-bit limits.
int32_t ParseSigned32(std::string_view text, size_t* end = nullptr);
// The same in 64 bits (addresses).
int64_t ParseSigned64(std::string_view text, size_t* end = nullptr);
// strtoul, base 10 or 16 (an optional "0x"): saturates at 4294967295; a
// minus sign negates modulo 2^32.
uint32_t ParseUnsigned32(std::string_view text, int base = 10, size_t* end = nullptr);
// strtod: decimal digits with a point and an exponent, "inf", "nan".
double ParseDouble(std::string_view text, size_t* end = nullptr);

// "%f": six decimals.
std::string FormatFixed(double value);

}  // namespace monitors

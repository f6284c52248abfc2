/*
 * Supplies the per-process part of handle tags, and reads of the code image that answer zero or an
 * empty text when a section or offset is absent.
 */
#include "plugin_util.h"

#include <time.h>
#include <unistd.h>

#include <cstring>

namespace z8plug {

// Computed once, on the first call, and constant afterwards, since tags made earlier must keep
// matching. The result may be 0; Generation takes care of that.
uint16_t ProcessSalt() {
  static const uint16_t salt = [] {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^
                 (static_cast<uint64_t>(::getpid()) << 7) ^ reinterpret_cast<uintptr_t>(&ts);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 29;
    return static_cast<uint16_t>(x ^ (x >> 16) ^ (x >> 32));
  }();
  return salt;
}

uint32_t ExtCount(const CodeImage& code) {
  uint32_t ext = code.word(Z8H_EXTENSION);
  if (ext == 0) return 0;
  bool ok = true;
  uint32_t n = code.u32(ext, &ok);
  return ok ? n : 0;
}

uint32_t ExtWord(const CodeImage& code, unsigned n) {
  uint32_t ext = code.word(Z8H_EXTENSION);
  // Word 0 is the count itself, so valid numbers run from 1 to count - 1; word 26 lies 104 bytes
  // into the section.
  if (ext == 0 || n == 0 || n >= ExtCount(code)) return 0;
  return code.u32(static_cast<size_t>(ext) + 4u * n, nullptr);
}

std::string CodeText(const CodeImage& code, size_t off, size_t max) {
  if (off >= code.size) return "";
  size_t avail = code.size - off;
  if (avail > max) avail = max;
  const char* p = reinterpret_cast<const char*>(code.data + off);
  return std::string(p, strnlen(p, avail));
}

uint32_t CodeAddr(const Z8STR_DBTABLE* db, const CodeImage& code, size_t off) {
  // An offset equal to the image size passes, unlike in CodeText.
  if (!db || !code.data || off > code.size) return 0;
  return z8_addr_any(db, code.data + off);
}

void SetHalt(Z8STR_DBTABLE* db) {
  if (Z8VmStatus* st = VmStatus(db)) st->statusWord |= Z8S_HALT;
}

}  // namespace z8plug

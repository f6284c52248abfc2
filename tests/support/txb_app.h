// An application made by the code builder whose machine has a handle heap
// (extension word 18: positive an arena of that many bytes, negative block
// mode), with value tables, STRINGs and WSTRINGs for the text-buffer tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "built_machine.h"
#include "vm_sections.h"
#include "z8/heap.h"
#include "z8/wstring.h"
#include "z8std/txb.h"

namespace z8test {

// Extension word 18 for a handle heap in block mode.
inline constexpr int32_t kBlockMode = -1;

// The declaration a written XML document starts with.
inline const std::string kDecl = "<?xml version=\"1.0\" standalone=\"yes\"?>";

inline CodeBuilder TxbAppCode(int32_t heapSize, std::vector<uint8_t> strings = {255, 10, 0, 255}) {
  CodeBuilder b = MinimalApp();
  b.appExec(0x44, 0x55);  // a code that may be hot-started
  b.table(kCount8, 32).table(kCount16, 4).table(kCount32, 32).table(kCount64, 8).table(kCountTime, 8, 1);
  b.table(kCountString, static_cast<uint16_t>(strings.size())).stringMax(strings);
  b.extWords(29).table(kCountWString, 4);
  b.ext(18, static_cast<uint32_t>(heapSize));
  b.program({68});
  return b;
}

struct TxbApp {
  BuiltMachine m;
  explicit TxbApp(int32_t heapSize, std::vector<uint8_t> strings = {255, 10, 0, 255})
      : m(TxbAppCode(heapSize, std::move(strings))) {}

  Z8STR_DBTABLE* db() const { return m.db; }
  Z8VmStatus* status() const { return VmStatus(m.db); }
  uint32_t error() const { return status()->lastTextBufferError; }
  void setError(uint32_t e) const { status()->lastTextBufferError = e; }

  // The whole text of a buffer ("<none>" when it is none).
  std::string text(uint32_t h) const {
    std::vector<char> out(TxbLength(m.db, h) + 1);
    if (error() != 0) return "<none>";
    uint32_t n = TxbGetData(m.db, h, out.data(), static_cast<uint32_t>(out.size()));
    return std::string(out.data(), n);
  }
  // A copy of a block's bytes, read under its lock.
  std::vector<uint8_t> block(uint32_t h) const {
    uint32_t n = 0;
    auto* p = static_cast<uint8_t*>(HeapLockSized(m.db, h, &n));
    std::vector<uint8_t> out(p, p + (p ? n : 0));
    if (p) HeapUnlock(m.db, h);
    return out;
  }
  TxbDescriptor descriptor(uint32_t h) const {
    TxbDescriptor d{};
    std::vector<uint8_t> b = block(h);
    if (b.size() >= sizeof d) std::memcpy(&d, b.data(), sizeof d);
    return d;
  }
  // Overwrites bytes of a block, as an edited image would.
  void poke(uint32_t h, uint32_t at, const void* bytes, uint32_t n) const {
    auto* p = static_cast<uint8_t*>(HeapLock(m.db, h));
    if (!p) return;
    std::memcpy(p + at, bytes, n);
    HeapUnlock(m.db, h);
  }
};

}  // namespace z8test

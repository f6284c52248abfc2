// Runs random sequences of the text-buffer functions (and the WSTRING
// functions that use buffers) over a small arena or a block-mode heap whose
// blocks were first overwritten with random bytes, as an edited ".hot"
// image may leave them. Files land in a scratch folder, emptied for each
// input. The count of buffers in use must never wrap.
//
// A step may also be a gathering append (as a TCP receive makes it) from
// bytes of the input: whatever the buffer, nothing read may be lost beyond
// the one piece an arena found no room for, and nothing in block mode; a
// buffer that grew has exactly the room its text needs.
//
// Input: u8 heap choice, STRING 2's text (u8 length, bytes), the DINT
// values (32 u8 each: a handle 0..11 or a small value), bytes poured over
// every heap block, then steps of u8 function choice and one u8 or u16 per
// argument word; a gathering append takes u8 handle, u8 piece size, u8
// pieces, u8 read size (its top bit: the reader says what waits), u16
// count and that many bytes; a handle with its top bit set makes a new
// buffer of that capacity (its low bits + 1) for the step.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "fuzz_reader.h"
#include "heap_app_input.h"
#include "txb_app.h"
#include "z8/library.h"
#include "z8std/library.h"
#include "z8std/stdfunc.h"

namespace {

struct Function {
  BlockHandler handler;  // null: a standard function by index
  uint16_t index;
  const char* args;
};

std::vector<Function> Functions() {
  std::vector<Function> out;
  for (const NamedFunctionRow& r : g_namedFunctionTable) {
    if (r.name && r.args && std::strncmp(r.name, "TXB", 3) == 0) out.push_back({r.handler, 0, r.args});
  }
  out.push_back({nullptr, 236, "bwdb"});
  out.push_back({nullptr, 237, "bdwb"});
  return out;
}

constexpr uint16_t kVars = 32, kStrings = 3, kWstrings = 4;

// The capacity a text buffer's descriptor gives; 0 for any other handle.
uint32_t CapacityOf(Z8STR_DBTABLE* db, uint32_t handle) {
  uint32_t bytes = 0;
  auto* d = static_cast<const TxbDescriptor*>(HeapLockSized(db, handle, &bytes));
  uint32_t capacity = d && bytes >= sizeof *d && d->magic == Z8_TXB_MAGIC ? d->capacity : 0;
  if (d) HeapUnlock(db, handle);
  return capacity;
}

// One gathering append from the input's bytes; false when the input ends.
bool GatherStep(z8test::FuzzReader& in, Z8STR_DBTABLE* db) {
  uint8_t handle = 0, pieceSize = 0, pieces = 0, readSize = 0;
  uint16_t count = 0;
  if (!in.take(&handle, 1) || !in.take(&pieceSize, 1) || !in.take(&pieces, 1) || !in.take(&readSize, 1) ||
      !in.take(&count, 2))
    return false;
  std::vector<char> source(count);
  in.pour(source.data(), count);
  const bool tells = (readSize & 0x80) != 0;
  const size_t readMax = 1 + (readSize & 0x7F) * 8u;
  size_t read = 0;
  auto reader = [&](char* bytes, uint32_t want) {
    size_t n = std::min<size_t>({want, readMax, source.size() - read});
    if (n) std::memcpy(bytes, source.data() + read, n);
    read += n;
    return static_cast<uint32_t>(n);
  };
  std::function<uint32_t()> waiting;
  if (tells) waiting = [&] { return static_cast<uint32_t>(source.size() - read); };
  uint32_t size = pieceSize ? pieceSize : 1;
  uint32_t h = (handle & 0x80) ? TxbNew(db, 1 + (handle & 0x7F), nullptr) : handle % 12u;
  uint32_t before = CapacityOf(db, h);
  uint32_t taken = TxbAppendPieces(db, h, size, pieces, reader, waiting);
  const bool blockMode = (VmHandleHeap(db)->mode & Z8_HEAP_BLOCK_MODE) != 0;
  if (taken > read || read - taken > (blockMode ? 0 : size)) std::abort();
  uint32_t after = CapacityOf(db, h);
  if (after > before && after != TxbLength(db, h) + 1) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { return heapfuzz::Initialize(argc, argv); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Function> functions = Functions();
  InScratchFolder files;
  z8test::FuzzReader in{data, size};
  std::optional<z8test::TxbApp> opened;
  if (!heapfuzz::OpenApp(in, {256, 64}, "C:\\t.txt", opened)) return 0;
  z8test::TxbApp& app = *opened;
  Z8STR_DBTABLE* db = app.db();
  Z8VmStatus* st = app.status();

  // A few buffers and another kind of block, then their bytes overwritten.
  TxbNew(db, 40, "first line\r\nsecond");
  TxbNew(db, 0, "\xC3\xA9t\xE9");
  HandleHeapAlloc(db, 24);
  TxbNew(db, 32, nullptr);
  if (!heapfuzz::TakeDints(in, app, kVars, 12)) return 0;
  for (uint32_t h = 1; h <= 12; ++h) {
    uint32_t bytes = 0;
    void* p = HeapLockSized(db, h, &bytes);
    in.pour(p, bytes);
    if (p) HeapUnlock(db, h);
  }

  for (int steps = 0; steps < 24; ++steps) {
    uint8_t pick = 0;
    if (!in.take(&pick, 1)) break;
    if (pick % (functions.size() + 1) == functions.size()) {
      if (!GatherStep(in, db)) break;
      continue;
    }
    const Function& f = functions[pick % functions.size()];
    std::vector<uint16_t> words;
    for (const char* c = f.args; *c; ++c) {
      uint8_t small = 0;
      uint16_t wide = 0;
      switch (*c) {
        case 'k':
          if (!in.take(&wide, 2)) return 0;
          words.push_back(wide);
          break;
        case 's':
          if (!in.take(&small, 1)) return 0;
          words.push_back(static_cast<uint16_t>(1 + small % kStrings));
          break;
        case 'w':
          if (!in.take(&small, 1)) return 0;
          words.push_back(static_cast<uint16_t>(1 + small % kWstrings));
          break;
        default:
          if (!in.take(&small, 1)) return 0;
          words.push_back(static_cast<uint16_t>(small % kVars));
          break;
      }
    }
    uint32_t before = st->textBufferCount;
    if (f.handler) {
      f.handler(Z8FB_EXECUTE, db, nullptr, nullptr, words.data());
    } else {
      words.insert(words.begin(), {f.index, static_cast<uint16_t>(words.size())});
      VmCallStdFunction(db, words.data());
    }
    if (st->textBufferCount > before + 1 || (before == 0 && st->textBufferCount == UINT32_MAX)) std::abort();
    HeapCompact(db, Z8_HEAP_STEPS_CYCLE);
  }
  return 0;
}

// Runs random sequences of the XML and HMI functions over a small arena or
// a block-mode heap holding a few documents whose blocks were then
// overwritten with random bytes, as an edited ".hot" image may leave them.
// Files land in the scratch folder, emptied for each input. The node count
// must never wrap below 0, and freeing what is left must end.
//
// Input: u8 heap choice, STRING 2's text (u8 length, bytes), the DINT
// values (32 u8 each: a handle 0..23 or a small value), bytes poured over
// the heap blocks and the menu block's instance, then steps of u8 function
// choice and one u8 or u16 per argument word.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_reader.h"
#include "heap_app_input.h"
#include "txb_app.h"
#include "z8/library.h"
#include "z8std/library.h"
#include "z8std/xml.h"

namespace {

struct Function {
  BlockHandler handler;
  const char* args;
};

std::vector<Function> Functions() {
  std::vector<Function> out;
  for (const NamedFunctionRow& r : g_namedFunctionTable) {
    if (r.name && r.args && (std::strncmp(r.name, "XML", 3) == 0 || std::strncmp(r.name, "HMI", 3) == 0)) {
      out.push_back({r.handler, r.args});
    }
  }
  return out;
}

constexpr uint16_t kVars = 32, kStrings = 3;
// Type codes a call may name: every elementary one and a few that are not.
constexpr uint16_t kTypes[] = {1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 127, 0, 200};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { return heapfuzz::Initialize(argc, argv); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Function> functions = Functions();
  InScratchFolder files;
  z8test::FuzzReader in{data, size};
  std::optional<z8test::TxbApp> opened;
  if (!heapfuzz::OpenApp(in, {1024, 256}, "C:\\d.xml", opened)) return 0;
  z8test::TxbApp& app = *opened;
  Z8STR_DBTABLE* db = app.db();
  Z8VmStatus* st = app.status();

  // A document, a menu and a text buffer, then their bytes overwritten.
  uint32_t t = TxbNew(db, 0, "<r a=\"1\"><c>x</c><d/></r>");
  XmlParseTxb(db, t);
  uint32_t menu = XmlNewNode(db, "MNU");
  XmlSetAttribute(db, menu, "ID", "M");
  XmlSetAttribute(db, XmlAddChild(db, menu, "MNU"), "ID", "5");
  if (!heapfuzz::TakeDints(in, app, kVars, 24)) return 0;
  for (uint32_t h = 1; h <= 24; ++h) {
    uint32_t bytes = 0;
    void* p = HeapLockSized(db, h, &bytes);
    uint8_t pour = 0;
    if (p && in.take(&pour, 1) && (pour & 1)) in.pour(p, bytes);
    if (p) HeapUnlock(db, h);
  }
  std::vector<uint8_t> instance(660);
  in.pour(instance.data(), 64);

  for (int steps = 0; steps < 24; ++steps) {
    uint8_t pick = 0;
    if (!in.take(&pick, 1)) break;
    const Function& f = functions[pick % functions.size()];
    std::vector<uint16_t> words;
    for (const char* c = f.args; *c; ++c) {
      uint8_t small = 0;
      if (!in.take(&small, 1)) return 0;
      switch (*c) {
        case 'k': words.push_back(words.empty() ? kTypes[small % std::size(kTypes)] : small); break;
        case 's': words.push_back(static_cast<uint16_t>(1 + small % kStrings)); break;
        default: words.push_back(static_cast<uint16_t>(small % kVars)); break;
      }
    }
    uint32_t before = st->xmlNodeCount;
    f.handler(Z8FB_EXECUTE, db, nullptr, instance.data(), words.data());
    if (before < (1u << 20) && st->xmlNodeCount > (1u << 30)) std::abort();  // the count wrapped
    HeapCompact(db, Z8_HEAP_STEPS_CYCLE);
  }
  // Whatever is left frees, however it is linked.
  for (uint32_t h = 1; h <= 64; ++h) XmlFreeDoc(db, h);
  return 0;
}

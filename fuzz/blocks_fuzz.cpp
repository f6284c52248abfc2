// Runs a built-in block or array function on arbitrary instance bytes,
// inputs and array extents: the call is built as application code, passes
// the code check (which holds it against the block's argument list) or is
// refused, then runs for a few cycles with arbitrary clocks. Files the
// blocks write land in a scratch folder, emptied for each input.
//
// Input: u8 block choice, u8 word count, the words (u16 each), u32 option
// flags, three u32 clocks, then bytes poured over the instance record, the
// value tables, the structured data area and the STRING records.
#include <cstdint>
#include <cstring>
#include <vector>

#include "block_choices.h"
#include "fuzz_reader.h"
#include "scratch_folder.h"
#include "vm_fixture.h"
#include "z8/registry.h"

namespace {

struct Choice {
  BlockHandler handler;
  bool function;  // a named function without instance: called as a function
};

std::vector<Choice> Choices() {
  std::vector<Choice> out;
  for (const BlockChoice& c : BlockChoices()) {
    bool instance = c.handler(Z8FB_INSTANCE_SIZE, nullptr, nullptr, nullptr, nullptr) != 0;
    out.push_back({c.handler, c.named && !instance});
  }
  return out;
}

constexpr uint32_t kInstanceAt = 0, kInstanceRoom = 1088, kAreaBytes = 1536;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  UseScratchFolder(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Choice> choices = Choices();
  InScratchFolder files;
  z8test::FuzzReader in{data, size};
  uint8_t pick = 0, count = 0;
  if (!in.take(&pick, 1) || !in.take(&count, 1)) return 0;
  const Choice& c = choices[pick % choices.size()];
  count %= 32;
  std::vector<uint16_t> words(count);
  uint32_t options = 0, clocks[3] = {};
  if (!in.take(words.data(), 2u * count) || !in.take(&options, 4) || !in.take(clocks, sizeof clocks)) return 0;

  z8test::VmLayout l;
  l.structBytes = kAreaBytes;
  l.stringMaxOf = {3, 3, 3, 3, 0, 255};
  z8test::VmMachine m(l);
  Z8STR_DBTABLE* db = m.db();
  m.status()->optionFlags = options & 0x0FFFu;
  auto* area = static_cast<uint8_t*>(z8_table(db, Z8T_STRUCT));

  std::vector<uint16_t> code;
  if (c.function) {
    VmElement<Z8CalledFunction>(db, Z8T_BOUND_CLASSES, 1)->handler = FbHandlerTag(c.handler);
    if (count == 0) return 0;
    code = {286, 1, static_cast<uint16_t>(count - 1)};
  } else {
    uint32_t bytes = c.handler(Z8FB_INSTANCE_SIZE, nullptr, nullptr, nullptr, nullptr);
    if (bytes > kInstanceRoom) return 0;
    auto* rec = VmElement<Z8BlockInstance>(db, Z8T_INSTANCES, 1);
    rec->handler = FbHandlerTag(c.handler);
    rec->instanceData = db[Z8T_STRUCT].data + kInstanceAt;
    c.handler(Z8FB_INIT_INSTANCE, db, nullptr, area + kInstanceAt, nullptr);
    in.pour(area + kInstanceAt, bytes);
    code = {287, 1, count};
  }
  code.insert(code.end(), words.begin(), words.end());
  code.push_back(68);
  for (unsigned t : {Z8T_VAR8, Z8T_VAR16, Z8T_VAR32, Z8T_VAR64, Z8T_TIME, Z8T_STRING_STORE, Z8T_LOCKS}) {
    in.pour(z8_table(db, t), z8_table_bytes(&db[t]));
  }
  in.pour(area + kInstanceRoom, kAreaBytes - kInstanceRoom);

  uint16_t p = m.addProgram(code);
  if (m.verify() != 0) return 0;
  for (uint32_t clock : clocks) {
    m.status()->clock = clock % 86400000u;
    m.status()->statusWord = Z8S_RUN;
    m.run(p);
  }
  return 0;
}

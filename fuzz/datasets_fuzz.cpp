// Reads data sets, text tables and curve directories out of an arbitrary
// code image: a header whose extension section names the three directories
// at offsets taken from the input, then the input's bytes.
//
// Input: u32 set, u32 column, u32 text table, u32 text id, u32 offsets of
// extension words 13, 15 and 16, four references (table 26) of {u8 table,
// u32 offset in it} each, then the bytes of the image after the header and
// the extension section.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_reader.h"
#include "vm_fixture.h"
#include "z8std/stdfunc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  z8test::FuzzReader in{data, size};
  uint32_t v[7] = {};
  if (!in.take(v, sizeof v)) return 0;
  uint8_t refTable[4] = {};
  uint32_t refOffset[4] = {};
  for (unsigned k = 0; k < 4; ++k) {
    if (!in.take(&refTable[k], 1) || !in.take(&refOffset[k], 4)) return 0;
  }
  constexpr uint32_t kExtAt = 128, kExtWords = 17;
  std::vector<uint8_t> image(kExtAt + 4 * kExtWords, 0);
  auto put32 = [&](size_t at, uint32_t w) { std::memcpy(image.data() + at, &w, 4); };
  put32(4 * 10, kExtAt);
  put32(kExtAt, kExtWords);
  put32(kExtAt + 4 * 13, v[4]);
  put32(kExtAt + 4 * 15, v[5]);
  put32(kExtAt + 4 * 16, v[6]);
  image.insert(image.end(), in.p, in.p + in.n);

  z8test::VmLayout l;
  l.stringMaxOf = {0, 3, 255};
  z8test::VmMachine m(l);
  Z8STR_DBTABLE* db = m.db();
  z8_set_region(db, Z8_REGION_CODE, image.data(), image.size());
  m.setD(1, v[0]);
  m.setD(2, v[1]);
  m.setD(3, v[2]);
  m.setD(4, v[3]);
  // References into any table of the machine, writable or not.
  for (unsigned k = 0; k < 4; ++k) {
    z8_wr32(z8_element(db, Z8T_REFERENCES, k), db[refTable[k] % Z8_TABLE_COUNT].data + refOffset[k]);
  }
  const uint16_t calls[][5] = {{158, 3, 1, 1, 2}, {175, 2, 1, 3, 0}, {176, 2, 2, 4, 0}, {176, 2, 3, 4, 0},
                               {177, 3, 5, 3, 1}};
  for (const auto& c : calls) VmCallStdFunction(db, c);
  return 0;
}

// Calls standard functions with arbitrary argument words and variable
// contents on a small machine: the call goes through the code check first,
// exactly as application code does, and runs only when the check passes.
//
// Input: u16 function index, u8 argument count, the argument words (u16
// each), u32 option flags, then bytes poured over the value tables, the
// structured data area, the STRING records and the WSTRING identifiers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_reader.h"
#include "vm_fixture.h"
#include "z8/resources.h"
#include "z8/wstring.h"
#include "z8std/stdfunc.h"

namespace {

// Functions that reach outside the process (files, sockets, the Modbus
// identity) have tests of their own; the fuzzer leaves them alone.
bool Outside(uint16_t index) {
  static const uint16_t kOutside[] = {14, 15, 70, 71, 72, 73, 74, 75, 76, 77, 148, 149, 150, 151, 152, 153,
                                      154, 155, 172, 173, 174, 178, 179, 180, 181, 182, 183, 184, 185, 186,
                                      197, 214, 215, 216, 217, 218};
  for (uint16_t i : kOutside) {
    if (i == index) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  z8test::FuzzReader in{data, size};
  uint16_t index = 0;
  uint8_t count = 0;
  if (!in.take(&index, 2) || !in.take(&count, 1)) return 0;
  index %= Z8_STD_FUNCTION_COUNT;
  if (Outside(index)) return 0;
  count %= 16;
  std::vector<uint16_t> args(count);
  if (!in.take(args.data(), 2u * count)) return 0;
  uint32_t options = 0;
  in.take(&options, 4);

  z8test::VmLayout l;
  l.structBytes = (options & 0x80000000u) ? 0 : 96;  // arrays in the tables or in the area
  l.stringMaxOf = {0, 1, 4, 16, 255};
  z8test::VmMachine m(l);
  m.status()->optionFlags = options & 0x0FFFu;
  WstrSetup(m.db());
  Z8STR_DBTABLE* db = m.db();
  for (unsigned t : {Z8T_VAR8, Z8T_VAR16, Z8T_VAR32, Z8T_VAR64, Z8T_TIME, Z8T_STRUCT, Z8T_STRING_STORE,
                     Z8T_WSTRING_IDS}) {
    in.pour(z8_table(db, t), z8_table_bytes(&db[t]));
  }

  std::vector<uint16_t> code{285, index, count};
  code.insert(code.end(), args.begin(), args.end());
  code.push_back(68);
  uint16_t p = m.addProgram(code);
  if (m.verify() == 0) m.run(p);
  VmReleaseResources(db);
  WstrFree(db);
  return 0;
}

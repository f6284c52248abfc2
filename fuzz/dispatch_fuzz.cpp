// Monitoring dispatcher bodies (tag, code, length, data), as a workbench
// sends them after the request kind, against a builder-made machine or
// against none.
//
// Input: byte 0 bit 0 picks the machine, the rest is the body.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "built_machine.h"
#include "monitored_app.h"
#include "z8/commserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static std::unique_ptr<uint8_t[]> reply(new uint8_t[Z8_DISPATCH_REPLY_MAX]);
  // A fresh machine each time: requests change it (pending code, event
  // definitions, errors, WSTRING slots).
  z8test::BuiltMachine m(z8test::MonitoredApp());
  if (!m.db) std::abort();
  Z8STR_DBTABLE* db = (data[0] & 1) ? m.db : nullptr;
  uint32_t n = DispatchRequest(db, data + 1, size - 1, reply.get(), 9001);
  if (n < 4 || n > Z8_DISPATCH_REPLY_MAX) std::abort();
  uint32_t declared = static_cast<uint32_t>(reply[2] << 8 | reply[3]);
  if (declared + 4 != n) std::abort();
  return 0;
}

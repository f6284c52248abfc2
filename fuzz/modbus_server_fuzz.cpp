// Requests of outside masters against a builder-made application's slave
// images: the first byte picks a Modbus TCP ADU through ServeModbusFrame (with
// its header), a UDP-style request without one, or an RTU byte stream through
// the RTU scanner in pieces of varying size.
#include <cstdint>
#include <vector>

#include "code_builder.h"
#include "vm_sections.h"
#include "z8/modbus_server.h"
#include "z8/vmbuild.h"

using namespace z8test;

namespace {

Z8STR_DBTABLE* Machine() {
  static Bytes image;
  static Z8STR_DBTABLE* db = [] {
    CodeBuilder b = MinimalApp();
    b.table(kCount16, 4);
    b.extSection(2, ModbusListBuilder()
                        .connection(1, 5, Z8MBC_SLAVE, "S1")
                        .request(1, 1, 0, 0, 1, 0, 2000, 250)
                        .request(2, 1, 0, 0, 3, 0, 130, 260)
                        .request(3, 1, 0, 0, 2, 10, 16, 2)
                        .request(4, 1, 0, 0, 4, 100, 10, 20)
                        .item(2, 1, 0, 0xFFFF, Z8TC_INT, 1, 0)
                        .connection(2, 7, Z8MBC_SLAVE, "S2")
                        .request(5, 2, 0, 0, 3, 0, 8, 3)  // a buffer shorter than its image
                        .build());
    image = b.build();
    uint16_t error = 0;
    return VmCreateMachine(CodeImage{image.data(), image.size()}, &error);
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Z8STR_DBTABLE* db = Machine();
  if (!db || size < 2) return 0;
  const uint8_t mode = data[0] % 3;
  const char* name = (data[0] & 0x80) ? "S2" : "";
  // The request lives in its own allocation, exactly as long as it came.
  std::vector<uint8_t> request(data + 1, data + size);
  uint8_t reply[Z8_MODBUS_REPLY_MAX];
  if (mode < 2) {
    ServeModbusFrame(db, request.data(), request.size(), reply, mode == 0, data[0] & 0x0F, name);
    return 0;
  }
  static ModbusRtuLink link;
  link = ModbusRtuLink{};
  size_t at = 0, piece = (data[0] >> 2) % 13 + 1;
  while (at < request.size()) {
    size_t n = std::min(piece, request.size() - at);
    std::vector<uint8_t> bytes(request.begin() + at, request.begin() + at + n);
    size_t taken = ModbusRtuSlaveTake(db, &link, bytes.data(), n, 5, name);
    link.sendLength = 0;  // the reply went out
    at += taken ? taken : n;
    piece = piece * 5 % 17 + 1;
  }
  return 0;
}

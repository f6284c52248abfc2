// Reply bytes of every Modbus carrier, cut anywhere, through the client's
// receive step and reply check. The first byte picks the carrier, the
// function and the size of the request's data buffer; the rest arrives in
// chunks whose sizes come from the input too.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../kernel/src/modbus/modbus_internal.h"

using namespace z8mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const uint16_t kFunctions[] = {1, 2, 3, 4, 5, 6, 15, 16, 101};
  const Carrier carrier = static_cast<Carrier>(data[0] & 3);
  const uint16_t fn = kFunctions[(data[0] >> 2) % 9];
  const uint16_t dataSize = data[1];

  ModbusConnection c{};
  c.transport = (carrier == Carrier::Rtu || carrier == Carrier::Ascii) ? 1 : 0;
  c.flags = carrier == Carrier::Udp ? Z8MBC_UDP : 0;
  c.serialMode = carrier == Carrier::Ascii ? kSerialAscii : 0;
  uint8_t record[28] = {};
  z8_wr16(record, 28);
  z8_wr16(record + 8, 1);
  z8_wr16(record + 14, fn);
  z8_wr16(record + 18, 4);
  z8_wr16(record + 24, dataSize);
  // The request data lives in its own allocation, exactly its size.
  std::vector<uint8_t> buffer(dataSize);
  BuildModbusRequest(&c, record, buffer.data(), dataSize);
  c.bytesDone = c.bytesExpected = 0;

  size_t at = 3;
  size_t chunk = data[2] % 17 + 1;
  while (at < size) {
    size_t n = std::min(chunk, size - at);
    std::vector<uint8_t> bytes(data + at, data + at + n);
    size_t off = 0;
    while (off < n) {
      size_t used = 0;
      Take t = TakeReplyBytes(&c, carrier, bytes.data() + off, n - off, &used);
      off += used;
      if (t == Take::Complete) {
        ParseModbusReply(&c, carrier, record, buffer.data(), dataSize);
        c.bytesDone = c.bytesExpected = 0;
      }
      if (used == 0) break;
    }
    at += n;
    chunk = chunk * 7 % 23 + 1;
  }
  return 0;
}

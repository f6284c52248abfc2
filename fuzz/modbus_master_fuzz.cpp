// A master block's request and whatever a device answers: the request check,
// the frame built from the array, and the reply parsed back into an array
// that lives in its own allocation, exactly as long as its elements.
//
// Input: byte 0 picks the data type and the carrier, byte 1 the function,
// bytes 2 to 5 the quantities and the array size, the rest is the reply.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "z8/modbus_server.h"
#include "z8/z8plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static const uint8_t kTypes[] = {Z8TC_BOOL, Z8TC_INT, Z8TC_UINT, Z8TC_SINT, Z8TC_USINT, Z8TC_DINT};
  static const int32_t kFunctions[] = {1, 2, 3, 4, 5, 6, 7, 15, 16, 17, 23, 0, 8, 24};
  ModbusMasterRequest r{};
  r.dataType = kTypes[(data[0] & 0x7F) % 6];
  const bool rtu = data[0] & 0x80;
  r.function = kFunctions[data[1] % 14];
  r.slave = data[1] >> 4;
  r.readAddress = 1 + data[2];
  r.writeAddress = 1 + data[3];
  r.readQuantity = data[2] * 8 + (data[4] & 7);
  r.writeQuantity = data[3] * 8 + (data[4] >> 5);
  r.arraySize = data[5] * 8 + (data[4] >> 3 & 3);
  const uint32_t element = (r.dataType == Z8TC_INT || r.dataType == Z8TC_UINT) ? 2 : 1;
  // Now and then an array shorter than its size says.
  const uint32_t elements = (data[4] & 0x10) ? static_cast<uint32_t>(r.arraySize) / 2 : static_cast<uint32_t>(r.arraySize);
  std::vector<uint8_t> array(elements * element);
  r.array = array.data();
  r.arrayBytes = elements * element;
  if (ValidateMasterRequest(r) == 0) {
    uint8_t frame[262];
    uint16_t n = BuildMasterRequest(r, frame + 6, rtu);
    if (n + 6u > sizeof frame) std::abort();
  }
  std::vector<uint8_t> reply(data + 6, data + size);
  (void)ParseMasterReply(r, reply.data(), reply.size(), rtu);
  return 0;
}

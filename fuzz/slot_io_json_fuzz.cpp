// The slot I/O driver's JSON reader on any parameter text: a false result or
// a tree, never a crash, a leak or a stack overflow.
#include <cstddef>
#include <cstdint>

#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  slotio::JsonObject object;
  slotio::ParseJsonText(reinterpret_cast<const char*>(data), size, object);
  slotio::ClearJsonObject(object);
  return 0;
}

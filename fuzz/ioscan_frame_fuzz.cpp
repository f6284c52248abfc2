// The slot-scan service's frame check and dispatch on any received segment:
// nothing, the segment's own echo, or a whole scan reply; never a crash.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "rt/ioscan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool noRack = (unsetenv("CORVANE_SLOT_RACK"), true);
  (void)noRack;
  IoScanService service;
  std::vector<uint8_t> reply = IoScanReply(service, data, size);
  switch (CheckIoScanFrame(data, size)) {
    case IoScanRequest::kDrop:
      if (!reply.empty()) std::abort();
      break;
    case IoScanRequest::kEcho:
      if (reply.size() != size || !std::equal(reply.begin(), reply.end(), data)) std::abort();
      break;
    case IoScanRequest::kScan:
      // Without a rack no slot answers: the header alone.
      if (reply.size() != 48 || reply[0] != ':' || reply[2] != 42) std::abort();
      break;
  }
  return 0;
}

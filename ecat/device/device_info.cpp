// What library and card a program talks to (library and firmware versions,
// serial number, card number, process time) and the card's heartbeat.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "device_command.h"
#include "library_version.h"
#include "zorvex/device_info.h"

namespace zorvex {
namespace {

constexpr uint16_t kVersionTextBytes = 512;
constexpr uint16_t kFirmwareTextBytes = 255;

constexpr CommandRow kFirmwareVersion{96};
constexpr CommandRow kSerialNumber{69};
constexpr CommandRow kProcessTime{155};
constexpr CommandRow kHeartBeat{180};
constexpr CommandRow kHeartBeatStatus{181};

// The reply of 96: a zero-terminated text of at most 260 bytes.
constexpr uint32_t kFirmwareReplyBytes = 65 * 4;
// The reply of 69: 133 words, the serial number in words 3 and 4.
constexpr uint32_t kSerialReplyBytes = 133 * 4;
constexpr uint32_t kSerialLow = 3 * 4, kSerialHigh = 4 * 4;

bool ReadOwnVersion(VersionResource* out) {
  *out = kLibraryResource;
  return true;
}

// Atomic, because a program may set the reader while another thread asks for the version.
std::atomic<VersionReader> g_versionReader{nullptr};

}  // namespace

void SetVersionReader(VersionReader reader) { g_versionReader.store(reader); }

}  // namespace zorvex

using namespace zorvex;

extern "C" {

// `*size` is written only when `text` is null and is never read: a caller that passes a buffer
// must provide 512 bytes.
ZORVEX_API int32_t ECAT_GetDllVersion(char* text, uint16_t* size) {
  if (!text) {
    if (size) *size = kVersionTextBytes;
    return 0;
  }
  char version[kVersionTextBytes] = "Failed to get file version";
  // Loaded once, so the null test and the call below see the same pointer.
  VersionReader reader = g_versionReader.load();
  VersionResource v{};
  // When the reader returns false, the failure text set above is handed out and the result is
  // still 0.
  if ((reader ? reader : ReadOwnVersion)(&v)) {
    std::snprintf(version, sizeof(version), "%d.%d.%d.%d", static_cast<int>(v.productMs >> 16),
                  static_cast<int>(v.fileMs & 0xFFFF), static_cast<int>(v.fileLs >> 16),
                  static_cast<int>(v.fileLs & 0xFFFF));
  }
  // The copy below leaves out the terminating zero; this clearing supplies it.
  std::memset(text, 0, kVersionTextBytes);
  std::memcpy(text, version, std::strlen(version));
  return 0;
}

// The command runs even when only the size is asked for, so that call fails too if the card does
// not answer.
ZORVEX_API int32_t ECAT_GetFirmwareVersion(uint16_t card, char* text, uint16_t* size) {
  Reply<kFirmwareReplyBytes> reply;
  int32_t r = Command(card, kFirmwareVersion, &reply);
  if (r != 0) return r;
  if (!text) {
    if (size) *size = kFirmwareTextBytes;
    return 0;
  }
  // The card's text may run to 260 bytes; the caller's buffer holds 255.
  const char* fw = reinterpret_cast<const char*>(reply.bytes);
  // Stops at 254 bytes, which keeps the last cleared byte as the terminator and bounds the scan if
  // the card sends no zero.
  size_t n = strnlen(fw, kFirmwareTextBytes - 1);
  std::memset(text, 0, kFirmwareTextBytes);
  std::memcpy(text, fw, n);
  return 0;
}

ZORVEX_API int32_t ECAT_GetDeviceSerialNo(uint16_t card, uint32_t serial[2]) {
  Reply<kSerialReplyBytes> reply;
  int32_t r = Command(card, kSerialNumber, &reply);
  if (r == 0 && serial) {
    serial[0] = reply.Get<uint32_t>(kSerialLow);
    serial[1] = reply.Get<uint32_t>(kSerialHigh);
  }
  return r;
}

ZORVEX_API int32_t ECAT_GetProcessTime(uint16_t card, double* time) {
  Reply<8> reply;
  int32_t r = Command(card, kProcessTime, Block<4>{}, &reply);
  Output(r, time, reply.Get<double>(0));
  return r;
}

ZORVEX_API int32_t ECAT_SetHeartBeat(uint16_t card, int32_t value) {
  // `Put` copies as many bytes as its argument's type has; the int32_t exactly fills the 4-byte
  // block.
  return Command(card, kHeartBeat, Block<4>{}.Put(0, value));
}

ZORVEX_API int32_t ECAT_SetHeartBeatStatus(uint16_t card, int32_t status) {
  return Command(card, kHeartBeatStatus, Block<4>{}.Put(0, status));
}

ZORVEX_API int32_t ECAT_GetDeviceCardID(uint16_t card, uint8_t* id) {
  // A register read under the semaphore, with no mailbox command.
  return Locked(card, [&](CardRecord& rec) {
    uint32_t word = 0;
    int32_t r = ReadRegisterStable(rec, word, rec.registerBase + Registers::kIdSwitch);
    // The switch bits read inverted: a low nibble of 0xA gives card number 5, so the result lies
    // in 0..15.
    Output(r, id, ~word & 0xF);
    return r;
  });
}

}  // extern "C"

// The chunked uploads and downloads of the network, firmware and library
// images, one row each.
#include "chunked_transfer.h"
#include "zorvex/network.h"

namespace zorvex {
namespace {

// Binds each exported image transfer to a row holding its command number and timeout, then leaves
// the work to the shared Upload and Download. The rows marked true belong to the exports that pass
// on a kind or a slave; the rest pass 0 in that place. Only ECAT_UploadFOE has a second path,
// which sends one block itself under its own hold of the card.
constexpr uint32_t kBlockTimeout = 2000;

constexpr TransferRow kNetworkInfoUp{4, kBlockTimeout, true};
constexpr TransferRow kFirmwareUp{64, kBlockTimeout};
constexpr TransferRow kFirmwareUpdate{290, kBlockTimeout};
constexpr TransferRow kGenericUp{370, kBlockTimeout};
constexpr TransferRow kMasterUp{371, kBlockTimeout};
constexpr TransferRow kPellarUp{386, kBlockTimeout};
constexpr TransferRow kPellarcardUp{387, kBlockTimeout};
constexpr TransferRow kLibUp{471, kBlockTimeout};
constexpr TransferRow kFoeUp{405, kOwnTimeout, true};
constexpr TransferRow kNetworkInfoDown{5, kOwnTimeout, true};
constexpr TransferRow kSyslogDown{376, kOwnTimeout, true};

// The one mode value that leaves the chunked path; it is also handed on to UploadBlock as it
// stands.
constexpr uint8_t kFoeSingleBlock = 2;

}  // namespace
}  // namespace zorvex

using namespace zorvex;

extern "C" ZORVEX_API int32_t ECAT_UploadNetworkInfo(uint16_t card, uint16_t kind, uint32_t offset, const void* data,
                                                     uint32_t length, uint8_t last) {
  return Upload(card, kNetworkInfoUp, kind, offset, data, length, last != 0);
}

// These exports differ only in name and row. Any nonzero `last` counts as true, so 5 acts like 1.
#define ZORVEX_UPLOAD(Name, Row)                                                                         \
  extern "C" ZORVEX_API int32_t Name(uint16_t card, uint32_t offset, const void* data, uint32_t length, \
                                     uint8_t last) {                                                     \
    return Upload(card, Row, 0, offset, data, length, last != 0);                                       \
  }
ZORVEX_UPLOAD(ECAT_UploadFirmware, kFirmwareUp)
ZORVEX_UPLOAD(ECAT_UpdateFirmware_, kFirmwareUpdate)
ZORVEX_UPLOAD(ECAT_UploadEc_Generic, kGenericUp)
ZORVEX_UPLOAD(ECAT_UploadEc_Master, kMasterUp)
ZORVEX_UPLOAD(ECAT_Upload_Pellar, kPellarUp)
ZORVEX_UPLOAD(ECAT_Upload_Pellarcard, kPellarcardUp)
ZORVEX_UPLOAD(ECAT_UploadEc_Lib, kLibUp)
#undef ZORVEX_UPLOAD

extern "C" ZORVEX_API int32_t ECAT_UploadFOE(uint16_t card, uint16_t slave, uint32_t offset, const void* data,
                                             uint32_t length, uint8_t mode) {
  // Outside the single-block mode, `mode` acts as the last-block flag: 0 gives false, while 1, 3
  // or any higher value gives true.
  if (mode != kFoeSingleBlock) return Upload(card, kFoeUp, slave, offset, data, length, mode != 0);
  // One block: the card's result word, with no resend of what it did not take.
  if (int32_t r = CheckCard(card)) return r;
  // One block can't be split, so a length above kChunkBytes is refused before the card is locked.
  // A null pointer is accepted only with length 0. The card check comes first, so its error wins
  // over a bad length.
  if (length > kChunkBytes || (length > 0 && !data)) return kErrDataLength;
  return Locked(card, [&](CardRecord& rec) {
    // The caller's offset plays no part in this mode; a fixed 0 is passed instead.
    return UploadBlock(rec, kFoeUp, slave, kFoeSingleBlock, 0, data, length, nullptr);
  });
}

extern "C" ZORVEX_API int32_t ECAT_DownloadNetworkInfo(uint16_t card, uint16_t kind, uint32_t* info, void* buffer,
                                                       uint32_t* size, uint8_t* state) {
  return Download(card, kNetworkInfoDown, kind, info, buffer, size, state);
}

extern "C" ZORVEX_API int32_t ECAT_DownloadSyslog(uint16_t card, uint16_t kind, uint32_t* info, void* buffer,
                                                  uint32_t* size, uint8_t* state) {
  return Download(card, kSyslogDown, kind, info, buffer, size, state);
}

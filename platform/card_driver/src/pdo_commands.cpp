// PDO commands of the firmware stand-in: a slave's Rx and Tx images (10,
// 484, 11, 12, 459, 458) and their layout tables (73-76).
#include <cstring>

#include "slave_model.h"

namespace cardsim::slaves::detail {
namespace {

// The range of an image that a block names: offset +2, length +4.
bool Range(const CommandCall& call, uint32_t* offset, uint32_t* length) {
  *offset = Get<uint16_t>(call.params, 2);
  *length = Get<uint16_t>(call.params, 4);
  // The offset is tested first so that the unsigned subtraction cannot wrap. An offset equal to
  // kPdoImageBytes passes only with length 0.
  return *offset <= kPdoImageBytes && *length <= kPdoImageBytes - *offset;
}

// kData is the byte at which the payload starts in the block: 6 for command 10, 8 for command 484.
// The payload must fit the image and also end within the kMbDataBytes of the block, or nothing is
// written.
template <uint32_t kData>
int32_t WriteRx(Model&, Slave& s, CommandCall& call) {
  uint32_t offset, length;
  if (!Range(call, &offset, &length) || kData + length > kMbDataBytes) return kBadRange;
  std::memcpy(s.rx.data() + offset, call.params + kData, length);
  return 0;
}

// The requested bytes go to the start of the reply, not to their place in the image: offset 4 with
// length 2 puts image bytes 4 and 5 at reply bytes 0 and 1. The reply keeps the full image length
// whatever was asked, with zeros after the data.
template <bool kTx>
int32_t ReadImage(Model&, Slave& s, CommandCall& call) {
  uint32_t offset, length;
  if (!Range(call, &offset, &length)) return kBadRange;
  const std::vector<uint8_t>& image = kTx ? s.tx : s.rx;
  std::memset(call.reply, 0, kPdoImageBytes);
  std::memcpy(call.reply, image.data() + offset, length);
  call.replyBytes = kPdoImageBytes;
  return 0;
}

// 73, 74: the bit offset of entry +2.
template <bool kTx>
int32_t EntryOffset(Model&, Slave& s, CommandCall& call) {
  const PdoLayout& l = kTx ? s.txLayout : s.rxLayout;
  uint8_t entry = call.params[2];
  if (entry >= l.bitOffsets.size()) return kBadRange;
  Put<uint32_t>(call.reply, 0, l.bitOffsets[entry]);
  call.replyBytes = 4;
  return 0;
}

// 75, 76: the two counts in bytes 2 and 3.
template <bool kTx>
int32_t Channels(Model&, Slave& s, CommandCall& call) {
  const PdoLayout& l = kTx ? s.txLayout : s.rxLayout;
  Put<uint32_t>(call.reply, 0, static_cast<uint32_t>(l.count1) << 16 | static_cast<uint32_t>(l.count2) << 24);
  call.replyBytes = 4;
  return 0;
}

// Commands 11 and 459 share the Rx reader, and 12 and 458 share the Tx reader, so a change to
// ReadImage affects all four.
struct Registrations {
  Registrations() {
    RegisterCommand(10, SlaveCommand<WriteRx<6>>);
    RegisterCommand(484, SlaveCommand<WriteRx<8>>);
    RegisterCommand(11, SlaveCommand<ReadImage<false>>);
    RegisterCommand(12, SlaveCommand<ReadImage<true>>);
    RegisterCommand(459, SlaveCommand<ReadImage<false>>);
    RegisterCommand(458, SlaveCommand<ReadImage<true>>);
    RegisterCommand(73, SlaveCommand<EntryOffset<false>>);
    RegisterCommand(74, SlaveCommand<EntryOffset<true>>);
    RegisterCommand(75, SlaveCommand<Channels<false>>);
    RegisterCommand(76, SlaveCommand<Channels<true>>);
  }
} g_registrations;

}  // namespace
}  // namespace cardsim::slaves::detail

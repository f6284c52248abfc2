// The card's own digital I/O, encoders and compare triggers, worked on its
// register window with read-stable and write-verified accesses under the
// card's semaphore, and the emergency input's commands.
#include "device_command.h"
#include "zorvex/onboard.h"

namespace zorvex {
namespace {

constexpr uint32_t kOutputs301 = 0x1FFF;  // 13 inputs and outputs
constexpr uint32_t kOutputsOther = 0xFF;  // 8
constexpr uint32_t kArmed = 0x80000000u;  // compare count armed, compare property enabled
constexpr uint32_t kMaxCompareCount = 0x7FFFFFFFu;  // the count word's bits beside its armed bit

// The compare output kind in word 12: kind 1 bit 4, kind 2 bit 3, kind 3 bit 2.
constexpr uint32_t kKindBits = 0x1C;
constexpr uint32_t KindBit(uint8_t kind) { return kind >= 1 && kind <= 3 ? 1u << (5 - kind) : 0; }
uint8_t KindOf(uint32_t word) {
  for (uint8_t kind = 1; kind <= 3; ++kind) {
    if (word & KindBit(kind)) return kind;
  }
  return 0;
}

constexpr CommandRow kSetEmergency{86};
constexpr CommandRow kGetEmergency{87};
constexpr CommandRow kEmergencyStatus{88};
constexpr CommandRow kEmergencySoftSignal{89};

// The emergency settings' places, in the block of 86 and the reply of 87.
struct EmergencyBlock {
  static constexpr uint32_t kA = 0, kB = 1, kC = 2, kD = 4, kE = 6, kF = 9;
  static constexpr uint32_t kBytes = 12;
  static constexpr uint32_t kStatus = 8;  // in the reply of 88
};
static_assert(EmergencyBlock::kF < EmergencyBlock::kBytes && EmergencyBlock::kE + 2 <= EmergencyBlock::kBytes);

uint32_t IoMask(const CardRecord& rec) { return rec.model == 301 ? kOutputs301 : kOutputsOther; }
CardAddr DigitalIo(const CardRecord& rec) { return rec.registerBase + Registers::kDigitalIo; }

// The card's inputs from word 0 (an input is on when its bit of the upper half is 0).
uint32_t InputsOf(const CardRecord& rec, uint32_t word) { return IoMask(rec) & ~(word >> 16); }
uint32_t OutputsOf(uint32_t word) { return word & kOutputs301; }

// Word 0 read stable under the semaphore; the export answers `pick(rec, word)`.
template <class F>
int32_t ReadDigitalIo(uint16_t card, uint32_t* out, F pick) {
  return Locked(card, [&](CardRecord& rec) {
    uint32_t word = 0;
    int32_t r = ReadRegisterStable(rec, word, DigitalIo(rec));
    Output(r, out, pick(rec, word));
    return r;
  });
}

// Writes the outputs of the card's width until they read back so (the
// upper half of the word is the card's inputs).
int32_t WriteOutputs(CardRecord& rec, uint32_t outputs) {
  const uint32_t mask = IoMask(rec);
  return WriteRegisterVerified(rec, outputs & mask, DigitalIo(rec), mask);
}

// The card checks, the channel check and `body(rec, channel registers)` in
// one hold of the card's semaphore.
template <class F>
int32_t OnChannel(uint16_t card, uint16_t channel, F body) {
  if (int32_t r = CheckCard(card)) return r;
  if (channel > 1) return kErrChannel;
  return Locked(card, [&](CardRecord& rec) { return body(rec, rec.channel[channel]); });
}

// Read-modify-write of a register: its bits of `clear` cleared, those of `set` set, written verified.
int32_t Update(CardRecord& rec, CardAddr reg, uint32_t clear, uint32_t set) {
  uint32_t word = 0;
  if (int32_t r = ReadRegisterStable(rec, word, reg)) return r;
  return WriteRegisterVerified(rec, (word & ~clear) | set, reg);
}

int32_t EncoderCount(uint16_t card, uint16_t channel, uint32_t* count) {
  return OnChannel(card, channel, [&](CardRecord& rec, const ChannelRegisters& ch) {
    // Writing 0 latches the count into the word.
    cardmem::Write32(ch.encoderCount, 0);
    uint32_t value = 0;
    int32_t r = ReadRegisterStable(rec, value, ch.encoderCount);
    Output(r, count, value);
    return r;
  });
}

// The compare data: disabled while its words change, then enabled again.
int32_t CompareData(uint16_t card, uint16_t channel, int32_t start, int32_t interval, uint32_t count,
                    bool continuous) {
  return OnChannel(card, channel, [&](CardRecord& rec, const ChannelRegisters& ch) {
    // A larger count would reach the card as another one (its bit 31 is the
    // armed bit): refused before the compare is touched.
    if (count > kMaxCompareCount) return kErrDataLength;
    const uint32_t modeBit = 1u << channel;
    int32_t r = Update(rec, ch.compareProperty, kArmed, 0);
    if (r == 0) r = Update(rec, rec.compareKind, modeBit, continuous ? modeBit : 0);
    if (r == 0) r = Update(rec, ch.compareCount, kArmed, 0);
    if (r == 0) r = WriteRegisterVerified(rec, count == 0 ? 0 : count | kArmed, ch.compareCount);
    if (r == 0) r = WriteRegisterVerified(rec, static_cast<uint32_t>(start), ch.compareStart);
    if (r == 0) r = WriteRegisterVerified(rec, count == 1 ? 0 : static_cast<uint32_t>(interval), ch.compareInterval);
    if (r == 0) r = Update(rec, ch.compareProperty, 0, kArmed);
    return r;
  });
}

}  // namespace
}  // namespace zorvex

using namespace zorvex;

extern "C" {

ZORVEX_API int32_t ECAT_GetDeviceDI(uint16_t card, uint32_t* inputs) {
  return ReadDigitalIo(card, inputs, [](const CardRecord& rec, uint32_t word) { return InputsOf(rec, word); });
}

ZORVEX_API int32_t ECAT_GetDeviceDIBit(uint16_t card, uint32_t bit, uint32_t* on) {
  return ReadDigitalIo(card, on, [&](const CardRecord& rec, uint32_t word) {
    return InputsOf(rec, word) >> (bit % 32) & 1;
  });
}

ZORVEX_API int32_t ECAT_GetDeviceDO(uint16_t card, uint32_t* outputs) {
  return ReadDigitalIo(card, outputs, [](const CardRecord&, uint32_t word) { return OutputsOf(word); });
}

ZORVEX_API int32_t ECAT_GetDeviceDOBit(uint16_t card, uint32_t bit, uint32_t* on) {
  return ReadDigitalIo(card, on, [&](const CardRecord&, uint32_t word) { return OutputsOf(word) >> (bit % 32) & 1; });
}

ZORVEX_API int32_t ECAT_SetDeviceDO(uint16_t card, uint32_t outputs) {
  return Locked(card, [&](CardRecord& rec) { return WriteOutputs(rec, outputs); });
}

ZORVEX_API int32_t ECAT_SetDeviceDOBit(uint16_t card, uint32_t bit, int32_t on) {
  return Locked(card, [&](CardRecord& rec) {
    uint32_t word = 0;
    if (int32_t r = ReadRegisterStable(rec, word, DigitalIo(rec))) return r;
    // The bit number is taken modulo 32, as the readers take it: a shift by
    // 32 or more would be undefined.
    const uint32_t b = 1u << (bit % 32);
    uint32_t outputs = word & IoMask(rec);
    outputs = on ? outputs | b : outputs & ~b;
    return WriteOutputs(rec, outputs);
  });
}

ZORVEX_API int32_t ECAT_SetDeviceEncProperty(uint16_t card, uint16_t channel, uint8_t a, uint8_t b, uint8_t c) {
  return OnChannel(card, channel, [&](CardRecord& rec, const ChannelRegisters& ch) {
    const uint32_t set = static_cast<uint32_t>(a & 3) << 1 | (b & 1u) | static_cast<uint32_t>(c) << 8;
    return Update(rec, ch.encoderProperty, 0x7 | 0xFF00, set);
  });
}

ZORVEX_API int32_t ECAT_GetDeviceEncProperty(uint16_t card, uint16_t channel, uint8_t* a, uint8_t* b, uint8_t* c) {
  return OnChannel(card, channel, [&](CardRecord& rec, const ChannelRegisters& ch) {
    uint32_t word = 0;
    int32_t r = ReadRegisterStable(rec, word, ch.encoderProperty);
    Output(r, a, word >> 1 & 3);
    Output(r, b, word & 1);
    Output(r, c, word >> 8 & 0xFF);
    return r;
  });
}

ZORVEX_API int32_t ECAT_GetDeviceEncCount(uint16_t card, uint16_t channel, uint32_t* count) {
  return EncoderCount(card, channel, count);
}

ZORVEX_API int32_t ECAT_GetDeviceEnCount(uint16_t card, uint16_t channel, uint32_t* count) {
  return EncoderCount(card, channel, count);
}

ZORVEX_API int32_t ECAT_ResetDeviceEncCount(uint16_t card, uint16_t channel) {
  return OnChannel(card, channel, [&](CardRecord& rec, const ChannelRegisters& ch) {
    // Writing the property word back unchanged restarts the count.
    uint32_t word = 0;
    int32_t r = ReadRegisterStable(rec, word, ch.encoderProperty);
    if (r == 0) cardmem::Write32(ch.encoderProperty, word);
    return r;
  });
}

ZORVEX_API int32_t ECAT_SetDeviceCmpTrigProperty(uint16_t card, uint16_t channel, uint32_t setting, uint8_t kind) {
  return OnChannel(card, channel, [&](CardRecord& rec, const ChannelRegisters& ch) {
    int32_t r = WriteRegisterVerified(rec, setting | kArmed, ch.compareProperty);
    if (r == 0) r = Update(rec, rec.compareKind, kKindBits, KindBit(kind));
    return r;
  });
}

ZORVEX_API int32_t ECAT_GetDeviceCmpTrigProperty(uint16_t card, uint16_t channel, uint32_t* setting,
                                                 uint8_t* kind) {
  return OnChannel(card, channel, [&](CardRecord& rec, const ChannelRegisters& ch) {
    uint32_t property = 0, kinds = 0;
    int32_t r = ReadRegisterStable(rec, property, ch.compareProperty);
    if (r == 0) r = ReadRegisterStable(rec, kinds, rec.compareKind);
    Output(r, setting, property & ~kArmed);
    Output(r, kind, KindOf(kinds));
    return r;
  });
}

ZORVEX_API int32_t ECAT_SetDeviceCmpTrigData(uint16_t card, uint16_t channel, int32_t position) {
  return CompareData(card, channel, position, 0, 1, false);
}

ZORVEX_API int32_t ECAT_SetDeviceContCmpTrigData(uint16_t card, uint16_t channel, int32_t start, int32_t interval,
                                                 uint32_t count, uint8_t continuous) {
  return CompareData(card, channel, start, interval, count, continuous != 0);
}

ZORVEX_API int32_t ECAT_SetDeviceEmg(uint16_t card, uint8_t a, uint8_t b, uint8_t c, uint16_t d, uint16_t e,
                                     uint8_t f) {
  using E = EmergencyBlock;
  Block<E::kBytes> block;
  block.Put(E::kA, a).Put(E::kB, b).Put(E::kC, c).Put(E::kD, d).Put(E::kE, e).Put(E::kF, f);
  return Command(card, kSetEmergency, block);
}

ZORVEX_API int32_t ECAT_GetDeviceEmg(uint16_t card, uint8_t* a, uint8_t* b, uint8_t* c, uint16_t* d, uint16_t* e,
                                     uint8_t* f) {
  using E = EmergencyBlock;
  Reply<E::kBytes> reply;
  int32_t r = Command(card, kGetEmergency, &reply);
  Output(r, a, reply.Get<uint8_t>(E::kA));
  Output(r, b, reply.Get<uint8_t>(E::kB));
  Output(r, c, reply.Get<uint8_t>(E::kC));
  Output(r, d, reply.Get<uint16_t>(E::kD));
  Output(r, e, reply.Get<uint16_t>(E::kE));
  Output(r, f, reply.Get<uint8_t>(E::kF));
  return r;
}

ZORVEX_API int32_t ECAT_GetDeviceEmgStatus(uint16_t card, uint8_t* status) {
  Reply<EmergencyBlock::kBytes> reply;
  int32_t r = Command(card, kEmergencyStatus, &reply);
  Output(r, status, reply.Get<uint8_t>(EmergencyBlock::kStatus));
  return r;
}

ZORVEX_API int32_t ECAT_SetDeviceEmgSoftSig(uint16_t card) { return Command(card, kEmergencySoftSignal); }

}  // extern "C"

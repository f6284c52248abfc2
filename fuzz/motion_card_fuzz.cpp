// The virtual card's motion controller and network on any sequence of
// motion, platform, stick, shaker, network, SDO, PDO, transfer and on-board commands, clock steps and slave
// set-ups: numbers from the wire never index past its 64 axes, 8 groups,
// 16 tables and PID loops, profile texts stay within their bound,
// offsets and lengths never reach past a slave's images, tables or the
// transfer stores, any double (NaN, infinities, huge values) ends in bounded
// work.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "card_driver/motion_sim.h"
#include "card_driver/slave_sim.h"
#include "card_driver/virtual_card.h"

namespace {

// A card with no memory: only the firmware's command families are used.
class BareCard final : public cardsim::Card {
 public:
  const cardsim::PciRecord& pci() const override { return pci_; }
  uint8_t idSwitch() const override { return 0; }
  std::string firmwareText() const override { return ""; }
  uint8_t* registers() override { return nullptr; }
  uint8_t* mailbox() override { return nullptr; }
  void SetThreaded(bool) override {}
  void SetNeverClearBusy(bool) override {}
  void SetStaleBusyStuck(bool) override {}
  void SetLateAnswerMs(uint32_t) override {}
  void SetResultForCode(int32_t, int32_t) override {}
  void ClearResultForCode(int32_t) override {}
  void SetFlashFault(const cardsim::FlashFault&) override {}
  void RaiseBusy() override {}
  void ClearFaults() override {}
  std::vector<cardsim::CommandRecord> Log() const override { return {}; }
  void ClearLog() override {}
  void WriteRing(uint32_t, uint32_t, const void*, uint32_t) override {}
  void SetRingIndex(uint32_t) override {}
  void SetInputs(uint16_t) override {}
  void SetEncoderCount(int, uint32_t) override {}
  void RaiseEvent(uint32_t) override {}
  void TimerTick() override {}
  bool InterruptEnabled() const override { return false; }
  uint32_t TimerPeriod() const override { return 0; }

 private:
  cardsim::PciRecord pci_;
};

const int32_t kCodes[] = {
    13,  14,  15,  16,  111, 112, 114, 115, 173, 407, 514, 515, 516, 517, 518, 519, 520, 521, 538, 539, 2,
    3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  64,  73,  74,  75,  76,  77,  78,  102, 103, 104, 105,
    369, 372, 373, 374, 375, 376, 405, 444, 458, 459, 482, 484,
    // the axis parameters
    17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  59,  60,  61,  62,  65,  66,  91,  92,  99,  100, 101,
    117, 137, 138, 152, 153, 157, 158, 258, 259, 263, 264, 265, 268, 269, 296, 297, 350, 351, 352, 353, 354,
    355, 356, 359, 360, 362, 363, 366, 367, 378, 380, 381, 382, 383, 384, 385, 388, 389, 391, 392, 393, 394,
    399, 400, 409, 410, 411, 412, 415, 416, 441, 460, 461, 472, 473, 475, 479, 511,
    // moves and stops of one axis, couplings, advanced moves, CiA 402
    35,  36,  37,  38,  39,  40,  41,  42,  43,  70,  71,  79,  84,  85,  116, 154, 161, 162, 163, 164, 177,
    178, 186, 260, 261, 266, 276, 289, 325, 440, 442, 445, 446, 447, 448, 449, 454, 464, 467,
    // readers
    27,  28,  29,  30,  31,  32,  72,  110, 159, 267, 272, 361, 408, 417, 418, 419, 420, 421, 422, 423, 424,
    425, 426, 455, 456, 457, 465, 474, 485, 486, 496, 507, 508, 512, 513, 530, 531,
    // the motion record
    106, 107, 108, 148, 149, 150, 151, 179, 427, 499, 503, 536,
    // groups: membership, set-up, readers, stops, moves, arcs, the path buffer
    45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  63,  67,  68,  80,  97,  98,  140,
    144, 145, 146, 147, 156, 172, 174, 175, 182, 184, 189, 190, 191, 192, 193, 194, 195, 273, 274, 275, 334,
    335, 346, 348, 349, 462, 463, 466, 487, 488, 489, 490, 491, 492, 493, 494, 495, 497, 498, 500, 502, 504,
    505, 506, 523, 524, 525, 526, 532, 533, 534, 535,
    // the emergency input, the jog handwheel, serial number, process time, heartbeat
    86,  87,  88,  89,  90,  69,  155, 180, 181,
    // the six-legged platform
    109, 143, 314, 315,
    // the stick axes: setters, readers, the parameter blob, the library
    196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 211, 212, 213, 214, 215, 216, 217,
    218, 219, 220, 221, 224, 225, 228, 229, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243,
    244, 245, 248, 249, 250, 251, 252, 253, 254, 256, 277, 279, 280, 281, 282, 283, 284, 285, 286, 287, 312,
    313, 316, 318, 322, 323, 324, 332, 336, 337, 338, 339, 340, 341, 342, 343, 344, 345, 365, 368, 210, 222,
    223, 226, 227, 230, 246, 247, 255, 257, 278, 288, 319, 320, 321, 364, 270, 271,
    // shakers, buffet and impact
    311, 522, 317, 432, 433, 434, 435, 436, 437, 438, 439,
    // tables, profile texts, table-following moves, PID loops
    33,  34,  81,  82,  83,  176, 141, 142, 44,  139, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128,
    129, 130, 131, 132, 133, 134, 135};
constexpr size_t kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);
// A command's record picks its code from its first byte (below 0xC0) and
// from how often its raw length word wraps round the largest length.
constexpr size_t kLengthWraps = 65536 / 2041;
static_assert(kCodeCount <= 0xC0 * kLengthWraps, "every code is reachable");

// A slave set-up from the input: the slave, one object, a layout, images
// and transfer settings.
void SetUpSlave(cardsim::Card& card, const uint8_t* d, size_t n) {
  namespace slaves = cardsim::slaves;
  uint8_t b[12] = {};
  std::memcpy(b, d, n < sizeof(b) ? n : sizeof(b));
  uint16_t slave = b[0] % 8;
  slaves::AddSlave(card, slave, {slave, b[1], b[2], b[3], b[4], std::string(reinterpret_cast<const char*>(d), n)});
  slaves::SetObject(card, slave, static_cast<uint16_t>(b[5] | b[6] << 8), b[7], b[8]);
  if (b[9] & 1) slaves::RefuseObject(card, slave, static_cast<uint16_t>(b[5] | b[6] << 8), b[7], 0x06010000);
  slaves::SetPdoLayout(card, slave, b[9] & 2, std::vector<uint16_t>(b[10] % 8, b[11]), b[10], b[11]);
  slaves::SetTxPdo(card, slave, b[10], std::vector<uint8_t>(d, d + n));
  slaves::SetSdoBusy(card, b[11] % 4);
  slaves::SetSdoRunning(card, b[10] % 4);
  slaves::SetUploadTake(card, b[11] * 3u);
  slaves::SetDownloadBlock(card, b[10] * 9u);
  slaves::SetDownload(card, b[9] & 4 ? 5 : 376, b[8], std::vector<uint8_t>(d, d + n));
}

// What a test sets of the motion controller: cam tables, the drive's own
// reports, the acceleration, the profile-text take, a PID loop's input.
void ModelControl(cardsim::Card& card, int which, const uint8_t* d, size_t n) {
  namespace motion = cardsim::motion;
  int axis = n > 0 ? static_cast<int8_t>(d[0]) : 0;
  double value = 0;
  uint32_t bits = 0;
  if (n > 1) std::memcpy(&value, d + 1, n - 1 < 8 ? n - 1 : 8);
  if (n > 1) std::memcpy(&bits, d + 1, n - 1 < 4 ? n - 1 : 4);
  switch (which % 8) {
    case 6:
      motion::SetProfileTextTake(card, bits);
      break;
    case 7:
      motion::SetPidProcessValue(card, bits % 20, value);
      break;
    case 0: {
      std::vector<double> table((n > 1 ? n - 1 : 0) / 8);
      if (!table.empty()) std::memcpy(table.data(), d + 1, table.size() * 8);
      motion::SetCamTable(card, axis, table);
      break;
    }
    case 1:
      motion::SetInputBits(card, axis, bits);
      break;
    case 2:
      motion::SetDriveError(card, axis, n > 1 ? d[1] : 0);
      break;
    case 3:
      motion::SetReportedVelocity(card, axis, value);
      break;
    case 4:
      motion::SetFollowingError(card, axis, value);
      break;
    default:
      motion::SetAcceleration(card, value);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BareCard card;
  cardsim::motion::UseManualClock(card);
  std::vector<uint8_t> params(2040), reply(2040);
  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t what = data[at];
    uint16_t raw = static_cast<uint16_t>(data[at + 1] | data[at + 2] << 8);
    uint16_t len = raw % 2041;
    at += 3;
    size_t n = len < size - at ? len : size - at;
    if (what >= 0xF0) {
      double ms = 0;
      std::memcpy(&ms, data + at, n < 8 ? n : 8);
      cardsim::motion::AdvanceClock(card, ms);
    } else if (what >= 0xC0 && what < 0xD0) {
      ModelControl(card, what & 0x0F, data + at, n);
    } else if (what >= 0xD0 && what < 0xE0) {
      SetUpSlave(card, data + at, n);
    } else if (what >= 0xE0) {
      std::vector<int> axes;
      for (size_t i = 0; i < n; ++i) axes.push_back(static_cast<int8_t>(data[at + i]));
      cardsim::motion::FormGroup(card, what & 7, axes);
      cardsim::motion::SwitchOn(card, data[at - 1] & 0x7F, true);
    } else {
      int32_t code = kCodes[(what + 0xC0u * (raw / 2041u)) % kCodeCount];
      std::fill(params.begin(), params.end(), 0);
      std::memcpy(params.data(), data + at, n);
      cardsim::CommandHandler h = cardsim::CommandFor(code);
      cardsim::CommandCall call{card, code, params.data(), static_cast<uint32_t>(n), reply.data(), 0};
      if (h) h(call);
      if (call.replyBytes > 2040) __builtin_trap();
    }
    at += n;
  }
  return 0;
}

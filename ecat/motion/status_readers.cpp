// Readers of axis and group state. A plain reader is a row (code, reply
// offset, width and sign, whether 0xFFFF reads all 64 axes); an _Ex reader
// a row (code, width and sign, whether pulses are divided by the pulses per
// unit), sized by the axis map's count; the group readers size their
// outputs by the group's cached count, which some of them refresh.
#include <algorithm>

#include "motion_command.h"
#include "zorvex/motion.h"

namespace zorvex::motion {
namespace {

// How the card encodes a value. It is kept apart from the caller's type T, so a 16-bit value on
// the wire can be handed out as a double.
enum class Wire : uint8_t { I32, U16, I16, F64 };

// Bytes one value takes in the reply, which is also the stride from one axis to the next.
constexpr uint32_t Width(Wire w) { return w == Wire::F64 ? 8 : w == Wire::I32 ? 4 : 2; }
// Replies are read in whole words: u16 and i16 values come padded.
constexpr uint32_t Words(uint32_t bytes) { return (bytes + 3) / 4 * 4; }

// The copy through memcpy allows any offset, aligned or not, such as the u16 values from 2.
// Nothing is checked here: the caller keeps at + sizeof(T) inside the reply.
template <class T>
T Get(const uint8_t* p, uint32_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof(T));
  return v;
}

// Decodes by the wire type first and converts to T afterwards, so the sign comes from the row: the
// bytes FF FF give 65535 as U16 and -1 as I16 when T is double.
template <class T>
T ValueAt(const uint8_t* reply, uint32_t at, Wire w) {
  switch (w) {
    case Wire::I32:
      return static_cast<T>(Get<int32_t>(reply, at));
    case Wire::U16:
      return static_cast<T>(Get<uint16_t>(reply, at));
    case Wire::I16:
      return static_cast<T>(Get<int16_t>(reply, at));
    case Wire::F64:
      break;
  }
  // F64 leaves the switch and is handled here, which gives the function a return on every path.
  return static_cast<T>(Get<double>(reply, at));
}

// The reply area, as much of it as a reader asks for.
struct ReplyArea {
  // Zeroed at the start, so a byte that no reply fills reads as 0 and not as stack contents.
  uint8_t bytes[CommandMailbox::kDataBytes] = {};
};

// The group readers use this block too, with the group's number in the place of the axis.
Block<4> AxisBlock(uint16_t number) {
  Block<4> b;
  b.Put<uint16_t>(0, number);
  return b;
}

// One row describes a whole plain reader; ReadPlain has no case for any single command.
struct PlainRow {
  int32_t code;
  uint32_t at;  // the value of the axis, or of axis 0 in the all-axes form
  Wire wire;
  bool all;  // 0xFFFF reads 64 values
};

constexpr PlainRow kState{27, 396, Wire::I32, true};
constexpr PlainRow kLastError{28, 136, Wire::I32, true};
// The values start at 2. One axis needs 2 + 2 = 4 bytes, all axes 2 + 128 = 130, which is rounded
// up to 132.
constexpr PlainRow kDriveError{29, 2, Wire::U16, true};
constexpr PlainRow kActualPos{30, 0, Wire::F64, true};
constexpr PlainRow kActualVel{31, 0, Wire::F64, true};
constexpr PlainRow kInputs{32, 396, Wire::I32, true};
constexpr PlainRow kCommandPos{72, 0, Wire::F64, true};
// With all false, 0xFFFF is still sent as the number, but only one value is read and written.
constexpr PlainRow kMotionState{111, 396, Wire::I32, false};
constexpr PlainRow kHomeState{159, 0, Wire::U16, false};
constexpr PlainRow kActualTorque{267, 0, Wire::F64, true};
constexpr PlainRow kCommandVel{272, 0, Wire::F64, true};
constexpr PlainRow kInputsZ{361, 396, Wire::I32, true};
constexpr PlainRow kHomeOffsetZ{408, 0, Wire::F64, true};
// The number sent with this row is a group, although it travels through the parameter called axis.
constexpr PlainRow kGroupPause{465, 0, Wire::U16, false};
// Single values of the _Ex generation, read as the card answers them.
constexpr PlainRow kActualPosD{455, 0, Wire::F64, false};
constexpr PlainRow kActualVelD{456, 0, Wire::F64, false};
constexpr PlainRow kCommandPosD{457, 0, Wire::F64, false};
// The value lies at 8, so this reader asks for 12 bytes.
constexpr PlainRow kMotionStateEx{486, 8, Wire::I32, false};

// Sends the number and unpacks one value, or 64 in axis order. For 0xFFFF on a row that allows it,
// out must have room for 64 entries, however many axes are mapped.
template <class T>
int32_t ReadPlain(uint16_t card, const PlainRow& row, uint16_t axis, T* out) {
  const uint32_t n = row.all && axis == kAllAxes ? kAxes : 1;
  const uint32_t w = Width(row.wire);
  // The furthest end among the rows: four-byte values from 396 stop at 396 + 256 = 652, while 64
  // doubles from 0 stop at 512. A new row that reaches further needs this check changed with it.
  static_assert(396 + 4 * kAxes <= CommandMailbox::kDataBytes);
  ReplyArea reply;
  Block<4> block = AxisBlock(axis);
  // The length covers everything from the start of the reply to the last value wanted, since the
  // offset counts from byte 0.
  int32_t r = Command(card, row.code, block.bytes, block.kBytes, reply.bytes, Words(row.at + n * w));
  // A null out still sends the command and returns its result. After a failure the caller's array
  // is left as it was.
  if (r == 0 && out) {
    for (uint32_t i = 0; i < n; ++i) out[i] = ValueAt<T>(reply.bytes, row.at + i * w, row.wire);
  }
  return r;
}

// No offset is needed here: these replies begin with the first value at 0.
struct ExRow {
  int32_t code;
  Wire wire;
  bool scaled;  // pulses divided by the axis's pulses per unit
};

constexpr ExRow kStateEx{417, Wire::I32, false};
constexpr ExRow kLastErrorEx{418, Wire::I32, false};
constexpr ExRow kDriveErrorEx{419, Wire::U16, false};
// Scaled rows carry whole pulses on the wire and are exported as double, so the fraction left by
// the division survives.
constexpr ExRow kActualPosEx{420, Wire::I32, true};
constexpr ExRow kCommandPosEx{421, Wire::I32, true};
constexpr ExRow kActualVelEx{422, Wire::I32, true};
constexpr ExRow kInputsEx{423, Wire::I32, false};
// The torque is a signed 16-bit value and is not scaled; the export only widens it to double.
constexpr ExRow kActualTorqueEx{424, Wire::I16, false};
constexpr ExRow kInputsZEx{425, Wire::I32, false};
constexpr ExRow kCommandVelEx{474, Wire::I32, true};
constexpr ExRow kHomeOffsetZEx{531, Wire::F64, false};

// The cap at 64 keeps the loops inside arrays that have one entry for each of 64 axes.
uint32_t MappedAxes(const CardRecord& rec) { return std::min<uint32_t>(rec.axisCount, kAxes); }

// The whole read runs in one hold, because the axis count that sizes the request and the pulses
// per unit that scale the answer both come from the card's record.
template <class T>
int32_t ReadEx(uint16_t card, const ExRow& row, uint16_t axis, T* out) {
  return Locked(card, [&](CardRecord& rec) {
    // For 0xFFFF the caller gets as many entries as there are mapped axes and no more; later
    // entries of out are not touched. A count of 0 still sends the command but asks for no reply
    // bytes.
    const uint32_t n = axis == kAllAxes ? MappedAxes(rec) : 1;
    const uint32_t w = Width(row.wire);
    ReplyArea reply;
    Block<4> block = AxisBlock(axis);
    // Three axes of u16 make 6 bytes, rounded up to 8.
    int32_t r = Exchange(rec, row.code, block.bytes, block.kBytes, reply.bytes, Words(n * w));
    if (r == 0 && out) {
      for (uint32_t i = 0; i < n; ++i) {
        if (row.scaled) {
          // In the all-axes form the position in the reply is the axis number. A single axis
          // always answers at position 0, so its scale has to be looked up by the number the
          // caller gave.
          uint16_t of = axis == kAllAxes ? static_cast<uint16_t>(i) : axis;
          // The pulses become a double before the division: 2500 pulses at 1000 per unit give 2.5,
          // where an integer division would give 2.
          out[i] = static_cast<T>(ValueAt<double>(reply.bytes, i * w, row.wire) / ScalePpu(rec, of));
        } else {
          out[i] = ValueAt<T>(reply.bytes, i * w, row.wire);
        }
      }
    }
    return r;
  });
}

// Pairs {first i32, second i32} from offset 4, after a u16 count at 0 (496, 503).
constexpr uint32_t kPairs = 4;
// 4 + 8 * 64 = 516 bytes, the room for a full set of pairs.
constexpr uint32_t kCountedPairsBytes = kPairs + 8 * kAxes;

// The count comes from the card, so it is limited before it drives a loop: an answer of 70 is
// treated as 64, the number of pairs that was asked for.
uint32_t CountOf(const ReplyArea& reply) { return std::min<uint32_t>(Get<uint16_t>(reply.bytes, 0), kAxes); }

// Splits the interleaved pairs into two arrays; pair 2 has its halves at 20 and 24. Either array
// may be null, and the other is still filled.
void CopyPairs(const ReplyArea& reply, uint32_t n, int32_t* first, int32_t* second) {
  for (uint32_t i = 0; i < n; ++i) {
    if (first) first[i] = Get<int32_t>(reply.bytes, kPairs + 8 * i);
    if (second) second[i] = Get<int32_t>(reply.bytes, kPairs + 8 * i + 4);
  }
}

// The record-value block: the axis at 0, a second number at 4, the selector at 12.
Block<40> RecordBlock(uint16_t axis, uint16_t a, int32_t selector) {
  // The selector comes first in the exports' arguments but last in the block.
  Block<40> b;
  b.Put<uint16_t>(0, axis).Put<uint16_t>(4, a).Put<int32_t>(12, selector);
  return b;
}

// The group-axes readers: the group's cached count of doubles from offset 4
// of the reply to a 36-byte block.
int32_t ReadGroupAxes(uint16_t card, int32_t code, uint16_t group, double* values, uint16_t entries) {
  return ReadGroupValues(card, code, group, 36, 4, values, entries);
}

// A card-wide command with an empty four-byte block that turns the direct
// status-read mode on.
int32_t EnableDirect(uint16_t card, int32_t code) {
  // The command and the change of mode share one hold, so another holder of the semaphore can't
  // come between them.
  return Locked(card, [&](CardRecord& rec) {
    Block<4> block;
    int32_t r = Exchange(rec, code, block.bytes, block.kBytes, nullptr, 0);
    // Set only on a result of exactly 0; after a failure the mode keeps its earlier value.
    if (r == 0) rec.directReadMode = 1;
    return r;
  });
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

// ---- plain readers ----

#define ZORVEX_PLAIN_READER(Name, Row, T) \
  extern "C" ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, T* out) { return ReadPlain(card, Row, axis, out); }

// T is what the caller receives and need not match the row. The drive error, for example, is u16
// on the wire and int16_t here, so 0xFFFF arrives as -1.
ZORVEX_PLAIN_READER(ECAT_McGetAxisState, kState, int32_t)
ZORVEX_PLAIN_READER(ECAT_McGetAxisLastError, kLastError, int32_t)
ZORVEX_PLAIN_READER(ECAT_McGetAxisDriveError, kDriveError, int16_t)
ZORVEX_PLAIN_READER(ECAT_McGetAxisActualPos, kActualPos, double)
ZORVEX_PLAIN_READER(ECAT_McGetAxisActualVel, kActualVel, double)
ZORVEX_PLAIN_READER(ECAT_McGetAxisDI, kInputs, int32_t)
ZORVEX_PLAIN_READER(ECAT_McGetAxisCommandPos, kCommandPos, double)
ZORVEX_PLAIN_READER(ECAT_McGetAxisMotionState, kMotionState, int32_t)
ZORVEX_PLAIN_READER(ECAT_McGetAxisHomeState, kHomeState, int16_t)
ZORVEX_PLAIN_READER(ECAT_McGetAxisActualTorque, kActualTorque, double)
ZORVEX_PLAIN_READER(ECAT_McGetAxisCommandVel, kCommandVel, double)
ZORVEX_PLAIN_READER(ECAT_McGetAxisDI_zezaroz, kInputsZ, int32_t)
ZORVEX_PLAIN_READER(ECAT_McGetAxisHomeOffset_zezaroz, kHomeOffsetZ, double)
ZORVEX_PLAIN_READER(ECAT_McGetGroupPauseState, kGroupPause, int16_t)
ZORVEX_PLAIN_READER(ECAT_McGetAxisActualPos_Ex_D, kActualPosD, double)
ZORVEX_PLAIN_READER(ECAT_McGetAxisActualVel_Ex_D, kActualVelD, double)
ZORVEX_PLAIN_READER(ECAT_McGetAxisCommandPos_Ex_D, kCommandPosD, double)
ZORVEX_PLAIN_READER(ECAT_McGetAxisMotionState_Ex, kMotionStateEx, int32_t)

#undef ZORVEX_PLAIN_READER

// Positions from 0 and velocities from 256, 64 of each for all axes.
extern "C" ZORVEX_API int32_t ECAT_McGetAxisActualPosVel(uint16_t card, uint16_t axis, int32_t* position,
                                                         int32_t* velocity) {
  // 256 is 4 * 64, the end of a full set of positions. The velocity stays at 256 for a single axis
  // too, so even that form reads 260 bytes.
  constexpr uint32_t kVelocities = 256;
  const uint32_t n = axis == kAllAxes ? kAxes : 1;
  ReplyArea reply;
  Block<4> block = AxisBlock(axis);
  int32_t r = Command(card, 110, block.bytes, block.kBytes, reply.bytes, kVelocities + 4 * n);
  if (r == 0) {
    for (uint32_t i = 0; i < n; ++i) {
      // Both values are passed on as the card's integers, with no division by the pulses per unit.
      if (position) position[i] = Get<int32_t>(reply.bytes, 4 * i);
      if (velocity) velocity[i] = Get<int32_t>(reply.bytes, kVelocities + 4 * i);
    }
  }
  return r;
}

// ---- _Ex readers ----

#define ZORVEX_EX_READER(Name, Row, T) \
  extern "C" ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, T* out) { return ReadEx(card, Row, axis, out); }

// These names pair with the plain readers, but 0xFFFF fills a different number of entries: the
// mapped axes here, 64 there. The division by pulses per unit also happens only in this set, and
// only for the scaled rows.
ZORVEX_EX_READER(ECAT_McGetAxisState_Ex, kStateEx, int32_t)
ZORVEX_EX_READER(ECAT_McGetAxisLastError_Ex, kLastErrorEx, int32_t)
ZORVEX_EX_READER(ECAT_McGetAxisDriveError_Ex, kDriveErrorEx, int16_t)
ZORVEX_EX_READER(ECAT_McGetAxisActualPos_Ex, kActualPosEx, double)
ZORVEX_EX_READER(ECAT_McGetAxisCommandPos_Ex, kCommandPosEx, double)
ZORVEX_EX_READER(ECAT_McGetAxisActualVel_Ex, kActualVelEx, double)
ZORVEX_EX_READER(ECAT_McGetAxisDI_Ex, kInputsEx, int32_t)
ZORVEX_EX_READER(ECAT_McGetAxisActualTorque_Ex, kActualTorqueEx, double)
ZORVEX_EX_READER(ECAT_McGetAxisDI_zezaroz_Ex, kInputsZEx, int32_t)
ZORVEX_EX_READER(ECAT_McGetAxisCommandVel_Ex, kCommandVelEx, double)
ZORVEX_EX_READER(ECAT_McGetAxisHomeOffset_zezaroz_Ex, kHomeOffsetZEx, double)

#undef ZORVEX_EX_READER

// ---- pairs with a count ----

// A single axis takes the first pair; 0xFFFF as many as the card counts.
extern "C" ZORVEX_API int32_t ECAT_McGetAxisActualPosVel_Ex(uint16_t card, uint16_t axis, int32_t* position,
                                                            int32_t* velocity) {
  // The request is for the full 516 bytes even for one axis, since the card's count is known only
  // once the reply is in.
  ReplyArea reply;
  Block<4> block = AxisBlock(axis);
  int32_t r = Command(card, 496, block.bytes, block.kBytes, reply.bytes, kCountedPairsBytes);
  // For a single axis the count is not looked at, so the first pair is handed out whatever the
  // count says.
  if (r == 0) CopyPairs(reply, axis == kAllAxes ? CountOf(reply) : 1, position, velocity);
  return r;
}

// One pair, or one per mapped axis for 0xFFFF.
extern "C" ZORVEX_API int32_t ECAT_McGetMotionRecordValue_Ex(uint16_t card, int32_t selector, uint16_t axis,
                                                             int32_t* first, int32_t* second) {
  // The host's axis count sizes this request, so the count and the exchange have to share one
  // hold.
  return Locked(card, [&](CardRecord& rec) {
    const uint32_t n = axis == kAllAxes ? MappedAxes(rec) : 1;
    Block<40> block = RecordBlock(axis, 0, selector);
    ReplyArea reply;
    // The pairs start at 4 here as well, but the number of them comes from the host: one axis asks
    // for 12 bytes, ten axes for 84.
    int32_t r = Exchange(rec, 499, block.bytes, block.kBytes, reply.bytes, kPairs + 8 * n);
    if (r == 0) CopyPairs(reply, n, first, second);
    return r;
  });
}

// Unlike the reader above, this one trusts the count in the reply, also when a single axis is
// asked for. Both arrays should therefore have room for 64 entries.
extern "C" ZORVEX_API int32_t ECAT_McGetMotionRecordValueEx_Ex(uint16_t card, int32_t selector, uint16_t a,
                                                               uint16_t axis, int32_t* first, int32_t* second,
                                                               uint16_t* count) {
  Block<40> block = RecordBlock(axis, a, selector);
  ReplyArea reply;
  int32_t r = Command(card, 503, block.bytes, block.kBytes, reply.bytes, kCountedPairsBytes);
  if (r == 0) {
    uint32_t n = CountOf(reply);
    CopyPairs(reply, n, first, second);
    // The caller is told the limited count, which is the number of entries written. On failure
    // neither the arrays nor the count change.
    if (count) *count = static_cast<uint16_t>(n);
  }
  return r;
}

// ---- groups ----

// The count the card answers becomes the group's cached count.
extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxisState(uint16_t card, uint16_t group, int16_t* axes, int32_t* states,
                                                       uint16_t* count) {
  // The axis numbers take 2 + 2 * 64 = 130 bytes at most and so end well before the states at 396.
  constexpr uint32_t kAxisNumbers = 2;
  constexpr uint32_t kStates = 396;
  return Locked(card, [&](CardRecord& rec) {
    ReplyArea reply;
    Block<4> block = AxisBlock(group);
    int32_t r = Exchange(rec, 407, block.bytes, block.kBytes, reply.bytes, kStates + 4 * kAxes);
    // Leaving here keeps the cached count and all the outputs as they were when the exchange
    // fails.
    if (r != 0) return r;
    const uint32_t n = CountOf(reply);
    // The count is stored in the same hold as the exchange, so a later reader sized by it sees
    // this answer. It is stored even when the caller passes null for all three outputs.
    StoreGroupAxisCount(rec, group, static_cast<uint16_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
      if (axes) axes[i] = static_cast<int16_t>(Get<uint16_t>(reply.bytes, kAxisNumbers + 2 * i));
      if (states) states[i] = Get<int32_t>(reply.bytes, kStates + 4 * i);
    }
    if (count) *count = static_cast<uint16_t>(n);
    return r;
  });
}

// The return value is the command's result and not the count. The count goes to the cache, where
// the readers sized by it pick it up.
extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxisCnt_Ex(uint16_t card, uint16_t group) {
  return Locked(card, [&](CardRecord& rec) {
    ReplyArea reply;
    Block<4> block = AxisBlock(group);
    int32_t r = Exchange(rec, 485, block.bytes, block.kBytes, reply.bytes, 4);
    if (r == 0) StoreGroupAxisCount(rec, group, Get<uint16_t>(reply.bytes, 0));
    return r;
  });
}

// Pairs {axis number in a 32-bit slot, state}, as many as the cached count.
extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxisState_Ex(uint16_t card, uint16_t group, int16_t* axes,
                                                          int32_t* states, int16_t* count) {
  return Locked(card, [&](CardRecord& rec) {
    // The cached count decides how much is asked for, so a change in the group shows up here only
    // after a call that refreshes the count.
    const uint32_t n = GroupAxisCount(rec, group);
    ReplyArea reply;
    Block<4> block = AxisBlock(group);
    // There is no count in front of these pairs: they start at 0, and four members take 32 bytes.
    int32_t r = Exchange(rec, 530, block.bytes, block.kBytes, reply.bytes, 8 * n);
    if (r != 0) return r;
    for (uint32_t i = 0; i < n; ++i) {
      if (axes) axes[i] = static_cast<int16_t>(Get<int32_t>(reply.bytes, 8 * i));
      if (states) states[i] = Get<int32_t>(reply.bytes, 8 * i + 4);
    }
    // This is the host's cached figure, handed back so that the caller knows how many entries were
    // filled.
    if (count) *count = static_cast<int16_t>(n);
    return r;
  });
}

// This reader and the next three differ only in the command code; entries goes on to
// ReadGroupValues together with the array it describes.
extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxesActualPos_Ex(uint16_t card, uint16_t group, double* values,
                                                              uint16_t entries) {
  return ReadGroupAxes(card, 507, group, values, entries);
}
extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxesActualVel_Ex(uint16_t card, uint16_t group, double* values,
                                                              uint16_t entries) {
  return ReadGroupAxes(card, 508, group, values, entries);
}
extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxesCommandPos_Ex(uint16_t card, uint16_t group, double* values,
                                                               uint16_t entries) {
  return ReadGroupAxes(card, 512, group, values, entries);
}
extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxesCommandVel_Ex(uint16_t card, uint16_t group, double* values,
                                                               uint16_t entries) {
  return ReadGroupAxes(card, 513, group, values, entries);
}

// ---- card-wide ----

// Two pulse counts per mapped axis, kept in user units.
extern "C" ZORVEX_API int32_t ECAT_McGetAxisPos_Ex(uint16_t card) {
  // Nothing is handed to the caller. The positions are kept in the card's record, so the exchange
  // and the update stay in one hold.
  return Locked(card, [&](CardRecord& rec) {
    const uint32_t n = MappedAxes(rec);
    ReplyArea reply;
    Block<4> block;
    int32_t r = Exchange(rec, 426, block.bytes, block.kBytes, reply.bytes, 8 * n);
    // When the exchange fails, the positions of the last good call remain in the record.
    if (r == 0) {
      for (uint32_t i = 0; i < n; ++i) {
        // One scale serves both counts of the axis. With 1000 pulses per unit, counts of 1500 and
        // 1250 are stored as 1.5 and 1.25.
        double ppu = ScalePpu(rec, static_cast<uint16_t>(i));
        rec.axisPos1[i] = Get<int32_t>(reply.bytes, 8 * i) / ppu;
        rec.axisPos2[i] = Get<int32_t>(reply.bytes, 8 * i + 4) / ppu;
      }
    }
    return r;
  });
}

// The two exports send different codes but set the same mode in the card's record.
extern "C" ZORVEX_API int32_t ECAT_McEnable_Directly(uint16_t card) { return EnableDirect(card, 427); }
extern "C" ZORVEX_API int32_t ECAT_McEnable_Directly_Ex(uint16_t card) { return EnableDirect(card, 536); }

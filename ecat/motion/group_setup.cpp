// Group membership, set-up, stops and readers. Every setter is a row: its
// code, its block (the 1136-byte long block or the 36-byte short one),
// where each argument goes, and what it does to the host's count of the
// group's axes; one sender packs any row and, for the membership rows,
// changes the count on result 0 in the same hold of the semaphore.
#include <initializer_list>

#include "group_block.h"
#include "zorvex/groups.h"

namespace zorvex::motion {
namespace {

// Arguments reach Set as doubles, and the Wire of a field decides how each is narrowed and how
// many bytes it fills in the block.
enum class Wire : uint8_t { U16, U32, F64 };

// One argument's place in a block. Fields are matched to arguments by position, so argument i
// always goes to fields[i], and reordering a row's list swaps values on the wire.
struct Field {
  uint32_t at;
  Wire wire;
};

// What a row does to the cached axis count of its group on result 0.
enum class Count : uint8_t { Keep, Add, Remove, Clear };

// Four is what the coordinate limit rows need: two u16 and two doubles. The other rows use two
// fields or fewer.
constexpr uint32_t kMaxFields = 4;

// Everything Set needs to send one command. A row is pure data, so a new setter with at most four
// arguments needs a row, its place in a static_assert and an export line, but no new packing code.
struct SetupRow {
  int32_t code;
  uint32_t bytes;
  Field fields[kMaxFields];
  // Number of entries of `fields` in use. Set stops there, so the unused tail, which is all zero,
  // is never taken for a field at offset 0.
  uint32_t count;
  Count cache = Count::Keep;
  // A constant u16 some rows carry beside their arguments (the command-mode flag).
  uint32_t constantAt = 0;
  // Sent only when constantAt is not 0. Offset 0 can mean "none" because the group number already
  // lives there.
  uint16_t constant = 0;
};

constexpr SetupRow Row(int32_t code, uint32_t bytes, std::initializer_list<Field> fields, Count cache = Count::Keep,
                       uint32_t constantAt = 0, uint16_t constant = 0) {
  SetupRow row{code, bytes, {}, 0, cache, constantAt, constant};
  // A fifth field would index past the array. Because the rows are constexpr, that is a compile
  // error and not a stray write at run time.
  for (const Field& f : fields) row.fields[row.count++] = f;
  return row;
}

// Any Wire other than U16 and U32 counts as 8 bytes here, so a new encoding needs its width added
// here as well as a case in the switch of Set.
constexpr uint32_t WidthOf(Wire w) { return w == Wire::U16 ? 2 : w == Wire::U32 ? 4 : 8; }

// Every field inside its block and clear of the group at 0.
constexpr bool Fits(const SetupRow& row) {
  if (row.bytes != kLongBlockBytes && row.bytes != kShortBlockBytes) return false;
  // The constant is a u16, hence the 2: at 38 it ends at 40, at 6 it ends at 8.
  if (row.constantAt != 0 && row.constantAt + 2 > row.bytes) return false;
  for (uint32_t i = 0; i < row.count; ++i) {
    // Bytes 0 and 1 hold the group, so 2 is the lowest offset allowed. The tightest short field is
    // the double at 20, which ends at 28 of 36 bytes.
    if (row.fields[i].at < 2 || row.fields[i].at + WidthOf(row.fields[i].wire) > row.bytes) return false;
  }
  return true;
}

constexpr uint32_t L = kLongBlockBytes;
constexpr uint32_t S = kShortBlockBytes;
constexpr Field kAxisAt2{2, Wire::U16};
// The argument area starts at 36 in the long block and at 4 in the short one, with the same
// layout: 36, 38, 44 and 52 become 4, 6, 12 and 20, each 32 lower. The axis at 2 is the same in
// both.
constexpr Field U16At36{36, Wire::U16};
constexpr Field U16At38{38, Wire::U16};
constexpr Field F64At44{44, Wire::F64};
constexpr Field F64At52{52, Wire::F64};
constexpr Field U16At4{4, Wire::U16};
constexpr Field U16At6{6, Wire::U16};
constexpr Field U32At8{8, Wire::U32};
// 12 is not a multiple of 8, so this layout is not that of a naturally aligned C struct. Keep the
// explicit offsets if this is ever rewritten as one.
constexpr Field F64At12{12, Wire::F64};
constexpr Field F64At20{20, Wire::F64};

// The long generation.
constexpr SetupRow kAdd = Row(45, L, {kAxisAt2}, Count::Add);
constexpr SetupRow kRemove = Row(46, L, {kAxisAt2}, Count::Remove);
constexpr SetupRow kUngroup = Row(47, L, {}, Count::Clear);
// This row and the next share code 48. The u16 at 38 is all that tells them apart, so the 0 here
// is a real value to send and not a missing one.
constexpr SetupRow kCmdMode = Row(48, L, {U16At36}, Count::Keep, 38, 0);
constexpr SetupRow kCmdModeEx = Row(48, L, {U16At36}, Count::Keep, 38, 1);
constexpr SetupRow kAccTime = Row(50, L, {U16At36});
constexpr SetupRow kAccDecType = Row(67, L, {U16At36});
constexpr SetupRow kVelLimitStatus = Row(144, L, {U16At36});
constexpr SetupRow kVelLimitValue = Row(146, L, {F64At44});
constexpr SetupRow kHold = Row(156, L, {U16At36});
constexpr SetupRow kAccTimeEx = Row(174, L, {U16At36});
constexpr SetupRow kBlending = Row(175, L, {U16At36});
constexpr SetupRow kBlendingEx = Row(182, L, {U16At36});
constexpr SetupRow kPause = Row(184, L, {U16At36});
constexpr SetupRow kPvtDec = Row(334, L, {U16At36});
constexpr SetupRow kCoordinate = Row(346, L, {U16At36});
// The field order must follow the argument order of ZORVEX_GROUP_LIMIT: first, second, a, b.
constexpr SetupRow kCoordinateLimit = Row(348, L, {U16At36, U16At38, F64At44, F64At52});
constexpr SetupRow kLpf = Row(463, L, {F64At44, F64At52});

// The short generation.
constexpr SetupRow kAddEx = Row(487, S, {kAxisAt2}, Count::Add);
constexpr SetupRow kRemoveEx = Row(488, S, {kAxisAt2}, Count::Remove);
constexpr SetupRow kUngroupEx = Row(489, S, {}, Count::Clear);
// The short twin of the 48 pair: one code, 490, with the flag at 6 choosing between this row and
// the next.
constexpr SetupRow kCmdModeShort = Row(490, S, {U16At4}, Count::Keep, 6, 0);
constexpr SetupRow kCmdModeExShort = Row(490, S, {U16At4}, Count::Keep, 6, 1);
constexpr SetupRow kAccDecTypeShort = Row(491, S, {U16At4});
constexpr SetupRow kAccTimeShort = Row(492, S, {U16At4});
constexpr SetupRow kProfileCsvShort = Row(493, S, {U16At4});
// The one row with a u32 argument; its export takes a uint32_t to match.
constexpr SetupRow kDwellShort = Row(494, S, {U32At8});
// No arguments: the block carries just the group number. Count stays at Keep, unlike the ungroup
// rows, which also have no fields.
constexpr SetupRow kBlendingSyncShort = Row(495, S, {});
constexpr SetupRow kVelLimitStatusShort = Row(497, S, {U16At4});
constexpr SetupRow kVelLimitValueShort = Row(498, S, {F64At12});
constexpr SetupRow kHoldShort = Row(500, S, {U16At4});
constexpr SetupRow kBlendingShort = Row(502, S, {U16At4});
constexpr SetupRow kBlendingExShort = Row(504, S, {U16At4});
constexpr SetupRow kPauseShort = Row(505, S, {U16At4});
constexpr SetupRow kPvtDecShort = Row(523, S, {U16At4});
constexpr SetupRow kCoordinateShort = Row(524, S, {U16At4});
constexpr SetupRow kCoordinateLimitShort = Row(525, S, {U16At4, U16At6, F64At12, F64At20});
constexpr SetupRow kLpfShort = Row(533, S, {F64At12, F64At20});

// A row is checked only if it is named in one of these two asserts, so a new row must be added
// here too or a wrong offset will compile.
static_assert(Fits(kAdd) && Fits(kRemove) && Fits(kUngroup) && Fits(kCmdMode) && Fits(kCmdModeEx) &&
              Fits(kAccTime) && Fits(kAccDecType) && Fits(kVelLimitStatus) && Fits(kVelLimitValue) &&
              Fits(kHold) && Fits(kAccTimeEx) && Fits(kBlending) && Fits(kBlendingEx) && Fits(kPause) &&
              Fits(kPvtDec) && Fits(kCoordinate) && Fits(kCoordinateLimit) && Fits(kLpf));
static_assert(Fits(kAddEx) && Fits(kRemoveEx) && Fits(kUngroupEx) && Fits(kCmdModeShort) &&
              Fits(kCmdModeExShort) && Fits(kAccDecTypeShort) && Fits(kAccTimeShort) && Fits(kProfileCsvShort) &&
              Fits(kDwellShort) && Fits(kBlendingSyncShort) && Fits(kVelLimitStatusShort) &&
              Fits(kVelLimitValueShort) && Fits(kHoldShort) && Fits(kBlendingShort) && Fits(kBlendingExShort) &&
              Fits(kPauseShort) && Fits(kPvtDecShort) && Fits(kCoordinateShort) && Fits(kCoordinateLimitShort) &&
              Fits(kLpfShort));

// The arguments of a row in order; every u16, u32 and f64 argument is
// exact as a double.
int32_t Set(uint16_t card, const SetupRow& row, uint16_t group, std::initializer_list<double> args) {
  // The buffer has the long size for every row, and Exchange is told row.bytes, so a short row
  // sends just the first 36 bytes of it.
  Block<kLongBlockBytes> b;
  b.Put<uint16_t>(0, group);
  if (row.constantAt) b.Put<uint16_t>(row.constantAt, row.constant);
  uint32_t i = 0;
  for (double a : args) {
    // Arguments beyond the row's fields are dropped. The export macros pass exactly as many as
    // their rows have, so this only guards the index.
    if (i == row.count) break;
    const Field& f = row.fields[i++];
    switch (f.wire) {
      case Wire::U16:
        // The cast gives back the exact number because the exports of U16 rows take uint16_t. A
        // double outside the range would be undefined behaviour, so the Wire of a row and the type
        // of its export must change together.
        b.Put<uint16_t>(f.at, static_cast<uint16_t>(a));
        break;
      case Wire::U32:
        b.Put<uint32_t>(f.at, static_cast<uint32_t>(a));
        break;
      case Wire::F64:
        b.Put<double>(f.at, a);
        break;
    }
  }
  // The block is packed before the semaphore is taken, which keeps the hold down to the exchange
  // and the count.
  return Locked(card, [&](CardRecord& rec) {
    const int32_t r = Exchange(rec, row.code, b.bytes, row.bytes, nullptr, 0);
    // A refused command leaves the count alone, since the group did not change. The count must
    // stay true because the group line moves take one position per cached axis.
    if (r != 0 || row.cache == Count::Keep) return r;
    // Read inside the hold, after the card agreed. Were it read earlier, two callers each adding
    // an axis to a group of 3 could both store 4 where 5 is right.
    const uint16_t n = GroupAxisCount(rec, group);
    switch (row.cache) {
      case Count::Add:
        StoreGroupAxisCount(rec, group, static_cast<uint16_t>(n + 1));
        break;
      case Count::Remove:
        // Removing from a count of 0 stays at 0; without the test it would wrap to 65535.
        StoreGroupAxisCount(rec, group, n > 0 ? static_cast<uint16_t>(n - 1) : 0);
        break;
      // Only Clear gets here, because Keep has already returned. A new Count value would also land
      // here and zero the count unless given its own case.
      default:
        StoreGroupAxisCount(rec, group, 0);
        break;
    }
    return r;
  });
}

// The readers: a block of `bytes` with the group at 0 (and a selector),
// the first 7 reply words.
constexpr uint32_t kReaderReply = 28;

// T decides how many bytes are decoded at `at`, so `at` plus the size of T must stay within the 28
// reply bytes. The velocity limit reads a double at 12, ending at 20.
template <class T>
int32_t ReadOne(uint16_t card, int32_t code, uint16_t group, uint32_t bytes, uint32_t at, T* out) {
  // Requests come in two lengths, 4 and 28 bytes, so both blocks are filled and the right one is
  // picked below.
  Block<4> small;
  small.Put<uint16_t>(0, group);
  Block<28> state;
  state.Put<uint16_t>(0, group);
  Reply<kReaderReply> reply;
  // Any length but 28 selects the 4-byte block. Passing some other length, such as 36, would have
  // Command read past its end.
  const uint8_t* params = bytes == 28 ? state.bytes : small.bytes;
  const int32_t r = Command(card, code, params, bytes, reply.bytes, reply.kBytes);
  Output(r, out, reply.Get<T>(at));
  return r;
}

// 349 and 526: the selector in the set-up block, three values back.
int32_t ReadLimit(uint16_t card, int32_t code, uint32_t bytes, uint32_t selectorAt, uint16_t group,
                  uint16_t selector, uint16_t* value, double* first, double* second) {
  Block<kLongBlockBytes> b;
  // selectorAt is where the matching setter puts its first u16: 36 in the long block, 4 in the
  // short one.
  b.Put<uint16_t>(0, group).Put<uint16_t>(selectorAt, selector);
  Reply<kReaderReply> reply;
  const int32_t r = Command(card, code, b.bytes, bytes, reply.bytes, reply.kBytes);
  // The reply holds the u16 at 0 and the doubles at 12 and 20. The last one ends at 28, exactly
  // the reply size.
  Output(r, value, reply.Get<uint16_t>(0));
  Output(r, first, reply.Get<double>(12));
  Output(r, second, reply.Get<double>(20));
  return r;
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

#define ZORVEX_GROUP_SET0(Name, Row) \
  extern "C" ZORVEX_API int32_t Name(uint16_t card, uint16_t group) { return Set(card, Row, group, {}); }
// T is the public argument type. The explicit double(v) is required: an integer variable inside a
// braced list of doubles is a narrowing conversion and would not compile.
#define ZORVEX_GROUP_SET(Name, Row, T) \
  extern "C" ZORVEX_API int32_t Name(uint16_t card, uint16_t group, T v) { return Set(card, Row, group, {double(v)}); }
#define ZORVEX_GROUP_SET2(Name, Row) \
  extern "C" ZORVEX_API int32_t Name(uint16_t card, uint16_t group, double a, double b) { \
    return Set(card, Row, group, {a, b});                                                    \
  }
// The two u16 come before the two doubles, so in the long block first, second, a and b land at 36,
// 38, 44 and 52.
#define ZORVEX_GROUP_LIMIT(Name, Row)                                                                            \
  extern "C" ZORVEX_API int32_t Name(uint16_t card, uint16_t group, uint16_t first, uint16_t second, double a, \
                                     double b) {                                                                 \
    return Set(card, Row, group, {double(first), double(second), a, b});                                         \
  }

// Each line ties an exported name to its row. The type given here must suit the Wire of that row,
// which the compiler does not check.
ZORVEX_GROUP_SET(ECAT_McAddAxisToGroup, kAdd, uint16_t)
ZORVEX_GROUP_SET(ECAT_McRemoveAxisFromGroup, kRemove, uint16_t)
ZORVEX_GROUP_SET0(ECAT_McUngroupAllAxes, kUngroup)
ZORVEX_GROUP_SET(ECAT_McSetGroupCmdMode, kCmdMode, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupCmdModeEx, kCmdModeEx, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupAccTime, kAccTime, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupAccDecType, kAccDecType, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupVelLimitStatus, kVelLimitStatus, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupVelLimitValue, kVelLimitValue, double)
ZORVEX_GROUP_SET(ECAT_McSetGroupHold, kHold, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupAccTimeEx, kAccTimeEx, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupBlendingPercent, kBlending, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupBlendingPercentEx, kBlendingEx, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupPause, kPause, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupPvtDecEnable, kPvtDec, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupCoordinate, kCoordinate, uint16_t)
ZORVEX_GROUP_LIMIT(ECAT_McSetGroupCoordinateLimit, kCoordinateLimit)
ZORVEX_GROUP_SET2(ECAT_McSetGroupLpf, kLpf)

ZORVEX_GROUP_SET(ECAT_McAddAxisToGroup_Ex, kAddEx, uint16_t)
ZORVEX_GROUP_SET(ECAT_McRemoveAxisFromGroup_Ex, kRemoveEx, uint16_t)
ZORVEX_GROUP_SET0(ECAT_McUngroupAllAxes_Ex, kUngroupEx)
ZORVEX_GROUP_SET(ECAT_McSetGroupCmdMode_Ex, kCmdModeShort, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupCmdModeEx_Ex, kCmdModeExShort, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupAccDecType_Ex, kAccDecTypeShort, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupAccTime_Ex, kAccTimeShort, uint16_t)
ZORVEX_GROUP_SET(ECAT_McGroupMoveProfileCSV_Ex, kProfileCsvShort, uint16_t)
ZORVEX_GROUP_SET(ECAT_McGroupMoveDwell_Ex, kDwellShort, uint32_t)
ZORVEX_GROUP_SET0(ECAT_McGroupMoveBlendingSync_Ex, kBlendingSyncShort)
ZORVEX_GROUP_SET(ECAT_McSetGroupVelLimitStatus_Ex, kVelLimitStatusShort, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupVelLimitValue_Ex, kVelLimitValueShort, double)
ZORVEX_GROUP_SET(ECAT_McSetGroupHold_Ex, kHoldShort, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupBlendingPercent_Ex, kBlendingShort, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupBlendingPercentEx_Ex, kBlendingExShort, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupPause_Ex, kPauseShort, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupPvtDecEnable_Ex, kPvtDecShort, uint16_t)
ZORVEX_GROUP_SET(ECAT_McSetGroupCoordinate_Ex, kCoordinateShort, uint16_t)
ZORVEX_GROUP_LIMIT(ECAT_McSetGroupCoordinateLimit_Ex, kCoordinateLimitShort)
ZORVEX_GROUP_SET2(ECAT_McSetGroupLpf_Ex, kLpfShort)

#undef ZORVEX_GROUP_SET0
#undef ZORVEX_GROUP_SET
#undef ZORVEX_GROUP_SET2
#undef ZORVEX_GROUP_LIMIT

// ---- stops and readers ----

#define ZORVEX_GROUP_COMMAND(Name, Code) \
  extern "C" ZORVEX_API int32_t Name(uint16_t card, uint16_t group) { return Command(card, Code, GroupOnly(group)); }
namespace {
// Stands before the first use of ZORVEX_GROUP_COMMAND, which is where the macro body is compiled.
// The group fills the first two of the four bytes.
zorvex::Block<4> GroupOnly(uint16_t group) {
  zorvex::Block<4> b;
  b.Put<uint16_t>(0, group);
  return b;
}
}  // namespace
// These bypass Set, and nothing here adjusts the cached axis count: stopping or resetting a group
// keeps its members.
ZORVEX_GROUP_COMMAND(ECAT_McGroupStop, 54)
ZORVEX_GROUP_COMMAND(ECAT_McGroupQuickStop, 55)
ZORVEX_GROUP_COMMAND(ECAT_McGroupErrorReset, 192)
#undef ZORVEX_GROUP_COMMAND

#define ZORVEX_GROUP_READER(Name, Code, Bytes, At, T)                         \
  extern "C" ZORVEX_API int32_t Name(uint16_t card, uint16_t group, T* out) { \
    return ReadOne(card, Code, group, Bytes, At, out);                        \
  }
ZORVEX_GROUP_READER(ECAT_McGetGroupCmdMode, 49, 4, 0, uint16_t)
ZORVEX_GROUP_READER(ECAT_McGetGroupAccTime, 51, 4, 0, uint16_t)
ZORVEX_GROUP_READER(ECAT_McGetGroupState, 52, 4, 8, int32_t)
ZORVEX_GROUP_READER(ECAT_McGetGroupCmdBuffer, 53, 4, 0, uint16_t)
ZORVEX_GROUP_READER(ECAT_McGetGroupAccDecType, 68, 4, 0, uint16_t)
ZORVEX_GROUP_READER(ECAT_McGetGroupVelLimitStatus, 145, 4, 0, uint16_t)
ZORVEX_GROUP_READER(ECAT_McGetGroupVelLimitValue, 147, 4, 12, double)
ZORVEX_GROUP_READER(ECAT_McGetGroupPvtDecEnable, 335, 4, 0, uint16_t)
ZORVEX_GROUP_READER(ECAT_McGetGroupLastError, 191, 28, 4, int32_t)
ZORVEX_GROUP_READER(ECAT_McGetGroupMotionState, 193, 28, 8, int32_t)
#undef ZORVEX_GROUP_READER

extern "C" ZORVEX_API int32_t ECAT_McGetGroupCoordinateLimit(uint16_t card, uint16_t group, uint16_t selector,
                                                             uint16_t* value, double* first, double* second) {
  return ReadLimit(card, 349, kLongBlockBytes, 36, group, selector, value, first, second);
}
extern "C" ZORVEX_API int32_t ECAT_McGetGroupCoordinateLimit_Ex(uint16_t card, uint16_t group, uint16_t selector,
                                                                uint16_t* value, double* first, double* second) {
  return ReadLimit(card, 526, kShortBlockBytes, 4, group, selector, value, first, second);
}

// The count at 260 and one 32-bit slot per member from 4: the reply has
// room for 64, and no more are ever copied or counted.
extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxisNo(uint16_t card, uint16_t group, uint16_t* axes, uint16_t* count) {
  // The sizes fit together: 64 slots of 4 bytes from offset 4 end at 260, just where the count
  // begins.
  constexpr uint32_t kBytes = 264, kCountAt = 260, kSlotsAt = 4;
  Block<kBytes> b;
  b.Put<uint16_t>(0, group);
  Reply<kBytes> reply;
  const int32_t r = Command(card, 190, b, &reply);
  // On failure neither output is written, so the caller's values stay as they were.
  if (r != 0) return r;
  uint16_t n = reply.Get<uint16_t>(kCountAt);
  // The count comes from the card, so it is capped before it drives the loop. With 64 members the
  // last slot read is at 4 + 4 * 63 = 256.
  if (n > kAxes) n = kAxes;
  if (count) *count = n;
  // A null `axes` skips the copy, so a caller can ask for the count alone. Otherwise the array
  // needs room for 64 entries, as no length is passed in. Only the first two bytes of each slot
  // are used.
  for (uint16_t k = 0; axes && k < n; ++k) axes[k] = reply.Get<uint16_t>(kSlotsAt + 4u * k);
  return r;
}

extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxesActualPos(uint16_t card, uint16_t group, double* values,
                                                           uint16_t length) {
  // The four value readers differ only in their command code. A change to how the values are
  // fetched or bounded belongs in ReadGroupValues, which they all share.
  return ReadGroupValues(card, 194, group, kLongBlockBytes, 44, values, length);
}
extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxesActualVel(uint16_t card, uint16_t group, double* values,
                                                           uint16_t length) {
  return ReadGroupValues(card, 195, group, kLongBlockBytes, 44, values, length);
}
extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxesCommandPos(uint16_t card, uint16_t group, double* values,
                                                            uint16_t length) {
  return ReadGroupValues(card, 273, group, kLongBlockBytes, 44, values, length);
}
extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxesCommandVel(uint16_t card, uint16_t group, double* values,
                                                            uint16_t length) {
  return ReadGroupValues(card, 274, group, kLongBlockBytes, 44, values, length);
}

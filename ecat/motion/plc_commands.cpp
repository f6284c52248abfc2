// The PLC-side command family: moves queued on the card and answered at once
// with a command identifier, the stop families, the state queries, the
// compact records of the _PLC_Ex twins and the card's operation task.
#include "motion_command.h"
#include "zorvex/motion.h"

namespace zorvex::motion {
namespace {

// The stop codes take a sub-operation byte, 115 takes a kind word and 173 a query word. The
// compact records have a code per move instead, except that 521 serves both helix kinds.
constexpr int32_t kCmdAxisStop = 112;
constexpr int32_t kCmdGroupStop = 114;
constexpr int32_t kCmdMove = 115;
constexpr int32_t kCmdQuery = 173;
constexpr int32_t kCmdAxisMoveEx = 514;
constexpr int32_t kCmdAxisBufferEx = 515;
constexpr int32_t kCmdAxisVelocityEx = 516;
constexpr int32_t kCmdAxisHomeEx = 517;
constexpr int32_t kCmdGroupBufferEx = 518;
constexpr int32_t kCmdGroupLineEx = 519;
constexpr int32_t kCmdGroupCircleEx = 520;
constexpr int32_t kCmdGroupHelixEx = 521;
constexpr int32_t kCmdStartOpTask = 538;
constexpr int32_t kCmdOpTaskState = 539;

// PlcStopRequest.
enum StopSub : uint8_t { kStop = 0, kQuickStop = 1, kClearStopping = 2, kStopDone = 3, kErrorStop = 4 };

// PlcMoveRecord.
struct MoveRecord {
  // 588 + 3 * 8: the vector of three doubles is the last field. Kinds reuse the same offsets for
  // different values, so a field's meaning depends on the kind word at 0.
  static constexpr uint32_t kBytes = 612;
  static constexpr uint32_t kKind = 0;
  static constexpr uint32_t kNumber = 2;
  static constexpr uint32_t kProfile = 4;
  static constexpr uint32_t kBuffer = 5;
  // The area from 8 up to `kPositionMode` at 520 has room for 64 doubles. A single-axis move uses
  // only the first.
  static constexpr uint32_t kPosition = 8;  // also the end positions and the first point vector
  static constexpr uint32_t kPositionMode = 520;
  static constexpr uint32_t kVelocity = 524;  // also the first homing profile value
  static constexpr uint32_t kProfile2 = 532;
  static constexpr uint32_t kProfile3 = 540;
  static constexpr uint32_t kOption = 548;
  // Written as 32 bits in both uses, although the group option arrives as a 16-bit value and is
  // widened.
  static constexpr uint32_t kGroupOption = 552;  // also the command-buffer limit
  static constexpr uint32_t kHomeOption = 556;
  static constexpr uint32_t kCircleMode = 560;
  static constexpr uint32_t kDirection = 561;
  static constexpr uint32_t kCircleValue = 564;  // also the first helix value
  static constexpr uint32_t kHelix2 = 572;
  static constexpr uint32_t kHelix3 = 580;
  static constexpr uint32_t kVector = 588;  // circle vector, second point vector
};
// These values go onto the wire, so they can't be renumbered. The compact line, circle and helix
// records carry them too, the line in a single byte at offset 5.
enum MoveKind : uint16_t {
  kAxisMove = 0,
  kAxisHome = 1,
  kAxisVelocity = 2,
  kAxisBuffer = 3,
  kGroupLine = 4,
  kGroupCircle = 5,
  kGroupHelix = 6,
  kGroupConical = 7,
  kGroupBuffer = 8,
};

// PlcStateQuery.
enum Query : uint16_t {
  kAxisStates = 0,
  kAxisCmdState = 1,
  kAxisInfo = 2,
  kGroupCmdState = 3,
  kGroupServoOn = 4,
  kGroupStates = 5,
  kAxisGroup = 6,
};
// Request and reply have the same length.
constexpr uint32_t kQueryBytes = 24;

// Compared with the number at offset 2 of the `kAxisGroup` reply; with this value no group state
// is passed on.
constexpr uint16_t kNoGroup = 65535;

// The circle mode byte as the card takes it.
uint8_t CircleMode(uint8_t mode) { return mode == 0 ? 2 : mode == 1 ? 1 : 0; }

// Axis and group stops share this 4-byte layout and the sub-operation values; `code` selects the
// family. There is no reply to read, so the result is just the command's return code.
int32_t Stop(int32_t code, uint16_t card, uint16_t number, uint8_t sub) {
  Block<4> block;
  block.Put<uint16_t>(0, number).Put<uint8_t>(2, sub);
  return Command(card, code, block);
}

// Unlike `Stop`, this takes no code: the query goes out as the axis command whichever export calls
// it. The answer is the byte at reply offset 3.
int32_t StopDone(uint16_t card, uint16_t number, uint8_t* done) {
  Block<4> block;
  block.Put<uint16_t>(0, number).Put<uint8_t>(2, kStopDone);
  Reply<4> reply;
  int32_t r = Command(card, kCmdAxisStop, block, &reply);
  Output(r, done, reply.Get<uint8_t>(3));
  return r;
}

// A move that answers its command identifier at reply offset 0. A compact
// group record is sent only as far as its end positions reach.
int32_t Queue(uint16_t card, int32_t code, const uint8_t* params, uint32_t paramBytes, uint32_t* id) {
  // Pointer and length come separately so that a caller can send less than its whole buffer. The
  // compact line and circle records depend on this.
  Reply<4> reply;
  int32_t r = Command(card, code, params, paramBytes, reply.bytes, reply.kBytes);
  Output(r, id, reply.Get<uint32_t>(0));
  return r;
}

// For records of fixed length: sends all `N` bytes of the block.
template <uint32_t N>
int32_t Queue(uint16_t card, int32_t code, const Block<N>& block, uint32_t* id) {
  return Queue(card, code, block.bytes, N, id);
}

// A query of 173: the reply takes the query's 24 bytes.
int32_t Ask(uint16_t card, Query query, uint16_t number, uint32_t id, Reply<kQueryBytes>& reply) {
  // `number` is an axis or a group, depending on the query. `id` matters to the command-state
  // queries, and the other callers pass 0. Callers read their answers from offset 8 on, except the
  // group number that `kAxisGroup` returns at 2.
  Block<kQueryBytes> block;
  block.Put<uint16_t>(0, query).Put<uint16_t>(2, number).Put<uint32_t>(4, id);
  return Command(card, kCmdQuery, block, &reply);
}

// The exports fill this by position, so the member order is part of the contract. `bufferMode` and
// `positionMode` have the same type; swapping them here would still compile and would exchange the
// two bytes in the record.
struct GroupMove {
  uint16_t group;
  uint8_t bufferMode, positionMode;
  double velocity;
  uint16_t moveOption;
  uint8_t profile;
  uint16_t groupOption;
};

// Kinds 4 to 7 of the move record: the fields all group moves share.
Block<MoveRecord::kBytes> GroupRecord(MoveKind kind, const GroupMove& g) {
  // The caller adds the end positions or vectors and any circle or helix values afterwards. The
  // `uint32_t` given for the group option matters, since it makes `Put` write four bytes from a
  // 16-bit member.
  Block<MoveRecord::kBytes> b;
  b.Put<uint16_t>(MoveRecord::kKind, kind)
      .Put<uint16_t>(MoveRecord::kNumber, g.group)
      .Put<uint8_t>(MoveRecord::kProfile, g.profile)
      .Put<uint8_t>(MoveRecord::kBuffer, g.bufferMode)
      .Put<uint8_t>(MoveRecord::kPositionMode, g.positionMode)
      .Put<double>(MoveRecord::kVelocity, g.velocity)
      .Put<uint16_t>(MoveRecord::kOption, g.moveOption)
      .Put<uint32_t>(MoveRecord::kGroupOption, g.groupOption);
  return b;
}

int32_t Line(const GroupMove& g, uint16_t card, const double* positions, uint32_t length, uint32_t* id, bool compact) {
  // The card is checked before `TakePositions`, which is given the card too. The first nonzero
  // code is returned and nothing is queued.
  if (int32_t r = CheckCard(card)) return r;
  double ends[kAxes];
  // `n`, not the caller's `length`, decides how many end positions go into the record and, in the
  // compact form, how many bytes are sent.
  uint16_t n = 0;
  if (int32_t r = TakePositions(card, g.group, positions, length, ends, &n)) return r;
  if (!compact) {
    // The full record goes out at its fixed 612 bytes however many positions it holds.
    auto b = GroupRecord(kGroupLine, g);
    b.PutDoubles(MoveRecord::kPosition, ends, n);
    return Queue(card, kCmdMove, b, id);
  }
  // Sized for the largest group. The positions come last, behind the 20-byte head, so the unused
  // tail can be cut off.
  Block<20 + 8 * kAxes> b;
  b.Put<uint16_t>(0, g.group)
      .Put<uint8_t>(2, g.profile)
      .Put<uint8_t>(3, g.bufferMode)
      .Put<uint8_t>(4, g.positionMode)
      .Put<uint8_t>(5, kGroupLine)
      .Put<uint16_t>(6, g.moveOption)
      .Put<double>(8, g.velocity)
      .Put<uint32_t>(16, g.groupOption)
      .PutDoubles(20, ends, n);
  // With three positions this sends 20 + 8 * 3 = 44 bytes. The length has to follow `n`, and the
  // head size here must match the offset given to `PutDoubles` above.
  return Queue(card, kCmdGroupLineEx, b.bytes, 20 + 8u * n, id);
}

// `mode` isn't sent as given: `CircleMode` turns 0 into 2, leaves 1 as 1 and turns any other value
// into 0. Both record forms use the same mapping, so a plain export and its twin send the same
// mode byte.
int32_t Circle(const GroupMove& g, uint16_t card, uint8_t mode, uint8_t direction, double value,
               const double* vector, const double* positions, uint32_t length, uint32_t* id, bool compact) {
  if (int32_t r = CheckCard(card)) return r;
  // Exactly three doubles are read from `vector` and no length comes with it, so the caller must
  // supply at least three. A bad card is reported ahead of a null vector because of the order of
  // the checks.
  if (!vector) return kErrDataLength;
  double ends[kAxes];
  uint16_t n = 0;
  if (int32_t r = TakePositions(card, g.group, positions, length, ends, &n)) return r;
  if (!compact) {
    auto b = GroupRecord(kGroupCircle, g);
    b.PutDoubles(MoveRecord::kPosition, ends, n)
        .Put<uint8_t>(MoveRecord::kCircleMode, CircleMode(mode))
        .Put<uint8_t>(MoveRecord::kDirection, direction)
        .Put<double>(MoveRecord::kCircleValue, value)
        .PutDoubles(MoveRecord::kVector, vector, 3);
    return Queue(card, kCmdMove, b, id);
  }
  // The fixed part ends with the vector at 48 to 71, and the end positions follow at 72 so that
  // they can be cut to length. Unlike the compact line record, this one starts with the kind and
  // has the group at 2.
  Block<72 + 8 * kAxes> b;
  b.Put<uint16_t>(0, kGroupCircle)
      .Put<uint16_t>(2, g.group)
      .Put<uint8_t>(4, g.profile)
      .Put<uint8_t>(5, g.bufferMode)
      .Put<uint8_t>(6, g.positionMode)
      .Put<double>(8, g.velocity)
      .Put<uint16_t>(16, g.moveOption)
      .Put<uint8_t>(18, CircleMode(mode))
      .Put<uint8_t>(19, direction)
      .Put<uint32_t>(20, g.groupOption)
      .Put<double>(24, value)
      .PutDoubles(48, vector, 3)
      .PutDoubles(72, ends, n);
  // Two positions give 72 + 8 * 2 = 88 bytes.
  return Queue(card, kCmdGroupCircleEx, b.bytes, 72 + 8u * n, id);
}

// Helix (kind 6) and conical helix (kind 7, with a third value). The
// vectors' length is checked before anything else, the card checks included.
int32_t Helix(const GroupMove& g, uint16_t card, MoveKind kind, const double* values, const double* first,
              const double* second, uint32_t vectorLength, uint32_t* id, bool compact) {
  // Three doubles are copied from each vector, so a shorter length would read past the caller's
  // arrays. A longer one is accepted and the rest is ignored.
  if (vectorLength < 3 || !first || !second) return kErrDataLength;
  if (!compact) {
    // The first vector takes the place of the end positions, at 8 to 31, and the second goes to
    // the vector field at the end of the record.
    auto b = GroupRecord(kind, g);
    b.PutDoubles(MoveRecord::kPosition, first, 3)
        .Put<double>(MoveRecord::kCircleValue, values[0])
        .Put<double>(MoveRecord::kHelix2, values[1])
        .PutDoubles(MoveRecord::kVector, second, 3);
    // Only the conical kind has a third value. The plain helix exports pass 0 in that place, and
    // it is not put into the record.
    if (kind == kGroupConical) b.Put<double>(MoveRecord::kHelix3, values[2]);
    return Queue(card, kCmdMove, b, id);
  }
  // Both vectors have a fixed length, so the record does too: the second one fills 72 to 95, and
  // the block is sent whole.
  Block<96> b;
  b.Put<uint16_t>(0, kind)
      .Put<uint16_t>(2, g.group)
      .Put<uint8_t>(4, g.profile)
      .Put<uint8_t>(5, g.bufferMode)
      .Put<uint8_t>(6, g.positionMode)
      .Put<double>(8, g.velocity)
      .Put<uint16_t>(16, g.moveOption)
      .Put<uint32_t>(20, g.groupOption)
      .Put<double>(24, values[0])
      .Put<double>(32, values[1])
      .PutDoubles(48, first, 3)
      .PutDoubles(72, second, 3);
  // Completes the run of values at 24, 32 and 40, directly before the first vector at 48.
  if (kind == kGroupConical) b.Put<double>(40, values[2]);
  return Queue(card, kCmdGroupHelixEx, b, id);
}

// Both forms carry the same eight inputs at different offsets. The kind word exists only in the
// full record, since the compact code already names the move.
int32_t AxisMove(uint16_t card, uint16_t axis, uint8_t bufferMode, uint8_t positionMode, double position,
                 double velocity, uint16_t moveOption, uint8_t profile, uint32_t* id, bool compact) {
  if (!compact) {
    Block<MoveRecord::kBytes> b;
    b.Put<uint16_t>(MoveRecord::kKind, kAxisMove)
        .Put<uint16_t>(MoveRecord::kNumber, axis)
        .Put<uint8_t>(MoveRecord::kProfile, profile)
        .Put<uint8_t>(MoveRecord::kBuffer, bufferMode)
        .Put<double>(MoveRecord::kPosition, position)
        .Put<uint8_t>(MoveRecord::kPositionMode, positionMode)
        .Put<double>(MoveRecord::kVelocity, velocity)
        .Put<uint16_t>(MoveRecord::kOption, moveOption);
    return Queue(card, kCmdMove, b, id);
  }
  // The position comes last, at 20 to 27, which brings the record to 28 bytes. That offset is not
  // a multiple of 8, so the record can't be replaced by a plain struct without packing it.
  Block<28> b;
  b.Put<uint16_t>(0, axis)
      .Put<uint8_t>(2, profile)
      .Put<uint8_t>(3, bufferMode)
      .Put<uint8_t>(4, positionMode)
      .Put<double>(8, velocity)
      .Put<uint16_t>(16, moveOption)
      .Put<double>(20, position);
  return Queue(card, kCmdAxisMoveEx, b, id);
}

int32_t AxisVelocity(uint16_t card, uint16_t axis, double velocity, uint16_t moveOption, uint32_t* id, bool compact) {
  if (!compact) {
    // A velocity move has no target, so neither the position nor its mode is put into the record.
    Block<MoveRecord::kBytes> b;
    b.Put<uint16_t>(MoveRecord::kKind, kAxisVelocity)
        .Put<uint16_t>(MoveRecord::kNumber, axis)
        .Put<double>(MoveRecord::kVelocity, velocity)
        .Put<uint16_t>(MoveRecord::kOption, moveOption);
    return Queue(card, kCmdMove, b, id);
  }
  // The same size and offsets as the compact axis move for the fields both have: axis at 0,
  // velocity at 8, move option at 16.
  Block<28> b;
  b.Put<uint16_t>(0, axis).Put<double>(8, velocity).Put<uint16_t>(16, moveOption);
  return Queue(card, kCmdAxisVelocityEx, b, id);
}

// Homing returns no command identifier, so both branches call `Command` directly and not `Queue`.
// A caller can't follow it with `CmdState` by an identifier from here.
int32_t AxisHome(uint16_t card, uint16_t axis, uint32_t homeOption, double homePosition, double p1, double p2,
                 double p3, bool compact) {
  if (!compact) {
    // The three profile values go to 524, 532 and 540, where `kVelocity` is the first of them.
    Block<MoveRecord::kBytes> b;
    b.Put<uint16_t>(MoveRecord::kKind, kAxisHome)
        .Put<uint16_t>(MoveRecord::kNumber, axis)
        .Put<double>(MoveRecord::kPosition, homePosition)
        .Put<double>(MoveRecord::kVelocity, p1)
        .Put<double>(MoveRecord::kProfile2, p2)
        .Put<double>(MoveRecord::kProfile3, p3)
        .Put<uint32_t>(MoveRecord::kHomeOption, homeOption);
    return Command(card, kCmdMove, b);
  }
  // The order differs from the full record: the option comes right after the axis, then the three
  // profile values at 8, 16 and 24, with the home position last at 32.
  Block<40> b;
  b.Put<uint16_t>(0, axis)
      .Put<uint32_t>(4, homeOption)
      .Put<double>(8, p1)
      .Put<double>(16, p2)
      .Put<double>(24, p3)
      .Put<double>(32, homePosition);
  return Command(card, kCmdAxisHomeEx, b);
}

// `compactCode` also serves as the switch: 0 selects the full record under 115, anything else is
// the code to send the short record with.
int32_t BufferLimit(uint16_t card, MoveKind kind, uint16_t number, uint32_t limit, int32_t compactCode) {
  if (compactCode == 0) {
    Block<MoveRecord::kBytes> b;
    // The limit uses the group option's field for both kinds, the axis one included.
    b.Put<uint16_t>(MoveRecord::kKind, kind)
        .Put<uint16_t>(MoveRecord::kNumber, number)
        .Put<uint32_t>(MoveRecord::kGroupOption, limit);
    return Command(card, kCmdMove, b);
  }
  // `kind` isn't sent here, because codes 515 and 518 already separate axis from group. The limit
  // sits at 8, not directly behind the number.
  Block<28> b;
  b.Put<uint16_t>(0, number).Put<uint32_t>(8, limit);
  return Command(card, compactCode, b);
}

// Axis and group states come back in one layout: state at 8, error at 12, the 16-bit word at 16.
// No identifier is involved, so 0 is sent.
int32_t States(uint16_t card, Query query, uint16_t number, int32_t* state, int32_t* error, uint16_t* word) {
  Reply<kQueryBytes> reply;
  int32_t r = Ask(card, query, number, 0, reply);
  Output(r, state, reply.Get<int32_t>(8));
  Output(r, error, reply.Get<int32_t>(12));
  Output(r, word, reply.Get<uint16_t>(16));
  return r;
}

// Here the identifier matters: it names the queued command whose state is asked for, and the state
// is read from offset 8.
int32_t CmdState(uint16_t card, Query query, uint16_t number, uint32_t id, int32_t* state) {
  Reply<kQueryBytes> reply;
  int32_t r = Ask(card, query, number, id, reply);
  Output(r, state, reply.Get<int32_t>(8));
  return r;
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

// ---- stop families ----

extern "C" ZORVEX_API int32_t ECAT_McAxisStop_PLC(uint16_t card, uint16_t axis) {
  return Stop(kCmdAxisStop, card, axis, kStop);
}
extern "C" ZORVEX_API int32_t ECAT_McAxisQuickStop_PLC(uint16_t card, uint16_t axis) {
  return Stop(kCmdAxisStop, card, axis, kQuickStop);
}
extern "C" ZORVEX_API int32_t ECAT_McAxisClearStopping_PLC(uint16_t card, uint16_t axis) {
  return Stop(kCmdAxisStop, card, axis, kClearStopping);
}
extern "C" ZORVEX_API int32_t ECAT_McAxisStopDone_PLC(uint16_t card, uint16_t axis, uint8_t* done) {
  return StopDone(card, axis, done);
}
// The group family has no stop-done query: the axis family's is sent with the number given.
extern "C" ZORVEX_API int32_t ECAT_McGroupStopDone_PLC(uint16_t card, uint16_t number, uint8_t* done) {
  return StopDone(card, number, done);
}
extern "C" ZORVEX_API int32_t ECAT_McAxisErrorStop_PLC(uint16_t card, uint16_t axis) {
  return Stop(kCmdAxisStop, card, axis, kErrorStop);
}
extern "C" ZORVEX_API int32_t ECAT_McGroupStop_PLC(uint16_t card, uint16_t group) {
  // The group exports send the same sub-operation values as the axis ones, under code 114.
  return Stop(kCmdGroupStop, card, group, kStop);
}
extern "C" ZORVEX_API int32_t ECAT_McGroupQuickStop_PLC(uint16_t card, uint16_t group) {
  return Stop(kCmdGroupStop, card, group, kQuickStop);
}
extern "C" ZORVEX_API int32_t ECAT_McGroupClearStopping_PLC(uint16_t card, uint16_t group) {
  return Stop(kCmdGroupStop, card, group, kClearStopping);
}
extern "C" ZORVEX_API int32_t ECAT_McGroupErrorStop_PLC(uint16_t card, uint16_t group) {
  return Stop(kCmdGroupStop, card, group, kErrorStop);
}

// ---- moves ----

// Every move export has a twin of the same parameters, named with _Ex: the
// plain export sends the move record (115), the twin the compact record.
// `compact` tells the body which of the two it is.
#define ZORVEX_PLC_PAIR(Plain, Compact, Params, ...)                   \
  extern "C" ZORVEX_API int32_t Plain Params {                         \
    [[maybe_unused]] constexpr bool compact = false;                   \
    __VA_ARGS__                                                        \
  }                                                                    \
  extern "C" ZORVEX_API int32_t Compact Params {                       \
    [[maybe_unused]] constexpr bool compact = true;                    \
    __VA_ARGS__                                                        \
  }

// Each use expands to two exports with one body. The parameter list is wrapped in parentheses so
// that its commas stay within one macro argument; commas in the body are allowed because it is
// passed through `__VA_ARGS__`. A change to a body or parameter list therefore changes both
// exports at once.
ZORVEX_PLC_PAIR(ECAT_McAxisMove_PLC, ECAT_McAxisMove_PLC_Ex,
                (uint16_t card, uint16_t axis, uint8_t bufferMode, uint8_t positionMode, double position,
                 double velocity, uint16_t moveOption, uint8_t profile, uint32_t* id),
                return AxisMove(card, axis, bufferMode, positionMode, position, velocity, moveOption, profile, id,
                                compact);)
ZORVEX_PLC_PAIR(ECAT_McAxisHome_PLC, ECAT_McAxisHome_PLC_Ex,
                (uint16_t card, uint16_t axis, uint32_t homeOption, double homePosition, double profile1,
                 double profile2, double profile3),
                return AxisHome(card, axis, homeOption, homePosition, profile1, profile2, profile3, compact);)
ZORVEX_PLC_PAIR(ECAT_McAxisMoveVel_PLC, ECAT_McAxisMoveVel_PLC_Ex,
                (uint16_t card, uint16_t axis, double velocity, uint16_t moveOption, uint32_t* id),
                return AxisVelocity(card, axis, velocity, moveOption, id, compact);)
ZORVEX_PLC_PAIR(ECAT_McSetAxisCmdBufferMax_PLC, ECAT_McSetAxisCmdBufferMax_PLC_Ex,
                (uint16_t card, uint16_t axis, uint32_t limit),
                return BufferLimit(card, kAxisBuffer, axis, limit, compact ? kCmdAxisBufferEx : 0);)
ZORVEX_PLC_PAIR(ECAT_McSetGroupCmdBufferMax_PLC, ECAT_McSetGroupCmdBufferMax_PLC_Ex,
                (uint16_t card, uint16_t group, uint32_t limit),
                return BufferLimit(card, kGroupBuffer, group, limit, compact ? kCmdGroupBufferEx : 0);)

ZORVEX_PLC_PAIR(ECAT_McGroupMoveLine_PLC, ECAT_McGroupMoveLine_PLC_Ex,
                (uint16_t card, uint16_t group, uint8_t bufferMode, uint8_t positionMode, const double* positions,
                 uint32_t length, double velocity, uint16_t moveOption, uint8_t profile, uint16_t groupOption,
                 uint32_t* id),
                GroupMove g{group, bufferMode, positionMode, velocity, moveOption, profile, groupOption};
                return Line(g, card, positions, length, id, compact);)
ZORVEX_PLC_PAIR(ECAT_McGroupMoveCircular_PLC, ECAT_McGroupMoveCircular_PLC_Ex,
                (uint16_t card, uint16_t group, uint8_t bufferMode, uint8_t positionMode, uint8_t mode,
                 uint8_t direction, double circleValue, const double* circleVector, const double* positions,
                 uint32_t length, double velocity, uint16_t moveOption, uint8_t profile, uint16_t groupOption,
                 uint32_t* id),
                GroupMove g{group, bufferMode, positionMode, velocity, moveOption, profile, groupOption};
                return Circle(g, card, mode, direction, circleValue, circleVector, positions, length, id,
                              compact);)
ZORVEX_PLC_PAIR(ECAT_McGroupMoveHelix_PLC, ECAT_McGroupMoveHelix_PLC_Ex,
                (uint16_t card, uint16_t group, uint8_t bufferMode, uint8_t positionMode, double helix1,
                 double helix2, const double* firstVector, const double* secondVector, uint32_t vectorLength,
                 double velocity, uint16_t moveOption, uint8_t profile, uint16_t groupOption, uint32_t* id),
                GroupMove g{group, bufferMode, positionMode, velocity, moveOption, profile, groupOption};
                const double values[3] = {helix1, helix2, 0};
                return Helix(g, card, kGroupHelix, values, firstVector, secondVector, vectorLength, id, compact);)
ZORVEX_PLC_PAIR(ECAT_McGroupMoveConicalHelix_PLC, ECAT_McGroupMoveConicalHelix_PLC_Ex,
                (uint16_t card, uint16_t group, uint8_t bufferMode, uint8_t positionMode, double helix1,
                 double helix2, double helix3, const double* firstVector, const double* secondVector,
                 uint32_t vectorLength, double velocity, uint16_t moveOption, uint8_t profile,
                 uint16_t groupOption, uint32_t* id),
                GroupMove g{group, bufferMode, positionMode, velocity, moveOption, profile, groupOption};
                const double values[3] = {helix1, helix2, helix3};
                return Helix(g, card, kGroupConical, values, firstVector, secondVector, vectorLength, id,
                             compact);)

#undef ZORVEX_PLC_PAIR

// ---- state queries ----

extern "C" ZORVEX_API int32_t ECAT_McGetAxisStates_PLC(uint16_t card, uint16_t axis, int32_t* state,
                                                       int32_t* error, uint16_t* word) {
  return States(card, kAxisStates, axis, state, error, word);
}
extern "C" ZORVEX_API int32_t ECAT_McGetAxisCmdState_PLC(uint16_t card, uint16_t axis, uint32_t id,
                                                         int32_t* state) {
  // `id` is the identifier that a queued axis move returned.
  return CmdState(card, kAxisCmdState, axis, id, state);
}
extern "C" ZORVEX_API int32_t ECAT_McGetAxisInfo_PLC(uint16_t card, uint16_t axis, uint32_t* statusBits,
                                                     int32_t* slaveState, uint16_t* third, uint16_t* fourth) {
  Reply<kQueryBytes> reply;
  int32_t r = Ask(card, kAxisInfo, axis, 0, reply);
  Output(r, statusBits, reply.Get<uint32_t>(8));
  // Read as signed 16 bits and then widened, so 0xFFFF reaches the caller as -1, not 65535. The
  // two words after it are unsigned.
  Output(r, slaveState, reply.Get<int16_t>(16));
  Output(r, third, reply.Get<uint16_t>(18));
  Output(r, fourth, reply.Get<uint16_t>(20));
  return r;
}
extern "C" ZORVEX_API int32_t ECAT_McGetGroupCmdState_PLC(uint16_t card, uint16_t group, uint32_t id,
                                                          int32_t* state) {
  return CmdState(card, kGroupCmdState, group, id, state);
}
extern "C" ZORVEX_API int32_t ECAT_McGetGroupAxesServoOn(uint16_t card, uint16_t group, int32_t* servoOn) {
  Reply<kQueryBytes> reply;
  int32_t r = Ask(card, kGroupServoOn, group, 0, reply);
  Output(r, servoOn, reply.Get<int32_t>(8));
  return r;
}
extern "C" ZORVEX_API int32_t ECAT_McGetGroupStates_PLC(uint16_t card, uint16_t group, int32_t* state,
                                                        int32_t* error, uint16_t* word) {
  return States(card, kGroupStates, group, state, error, word);
}
extern "C" ZORVEX_API int32_t ECAT_McGetAxisGroupStates_PLC(uint16_t card, uint16_t axis, uint16_t* group,
                                                            int32_t* groupState) {
  Reply<kQueryBytes> reply;
  int32_t r = Ask(card, kAxisGroup, axis, 0, reply);
  // The request carried the axis at this offset; in the reply it is read as the group's number.
  uint16_t number = reply.Get<uint16_t>(2);
  Output(r, group, number);
  // With 65535 the caller still gets that number in `group`, but `groupState` is left as it was.
  // Callers should test `group` before they use the state.
  if (number != kNoGroup) Output(r, groupState, reply.Get<int32_t>(8));
  return r;
}

// ---- operation task ----

extern "C" ZORVEX_API int32_t ECAT_StartDeviceOpTask_PLC(uint16_t card, uint16_t first, uint8_t second,
                                                         uint32_t third) {
  // Offset 3 stays unused, so the 32-bit value starts at 4 and the block ends at 8.
  Block<8> b;
  b.Put<uint16_t>(0, first).Put<uint8_t>(2, second).Put<uint32_t>(4, third);
  // This call passes `kLongTimeout`, which no other command in the PLC family does.
  return Command(card, kCmdStartOpTask, b, kLongTimeout);
}
extern "C" ZORVEX_API int32_t ECAT_GetDeviceOpTaskState_PLC(uint16_t card, int32_t* error, int32_t* running,
                                                            int32_t* word1, int32_t* masterState, int32_t* word4) {
  // Five 32-bit words, asked for without any request data. The parameters don't follow the reply's
  // order: `running` comes from 12, `word1` from 4 and `masterState` from 8.
  Reply<20> reply;
  int32_t r = Command(card, kCmdOpTaskState, nullptr, 0, reply.bytes, reply.kBytes);
  Output(r, error, reply.Get<int32_t>(0));
  // Only the lowest bit is passed on: a word of 3 gives 1, a word of 2 gives 0. The other bits are
  // dropped.
  Output(r, running, reply.Get<int32_t>(12) & 1);
  Output(r, word1, reply.Get<int32_t>(4));
  Output(r, masterState, reply.Get<int32_t>(8));
  Output(r, word4, reply.Get<int32_t>(16));
  return r;
}

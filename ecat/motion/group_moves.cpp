// The group's lines, velocity moves, profiles, dwells and outputs on the
// path. Every move sized by the group reads the host's count of the group's
// axes and sends in one hold of the semaphore, so the block always carries
// as many values as the count it was sized by.
#include "advanced_moves.h"
#include "arc_geometry.h"
#include "group_block.h"
#include "zorvex/groups.h"

namespace zorvex::motion {
namespace {

// Packs the caller's per-axis arrays and scalars into command blocks at fixed byte offsets and
// sends them to the card. Most helpers test their pointers, then give SendSized a lambda that
// fills a zeroed block once the member count is known. Command 189 follows the same steps by hand
// because it wants a reply, and the advanced lines copy the positions first and leave the sending
// to other movers. Commands that need no count build their bytes directly and go through Command.
// The caller never passes an array length, so each array must hold at least as many elements as
// the group has axes.
constexpr int32_t kCmdLine = 56;
constexpr int32_t kCmdLineEx = 466;
constexpr int32_t kCmdLineLpf = 462;
constexpr int32_t kCmdLineLpfEx = 532;

// Sent as a byte, in lineProfile of command 56 and at offset 3 of command 466, so the numbers are
// part of the card's format. They must agree with the list beside lineProfile in group_block.h.
enum LineProfile : uint8_t { kVel = 0, kPT = 1, kPVT = 2, kP2P = 3, kPTexT = 4, kPPT = 5, kPTA = 6, kXYZ = 7 };

// A group block filled under the semaphore once the group's count is known,
// then sent in the same hold: `fill(block, n)` answers the bytes to send or
// a negative result.
template <class B, class F>
int32_t SendSized(uint16_t card, int32_t code, uint16_t group, F fill) {
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    // Zeroed before the fill, so a lambda writes only the fields its command uses and the values
    // past the last member go out as 0.
    B b{};
    const int32_t bytes = fill(b, GroupAxisCount(rec, group));
    // The sign alone separates a length from a refusal, so an error returned by a fill has to be
    // negative; a positive code would be sent as a byte count.
    if (bytes < 0) return bytes;
    return Exchange(rec, code, &b, static_cast<uint32_t>(bytes), nullptr, 0);
  });
}

// Command 56: positions at 44, the profile's own scalars, end velocities
// only for PVT; the scalar a profile does not use is 0.0.
int32_t GroupMoveLineCommand(uint16_t card, uint16_t group, bool absolute, LineProfile profile,
                             const double* positions, const double* endVelocities, double time, double velocity) {
  // End velocities are demanded only for PVT; the other profiles pass null for them. The test
  // comes before the semaphore is taken.
  if (!positions || (profile == kPVT && !endVelocities)) return kErrDataLength;
  // Between them the two flags cover each profile: kPTexT uses both scalars, kP2P neither, kVel
  // and kXYZ only the velocity, and the rest only the time.
  const bool usesVelocity = profile == kVel || profile == kPTexT || profile == kXYZ;
  const bool usesTime = profile == kPT || profile == kPVT || profile == kPTexT || profile == kPPT || profile == kPTA;
  return SendSized<GroupMoveBlock>(card, kCmdLine, group, [&](GroupMoveBlock& b, uint16_t n) -> int32_t {
    b.group = group;
    b.absolute = absolute ? 1 : 0;
    b.lineProfile = profile;
    // A group of three axes copies 24 bytes, to offsets 44 to 67 of the block.
    std::memcpy(b.values, positions, n * sizeof(double));
    if (profile == kPVT) std::memcpy(b.endVelocities, endVelocities, n * sizeof(double));
    b.velocity = usesVelocity ? velocity : 0.0;
    b.time = usesTime ? time : 0.0;
    // The length does not follow the member count: the full 1136 bytes go out even for a group of
    // one axis.
    return kLongBlockBytes;
  });
}

// The sized line blocks: group at 0, mode at 2, then (466) the profile at
// 3 and the velocity at 4, the time at 12, positions from 20.
struct LineExBlock {
  // Room for the largest group, 20 + 8 * 64 = 532 bytes, of which only the filled part is sent.
  // Command 506 uses it too, with its shorter head of 4 bytes.
  uint8_t bytes[kLineExHead + 8 * kAxes];
};

int32_t GroupMoveLineExCommand(uint16_t card, int32_t code, uint16_t group, bool absolute, uint8_t profile,
                               const double* positions, double velocity, double time) {
  if (!positions) return kErrDataLength;
  return SendSized<LineExBlock>(card, code, group, [&](LineExBlock& b, uint16_t n) -> int32_t {
    // Fields are copied bytewise because the velocity at 4 and the time at 12 do not fall on
    // 8-byte boundaries of the block.
    std::memcpy(b.bytes, &group, 2);
    b.bytes[2] = absolute ? 1 : 0;
    // For 532 this is skipped, so bytes 3 to 11 stay 0 and the profile and velocity arguments have
    // no effect.
    if (code == kCmdLineEx) {
      b.bytes[3] = profile;
      std::memcpy(b.bytes + 4, &velocity, 8);
    }
    std::memcpy(b.bytes + 12, &time, 8);
    std::memcpy(b.bytes + kLineExHead, positions, n * sizeof(double));
    // Three axes give 20 + 24 = 44 bytes.
    return static_cast<int32_t>(kLineExHead + 8u * n);
  });
}

// 462: the long block with positions, mode and time.
int32_t LineLpf(uint16_t card, uint16_t group, bool absolute, const double* positions, double time) {
  if (!positions) return kErrDataLength;
  // lineProfile and velocity are left at 0 here, so the time is the only scalar that carries a
  // value.
  return SendSized<GroupMoveBlock>(card, kCmdLineLpf, group, [&](GroupMoveBlock& b, uint16_t n) -> int32_t {
    b.group = group;
    b.absolute = absolute ? 1 : 0;
    std::memcpy(b.values, positions, n * sizeof(double));
    b.time = time;
    return kLongBlockBytes;
  });
}

// 189: one velocity per member at 44 of the long block; the card's first
// reply word to `word` on result 0.
int32_t MoveVel(uint16_t card, uint16_t group, const double* velocities, int32_t* word) {
  if (!velocities) return kErrDataLength;
  // SendSized asks for no reply, so the zeroed block, the count and the exchange are written out
  // here, still within one hold.
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    GroupMoveBlock b{};
    b.group = group;
    std::memcpy(b.values, velocities, GroupAxisCount(rec, group) * sizeof(double));
    Reply<4> reply;
    const int32_t r = Exchange(rec, 189, &b, kLongBlockBytes, reply.bytes, reply.kBytes);
    // word is null when the call comes from ECAT_McGroupMoveVel, so the value goes through Output
    // and is not stored directly.
    Output(r, word, reply.Get<int32_t>(0));
    return r;
  });
}

// 58 and 535: one entry per member; the room for 16 entries ends where the
// option begins, so a larger group is refused before anything is sent.
int32_t MoveProfile(uint16_t card, uint16_t group, const uint16_t* entries, uint16_t option, bool shortForm) {
  if (!entries) return kErrDataLength;
  // Raw bytes of the long block's size serve both forms; the short form fills and sends only the
  // first 40.
  struct ProfileBlock {
    uint8_t bytes[kLongBlockBytes];
  };
  // Sixteen entries of two bytes from offset 2 end at 34, where the short option begins. In the
  // long block they run from 4 to 36, where value begins, so one limit fits both forms.
  constexpr uint32_t kShortBytes = 40, kShortEntries = 2, kShortOption = 34;
  return SendSized<ProfileBlock>(card, shortForm ? 535 : 58, group, [&](ProfileBlock& b, uint16_t n) -> int32_t {
    // Must stay ahead of the copy below: a 17th entry would land on the option's bytes. The
    // negative result makes SendSized return without an exchange.
    if (n > kProfileEntries) return kErrNoCentre;  // the entries would run into the option
    std::memcpy(b.bytes, &group, 2);
    const uint32_t at = shortForm ? kShortEntries : offsetof(GroupMoveBlock, entries);
    const uint32_t optionAt = shortForm ? kShortOption : offsetof(GroupMoveBlock, value);
    std::memcpy(b.bytes + at, entries, n * sizeof(uint16_t));
    std::memcpy(b.bytes + optionAt, &option, 2);
    // The short option ends at byte 36, so the last four of the 40 bytes are sent as 0.
    return shortForm ? static_cast<int32_t>(kShortBytes) : static_cast<int32_t>(kLongBlockBytes);
  });
}

// 467 and 468: the positions copied under the semaphore, the block sent by
// the advanced movers with the count that was copied.
int32_t LineAdv(uint16_t card, uint16_t group, bool absolute, const double* positions, double vStart, double vMax,
                double vEnd, double acc, double dec, int32_t flag, bool sForm) {
  if (!positions) return kErrDataLength;
  // Not initialised: only the first n elements mean anything after TakePositions, so ends and n
  // have to travel together.
  double ends[kAxes];
  uint16_t n = 0;
  // The count obtained here is used for both the block and the send below. Reading it again could
  // give a different number if the group changed in between, and the block would no longer match
  // its length.
  if (int32_t r = TakePositions(card, group, positions, kAxes, ends, &n)) return r;
  AdvExMoveBlock b = AdvBlockOf<AdvExMoveBlock>(group, kAdvGroup, absolute, vStart, vMax, vEnd, acc, dec);
  b.SetPositions(ends, n);
  // Compared with zero instead of cast, so that a flag such as 256 gives 1; a plain cast to one
  // byte would turn it into 0.
  const uint8_t timeFlag = flag != 0 ? 1 : 0;
  return sForm ? GroupMoveLineAdvSCommand(card, b, timeFlag, n) : MoveAdvExCommand(card, b, timeFlag, n);
}

// Start of the long commands that carry no per-member array. Callers place their own field by its
// offset in GroupMoveBlock, so this byte block and that struct must keep the same layout.
Block<kLongBlockBytes> LongGroupBlock(uint16_t group) {
  Block<kLongBlockBytes> b;
  b.Put<uint16_t>(0, group);
  return b;
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

// Args brings its own leading comma, so a profile with no further parameter, such as P2P, can
// leave it empty and still give a valid parameter list.
#define ZORVEX_LINE(Name, Abs, Profile, Args, Pos, EndVel, Time, Vel)                                 \
  extern "C" ZORVEX_API int32_t Name(uint16_t card, uint16_t group, const double* positions Args) { \
    return GroupMoveLineCommand(card, group, Abs, Profile, Pos, EndVel, Time, Vel);                    \
  }
// A plain comma inside Args would be taken as the end of that macro argument. This name becomes a
// comma only after the arguments have been separated.
#define ZORVEX_COMMA ,
// The last two arguments are the time and the velocity, in the order GroupMoveLineCommand takes
// them; a literal 0 stands where the export has no such parameter.
ZORVEX_LINE(ECAT_McGroupMoveLineAbs, true, kVel, ZORVEX_COMMA double vel, positions, nullptr, 0, vel)
ZORVEX_LINE(ECAT_McGroupMoveLineRel, false, kVel, ZORVEX_COMMA double vel, positions, nullptr, 0, vel)
ZORVEX_LINE(ECAT_McGroupMoveLineAbs_PT, true, kPT, ZORVEX_COMMA double time, positions, nullptr, time, 0)
ZORVEX_LINE(ECAT_McGroupMoveLineRel_PT, false, kPT, ZORVEX_COMMA double time, positions, nullptr, time, 0)
ZORVEX_LINE(ECAT_McGroupMoveLineAbs_PVT, true, kPVT, ZORVEX_COMMA const double* ev ZORVEX_COMMA double time,
            positions, ev, time, 0)
ZORVEX_LINE(ECAT_McGroupMoveLineRel_PVT, false, kPVT, ZORVEX_COMMA const double* ev ZORVEX_COMMA double time,
            positions, ev, time, 0)
ZORVEX_LINE(ECAT_McGroupMoveLineAbs_P2P, true, kP2P, , positions, nullptr, 0, 0)
ZORVEX_LINE(ECAT_McGroupMoveLineRel_P2P, false, kP2P, , positions, nullptr, 0, 0)
ZORVEX_LINE(ECAT_McGroupMoveLineAbs_PTexT, true, kPTexT, ZORVEX_COMMA double time ZORVEX_COMMA double vel, positions,
            nullptr, time, vel)
ZORVEX_LINE(ECAT_McGroupMoveLineRel_PTexT, false, kPTexT, ZORVEX_COMMA double time ZORVEX_COMMA double vel,
            positions, nullptr, time, vel)
ZORVEX_LINE(ECAT_McGroupMoveLineAbs_PPT, true, kPPT, ZORVEX_COMMA double time, positions, nullptr, time, 0)
ZORVEX_LINE(ECAT_McGroupMoveLineRel_PPT, false, kPPT, ZORVEX_COMMA double time, positions, nullptr, time, 0)
ZORVEX_LINE(ECAT_McGroupMoveLineAbs_PT_A, true, kPTA, ZORVEX_COMMA double time, positions, nullptr, time, 0)
ZORVEX_LINE(ECAT_McGroupMoveLineRel_PT_A, false, kPTA, ZORVEX_COMMA double time, positions, nullptr, time, 0)
ZORVEX_LINE(ECAT_McGroupMoveLineAbsByXYZ, true, kXYZ, ZORVEX_COMMA double vel, positions, nullptr, 0, vel)
#undef ZORVEX_LINE

#define ZORVEX_LINE_EX(Name, Code, Abs, Profile, Arg, Vel, Time)                                          \
  extern "C" ZORVEX_API int32_t Name(uint16_t card, uint16_t group, const double* positions, double Arg) { \
    return GroupMoveLineExCommand(card, Code, group, Abs, Profile, positions, Vel, Time);                  \
  }
ZORVEX_LINE_EX(ECAT_McGroupMoveLineAbs_Ex, kCmdLineEx, true, kVel, vel, vel, 0.0)
ZORVEX_LINE_EX(ECAT_McGroupMoveLineRel_Ex, kCmdLineEx, false, kVel, vel, vel, 0.0)
ZORVEX_LINE_EX(ECAT_McGroupMoveLineAbs_PT_Ex, kCmdLineEx, true, kPT, time, 0.0, time)
ZORVEX_LINE_EX(ECAT_McGroupMoveLineRel_PT_Ex, kCmdLineEx, false, kPT, time, 0.0, time)
ZORVEX_LINE_EX(ECAT_McGroupMoveLineAbs_PT_LPF_Ex, kCmdLineLpfEx, true, 0, time, 0.0, time)
ZORVEX_LINE_EX(ECAT_McGroupMoveLineRel_PT_LPF_Ex, kCmdLineLpfEx, false, 0, time, 0.0, time)
#undef ZORVEX_LINE_EX

extern "C" ZORVEX_API int32_t ECAT_McGroupMoveLineAbs_PT_LPF(uint16_t card, uint16_t group, const double* positions,
                                                             double time) {
  // The true here becomes mode byte 1, absolute; the relative export below differs only in sending
  // 0.
  return LineLpf(card, group, true, positions, time);
}
extern "C" ZORVEX_API int32_t ECAT_McGroupMoveLineRel_PT_LPF(uint16_t card, uint16_t group, const double* positions,
                                                             double time) {
  return LineLpf(card, group, false, positions, time);
}

#define ZORVEX_LINE_ADV(Name, Abs, SForm)                                                                          \
  extern "C" ZORVEX_API int32_t Name(uint16_t card, uint16_t group, const double* positions, double vStart,     \
                                     double vMax, double vEnd, double acc, double dec, int32_t timeFlag) {       \
    return LineAdv(card, group, Abs, positions, vStart, vMax, vEnd, acc, dec, timeFlag, SForm);                   \
  }
// The _Ex pair goes out through MoveAdvExCommand and the _S pair through GroupMoveLineAdvSCommand;
// the parameters are the same for all four.
ZORVEX_LINE_ADV(ECAT_McGroupMoveLineAbsAdv_Ex, true, false)
ZORVEX_LINE_ADV(ECAT_McGroupMoveLineRelAdv_Ex, false, false)
ZORVEX_LINE_ADV(ECAT_McGroupMoveLineAbsAdv_S, true, true)
ZORVEX_LINE_ADV(ECAT_McGroupMoveLineRelAdv_S, false, true)
#undef ZORVEX_LINE_ADV
#undef ZORVEX_COMMA

extern "C" ZORVEX_API int32_t ECAT_McGroupMoveVel(uint16_t card, uint16_t group, const double* velocities) {
  return MoveVel(card, group, velocities, nullptr);
}
extern "C" ZORVEX_API int32_t ECAT_McGroupMoveVelEx(uint16_t card, uint16_t group, const double* velocities,
                                                    int32_t* word) {
  return MoveVel(card, group, velocities, word);
}
// 506: 4 + 8n bytes, velocities from 4.
extern "C" ZORVEX_API int32_t ECAT_McGroupMoveVel_Ex(uint16_t card, uint16_t group, const double* velocities) {
  if (!velocities) return kErrDataLength;
  // Unlike 189, the length follows the group: three axes send 4 + 24 = 28 bytes. Bytes 2 and 3 of
  // the head stay 0.
  return SendSized<LineExBlock>(card, 506, group, [&](LineExBlock& b, uint16_t n) -> int32_t {
    std::memcpy(b.bytes, &group, 2);
    std::memcpy(b.bytes + kVelExHead, velocities, n * sizeof(double));
    return static_cast<int32_t>(kVelExHead + 8u * n);
  });
}

extern "C" ZORVEX_API int32_t ECAT_McGroupMoveProfile(uint16_t card, uint16_t group, const uint16_t* entries,
                                                      uint16_t option) {
  return MoveProfile(card, group, entries, option, false);
}
extern "C" ZORVEX_API int32_t ECAT_McGroupMoveProfile_Ex(uint16_t card, uint16_t group, const uint16_t* entries,
                                                         uint16_t option) {
  return MoveProfile(card, group, entries, option, true);
}
extern "C" ZORVEX_API int32_t ECAT_McGroupMoveProfileCSV(uint16_t card, uint16_t group, uint16_t table) {
  Block<kLongBlockBytes> b = LongGroupBlock(group);
  // One table number for the whole group, put in the first of the sixteen entry places at offset
  // 4. No member count is needed, so SendSized is not used.
  b.Put<uint16_t>(offsetof(GroupMoveBlock, entries), table);
  return Command(card, 140, b);
}
extern "C" ZORVEX_API int32_t ECAT_McGroupMoveDwell(uint16_t card, uint16_t group, uint32_t time) {
  Block<kLongBlockBytes> b = LongGroupBlock(group);
  // Four bytes at offset 40, ending exactly where values begins at 44, so the field cannot be
  // widened without moving the positions.
  b.Put<uint32_t>(offsetof(GroupMoveBlock, dwell), time);
  return Command(card, 63, b);
}
extern "C" ZORVEX_API int32_t ECAT_McGroupMoveBlendingSync(uint16_t card, uint16_t group) {
  // The group number is the only field set for this command, yet the block has the full long
  // length.
  return Command(card, 97, LongGroupBlock(group));
}
extern "C" ZORVEX_API int32_t ECAT_McGroupMoveDO(uint16_t card, uint16_t group, uint16_t first, uint16_t second,
                                                 uint32_t value) {
  Block<12> b;
  // The same offsets as the short group block, cut off after the u32: 8 + 4 = 12 bytes. Nothing is
  // put at bytes 2 and 3.
  b.Put<uint16_t>(0, group).Put<uint16_t>(4, first).Put<uint16_t>(6, second).Put<uint32_t>(8, value);
  return Command(card, 98, b);
}
extern "C" ZORVEX_API int32_t ECAT_McGroupMoveAO(uint16_t card, uint16_t group, uint16_t first, uint32_t second,
                                                 uint16_t third, uint16_t fourth, double value) {
  Block<24> b;
  // The block does not follow the parameter order: second, the one u32, comes at 4, ahead of first
  // at 8. The double at 16 ends the block at 24, and nothing is put at bytes 2, 3, 14 and 15.
  b.Put<uint16_t>(0, group).Put<uint32_t>(4, second).Put<uint16_t>(8, first).Put<uint16_t>(10, third);
  b.Put<uint16_t>(12, fourth).Put<double>(16, value);
  return Command(card, 172, b);
}

// The shaking effects: the two group shakers sized by the host's count of
// the group's axes in one hold of the semaphore, the axis velocity with
// shake, the buffet and impact values and the impact trigger.
#include "motion_command.h"
#include "zorvex/shakers.h"

namespace zorvex::motion {
namespace {

// 311: the values from 12, the second and third after the room for 64.
struct LongShaker {
  // The values area is fixed at 64 doubles, so it runs from 12 to 12 + 8 * 64 = 524 however many
  // members the group has. The second and third numbers therefore sit at 524 and 532, and the
  // block ends at 540.
  static constexpr uint32_t kFirst = 4, kValues = 12, kSecond = 524, kThird = 532, kBytes = 540;
};
static_assert(LongShaker::kValues + 8 * kAxes == LongShaker::kSecond);
// 522: the three values first, then one per member.
struct CompactShaker {
  // Here the three numbers stay in front, at 4, 12 and 20, so the tail from 28 can shrink with the
  // group.
  static constexpr uint32_t kFirst = 4, kSecond = 12, kThird = 20, kValues = 28;
  static constexpr uint32_t kMaxBytes = kValues + 8 * kAxes;
};

// Both group exports end here and differ only in compact, which picks the layout and the code.
int32_t GroupShaker(uint16_t card, bool compact, uint16_t group, double first, const double* values, double second,
                    double third) {
  if (int32_t r = CheckCard(card)) return r;
  // A null array is refused before the semaphore is taken, even for a group without members.
  if (!values) return kErrDataLength;
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    // The count is read in the same hold that sends the block. The caller passes no length, so
    // values must have at least this many entries.
    const uint16_t n = GroupAxisCount(rec, group);
    if (compact) {
      Block<CompactShaker::kMaxBytes> b;
      b.Put<uint16_t>(0, group)
          .Put<double>(CompactShaker::kFirst, first)
          .Put<double>(CompactShaker::kSecond, second)
          .Put<double>(CompactShaker::kThird, third)
          .PutDoubles(CompactShaker::kValues, values, n);
      // Only the used part goes out: three members give 28 + 24 = 52 bytes.
      return Exchange(rec, 522, b.bytes, CompactShaker::kValues + 8u * n, nullptr, 0);
    }
    Block<LongShaker::kBytes> b;
    b.Put<uint16_t>(0, group)
        .Put<double>(LongShaker::kFirst, first)
        .PutDoubles(LongShaker::kValues, values, n)
        .Put<double>(LongShaker::kSecond, second)
        .Put<double>(LongShaker::kThird, third);
    // The long form is sent whole, 540 bytes for a group of any size, because the last two numbers
    // lie behind the full values area.
    return Exchange(rec, 311, b.bytes, LongShaker::kBytes, nullptr, 0);
  });
}

// 432-439: the second number at 0, the first at 4, the value at 16.
constexpr uint32_t kEffectBytes = 40;
// The two numbers go out in the reverse of their argument order. With first 3 and second 1, the
// block has 1 at 0 and 3 at 4.
int32_t Effect(uint16_t card, int32_t code, uint16_t first, uint16_t second, double value) {
  Block<kEffectBytes> b;
  b.Put<uint16_t>(0, second).Put<uint16_t>(4, first).Put<double>(16, value);
  return Command(card, CommandRow{code}, b);
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

extern "C" {

ZORVEX_API int32_t ECAT_McGroupMoveShaker(uint16_t card, uint16_t group, double first, const double* values,
                                          double second, double third) {
  return GroupShaker(card, false, group, first, values, second, third);
}

ZORVEX_API int32_t ECAT_McGroupMoveShaker_Ex(uint16_t card, uint16_t group, double first, const double* values,
                                             double second, double third) {
  return GroupShaker(card, true, group, first, values, second, third);
}

// The last argument goes in front of the two doubles, at 12.
ZORVEX_API int32_t ECAT_McAxisMoveVelShaker(uint16_t card, uint16_t axis, double first, double second, int32_t value) {
  Block<40> b;
  b.Put<uint16_t>(0, axis).Put<int32_t>(12, value).Put<double>(16, first).Put<double>(24, second);
  return Command(card, CommandRow{317}, b);
}

// The buffet amplitude and frequency take one number, which goes to 4; the slot at 0 is sent as 0.
ZORVEX_API int32_t ECAT_McSetBuffetAmp(uint16_t card, uint16_t number, double amplitude) {
  return Effect(card, 432, number, 0, amplitude);
}
ZORVEX_API int32_t ECAT_McSetBuffetFreq(uint16_t card, uint16_t number, double frequency) {
  return Effect(card, 433, number, 0, frequency);
}
ZORVEX_API int32_t ECAT_McSetBuffetGain(uint16_t card, uint16_t first, uint16_t second, double gain) {
  return Effect(card, 434, first, second, gain);
}
ZORVEX_API int32_t ECAT_McSetImpactGain(uint16_t card, uint16_t first, uint16_t second, double gain) {
  return Effect(card, 435, first, second, gain);
}
ZORVEX_API int32_t ECAT_McSetImpactFadeTime(uint16_t card, uint16_t first, uint16_t second, double time) {
  return Effect(card, 436, first, second, time);
}
ZORVEX_API int32_t ECAT_McSetImpactFreq(uint16_t card, uint16_t first, uint16_t second, double frequency) {
  return Effect(card, 437, first, second, frequency);
}
ZORVEX_API int32_t ECAT_McSetImpactDamp(uint16_t card, uint16_t first, uint16_t second, double damping) {
  return Effect(card, 438, first, second, damping);
}

// The trigger uses the same 40-byte block, with its number at 4 and no value at 16.
ZORVEX_API int32_t ECAT_McSetImpact(uint16_t card, uint16_t impact) {
  Block<kEffectBytes> b;
  b.Put<uint16_t>(4, impact);
  return Command(card, CommandRow{439}, b);
}

}  // extern "C"

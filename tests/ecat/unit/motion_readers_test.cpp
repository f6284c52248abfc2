// The status readers and the motion record on scripted replies: offsets,
// widths and signs, the all-axes forms, the scaling by pulses per unit, and
// the counts and caches that replies cannot push past their bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "card_record.h"
#include "motion_fixture.h"
#include "scripted_command.h"

namespace {

using ecattest::Bytes;
using ecattest::MotionCard;
using ecattest::ScriptedCommand;

// A reply the card answers to one code while the scope lasts.
class Answer {
 public:
  // The callback reaches bytes_ through this, so the object has to stay where it was built for as
  // long as the code is scripted.
  Answer(int32_t code, int32_t result, const Bytes& reply)
      : bytes_(reply.v()),
        scripted_(code, [this, result](cardsim::CommandCall& call) {
          // The reply is copied whatever the result is, so a test with a failing result can prove
          // that a reader drops data that did arrive.
          std::memcpy(call.reply, bytes_.data(), bytes_.size());
          call.replyBytes = static_cast<uint32_t>(bytes_.size());
          return result;
        }) {}

 private:
  // Declared before scripted_, so the bytes exist before the callback is registered and are
  // destroyed after it.
  std::vector<uint8_t> bytes_;
  ScriptedCommand scripted_;
};

class Readers : public MotionCard {
 protected:
  // Three axes are mapped and each gets its own factor. The log is cleared last, so the commands
  // of the setup don't mix with those a test looks at.
  void SetUp() override {
    MotionCard::SetUp();
    Map(3);
    for (uint16_t a = 0; a < 3; ++a) ASSERT_EQ(ECAT_McSetAxisPPU(0, a, kPpu[a]), 0);
    card_->ClearLog();
  }
  // Powers of two divide the small counts used here without rounding, so results can be compared
  // with EXPECT_EQ: 100 / 4.0 is exactly 25.0.
  static constexpr double kPpu[3] = {1.0, 2.0, 4.0};
};

TEST_F(Readers, ExReadersDivideEachAxisPulsesByItsOwnPpu) {
  Bytes pulses(2040);
  // All 64 places hold a value, so a reader that went past the three mapped axes would put 100 or
  // a quotient of it over the -1 in out[3].
  for (int i = 0; i < 64; ++i) pulses.Put<int32_t>(4 * i, 100);
  using Reader = int32_t (*)(uint16_t, uint16_t, double*);
  // The four readers share one signature and one reply layout, a signed 32-bit count every 4
  // bytes, so one body checks them all.
  const std::pair<int32_t, Reader> readers[] = {{420, ECAT_McGetAxisActualPos_Ex},
                                                {421, ECAT_McGetAxisCommandPos_Ex},
                                                {422, ECAT_McGetAxisActualVel_Ex},
                                                {474, ECAT_McGetAxisCommandVel_Ex}};
  for (auto [code, read] : readers) {
    SCOPED_TRACE(code);
    Answer answer(code, 0, pulses);
    double out[4] = {-1, -1, -1, -1};
    ASSERT_EQ(read(0, 0xFFFF, out), 0);
    EXPECT_EQ(out[0], 100.0);
    EXPECT_EQ(out[1], 50.0);
    EXPECT_EQ(out[2], 25.0);
    EXPECT_EQ(out[3], -1.0);  // three mapped axes: three values
    // A single axis stands at index 0 and takes its own factor.
    double one = 0;
    // The count comes from offset 0 of the reply, while the factor is that of the requested axis:
    // 100 / 4.0 = 25.0. Using the factor of axis 0 would give 100.0.
    ASSERT_EQ(read(0, 2, &one), 0);
    EXPECT_EQ(one, 25.0);
    EXPECT_EQ(Last().params, Bytes(4).Put<uint16_t>(0, 2).v());
  }
}

TEST_F(Readers, AFactorOfZeroOrNotFiniteOrAnAxisAbove63ScalesBy1) {
  Answer answer(420, 0, Bytes(8).Put<int32_t>(0, -300));
  auto& rec = zorvex::Card(0);
  for (double ppu : {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // Written straight into the record, so the readers meet the factor without any check
    // ECAT_McSetAxisPPU may make. Dividing by it would give an infinity, a NaN or a zero instead
    // of -300.
    rec.axisPulsesPerUnit[1] = ppu;
    double v = 0;
    ASSERT_EQ(ECAT_McGetAxisActualPos_Ex(0, 1, &v), 0);
    EXPECT_EQ(v, -300.0) << ppu;
  }
  rec.axisPulsesPerUnit[1] = 2.0;
  double v = 0;
  // Axis 64 lies one past the last factor, so the count comes back undivided, yet its number still
  // goes to the card as given.
  ASSERT_EQ(ECAT_McGetAxisActualPos_Ex(0, 64, &v), 0);
  EXPECT_EQ(v, -300.0);
  EXPECT_EQ(Last().params, Bytes(4).Put<uint16_t>(0, 64).v());
}

TEST_F(Readers, WidthsAndSignsOfTheExReaders) {
  Bytes words(2040);
  // As signed 16-bit values, 0xFFFF is -1 and 0x8001 is 32769 - 65536 = -32767. An unsigned read
  // would give 65535 and 32769.
  words.Put<uint16_t>(0, 0xFFFF).Put<uint16_t>(2, 0x8001).Put<uint16_t>(4, 7);
  {
    Answer answer(424, 0, words);
    double torque[3] = {};
    ASSERT_EQ(ECAT_McGetAxisActualTorque_Ex(0, 1, torque), 0);
    // Axis 1 has the factor 2.0, so a scaled torque would be -0.5. Torque is returned as read.
    EXPECT_EQ(torque[0], -1.0);
    ASSERT_EQ(ECAT_McGetAxisActualTorque_Ex(0, 0xFFFF, torque), 0);
    EXPECT_EQ(torque[1], -32767.0);
    EXPECT_EQ(torque[2], 7.0);
  }
  {
    Answer answer(419, 0, words);
    // The fourth entry is a guard: with three mapped axes the all-axes form must leave its 9 in
    // place.
    int16_t e[4] = {9, 9, 9, 9};
    ASSERT_EQ(ECAT_McGetAxisDriveError_Ex(0, 0xFFFF, e), 0);
    EXPECT_EQ(e[0], -1);
    EXPECT_EQ(e[2], 7);
    EXPECT_EQ(e[3], 9);
  }
  {
    Answer answer(531, 0, Bytes(24).Put<double>(0, 1.5).Put<double>(8, -2.5).Put<double>(16, 3.5));
    double off[3] = {};
    ASSERT_EQ(ECAT_McGetAxisHomeOffset_zezaroz_Ex(0, 0xFFFF, off), 0);
    EXPECT_EQ(off[1], -2.5);  // as read, not scaled
    EXPECT_EQ(off[2], 3.5);
  }
  {
    // The state stands at offset 8. The 5 at offset 0 is there to catch a reader that takes the
    // first word.
    Answer answer(486, 0, Bytes(12).Put<int32_t>(0, 5).Put<int32_t>(8, 2));
    int32_t s = -1;
    ASSERT_EQ(ECAT_McGetAxisMotionState_Ex(0, 0, &s), 0);
    EXPECT_EQ(s, 2);
  }
  {
    // Axis 2 has the factor 4.0, so a division would show up as 30.8125.
    Answer answer(457, 0, Bytes(8).Put<double>(0, 123.25));
    double p = 0;
    ASSERT_EQ(ECAT_McGetAxisCommandPos_Ex_D(0, 2, &p), 0);
    EXPECT_EQ(p, 123.25);  // as read: no factor
  }
}

TEST_F(Readers, PlainReadersReadAtTheirOffsetsAndFill64ForAllAxes) {
  Bytes reply(2040);
  for (int i = 0; i < 64; ++i) {
    // States start at offset 396, 4 bytes each, so axis 63 stands at 396 + 252 = 648 and holds
    // 1063.
    reply.Put<int32_t>(396 + 4 * i, 1000 + i);
  }
  {
    Answer answer(27, 0, reply);
    int32_t one = 0;
    ASSERT_EQ(ECAT_McGetAxisState(0, 5, &one), 0);
    EXPECT_EQ(one, 1000);  // the requested axis's value stands where the all-axes form starts
    // The plain readers write 64 values for 0xFFFF even though three axes are mapped, unlike the
    // _Ex readers above. A caller's array must hold 64 entries; the 65th is a guard.
    std::vector<int32_t> all(65, -1);
    ASSERT_EQ(ECAT_McGetAxisState(0, 0xFFFF, all.data()), 0);
    EXPECT_EQ(all[63], 1063);
    EXPECT_EQ(all[64], -1);
  }
  {
    // The motion state has no all-axes form: one value, whatever the number.
    Answer answer(111, 0, reply);
    int32_t two[2] = {-1, -1};
    ASSERT_EQ(ECAT_McGetAxisMotionState(0, 0xFFFF, two), 0);
    EXPECT_EQ(two[0], 1000);
    EXPECT_EQ(two[1], -1);
  }
  {
    Bytes drive(2040);
    // Drive errors start at offset 2, 2 bytes each: axis 0 at 2, axis 1 at 4, axis 63 at 2 + 126 =
    // 128. 0xFFFE reads as -2.
    drive.Put<uint16_t>(2, 0xFFFE).Put<uint16_t>(4, 12).Put<uint16_t>(128, 64);
    Answer answer(29, 0, drive);
    std::vector<int16_t> e(65, 7);
    ASSERT_EQ(ECAT_McGetAxisDriveError(0, 0xFFFF, e.data()), 0);
    EXPECT_EQ(e[0], -2);
    EXPECT_EQ(e[1], 12);
    EXPECT_EQ(e[63], 64);
    EXPECT_EQ(e[64], 7);
  }
  {
    Bytes pv(2040);
    // Two runs of 64 words: positions at 0 to 255 and velocities at 256 to 511. Entry 63 of each
    // stands at 252 and at 256 + 252 = 508.
    pv.Put<int32_t>(0, -5).Put<int32_t>(252, 77).Put<int32_t>(256, 6).Put<int32_t>(508, 88);
    Answer answer(110, 0, pv);
    std::vector<int32_t> p(64), v(64);
    ASSERT_EQ(ECAT_McGetAxisActualPosVel(0, 0xFFFF, p.data(), v.data()), 0);
    EXPECT_EQ(std::make_tuple(p[0], p[63], v[0], v[63]), std::make_tuple(-5, 77, 6, 88));
    int32_t p1 = 0, v1 = 0;
    ASSERT_EQ(ECAT_McGetAxisActualPosVel(0, 1, &p1, &v1), 0);
    // Axis 1 was asked for, but a single axis takes the first entry of each run, at offsets 0 and
    // 256.
    EXPECT_EQ(std::make_pair(p1, v1), std::make_pair(-5, 6));
  }
}

TEST_F(Readers, OutputsKeepTheirContentOnANonZeroResult) {
  Bytes reply(2040);
  // Puts values other than zero where several of the readers look, so an output copied in spite of
  // the result would change. The last write overlays the first two bytes of the word at offset 0.
  reply.Put<int32_t>(0, 5).Put<int32_t>(396, 5).Put<uint16_t>(0, 3);
  const int32_t codes[] = {27, 420, 496, 407, 507, 426, 427, 150, 179};
  for (int32_t code : codes) {
    SCOPED_TRACE(code);
    Answer answer(code, -7, reply);
    // Each output starts with a different number, so a mismatch in the tuple below shows which one
    // was touched.
    int32_t i = 11;
    double d = 12;
    uint16_t n = 13;
    int16_t axes[3] = {14, 14, 14};
    float f = 15;
    uint32_t u = 16;
    int32_t r = 0;
    switch (code) {
      case 27: r = ECAT_McGetAxisState(0, 1, &i); break;
      case 420: r = ECAT_McGetAxisActualPos_Ex(0, 1, &d); break;
      // One variable can serve as both outputs, because the failing call must write neither.
      case 496: r = ECAT_McGetAxisActualPosVel_Ex(0, 0xFFFF, &i, &i); break;
      case 407: r = ECAT_McGetGroupAxisState(0, 1, axes, &i, &n); break;
      case 507: r = ECAT_McGetGroupAxesActualPos_Ex(0, 1, &d, 1); break;
      case 426: r = ECAT_McGetAxisPos_Ex(0); break;
      case 427: r = ECAT_McEnable_Directly(0); break;
      case 150: r = ECAT_McGetMotionRecordValue(0, 0, 1, &f, &f); break;
      case 179: r = ECAT_McGetMotionRecordValueEx(0, 0, 1, 1, &u, &u, &n); break;
    }
    EXPECT_EQ(r, -7);
    EXPECT_EQ(std::make_tuple(i, d, n, axes[0], f, u), std::make_tuple(11, 12.0, uint16_t{13}, int16_t{14}, 15.0f, 16u));
  }
  // These two cover the effects that have no output pointer: 427 must not switch the mode and 407
  // must not cache the count from its reply.
  EXPECT_EQ(zorvex::Card(0).directReadMode, 0);
  EXPECT_EQ(zorvex::Card(0).groupAxisCounts[1], 0);
}

TEST_F(Readers, CountsFromTheCardAreHeldTo64) {
  Bytes many(2040);
  // The reply claims 1000 entries, far more than the 64 that are filled in. Pair i stands at 4 + 8
  // * i, the last one at 508.
  many.Put<uint16_t>(0, 1000);
  for (int i = 0; i < 64; ++i) many.Put<int32_t>(4 + 8 * i, i).Put<int32_t>(8 + 8 * i, -i);
  {
    Answer answer(496, 0, many);
    // The 65th entry is a guard: it keeps its 99 only if the count is cut to 64 before the copy.
    std::vector<int32_t> p(65, 99), v(65, 99);
    ASSERT_EQ(ECAT_McGetAxisActualPosVel_Ex(0, 0xFFFF, p.data(), v.data()), 0);
    EXPECT_EQ(std::make_tuple(p[63], v[63], p[64], v[64]), std::make_tuple(63, -63, 99, 99));
    int32_t one = 0, vel = 0;
    ASSERT_EQ(ECAT_McGetAxisActualPosVel_Ex(0, 2, &one, &vel), 0);  // a single axis: the first pair
    EXPECT_EQ(std::make_pair(one, vel), std::make_pair(0, 0));
  }
  {
    Answer answer(503, 0, many);
    std::vector<int32_t> a(65, 99), b(65, 99);
    uint16_t count = 0;
    ASSERT_EQ(ECAT_McGetMotionRecordValueEx_Ex(0, 7, 3, 1, a.data(), b.data(), &count), 0);
    EXPECT_EQ(count, 64);
    EXPECT_EQ(std::make_pair(a[64], b[64]), std::make_pair(99, 99));
    // The arguments don't go out in call order: the last one before the outputs (1) stands at
    // offset 0, the 3 at offset 4 and the 7 at offset 12.
    EXPECT_EQ(Last().params, Bytes(40).Put<uint16_t>(0, 1).Put<uint16_t>(4, 3).Put<int32_t>(12, 7).v());
  }
  {
    Bytes words(2040);
    // Two runs of 64 words, the first at 0 and the second at 256, so b[0] is word 64. The count
    // follows them at offset 512 and claims 500.
    for (uint32_t i = 0; i < 128; ++i) words.Put<uint32_t>(4 * i, i);
    words.Put<uint16_t>(512, 500);
    Answer answer(179, 0, words);
    std::vector<uint32_t> a(65, 99), b(65, 99);
    uint16_t count = 0;
    ASSERT_EQ(ECAT_McGetMotionRecordValueEx(0, 9, 4, 2, a.data(), b.data(), &count), 0);
    EXPECT_EQ(count, 64);
    EXPECT_EQ(std::make_tuple(a[0], a[63], b[0], b[63]), std::make_tuple(0u, 63u, 64u, 127u));
    EXPECT_EQ(std::make_pair(a[64], b[64]), std::make_pair(99u, 99u));
    EXPECT_EQ(Last().params, Bytes(40).Put<uint16_t>(0, 2).Put<uint16_t>(4, 4).Put<uint32_t>(12, 9).v());
  }
  // Both commands store the group's axis count in the record. The held value, 64, must be cached
  // too, since other group readers take their number of entries from there.
  for (int32_t code : {407, 485}) {
    SCOPED_TRACE(code);
    Answer answer(code, 0, many);
    uint16_t count = 0;
    std::vector<int16_t> axes(65, 5);
    ASSERT_EQ(code == 407 ? ECAT_McGetGroupAxisState(0, 6, axes.data(), nullptr, &count)
                          : ECAT_McGetGroupAxisCnt_Ex(0, 6),
              0);
    EXPECT_EQ(zorvex::Card(0).groupAxisCounts[6], 64);
    if (code == 407) {
      EXPECT_EQ(count, 64);
      EXPECT_EQ(axes[64], 5);
    }
    // Cleared so that the loop below can tell if the call for group 8 wrote any of the eight
    // entries. That call also shows that 407 accepts null for all its outputs.
    zorvex::Card(0).groupAxisCounts[6] = 0;
    // A group above 7 has no cache entry to change.
    ASSERT_EQ(code == 407 ? ECAT_McGetGroupAxisState(0, 8, nullptr, nullptr, nullptr) : ECAT_McGetGroupAxisCnt_Ex(0, 8),
              0);
    for (int g = 0; g < 8; ++g) EXPECT_EQ(zorvex::Card(0).groupAxisCounts[g], 0);
  }
}

TEST_F(Readers, GroupReadersPadOrCutToTheCallersArray) {
  Bytes values(2040);
  // Values start at offset 4. The 99.0 is a third value beyond the cached count of 2, so it must
  // not reach the caller.
  values.Put<double>(4, 1.5).Put<double>(12, -2.5).Put<double>(20, 99.0);
  Answer answer(507, 0, values);
  // The number of values comes from this cache and not from the reply. With 2 cached and room for
  // 4, the last two entries are filled with 0.0.
  zorvex::Card(0).groupAxisCounts[2] = 2;
  double four[4] = {7, 7, 7, 7};
  ASSERT_EQ(ECAT_McGetGroupAxesActualPos_Ex(0, 2, four, 4), 0);
  EXPECT_EQ(std::vector<double>(four, four + 4), (std::vector<double>{1.5, -2.5, 0.0, 0.0}));
  double two[2] = {7, 7};
  // The caller's size wins when it is smaller than the count: one value is written and two[1]
  // keeps its 7.
  ASSERT_EQ(ECAT_McGetGroupAxesActualPos_Ex(0, 2, two, 1), 0);
  EXPECT_EQ(std::make_pair(two[0], two[1]), std::make_pair(1.5, 7.0));
  EXPECT_EQ(Last().params, Bytes(36).Put<uint16_t>(0, 2).v());
  // A group above 7 counts 0: the whole array becomes 0.0.
  ASSERT_EQ(ECAT_McGetGroupAxesActualPos_Ex(0, 9, four, 4), 0);
  EXPECT_EQ(four[0], 0.0);
  zorvex::Card(0).groupAxisCounts[2] = 0;
}

TEST_F(Readers, GroupAxisStateExReadsPairsByTheCachedCount) {
  Bytes pairs(2040);
  // Each pair is an axis and its state, both 32 bits wide in the reply although the axis goes out
  // as int16_t. The cached count of 2 ends the read before the third pair.
  pairs.Put<int32_t>(0, 4).Put<int32_t>(4, 1).Put<int32_t>(8, 6).Put<int32_t>(12, 2).Put<int32_t>(16, 9);
  Answer answer(530, 0, pairs);
  zorvex::Card(0).groupAxisCounts[1] = 2;
  int16_t axes[3] = {-1, -1, -1}, count = 0;
  int32_t states[3] = {-1, -1, -1};
  ASSERT_EQ(ECAT_McGetGroupAxisState_Ex(0, 1, axes, states, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::vector<int16_t>(axes, axes + 3), (std::vector<int16_t>{4, 6, -1}));
  EXPECT_EQ(std::vector<int32_t>(states, states + 3), (std::vector<int32_t>{1, 2, -1}));
  zorvex::Card(0).groupAxisCounts[1] = 0;
}

TEST_F(Readers, CardWidePositionsAndTheDirectReadMode) {
  // Two words per mapped axis, at 8 * a and 8 * a + 4, each divided by the axis's factor: 10 / 1 =
  // 10, 20 / 2 = 10 and 10 / 4 = 2.5.
  Answer answer(426, 0, Bytes(24).Put<int32_t>(0, 10).Put<int32_t>(4, 20).Put<int32_t>(8, 10)
                            .Put<int32_t>(12, 20).Put<int32_t>(16, 10).Put<int32_t>(20, 20));
  auto& rec = zorvex::Card(0);
  // Axis 3 is not mapped, so its entry must survive the call.
  rec.axisPos1[3] = -5;
  ASSERT_EQ(ECAT_McGetAxisPos_Ex(0), 0);
  EXPECT_EQ(std::make_tuple(rec.axisPos1[0], rec.axisPos2[1], rec.axisPos1[2], rec.axisPos1[3]),
            std::make_tuple(10.0, 10.0, 2.5, -5.0));
  EXPECT_EQ(Last().params, Bytes(4).v());
  for (int32_t code : {427, 536}) {
    // Reset on each pass, so the 1 checked below comes from this call and not from the one before.
    rec.directReadMode = 0;
    card_->SetResultForCode(code, 0);
    ASSERT_EQ(code == 427 ? ECAT_McEnable_Directly(0) : ECAT_McEnable_Directly_Ex(0), 0);
    EXPECT_EQ(rec.directReadMode, 1);
    EXPECT_EQ(Last().code, code);
    EXPECT_EQ(Last().params, Bytes(4).v());
  }
  card_->ClearFaults();
  rec.directReadMode = 0;
}

TEST_F(Readers, RecordValuesFill64EntriesForAllAxesWhateverTheAxisCount) {
  Bytes floats(2040);
  // The first values fill offsets 0 to 255 and the second ones 256 to 511. Opposite signs reveal a
  // swap of the two runs.
  for (int i = 0; i < 64; ++i) floats.Put<float>(4 * i, static_cast<float>(i)).Put<float>(256 + 4 * i, -1.0f * i);
  Answer answer(150, 0, floats);
  std::vector<float> a(65, 5), b(65, 5);
  ASSERT_EQ(ECAT_McGetMotionRecordValue(0, 12, 0xFFFF, a.data(), b.data()), 0);
  EXPECT_EQ(std::make_tuple(a[63], b[63], a[64], b[64]), std::make_tuple(63.0f, -63.0f, 5.0f, 5.0f));
  EXPECT_EQ(Last().params, Bytes(40).Put<uint16_t>(0, 0xFFFF).Put<uint32_t>(12, 12).v());
  float one = 0, two = 0;
  ASSERT_EQ(ECAT_McGetMotionRecordValue(0, 0, 3, &one, &two), 0);
  // A single axis reads entry 0 of each run. The second one is -0.0f, which compares equal to
  // 0.0f.
  EXPECT_EQ(std::make_pair(one, two), std::make_pair(0.0f, -0.0f));
}

TEST_F(Readers, TheMotionLogComesOneBlockPerCall) {
  Bytes block(532);
  // The block holds the state at 0, the next position at 4, the length at 8 and the data from 12
  // on. 812 is the requested position 512 plus the 300 bytes delivered.
  block.Put<uint8_t>(0, 1).Put<uint32_t>(4, 812).Put<uint32_t>(8, 300);
  for (int i = 0; i < 300; ++i) block.Put<uint8_t>(12 + i, static_cast<uint8_t>(i));
  std::vector<uint8_t> buffer(512, 0xEE);
  // The position goes in and comes out: 512 is sent at offset 4, then replaced by the card's 812,
  // ready for the next call.
  uint32_t position = 512, length = 0;
  uint8_t state = 0;
  {
    Answer answer(108, 0, block);
    ASSERT_EQ(ECAT_DownloadMotionLog(0, &position, buffer.data(), &length, &state), 0);
    EXPECT_EQ(Last().params, Bytes(8).Put<uint32_t>(4, 512).v());
    EXPECT_EQ(std::make_tuple(position, length, state), std::make_tuple(812u, 300u, uint8_t{1}));
    // The data bytes wrap at 256, so byte 299 is 299 - 256 = 43. The byte after the claimed length
    // keeps its fill.
    EXPECT_EQ(buffer[299], 43);
    EXPECT_EQ(buffer[300], 0xEE);

    // A size query writes only the size.
    state = 255;
    position = 5;
    ASSERT_EQ(ECAT_DownloadMotionLog(0, &position, nullptr, &length, &state), 0);
    EXPECT_EQ(Last().params, Bytes(8).Put<uint8_t>(2, 1).v());
    EXPECT_EQ(std::make_tuple(position, length, state), std::make_tuple(5u, 300u, uint8_t{255}));
  }
  {
    // A block that claims more than 512 bytes copies nothing.
    Answer answer(108, 0, Bytes(532).Put<uint32_t>(8, 513));
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    state = 0;
    EXPECT_EQ(ECAT_DownloadMotionLog(0, &position, buffer.data(), &length, &state), -1018);
    EXPECT_EQ(std::make_tuple(position, length, state, buffer[0]), std::make_tuple(5u, 300u, uint8_t{0}, uint8_t{0xEE}));
  }
  {
    Answer answer(108, -9, block);
    EXPECT_EQ(ECAT_DownloadMotionLog(0, &position, buffer.data(), &length, &state), -9);
    // The scripted block starts its data with 0, so the 0xEE shows that nothing was copied when
    // the card answered -9.
    EXPECT_EQ(buffer[0], 0xEE);
  }
  EXPECT_EQ(ECAT_DownloadMotionLog(0, nullptr, buffer.data(), &length, &state), -1018);
}

TEST_F(Readers, RecordSwitchAndParameterBlocks) {
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t code;
    std::vector<uint8_t> block;
  };
  // Each entry pairs a call with the code and the exact parameter bytes it must send; an empty
  // block means that the command carries no parameters.
  const Case cases[] = {
      {"on", [] { return ECAT_McSetMotionRecord(0, 1); }, 107, Bytes(4).Put<uint16_t>(0, 1).v()},
      {"state", [] { return ECAT_McGetMotionRecordState(0, nullptr, nullptr); }, 106, {}},
      {"set param", [] { return ECAT_McSetMotionRecordParam(0, 0x1111, 0x2222); }, 148,
       Bytes(40).Put<uint16_t>(4, 0x1111).Put<uint16_t>(6, 0x2222).v()},
      {"get param", [] { return ECAT_McGetMotionRecordParam(0, nullptr, nullptr); }, 149, {}},
      {"clear", [] { return ECAT_McClearMotionRecord(0); }, 151, {}},
      {"record value ex", [] { return ECAT_McGetMotionRecordValue_Ex(0, -3, 2, nullptr, nullptr); }, 499,
       Bytes(40).Put<uint16_t>(0, 2).Put<int32_t>(12, -3).v()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card_->ClearLog();
    // The result is not looked at here, only the command that was sent. The null outputs of the
    // getters are left unwritten.
    c.call();
    EXPECT_EQ(Last().code, c.code);
    EXPECT_EQ(Last().params, c.block);
  }
  Answer answer(106, 0, Bytes(12).Put<uint16_t>(0, 1).Put<uint32_t>(8, 4096));
  uint16_t state = 0;
  uint32_t count = 0;
  ASSERT_EQ(ECAT_McGetMotionRecordState(0, &state, &count), 0);
  EXPECT_EQ(std::make_pair(state, count), std::make_pair(uint16_t{1}, 4096u));
}


// A factor so small that a count divided by it leaves the doubles scales by 1
// as a factor of 0 does: the readers answer finite values.
TEST_F(Readers, AFactorTooSmallToDivideByScalesBy1) {
  auto& rec = zorvex::Card(0);
  // The factor is judged by itself, not by the count at hand: -300 / 1e-300 would still be finite,
  // but 2000000000 / 1e-300 would be 2e309, beyond the largest double. So 1e-300 scales by 1 for
  // both.
  for (double ppu : {1e-310, -4.9e-324, 1e-300}) {
    SCOPED_TRACE(ppu);
    rec.axisPulsesPerUnit[1] = ppu;
    {
      Answer answer(420, 0, Bytes(8).Put<int32_t>(0, -300));
      double v = 0;
      ASSERT_EQ(ECAT_McGetAxisActualPos_Ex(0, 1, &v), 0);
      EXPECT_EQ(v, -300.0);
    }
    Answer answer(426, 0, Bytes(24).Put<int32_t>(8, 2000000000).Put<int32_t>(12, -7));
    ASSERT_EQ(ECAT_McGetAxisPos_Ex(0), 0);
    EXPECT_EQ(rec.axisPos1[1], 2000000000.0);
    EXPECT_EQ(rec.axisPos2[1], -7.0);
  }
  // A small factor that still divides to a finite value is kept.
  rec.axisPulsesPerUnit[1] = 1e-3;
  Answer answer(420, 0, Bytes(8).Put<int32_t>(0, -300));
  double v = 0;
  ASSERT_EQ(ECAT_McGetAxisActualPos_Ex(0, 1, &v), 0);
  EXPECT_DOUBLE_EQ(v, -300000.0);
}

}  // namespace

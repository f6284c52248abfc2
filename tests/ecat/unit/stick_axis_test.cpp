// The stick axes as the card receives them and as the stand-in answers
// them: every setter's block, the readers of one and of all six axes, the
// parameter blob, the library upload and its version text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "motion_fixture.h"
#include "scripted_command.h"
#include "zorvex/stick.h"

namespace ecattest {
namespace {

using cardsim::motion::SetStickOutput;

// Axis number that asks a reader for all six axes in one call. It travels to the card unchanged in
// the block's axis field, so it must stay outside the range check that refuses axis 6.
constexpr uint16_t kAll = 0xFFFF;

// Fixture for the stick tests. Each test starts with an empty command log, so the counts of sent
// commands cover just the calls the test makes itself.
class Stick : public MotionCard {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the two lines after it work on card_. The log is
    // cleared last, so that nothing from the set-up shows up in the first Sent().
    MotionCard::SetUp();
    cardsim::motion::ResetWheelLibrary(*card_);
    card_->ClearLog();
  }
  // Returns the commands logged since the last call and empties the log. Reading is therefore
  // destructive: keep the result in a variable when more than one check needs it, and call it once
  // just to drop what earlier calls left.
  std::vector<cardsim::CommandRecord> Sent() {
    auto log = card_->Log();
    card_->ClearLog();
    return log;
  }
};

// One row of the setter table: the call with its arguments already bound, so setters of different
// signatures run through one loop, and the command code and complete parameter block it must
// produce.
struct SetterCase {
  std::string name;
  int32_t code;
  std::function<int32_t()> call;
  Bytes want;
};

// The block of a setter called with axis 3 and its values in order.
Bytes Words(int n) {
  // 16-bit values lie from byte 4 on, two bytes apart: Words(6) puts 41 to 46 at bytes 4, 6, 8,
  // 10, 12 and 14. The numbers rise so that two swapped arguments change the block.
  Bytes b(76);
  b.Put<uint16_t>(0, 3);
  for (int i = 0; i < n; ++i) b.Put<uint16_t>(4 + 2 * i, static_cast<uint16_t>(41 + i));
  return b;
}
// The block of a setter with float values, which start at byte 52 and lie four bytes apart.
// Reals(6) fills bytes 52 to 75, exactly to the end of the 76-byte block, so n must not go above
// 6. The selector shares the head with the axis, at byte 2.
Bytes Reals(int n, uint16_t selector = 0) {
  Bytes b(76);
  b.Put<uint16_t>(0, 3).Put<uint16_t>(2, selector);
  // 1.5, 2.5 and so on have exact float forms, so the blocks can be compared byte by byte without
  // a tolerance.
  for (int i = 0; i < n; ++i) b.Put<float>(52 + 4 * i, 1.5f + i);
  return b;
}

#define WORDS1(Name, Code) {#Name, Code, [] { return Name(0, 3, 41); }, Words(1)}
#define WORDS6(Name, Code) {#Name, Code, [] { return Name(0, 3, 41, 42, 43, 44, 45, 46); }, Words(6)}
#define REALS1(Name, Code) {#Name, Code, [] { return Name(0, 3, 1.5f); }, Reals(1)}
#define REALS2(Name, Code) {#Name, Code, [] { return Name(0, 3, 1.5f, 2.5f); }, Reals(2)}
#define REALS3(Name, Code) {#Name, Code, [] { return Name(0, 3, 1.5f, 2.5f, 3.5f); }, Reals(3)}
#define REALS4(Name, Code) {#Name, Code, [] { return Name(0, 3, 1.5f, 2.5f, 3.5f, 4.5f); }, Reals(4)}
#define REALS5(Name, Code) {#Name, Code, [] { return Name(0, 3, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f); }, Reals(5)}
#define REALS6(Name, Code) {#Name, Code, [] { return Name(0, 3, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f); }, Reals(6)}
// Here the 7 after the axis is the selector, which Reals expects at byte 2. It differs from the
// axis number 3, so an exchange of the two would be noticed.
#define SELECTOR_REALS1(Name, Code) {#Name, Code, [] { return Name(0, 3, 7, 1.5f); }, Reals(1, 7)}
#define SELECTOR_REALS4(Name, Code) {#Name, Code, [] { return Name(0, 3, 7, 1.5f, 2.5f, 3.5f, 4.5f); }, Reals(4, 7)}

// Runs each table row against the card and compares the whole block, so a value at the wrong
// offset fails as surely as a wrong value.
TEST_F(Stick, EverySetterSendsItsValuesWhereTheCardReadsThem) {
  // Rows with a regular layout use the macros. The written-out rows at the end have layouts of
  // their own: integers at byte 20 beside the floats, integer arguments sent as floats from byte
  // 52, or no axis in the block at all, as with codes 225 and 368.
  const SetterCase cases[] = {
    WORDS1(ECAT_StSet_axis_stick_control_enable, 196),
    WORDS1(ECAT_StSet_axis_control_mode, 200),
    WORDS6(ECAT_StSet_axis_gradient_zone_ratio, 205),
    WORDS1(ECAT_StSet_axis_sensor_parameters, 213),
    WORDS1(ECAT_StSet_axis_control_mode_default, 218),
    WORDS1(ECAT_StSet_axis_trim_enable, 220),
    WORDS1(ECAT_StSet_axis_trim_release, 224),
    WORDS1(ECAT_StSet_axis_force_average_time, 228),
    WORDS1(ECAT_StSet_axis_shaker_activate_mode, 241),
    WORDS1(ECAT_StSet_axis_ap_trim_switch, 249),
    WORDS1(ECAT_StSet_axis_Aft_model_mode, 341),
    REALS1(ECAT_StSet_axis_gradient_multiplier, 202),
    REALS1(ECAT_StSet_axis_force_limit, 208),
    REALS1(ECAT_StSet_axis_force_dead_zone, 209),
    REALS1(ECAT_StSet_axis_max_velocity, 211),
    REALS1(ECAT_StSet_axis_max_acceleration, 212),
    REALS1(ECAT_StSet_axis_sensor_max_voltage, 214),
    REALS1(ECAT_StSet_axis_sensor_max_torque, 215),
    REALS1(ECAT_StSet_axis_operation_range_margin, 216),
    REALS1(ECAT_StSet_axis_trim_offset, 221),
    REALS1(ECAT_StSet_axis_force_filter_time_constant, 229),
    REALS1(ECAT_StSet_axis_ad_trip_level, 231),
    REALS1(ECAT_StSet_axis_position_error_trip_level, 232),
    REALS1(ECAT_StSet_axis_acceleration_trip_level, 233),
    REALS1(ECAT_StSet_axis_velocity_trip_level, 234),
    REALS1(ECAT_StSet_axis_force_trip_level, 235),
    REALS1(ECAT_StSet_axis_positive_travel_trip_level, 236),
    REALS1(ECAT_StSet_axis_negative_travel_trip_level, 237),
    REALS1(ECAT_StSet_axis_power_trip_level, 238),
    REALS1(ECAT_StSet_force_gain, 239),
    REALS1(ECAT_StSet_axis_position_gain, 240),
    REALS1(ECAT_StSet_host_input_force, 244),
    REALS1(ECAT_StSet_axis_force_offset, 245),
    REALS1(ECAT_StSet_axis_force_sensor_direction, 248),
    REALS1(ECAT_StSet_axis_ap_velocity, 250),
    REALS1(ECAT_StSet_axis_trim_velocity, 251),
    REALS1(ECAT_StSet_axis_trim_init_position, 252),
    REALS1(ECAT_StSet_axis_ap_force_override, 253),
    REALS1(ECAT_StSet_axis_car_speed, 283),
    REALS1(ECAT_StSet_axis_force_filter_cutoff_freq, 285),
    REALS1(ECAT_STSet_axis_Tor_FeedForward_Gain, 312),
    REALS1(ECAT_StSet_axis_ai_offset, 332),
    REALS1(ECAT_StSet_axis_max_Jerk, 365),
    REALS2(ECAT_StSet_axis_operation_range, 198),
    REALS2(ECAT_StSet_axis_end_stop, 201),
    REALS2(ECAT_StSet_axis_aeroforce_parameters, 243),
    REALS2(ECAT_StSet_axis_Cable_parameters, 323),
    REALS2(ECAT_StSet_axis_Gcompensate_parameters, 324),
    REALS2(ECAT_StSet_axis_lateralforce_parameters, 343),
    REALS3(ECAT_StSet_axis_breakout_force, 197),
    REALS3(ECAT_StSet_axis_coulomb_force, 199),
    REALS3(ECAT_StSet_axis_reference_model_MBK, 203),
    REALS3(ECAT_StSet_axis_reference_model_MZetaWn, 204),
    REALS3(ECAT_STSet_axis_Tor_Compensation, 313),
    REALS3(ECAT_StSet_axis_cable_model_MZetaWn, 316),
    REALS3(ECAT_StSet_axis_Aft_parameters, 322),
    REALS3(ECAT_StSet_axis_valve_parameters, 337),
    REALS3(ECAT_StSet_axis_Host_Force_Test, 342),
    REALS3(ECAT_StSet_axis_Sim_Pos_SinWave, 345),
    REALS4(ECAT_StSet_axis_gradient_positive, 206),
    REALS4(ECAT_StSet_axis_gradient_negative, 207),
    REALS4(ECAT_StSet_axis_Hydraulic_aft_parameters, 336),
    REALS5(ECAT_StSet_axis_coulomb_force_ex, 284),
    REALS6(ECAT_StSet_axis_control_mode0_parameters, 219),
    REALS6(ECAT_StSet_axis_Backlash_parameters, 286),
    REALS6(ECAT_StSet_axis_Fwd_parameters, 318),
    SELECTOR_REALS1(ECAT_StSet_axis_gradient_multiplier_ex, 279),
    SELECTOR_REALS4(ECAT_StSet_axis_gradient_positive_ex, 281),
    SELECTOR_REALS4(ECAT_StSet_axis_gradient_negative_ex, 282),
    SELECTOR_REALS1(ECAT_StSet_axis_boost_gradient_multiplier, 338),
    SELECTOR_REALS4(ECAT_StSet_axis_boost_gradient, 340),
    SELECTOR_REALS4(ECAT_StSet_axis_boost_gradient_zone_force, 344),
    {"ECAT_StSet_axis_gradient_zone_ratio_ex", 280,
     [] { return ECAT_StSet_axis_gradient_zone_ratio_ex(0, 3, 7, 41, 42, 43, 44, 45, 46); },
     Words(6).Put<uint16_t>(2, 7)},
    {"ECAT_StSet_axis_boost_gradient_zone_ratio", 339,
     [] { return ECAT_StSet_axis_boost_gradient_zone_ratio(0, 3, 7, 1, 2, 3); },
     Bytes(76).Put<uint16_t>(0, 3).Put<uint16_t>(2, 7).Put(52, 1.0f).Put(56, 2.0f).Put(60, 3.0f)},
    {"ECAT_StSet_axis_trim_neutral_position", 217, [] { return ECAT_StSet_axis_trim_neutral_position(0, 3); },
     Bytes(76).Put<uint16_t>(0, 3)},
    {"ECAT_StSet_shaker_parameters", 242, [] { return ECAT_StSet_shaker_parameters(0, 3, -9, 1.5f, 2.5f, 3.5f); },
     Reals(3).Put<int32_t>(20, -9)},
    {"ECAT_StSet_axis_ap_trim_switch_parameters", 254,
     [] { return ECAT_StSet_axis_ap_trim_switch_parameters(0, 3, 9, 1.5f, 2.5f, 3.5f, 4.5f); },
     Reals(4).Put<int32_t>(20, 9)},
    {"ECAT_StMove_trim_position", 256, [] { return ECAT_StMove_trim_position(0, 3, 1.5f, 9); },
     Reals(1).Put<int32_t>(20, 9)},
    {"ECAT_StSet_axis_Backlash_Enable", 287, [] { return ECAT_StSet_axis_Backlash_Enable(0, 3, 1); },
     Bytes(76).Put<uint16_t>(0, 3).Put<int32_t>(20, 1)},
    {"ECAT_StSet_stick_linking", 225, [] { return ECAT_StSet_stick_linking(0, 41); },
     Bytes(76).Put<uint16_t>(4, 41)},
    {"ECAT_STSet_grp_link", 368, [] { return ECAT_STSet_grp_link(0, 41, 42, 43); },
     Bytes(76).Put<uint16_t>(4, 41).Put<uint16_t>(6, 42).Put<uint16_t>(8, 43)},
  };
  std::vector<int32_t> codes;
  for (const SetterCase& c : cases) {
    ASSERT_EQ(c.call(), 0) << c.name;
    // Emptying the log in each round ties the single record to this setter. A setter that sent two
    // commands, or none, stops the test here, before sent[0] is read.
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].code, c.code) << c.name;
    EXPECT_EQ(sent[0].params, c.want.v()) << c.name;
    // The stand-in keeps the block as the axis's (axis 0's for the card-wide ones).
    EXPECT_EQ(cardsim::motion::StickStored(*card_, c.code, c.code == 225 || c.code == 368 ? 0 : 3), c.want.v())
        << c.name;
    codes.push_back(c.code);
  }
  // adjacent_find compares neighbours only, so equal codes must first be brought together by the
  // sort.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end()) << "two setters share a code";
  // Catches a row dropped from the table by mistake, which the loop itself could not notice. A new
  // setter needs a new row and a higher number here.
  EXPECT_EQ(codes.size(), 81u);  // with the parameter blob, the 82 setters
  // Refusals pass through; the card checks come first.
  EXPECT_EQ(ECAT_StSet_axis_force_limit(0, 6, 1.0f), cardsim::motion::kBadNumber);
  // Axis 0 is a valid axis, so these two results can only come from the card number: 16 gives
  // -1201 and 1 gives -1203.
  EXPECT_EQ(ECAT_StSet_axis_force_limit(16, 0, 1.0f), -1201);
  EXPECT_EQ(ECAT_StSet_axis_force_limit(1, 0, 1.0f), -1203);
}

TEST_F(Stick, AxisReadersAnswerOneAxisOrAllSix) {
  for (int a = 0; a < 6; ++a) {
    SetStickOutput(*card_, 246, a, 10.0f + a);
    SetStickOutput(*card_, 364, a, -1.0f - a);
    cardsim::motion::SetStickTrip(*card_, a, static_cast<uint16_t>(100 + a));
  }
  // The array is longer than the six axes and filled with -5, so a write past the sixth element
  // shows in f[6].
  float f[8] = {-5, -5, -5, -5, -5, -5, -5, -5};
  ASSERT_EQ(ECAT_StGet_axis_force(0, kAll, f), 0);
  for (int a = 0; a < 6; ++a) EXPECT_EQ(f[a], 10.0f + a) << a;
  EXPECT_EQ(f[6], -5.0f);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 246);
  // All six axes come from a single command that carries 0xFFFF in the axis field, not from six
  // commands.
  EXPECT_EQ(sent[0].params, Bytes(76).Put<uint16_t>(0, kAll).v());

  // The answer for one axis goes to the first element, whatever the axis number: axis 2 gives 10 +
  // 2 = 12 in one[0], and one[1] keeps its -5.
  float one[2] = {-5, -5};
  ASSERT_EQ(ECAT_StGet_axis_force(0, 2, one), 0);
  EXPECT_EQ(one[0], 12.0f);
  EXPECT_EQ(one[1], -5.0f);
  // This reader answers from output 364, set above to -1 - a, so axis 5 gives -6.
  ASSERT_EQ(ECAT_StGet_axis_Fwd_model_J(0, 5, one), 0);
  EXPECT_EQ(one[0], -6.0f);
  ASSERT_EQ(ECAT_StGet_axis_model_V(0, 1, one), 0);
  EXPECT_EQ(one[0], 0.0f);  // nothing set: the model's 0

  uint16_t trip[7] = {9, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(ECAT_StGet_axis_trip_state(0, kAll, trip), 0);
  for (int a = 0; a < 6; ++a) EXPECT_EQ(trip[a], 100 + a) << a;
  EXPECT_EQ(trip[6], 9);
  // Reading one axis replaces the first element only. trip[1] still holds 101 from the read of all
  // axes before it.
  ASSERT_EQ(ECAT_StGet_axis_trip_state(0, 4, trip), 0);
  EXPECT_EQ(trip[0], 104);
  EXPECT_EQ(trip[1], 101);

  // The trim offset reads back what its setter stored.
  ASSERT_EQ(ECAT_StSet_axis_trim_offset(0, 1, 0.25f), 0);
  // Only axis 1 was given an offset, so the others read 0. f[0] held 10 from the force read, which
  // shows that this call did write it.
  ASSERT_EQ(ECAT_StGet_axis_trim_offset(0, kAll, f), 0);
  EXPECT_EQ(f[1], 0.25f);
  EXPECT_EQ(f[0], 0.0f);

  // A refusal or a missing output writes nothing.
  one[0] = -5;
  EXPECT_EQ(ECAT_StGet_axis_force(0, 6, one), cardsim::motion::kBadNumber);
  EXPECT_EQ(one[0], -5.0f);
  EXPECT_EQ(ECAT_StGet_axis_force(0, 1, nullptr), -1018);
  EXPECT_EQ(ECAT_StGet_axis_trip_state(0, 1, nullptr), -1018);
  EXPECT_EQ(ECAT_StGet_trim_state(0, nullptr), -1018);
  EXPECT_EQ(ECAT_StGet_axis_force(1, 1, one), -1203);
}

TEST_F(Stick, TrimAndLinkStatesFollowTheirSetters) {
  // 99 is neither expected result, so a reader that returned 0 without writing its output would
  // fail the checks below.
  uint16_t trim = 99, link = 99;
  // The trim state holds one bit per axis. Axes 1 and 4 are switched on and axis 1 off again,
  // which must clear its own bit alone and leave 1 << 4 = 16.
  ASSERT_EQ(ECAT_StSet_axis_trim_enable(0, 1, 1), 0);
  ASSERT_EQ(ECAT_StSet_axis_trim_enable(0, 4, 1), 0);
  ASSERT_EQ(ECAT_StSet_axis_trim_enable(0, 1, 0), 0);
  ASSERT_EQ(ECAT_StSet_stick_linking(0, 5), 0);
  ASSERT_EQ(ECAT_StGet_trim_state(0, &trim), 0);
  ASSERT_EQ(ECAT_StGet_link_state(0, &link), 0);
  EXPECT_EQ(trim, 1 << 4);
  EXPECT_EQ(link, 5);
  auto sent = Sent();
  // The setters are in the log as well, so the two readers are picked from its end: trim state
  // second to last, link state last.
  EXPECT_EQ(sent[sent.size() - 2].code, 223);
  EXPECT_EQ(sent.back().code, 247);
  EXPECT_EQ(sent.back().params.size(), 76u);
}

TEST_F(Stick, ParameterBlobCarriesAtMost128Bytes) {
  std::vector<uint8_t> data(300);
  // The factor 7 makes the bytes run through all 256 values before they repeat. The one zero among
  // these 300 is at index 73 (73 * 7 + 1 = 512), so any byte copied from index 128 on is non-zero
  // and would break the check for a zero tail.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(ECAT_StSet_axis_parameters(0, 1, data.data(), 300), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 277);
  const auto& b = sent[0].params;
  // The block keeps its full size however much data it carries. Data begins at byte 4, so 128
  // bytes end at byte 132 and the rest must be zero.
  ASSERT_EQ(b.size(), 516u);
  EXPECT_EQ(Field<uint16_t>(b, 0), 1);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 128, b.begin() + 4));
  EXPECT_TRUE(std::all_of(b.begin() + 132, b.end(), [](uint8_t v) { return v == 0; }));

  // Read back: what the caller asks, at most 128 bytes.
  std::vector<uint8_t> back(300, 0xEE);
  ASSERT_EQ(ECAT_StGet_axis_parameters(0, 1, back.data(), 300), 0);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 128, back.begin()));
  // The 0xEE filling marks bytes the reader left alone. Although 300 bytes were asked for, nothing
  // may be written from index 128 on.
  EXPECT_EQ(back[128], 0xEE);
  std::vector<uint8_t> few(10, 0xEE);
  ASSERT_EQ(ECAT_StGet_axis_parameters(0, 1, few.data(), 5), 0);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 5, few.begin()));
  EXPECT_EQ(few[5], 0xEE);
  // A read sends the short 76-byte block, not the 516-byte one of the setter. This call also
  // empties the log, which lets the next check take its command from index 0.
  EXPECT_EQ(Sent().back().params.size(), 76u);

  // Length 0 sends no data and needs no pointer; a pointer is required otherwise.
  ASSERT_EQ(ECAT_StSet_axis_parameters(0, 2, nullptr, 0), 0);
  EXPECT_EQ(Sent()[0].params, Bytes(516).Put<uint16_t>(0, 2).v());
  EXPECT_EQ(ECAT_StGet_axis_parameters(0, 2, nullptr, 0), 0);
  EXPECT_EQ(ECAT_StSet_axis_parameters(0, 2, nullptr, 1), -1018);
  EXPECT_EQ(ECAT_StGet_axis_parameters(0, 2, nullptr, 1), -1018);
  // Drops the commands logged so far, so the empty log below proves that the missing pointer is
  // refused before anything reaches the card.
  Sent();
  EXPECT_EQ(ECAT_StSet_axis_parameters(0, 2, nullptr, 1), -1018);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Stick, LibraryUploadsInBlocksWithTheLastFlagOnTheLast) {
  std::vector<uint8_t> lib(1300);
  // 251 does not divide 512, so the blocks begin with different bytes: the second starts at 512 %
  // 251 = 10. Blocks stored in the wrong order would not compare equal.
  for (size_t i = 0; i < lib.size(); ++i) lib[i] = static_cast<uint8_t>(i % 251);
  ASSERT_EQ(ECAT_StUpdateWheelControlLib(0, 0, lib.data(), 1300, 1), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  // 1300 bytes split into 512 + 512 + 276. The parameter block is 532 bytes for the short last
  // piece too, so its real length must be read from byte 8.
  const uint32_t lengths[3] = {512, 512, 276};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].code, 270);
    ASSERT_EQ(sent[i].params.size(), 532u);
    EXPECT_EQ(Field<uint8_t>(sent[i].params, 2), i == 2 ? 1 : 0) << i;
    EXPECT_EQ(Field<uint32_t>(sent[i].params, 4), 512u * i) << i;
    EXPECT_EQ(Field<uint32_t>(sent[i].params, 8), lengths[i]) << i;
  }
  bool done = false;
  EXPECT_EQ(cardsim::motion::WheelLibrary(*card_, &done), lib);
  EXPECT_TRUE(done);
  // Without the caller's flag no block carries it.
  ASSERT_EQ(ECAT_StUpdateWheelControlLib(0, 0, lib.data(), 600, 0), 0);
  for (const auto& s : Sent()) EXPECT_EQ(Field<uint8_t>(s.params, 2), 0);
}

TEST_F(Stick, LibraryBlocksTheCardTookInPartAreResentFromWhereItStopped) {
  std::vector<uint8_t> lib(1000);
  for (size_t i = 0; i < lib.size(); ++i) lib[i] = static_cast<uint8_t>(i * 13 + 5);
  // The card now takes at most 300 bytes of each block. From start 100 the offsets become 100,
  // 400, 700 and 1000, with 1000, 700, 400 and 100 bytes still to go.
  cardsim::motion::SetWheelLibraryTake(*card_, 300);
  ASSERT_EQ(ECAT_StUpdateWheelControlLib(0, 100, lib.data(), 1000, 1), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 4u);  // 300 of 512, 300 of 512, 300 of 400, 100 of 100
  EXPECT_EQ(Field<uint32_t>(sent[1].params, 4), 400u);
  // The flag depends on whether the rest fits the block offered, not on what the card takes. The
  // third block carries it, and so does the one resent for the last 100 bytes.
  EXPECT_EQ(Field<uint8_t>(sent[2].params, 2), 1);  // the 400 left fit this block
  bool done = false;
  auto kept = cardsim::motion::WheelLibrary(*card_, &done);
  // The library ends at 1100: the start offset of 100 plus 1000 bytes of data. The comparison
  // therefore begins 100 bytes in.
  ASSERT_EQ(kept.size(), 1100u);
  EXPECT_TRUE(std::equal(lib.begin(), lib.end(), kept.begin() + 100));
  EXPECT_TRUE(done);

  // A card that takes nothing, or more than it was offered, ends the upload.
  cardsim::motion::SetWheelLibraryTake(*card_, 0);
  // With nothing taken the offset would never advance, so repeating the block could go on for
  // ever. The single logged command shows that it is not tried again.
  EXPECT_EQ(ECAT_StUpdateWheelControlLib(0, 0, lib.data(), 1000, 1), -1018);
  EXPECT_EQ(Sent().size(), 1u);
  {
    ScriptedCommand more(270, [](cardsim::CommandCall& call) {
      const uint32_t taken = 513;
      std::memcpy(call.reply, &taken, 4);
      call.replyBytes = 4;
      return 0;
    });
    EXPECT_EQ(ECAT_StUpdateWheelControlLib(0, 0, lib.data(), 1000, 1), -1018);
  }
  EXPECT_EQ(ECAT_StUpdateWheelControlLib(0, 0, nullptr, 10, 1), -1018);
  // An error from the card comes back unchanged as the upload's result, unlike the -1018 for a
  // count that cannot be right.
  card_->SetResultForCode(270, -44);
  EXPECT_EQ(ECAT_StUpdateWheelControlLib(0, 0, lib.data(), 1000, 1), -44);
  card_->ClearResultForCode(270);
}

TEST_F(Stick, ALibraryThatWouldRunPastTheLastOffsetSendsNothing) {
  // Block offsets are 32 bits: data past the last offset would land at the
  // library's start, over what is there.
  std::vector<uint32_t> offsets;
  // Records the offset of each block and answers with the block's own length from byte 8, so every
  // block counts as taken whole and the upload moves on.
  ScriptedCommand card(270, [&](cardsim::CommandCall& call) {
    offsets.push_back(GetAt<uint32_t>(call.params, 4));
    PutAt<uint32_t>(call.reply, 0, GetAt<uint32_t>(call.params, 8));
    call.replyBytes = 4;
    return 0;
  });
  std::vector<uint8_t> lib(1024, 0x11);
  Sent();
  struct Case {
    uint32_t start, length;
    int32_t result;
  };
  // The limit is start + length = 2^32. 0xFFFFFC00 + 1024 reaches it exactly, with the last byte
  // at 0xFFFFFFFF, and is allowed. In 32 bits that sum is 0, just as for a start of 0xFFFFFFFF
  // with length 1, so a sum that wraps cannot tell good from bad.
  const Case cases[] = {
      {0xFFFFFE00u, 1024, -1018},      // the second block would start at 0
      {0xFFFFFFFFu, 2, -1018},         // one byte past
      {0xFFFFFC00u, 1024, 0},          // ends on the last offset
      {0xFFFFFFFFu, 1, 0},
  };
  for (const Case& c : cases) {
    offsets.clear();
    EXPECT_EQ(ECAT_StUpdateWheelControlLib(0, c.start, lib.data(), c.length, 1), c.result) << c.start;
    // An offset that wrapped round would be smaller than the start.
    for (uint32_t o : offsets) EXPECT_GE(o, c.start) << c.start;
    // The refusal has to come before the first block. Starting at 0xFFFFFE00, that block would
    // still fit, and sending it would leave half an upload on the card.
    if (c.result != 0) {
      EXPECT_TRUE(offsets.empty()) << c.start;
    }
  }
}

TEST_F(Stick, VersionTextIsCutAndAlwaysTerminated) {
  cardsim::motion::SetWheelLibraryVersion(*card_, {'v', '1', '.', '2'});
  char text[256];
  // The x filling shows which bytes get written: 255 in all, with zeros after the text, while the
  // last byte of the array stays untouched.
  std::memset(text, 'x', sizeof(text));
  ASSERT_EQ(ECAT_StGetWheelControlLibVersion(0, text, nullptr), 0);
  EXPECT_STREQ(text, "v1.2");
  for (int i = 4; i < 255; ++i) ASSERT_EQ(text[i], 0) << i;
  EXPECT_EQ(text[255], 'x');
  EXPECT_EQ(Sent().back().code, 271);

  // A reply of 260 letters without a terminator.
  cardsim::motion::SetWheelLibraryVersion(*card_, std::vector<uint8_t>(260, 'A'));
  std::memset(text, 'x', sizeof(text));
  ASSERT_EQ(ECAT_StGetWheelControlLibVersion(0, text, nullptr), 0);
  // 254 letters and the terminator make up the 255 bytes; the other six letters are cut.
  EXPECT_EQ(std::strlen(text), 254u);
  EXPECT_EQ(text[255], 'x');

  uint16_t size = 0;
  // Both outputs are optional. The size given is 255, the number of bytes the text call writes,
  // terminator included.
  ASSERT_EQ(ECAT_StGetWheelControlLibVersion(0, nullptr, &size), 0);
  EXPECT_EQ(size, 255);
  EXPECT_EQ(ECAT_StGetWheelControlLibVersion(0, nullptr, nullptr), 0);
  // On a failure neither output is touched: size keeps its 0 and text still holds the 254 letters
  // of the call before.
  card_->SetResultForCode(271, -3);
  size = 0;
  EXPECT_EQ(ECAT_StGetWheelControlLibVersion(0, text, &size), -3);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(std::strlen(text), 254u);
  card_->ClearResultForCode(271);
}

}  // namespace
}  // namespace ecattest

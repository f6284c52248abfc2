// The force-feel stick axes: every export one command over the 76-byte
// stick block (the axis at 0, a selector at 2, u16 values from 4, an i32
// at 20, f32 values from 52), the parameter blob over 516 bytes, and the
// stick-control library through the chunked upload.
#include <cstring>

#include "chunked_transfer.h"
#include "motion_command.h"
#include "zorvex/stick.h"

namespace zorvex::motion {
namespace {

// The number of values a reader writes for 0xFFFF, far fewer than the 64 of the motion axes.
constexpr uint16_t kStickAxes = 6;

// One stick command's parameters, filled in argument order.
class StickBlock {
 public:
  // The parts have fixed places: words from 4, one integer at 20, reals from 52 up to the end at
  // 76. The setters can be called in any order, because none depends on what another has written.
  static constexpr uint32_t kAxis = 0, kSelector = 2, kWords = 4, kInteger = 20, kReals = 52, kBytes = 76;
  static constexpr uint32_t kMaxWords = 6, kMaxReals = 6;

  explicit StickBlock(uint16_t axis) { b_.Put<uint16_t>(kAxis, axis); }
  // Each setter returns the block itself, so an export can build its whole command in one
  // expression.
  StickBlock& Selector(uint16_t selector) {
    b_.Put<uint16_t>(kSelector, selector);
    return *this;
  }
  // Packs its arguments from 4 on, two bytes each: Words(7, 8) puts 7 at 4 and 8 at 6. Each call
  // starts again at 4, so a second call would overwrite the first.
  template <class... W>
  StickBlock& Words(W... words) {
    // A seventh word would reach past 16 towards the integer's place; the limit stops that when
    // the code is built.
    static_assert(sizeof...(W) <= kMaxWords);
    uint32_t at = kWords;
    ((b_.Put<uint16_t>(at, static_cast<uint16_t>(words)), at += 2), ...);
    return *this;
  }
  // Works like Words, but from 52 in steps of four, so the third value lands at 60. The cast lets
  // integer arguments through as well and sends them as floats.
  template <class... R>
  StickBlock& Reals(R... reals) {
    static_assert(sizeof...(R) <= kMaxReals);
    uint32_t at = kReals;
    ((b_.Put<float>(at, static_cast<float>(reals)), at += 4), ...);
    return *this;
  }
  StickBlock& Integer(int32_t value) {
    b_.Put<int32_t>(kInteger, value);
    return *this;
  }
  // The reference lives only as long as the StickBlock. A temporary built inside a call to Send or
  // Command lasts until that call has returned, which is long enough.
  const Block<kBytes>& block() const { return b_; }

 private:
  Block<kBytes> b_;
};
// Six words end at 4 + 12 = 16, clear of the integer at 20.
static_assert(StickBlock::kWords + 2 * StickBlock::kMaxWords <= StickBlock::kInteger);
// Six reals end exactly at the block's end, 52 + 24 = 76. Raising the limit means enlarging the
// block too.
static_assert(StickBlock::kReals + 4 * StickBlock::kMaxReals == StickBlock::kBytes);

// The whole 76-byte block goes out for every code, however few of its parts were filled.
int32_t Send(uint16_t card, int32_t code, const StickBlock& b) { return Command(card, CommandRow{code}, b.block()); }

// The readers' reply: up to 18 words; the axis values at 48 (f32) or the
// trip states at 36 (u16), six of them for all axes.
constexpr uint32_t kReplyBytes = 72;
// Six floats from here end at 48 + 24 = 72, the full length of the reply.
constexpr uint32_t kRealAt = 48;
// Six u16 states from here end at 36 + 12 = 48, just where the floats would begin.
constexpr uint32_t kTripAt = 36;

// T must be the type the card sends at this offset, because the bytes are copied without
// conversion: float with kRealAt, uint16_t with kTripAt.
template <class T>
int32_t ReadAxis(uint16_t card, int32_t code, uint16_t axis, uint32_t at, T* out) {
  // The card is checked before the pointer, so a bad card number is what gets reported when both
  // are wrong.
  if (int32_t r = CheckCard(card)) return r;
  if (!out) return kErrDataLength;
  Reply<kReplyBytes> reply;
  const int32_t r = Command(card, CommandRow{code}, StickBlock(axis).block(), &reply);
  // A single axis answers in the first place whatever its number, so only the count changes and
  // not the offset.
  const uint32_t n = axis == kAllAxes ? kStickAxes : 1;
  static_assert(kRealAt + 4 * kStickAxes <= kReplyBytes && kTripAt + 2 * kStickAxes <= kReplyBytes);
  // For 0xFFFF the caller's array needs six entries. It is written only after a result of 0.
  if (r == 0) std::memcpy(out, reply.bytes + at, n * sizeof(T));
  return r;
}

// 223 and 247: a card-wide state at reply 0.
int32_t ReadState(uint16_t card, int32_t code, uint16_t* out) {
  if (int32_t r = CheckCard(card)) return r;
  if (!out) return kErrDataLength;
  Reply<2> reply;
  // The state belongs to the whole card, so the axis field is simply sent as 0.
  const int32_t r = Command(card, CommandRow{code}, StickBlock(0).block(), &reply);
  Output(r, out, reply.Get<uint16_t>(0));
  return r;
}

// The parameter blob: at most 128 bytes each way.
constexpr uint32_t kBlobBytes = 128;
// The offset applies to the way out, where the axis number comes first. In the reply the blob
// starts at 0.
constexpr uint32_t kBlobAt = 4;
// The block is sent at its full 516 bytes although the axis and the blob fill no more than 4 + 128
// = 132.
constexpr uint32_t kBlobBlockBytes = 516;
static_assert(kBlobAt + kBlobBytes <= kBlobBlockBytes);
constexpr CommandRow kSetBlob{277};
constexpr CommandRow kGetBlob{278};

constexpr TransferRow kLibraryUp{270, 2000};
constexpr CommandRow kLibraryVersion{271};
// The version reply (65 words) and the caller's text.
constexpr uint32_t kVersionReplyBytes = 260;
// The size told to the caller. It is smaller than the 260-byte reply, so the text has to be cut to
// fit.
constexpr uint16_t kVersionTextBytes = 255;

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

// Each macro here stands for one signature and one layout. A code placed under the wrong macro
// would still build, but its values would land at offsets meant for another kind of parameter.
#define STICK_WORDS1(Name, Code) \
  ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, uint16_t value) { \
    return Send(card, Code, StickBlock(axis).Words(value)); \
  }
// The six words fill 4 to 15, with v6 at 14.
#define STICK_WORDS6(Name, Code) \
  ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4, \
                          uint16_t v5, uint16_t v6) { \
    return Send(card, Code, StickBlock(axis).Words(v1, v2, v3, v4, v5, v6)); \
  }
// A single float, at 52.
#define STICK_REALS1(Name, Code) \
  ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, float v1) { return Send(card, Code, StickBlock(axis).Reals(v1)); }
#define STICK_REALS2(Name, Code) \
  ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, float v1, float v2) { \
    return Send(card, Code, StickBlock(axis).Reals(v1, v2)); \
  }
#define STICK_REALS3(Name, Code) \
  ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, float v1, float v2, float v3) { \
    return Send(card, Code, StickBlock(axis).Reals(v1, v2, v3)); \
  }
#define STICK_REALS4(Name, Code) \
  ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, float v1, float v2, float v3, float v4) { \
    return Send(card, Code, StickBlock(axis).Reals(v1, v2, v3, v4)); \
  }
// Five floats from 52, the last at 68.
#define STICK_REALS5(Name, Code) \
  ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, float v1, float v2, float v3, float v4, float v5) { \
    return Send(card, Code, StickBlock(axis).Reals(v1, v2, v3, v4, v5)); \
  }
// Uses all the room for reals, with v6 at 72 in the block's last four bytes.
#define STICK_REALS6(Name, Code) \
  ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, float v1, float v2, float v3, float v4, float v5, float v6) { \
    return Send(card, Code, StickBlock(axis).Reals(v1, v2, v3, v4, v5, v6)); \
  }
// The selector goes to 2, between the axis and the words, so the real keeps its usual place at 52.
#define STICK_SELECTOR_REALS1(Name, Code) \
  ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, uint16_t selector, float v1) { \
    return Send(card, Code, StickBlock(axis).Selector(selector).Reals(v1)); \
  }
#define STICK_SELECTOR_REALS4(Name, Code) \
  ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, uint16_t selector, float v1, float v2, float v3, float v4) { \
    return Send(card, Code, StickBlock(axis).Selector(selector).Reals(v1, v2, v3, v4)); \
  }
// The parameter looks like a single value, but with 0xFFFF as the axis six floats are written
// through it.
#define STICK_READER(Name, Code) \
  ZORVEX_API int32_t Name(uint16_t card, uint16_t axis, float* value) { \
    return ReadAxis(card, Code, axis, kRealAt, value); \
  }

extern "C" {

// These expand inside extern "C", so each name is exported exactly as spelled. That includes the
// few that begin with ECAT_STSet_ instead of ECAT_StSet_: evening out the spelling would break
// programs that link to them.
STICK_WORDS1(ECAT_StSet_axis_stick_control_enable, 196)
STICK_WORDS1(ECAT_StSet_axis_control_mode, 200)
STICK_WORDS6(ECAT_StSet_axis_gradient_zone_ratio, 205)
STICK_WORDS1(ECAT_StSet_axis_sensor_parameters, 213)
STICK_WORDS1(ECAT_StSet_axis_control_mode_default, 218)
STICK_WORDS1(ECAT_StSet_axis_trim_enable, 220)
STICK_WORDS1(ECAT_StSet_axis_trim_release, 224)
STICK_WORDS1(ECAT_StSet_axis_force_average_time, 228)
STICK_WORDS1(ECAT_StSet_axis_shaker_activate_mode, 241)
STICK_WORDS1(ECAT_StSet_axis_ap_trim_switch, 249)
STICK_WORDS1(ECAT_StSet_axis_Aft_model_mode, 341)
STICK_REALS1(ECAT_StSet_axis_gradient_multiplier, 202)
STICK_REALS1(ECAT_StSet_axis_force_limit, 208)
STICK_REALS1(ECAT_StSet_axis_force_dead_zone, 209)
STICK_REALS1(ECAT_StSet_axis_max_velocity, 211)
STICK_REALS1(ECAT_StSet_axis_max_acceleration, 212)
STICK_REALS1(ECAT_StSet_axis_sensor_max_voltage, 214)
STICK_REALS1(ECAT_StSet_axis_sensor_max_torque, 215)
STICK_REALS1(ECAT_StSet_axis_operation_range_margin, 216)
STICK_REALS1(ECAT_StSet_axis_trim_offset, 221)
STICK_REALS1(ECAT_StSet_axis_force_filter_time_constant, 229)
STICK_REALS1(ECAT_StSet_axis_ad_trip_level, 231)
STICK_REALS1(ECAT_StSet_axis_position_error_trip_level, 232)
STICK_REALS1(ECAT_StSet_axis_acceleration_trip_level, 233)
STICK_REALS1(ECAT_StSet_axis_velocity_trip_level, 234)
STICK_REALS1(ECAT_StSet_axis_force_trip_level, 235)
STICK_REALS1(ECAT_StSet_axis_positive_travel_trip_level, 236)
STICK_REALS1(ECAT_StSet_axis_negative_travel_trip_level, 237)
STICK_REALS1(ECAT_StSet_axis_power_trip_level, 238)
STICK_REALS1(ECAT_StSet_force_gain, 239)
STICK_REALS1(ECAT_StSet_axis_position_gain, 240)
STICK_REALS1(ECAT_StSet_host_input_force, 244)
STICK_REALS1(ECAT_StSet_axis_force_offset, 245)
STICK_REALS1(ECAT_StSet_axis_force_sensor_direction, 248)
STICK_REALS1(ECAT_StSet_axis_ap_velocity, 250)
STICK_REALS1(ECAT_StSet_axis_trim_velocity, 251)
STICK_REALS1(ECAT_StSet_axis_trim_init_position, 252)
STICK_REALS1(ECAT_StSet_axis_ap_force_override, 253)
STICK_REALS1(ECAT_StSet_axis_car_speed, 283)
STICK_REALS1(ECAT_StSet_axis_force_filter_cutoff_freq, 285)
STICK_REALS1(ECAT_STSet_axis_Tor_FeedForward_Gain, 312)
STICK_REALS1(ECAT_StSet_axis_ai_offset, 332)
STICK_REALS1(ECAT_StSet_axis_max_Jerk, 365)
STICK_REALS2(ECAT_StSet_axis_operation_range, 198)
STICK_REALS2(ECAT_StSet_axis_end_stop, 201)
STICK_REALS2(ECAT_StSet_axis_aeroforce_parameters, 243)
STICK_REALS2(ECAT_StSet_axis_Cable_parameters, 323)
STICK_REALS2(ECAT_StSet_axis_Gcompensate_parameters, 324)
STICK_REALS2(ECAT_StSet_axis_lateralforce_parameters, 343)
STICK_REALS3(ECAT_StSet_axis_breakout_force, 197)
STICK_REALS3(ECAT_StSet_axis_coulomb_force, 199)
STICK_REALS3(ECAT_StSet_axis_reference_model_MBK, 203)
STICK_REALS3(ECAT_StSet_axis_reference_model_MZetaWn, 204)
STICK_REALS3(ECAT_STSet_axis_Tor_Compensation, 313)
STICK_REALS3(ECAT_StSet_axis_cable_model_MZetaWn, 316)
STICK_REALS3(ECAT_StSet_axis_Aft_parameters, 322)
STICK_REALS3(ECAT_StSet_axis_valve_parameters, 337)
STICK_REALS3(ECAT_StSet_axis_Host_Force_Test, 342)
STICK_REALS3(ECAT_StSet_axis_Sim_Pos_SinWave, 345)
STICK_REALS4(ECAT_StSet_axis_gradient_positive, 206)
STICK_REALS4(ECAT_StSet_axis_gradient_negative, 207)
STICK_REALS4(ECAT_StSet_axis_Hydraulic_aft_parameters, 336)
STICK_REALS5(ECAT_StSet_axis_coulomb_force_ex, 284)
STICK_REALS6(ECAT_StSet_axis_control_mode0_parameters, 219)
STICK_REALS6(ECAT_StSet_axis_Backlash_parameters, 286)
STICK_REALS6(ECAT_StSet_axis_Fwd_parameters, 318)
STICK_SELECTOR_REALS1(ECAT_StSet_axis_gradient_multiplier_ex, 279)
STICK_SELECTOR_REALS4(ECAT_StSet_axis_gradient_positive_ex, 281)
STICK_SELECTOR_REALS4(ECAT_StSet_axis_gradient_negative_ex, 282)
STICK_SELECTOR_REALS1(ECAT_StSet_axis_boost_gradient_multiplier, 338)
STICK_SELECTOR_REALS4(ECAT_StSet_axis_boost_gradient, 340)
STICK_SELECTOR_REALS4(ECAT_StSet_axis_boost_gradient_zone_force, 344)
STICK_READER(ECAT_StGet_axis_force_error, 210)
STICK_READER(ECAT_StGet_axis_trim_offset, 222)
STICK_READER(ECAT_StGet_axis_model_V, 226)
STICK_READER(ECAT_StGet_axis_model_A, 227)
STICK_READER(ECAT_StGet_axis_force, 246)
STICK_READER(ECAT_StGet_axis_calculated_force, 255)
STICK_READER(ECAT_StGet_axis_ai, 257)
STICK_READER(ECAT_StGet_axis_model_X, 288)
STICK_READER(ECAT_StGet_axis_Fwd_model_X, 319)
STICK_READER(ECAT_StGet_axis_Fwd_model_V, 320)
STICK_READER(ECAT_StGet_axis_Fwd_model_A, 321)
STICK_READER(ECAT_StGet_axis_Fwd_model_J, 364)

ZORVEX_API int32_t ECAT_StSet_axis_gradient_zone_ratio_ex(uint16_t card, uint16_t axis, uint16_t selector, uint16_t v1,
                                                          uint16_t v2, uint16_t v3, uint16_t v4, uint16_t v5,
                                                          uint16_t v6) {
  // Selector and six words together, a mix none of the macros offers.
  return Send(card, 280, StickBlock(axis).Selector(selector).Words(v1, v2, v3, v4, v5, v6));
}

ZORVEX_API int32_t ECAT_StSet_axis_boost_gradient_zone_ratio(uint16_t card, uint16_t axis, uint16_t selector,
                                                             uint16_t ratio1, uint16_t ratio2, uint16_t ratio3) {
  // These ratios arrive as u16 but travel as floats at 52, 56 and 60, unlike the zone ratios
  // above, which stay words. Each 16-bit number fits a float exactly, so 30 goes out as 30.0 with
  // nothing lost.
  return Send(card, 339, StickBlock(axis).Selector(selector).Reals(ratio1, ratio2, ratio3));
}

ZORVEX_API int32_t ECAT_StSet_axis_trim_neutral_position(uint16_t card, uint16_t axis) {
  // The axis number is the only parameter; the command itself is the request.
  return Send(card, 217, StickBlock(axis));
}

ZORVEX_API int32_t ECAT_StSet_shaker_parameters(uint16_t card, uint16_t axis, int32_t mode, float v1, float v2,
                                                float v3) {
  // The mode goes to the integer's place at 20 and the floats start at 52 as usual.
  return Send(card, 242, StickBlock(axis).Integer(mode).Reals(v1, v2, v3));
}

ZORVEX_API int32_t ECAT_StSet_axis_ap_trim_switch_parameters(uint16_t card, uint16_t axis, int32_t mode, float v1,
                                                             float v2, float v3, float v4) {
  return Send(card, 254, StickBlock(axis).Integer(mode).Reals(v1, v2, v3, v4));
}

ZORVEX_API int32_t ECAT_StMove_trim_position(uint16_t card, uint16_t axis, float position, int32_t mode) {
  // The mode is the last argument, yet it lands at 20, in front of the position at 52. The offsets
  // and not the order of the calls decide that.
  return Send(card, 256, StickBlock(axis).Reals(position).Integer(mode));
}

ZORVEX_API int32_t ECAT_StSet_axis_Backlash_Enable(uint16_t card, uint16_t axis, int32_t enable) {
  // The flag is sent as a full 32-bit integer at 20, whereas the enables made by STICK_WORDS1 are
  // words at 4. It is passed on as given, not reduced to 0 or 1.
  return Send(card, 287, StickBlock(axis).Integer(enable));
}

ZORVEX_API int32_t ECAT_StSet_stick_linking(uint16_t card, uint16_t value) {
  // No axis is involved, so 0 fills that field and the value is the first word, at 4.
  return Send(card, 225, StickBlock(0).Words(value));
}

ZORVEX_API int32_t ECAT_STSet_grp_link(uint16_t card, uint16_t v1, uint16_t v2, uint16_t v3) {
  // As with the linking above, the axis field is 0; the three numbers go to 4, 6 and 8.
  return Send(card, 368, StickBlock(0).Words(v1, v2, v3));
}

ZORVEX_API int32_t ECAT_StSet_axis_parameters(uint16_t card, uint16_t axis, const uint8_t* data, uint16_t length) {
  if (int32_t r = CheckCard(card)) return r;
  // A null pointer is accepted with length 0, and the command then goes out with the axis and no
  // caller bytes.
  if (length > 0 && !data) return kErrDataLength;
  Block<kBlobBlockBytes> b;
  // At most 128 bytes are taken: a length of 200 sends the first 128. The length itself has no
  // field in the block.
  b.Put<uint16_t>(0, axis).PutBytes(kBlobAt, data, length < kBlobBytes ? length : kBlobBytes);
  return Command(card, kSetBlob, b);
}

ZORVEX_API int32_t ECAT_StGet_axis_trip_state(uint16_t card, uint16_t axis, uint16_t* state) {
  // The states are 16 bits wide, so all axes take 12 bytes of the caller's array.
  return ReadAxis(card, 230, axis, kTripAt, state);
}

ZORVEX_API int32_t ECAT_StGet_trim_state(uint16_t card, uint16_t* state) { return ReadState(card, 223, state); }

ZORVEX_API int32_t ECAT_StGet_link_state(uint16_t card, uint16_t* state) { return ReadState(card, 247, state); }

ZORVEX_API int32_t ECAT_StGet_axis_parameters(uint16_t card, uint16_t axis, uint8_t* data, uint16_t length) {
  if (int32_t r = CheckCard(card)) return r;
  if (length > 0 && !data) return kErrDataLength;
  // The reply has room for the full 128 bytes whatever the caller asked for; the length matters
  // only when copying.
  Reply<kBlobBytes> reply;
  const int32_t r = Command(card, kGetBlob, StickBlock(axis).block(), &reply);
  // Copies the smaller of length and 128, so bytes of data past 128 keep their old contents. With
  // length 0 the command still runs and its result is returned, but data, which may then be null,
  // is not used.
  if (r == 0 && length > 0) std::memcpy(data, reply.bytes, length < kBlobBytes ? length : kBlobBytes);
  return r;
}

ZORVEX_API int32_t ECAT_StUpdateWheelControlLib(uint16_t card, uint32_t start, const uint8_t* data, uint32_t length,
                                                uint8_t last) {
  // The library has no table number, so 0 goes where the profile text upload passes its table. As
  // there, any nonzero last marks the final chunk.
  return Upload(card, kLibraryUp, 0, start, data, length, last != 0);
}

ZORVEX_API int32_t ECAT_StGetWheelControlLibVersion(uint16_t card, char* text, uint16_t* size) {
  Reply<kVersionReplyBytes> reply;
  const int32_t r = Command(card, kLibraryVersion, &reply);
  // The card is asked before the arguments are looked at, so a failing command is reported even
  // when only the size was wanted.
  if (r != 0) return r;
  // A null text turns the call into a query for the buffer size. When a text is given, size is
  // neither read nor written, so the caller can't announce a smaller buffer through it.
  if (!text) {
    if (size) *size = kVersionTextBytes;
    return 0;
  }
  // The card's text may fill the whole reply without a terminator; the
  // caller's buffer holds 255 bytes with the terminator.
  const char* version = reinterpret_cast<const char*>(reply.bytes);
  // Stops at 254 characters to leave one byte for the terminator, and never looks beyond them in
  // the reply.
  const size_t n = strnlen(version, kVersionTextBytes - 1);
  // All 255 bytes are cleared, even for a short version, so the buffer must really be that large.
  // The clearing has to come before the copy, because it also supplies the terminator: a text of
  // 10 characters ends with the zero at index 10.
  std::memset(text, 0, kVersionTextBytes);
  std::memcpy(text, version, n);
  return 0;
}

}  // extern "C"

// Force-feel stick axes: a control loader's six stick axes, whose force
// loop runs on the card. Every setter and reader is one command; reals are
// 32-bit floats in the arguments as on the wire. Stick axis 65535 (-1)
// asks an axis reader for all six axes: its output then holds six values.
// Every export answers 0, a negative library code (-1201, -1203, -1018 for
// a missing output or data pointer) or the card's own result; outputs are
// written only on 0. The names are the card's and are case-exact.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- setters of integer values (u16 from offset 4 in argument order) ----
ZORVEX_API int32_t ECAT_StSet_axis_stick_control_enable(uint16_t card, uint16_t axis, uint16_t value);
// The value travels as 16 bits at offset 4. A wider integer is cut down by the C conversion before
// the call is made, so 65537 arrives as 1; check the range in the caller.
ZORVEX_API int32_t ECAT_StSet_axis_control_mode(uint16_t card, uint16_t axis, uint16_t value);
// Six 16-bit values follow each other from offset 4, two bytes apart: value1 at 4, value2 at 6,
// and so on to value6 at 14. All six go in one command, so a single ratio cannot be changed
// without giving the other five again.
ZORVEX_API int32_t ECAT_StSet_axis_gradient_zone_ratio(uint16_t card, uint16_t axis, uint16_t value1, uint16_t value2,
                                                       uint16_t value3, uint16_t value4, uint16_t value5,
                                                       uint16_t value6);
ZORVEX_API int32_t ECAT_StSet_axis_sensor_parameters(uint16_t card, uint16_t axis, uint16_t value);
// This has the same signature as ECAT_StSet_axis_control_mode but is a command of its own, so a
// call to one does not stand in for the other.
ZORVEX_API int32_t ECAT_StSet_axis_control_mode_default(uint16_t card, uint16_t axis, uint16_t value);
ZORVEX_API int32_t ECAT_StSet_axis_trim_enable(uint16_t card, uint16_t axis, uint16_t value);
ZORVEX_API int32_t ECAT_StSet_axis_trim_release(uint16_t card, uint16_t axis, uint16_t value);
ZORVEX_API int32_t ECAT_StSet_axis_force_average_time(uint16_t card, uint16_t axis, uint16_t value);
ZORVEX_API int32_t ECAT_StSet_axis_shaker_activate_mode(uint16_t card, uint16_t axis, uint16_t value);
ZORVEX_API int32_t ECAT_StSet_axis_ap_trim_switch(uint16_t card, uint16_t axis, uint16_t value);
ZORVEX_API int32_t ECAT_StSet_axis_Aft_model_mode(uint16_t card, uint16_t axis, uint16_t value);

// ---- setters of real values (f32 from offset 52 in argument order) ----
ZORVEX_API int32_t ECAT_StSet_axis_gradient_multiplier(uint16_t card, uint16_t axis, float value);
// A double passed here is narrowed to a float with 24 significant bits, about seven decimal
// digits: 16777217 becomes 16777216. Compare values with a tolerance and not for equality against
// the double that was passed in.
ZORVEX_API int32_t ECAT_StSet_axis_force_limit(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_force_dead_zone(uint16_t card, uint16_t axis, float value);
// Velocity, acceleration and jerk limits are three separate commands, so a new set of limits
// reaches the card one by one. Between the calls, the axis can be working with a mixture of old
// and new limits.
ZORVEX_API int32_t ECAT_StSet_axis_max_velocity(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_max_acceleration(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_sensor_max_voltage(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_sensor_max_torque(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_operation_range_margin(uint16_t card, uint16_t axis, float value);
// This is the one single-real setter with a reader of the same name, ECAT_StGet_axis_trim_offset,
// so a caller can ask the card for the offset after setting it.
ZORVEX_API int32_t ECAT_StSet_axis_trim_offset(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_force_filter_time_constant(uint16_t card, uint16_t axis, float value);
// The eight trip levels from here to the power trip level are each sent by their own call. If one
// answers non-zero, those before it have already gone to the card, so a caller that needs a
// consistent set must send the earlier values again or restore them.
ZORVEX_API int32_t ECAT_StSet_axis_ad_trip_level(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_position_error_trip_level(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_acceleration_trip_level(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_velocity_trip_level(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_force_trip_level(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_positive_travel_trip_level(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_negative_travel_trip_level(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_power_trip_level(uint16_t card, uint16_t axis, float value);
// The name has no "axis_" in it, yet the call takes a stick axis like its neighbours. The same
// holds for ECAT_StSet_host_input_force.
ZORVEX_API int32_t ECAT_StSet_force_gain(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_position_gain(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_host_input_force(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_force_offset(uint16_t card, uint16_t axis, float value);
// The direction is a real at offset 52 and not an integer at offset 4, so it belongs with the
// float setters; an integer argument is converted to float by the compiler.
ZORVEX_API int32_t ECAT_StSet_axis_force_sensor_direction(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_ap_velocity(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_trim_velocity(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_trim_init_position(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_ap_force_override(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_car_speed(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_force_filter_cutoff_freq(uint16_t card, uint16_t axis, float value);
// The prefix here is ECAT_STSet with a capital T, unlike the setters around it. With C linkage a
// change of case is a different symbol, so "tidying" the spelling would break linking and any
// lookup by name.
ZORVEX_API int32_t ECAT_STSet_axis_Tor_FeedForward_Gain(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_ai_offset(uint16_t card, uint16_t axis, float value);
ZORVEX_API int32_t ECAT_StSet_axis_max_Jerk(uint16_t card, uint16_t axis, float value);
// value1 goes at offset 52 and value2 at 56. The pair travels in one command, so both must be
// given even when only one changes, and the card does not receive one without the other.
ZORVEX_API int32_t ECAT_StSet_axis_operation_range(uint16_t card, uint16_t axis, float value1, float value2);
ZORVEX_API int32_t ECAT_StSet_axis_end_stop(uint16_t card, uint16_t axis, float value1, float value2);
ZORVEX_API int32_t ECAT_StSet_axis_aeroforce_parameters(uint16_t card, uint16_t axis, float value1, float value2);
ZORVEX_API int32_t ECAT_StSet_axis_Cable_parameters(uint16_t card, uint16_t axis, float value1, float value2);
ZORVEX_API int32_t ECAT_StSet_axis_Gcompensate_parameters(uint16_t card, uint16_t axis, float value1, float value2);
ZORVEX_API int32_t ECAT_StSet_axis_lateralforce_parameters(uint16_t card, uint16_t axis, float value1, float value2);
// The third real follows at offset 60, after those at 52 and 56. The order of the arguments is the
// order on the wire, so reordering the parameters would change what the card reads in each place.
ZORVEX_API int32_t ECAT_StSet_axis_breakout_force(uint16_t card, uint16_t axis, float value1, float value2,
                                                  float value3);
ZORVEX_API int32_t ECAT_StSet_axis_coulomb_force(uint16_t card, uint16_t axis, float value1, float value2,
                                                 float value3);
// This and ECAT_StSet_axis_reference_model_MZetaWn both take three floats, so values prepared for
// one are accepted by the other without a compiler message. Keep each set of numbers with the call
// it was made for.
ZORVEX_API int32_t ECAT_StSet_axis_reference_model_MBK(uint16_t card, uint16_t axis, float value1, float value2,
                                                       float value3);
ZORVEX_API int32_t ECAT_StSet_axis_reference_model_MZetaWn(uint16_t card, uint16_t axis, float value1, float value2,
                                                           float value3);
// This is the other per-axis setter whose prefix has the capital T; callers that build or look up
// names must keep it.
ZORVEX_API int32_t ECAT_STSet_axis_Tor_Compensation(uint16_t card, uint16_t axis, float value1, float value2,
                                                    float value3);
ZORVEX_API int32_t ECAT_StSet_axis_cable_model_MZetaWn(uint16_t card, uint16_t axis, float value1, float value2,
                                                       float value3);
ZORVEX_API int32_t ECAT_StSet_axis_Aft_parameters(uint16_t card, uint16_t axis, float value1, float value2,
                                                  float value3);
ZORVEX_API int32_t ECAT_StSet_axis_valve_parameters(uint16_t card, uint16_t axis, float value1, float value2,
                                                    float value3);
ZORVEX_API int32_t ECAT_StSet_axis_Host_Force_Test(uint16_t card, uint16_t axis, float value1, float value2,
                                                   float value3);
ZORVEX_API int32_t ECAT_StSet_axis_Sim_Pos_SinWave(uint16_t card, uint16_t axis, float value1, float value2,
                                                   float value3);
// Four reals fill offsets 52, 56, 60 and 64. The positive and negative gradients are separate
// commands of the same shape, so changing both sides takes two calls, each with its own result to
// check.
ZORVEX_API int32_t ECAT_StSet_axis_gradient_positive(uint16_t card, uint16_t axis, float value1, float value2,
                                                     float value3, float value4);
ZORVEX_API int32_t ECAT_StSet_axis_gradient_negative(uint16_t card, uint16_t axis, float value1, float value2,
                                                     float value3, float value4);
ZORVEX_API int32_t ECAT_StSet_axis_Hydraulic_aft_parameters(uint16_t card, uint16_t axis, float value1, float value2,
                                                            float value3, float value4);
// The first three values take the same offsets as in ECAT_StSet_axis_coulomb_force; value4 and
// value5 follow at 64 and 68. The argument count tells the two forms apart at compile time.
ZORVEX_API int32_t ECAT_StSet_axis_coulomb_force_ex(uint16_t card, uint16_t axis, float value1, float value2,
                                                    float value3, float value4, float value5);
// Six reals are the longest run in this group: value6 starts at 52 + 5 * 4 = 72 and ends with byte
// 75. All six are floats, so the compiler does not notice two of them exchanged.
ZORVEX_API int32_t ECAT_StSet_axis_control_mode0_parameters(uint16_t card, uint16_t axis, float value1, float value2,
                                                            float value3, float value4, float value5, float value6);
ZORVEX_API int32_t ECAT_StSet_axis_Backlash_parameters(uint16_t card, uint16_t axis, float value1, float value2,
                                                       float value3, float value4, float value5, float value6);
ZORVEX_API int32_t ECAT_StSet_axis_Fwd_parameters(uint16_t card, uint16_t axis, float value1, float value2,
                                                  float value3, float value4, float value5, float value6);

// ---- setters of a zone or direction (the selector at offset 2) ----
ZORVEX_API int32_t ECAT_StSet_axis_gradient_multiplier_ex(uint16_t card, uint16_t axis, uint16_t selector, float value);
// The selector comes before the ratios and has their type, so seven 16-bit numbers follow the
// axis. Leaving the selector out fails to compile, but putting it last shifts every ratio by one
// place unnoticed.
ZORVEX_API int32_t ECAT_StSet_axis_gradient_zone_ratio_ex(uint16_t card, uint16_t axis, uint16_t selector,
                                                          uint16_t value1, uint16_t value2, uint16_t value3,
                                                          uint16_t value4, uint16_t value5, uint16_t value6);
// One call sets the four gradients for one selector value only; each further zone or direction
// needs a call of its own, with its own result.
ZORVEX_API int32_t ECAT_StSet_axis_gradient_positive_ex(uint16_t card, uint16_t axis, uint16_t selector, float value1,
                                                        float value2, float value3, float value4);
ZORVEX_API int32_t ECAT_StSet_axis_gradient_negative_ex(uint16_t card, uint16_t axis, uint16_t selector, float value1,
                                                        float value2, float value3, float value4);
// The selector is an integer and the multiplier a real, but C converts between them silently:
// exchanging 1 and 2.5 would send selector 2 and multiplier 1.0.
ZORVEX_API int32_t ECAT_StSet_axis_boost_gradient_multiplier(uint16_t card, uint16_t axis, uint16_t selector,
                                                             float value);
// The three ratios go to the card as reals.
ZORVEX_API int32_t ECAT_StSet_axis_boost_gradient_zone_ratio(uint16_t card, uint16_t axis, uint16_t selector,
                                                             uint16_t ratio1, uint16_t ratio2, uint16_t ratio3);
ZORVEX_API int32_t ECAT_StSet_axis_boost_gradient(uint16_t card, uint16_t axis, uint16_t selector, float value1,
                                                  float value2, float value3, float value4);
// The parameter list is identical to that of ECAT_StSet_axis_boost_gradient, so only the function
// name decides whether the four reals are sent as gradients or as zone forces.
ZORVEX_API int32_t ECAT_StSet_axis_boost_gradient_zone_force(uint16_t card, uint16_t axis, uint16_t selector,
                                                             float value1, float value2, float value3, float value4);

// ---- further setters ----
ZORVEX_API int32_t ECAT_StSet_axis_trim_neutral_position(uint16_t card, uint16_t axis);
// The mode comes before the reals here, while ECAT_StMove_trim_position has it after the position.
// Check the order when copying a call from one to the other.
ZORVEX_API int32_t ECAT_StSet_shaker_parameters(uint16_t card, uint16_t axis, int32_t mode, float value1,
                                                float value2, float value3);
ZORVEX_API int32_t ECAT_StSet_axis_ap_trim_switch_parameters(uint16_t card, uint16_t axis, int32_t mode,
                                                             float value1, float value2, float value3,
                                                             float value4);
// Because int32_t and float convert to each other, a call with position and mode exchanged
// compiles: a position of 0.75 given as the mode becomes 0.
ZORVEX_API int32_t ECAT_StMove_trim_position(uint16_t card, uint16_t axis, float position, int32_t mode);
// The enable is a 32-bit integer here, whereas the trim and stick-control enables take 16 bits;
// code that calls through function pointers needs the matching type.
ZORVEX_API int32_t ECAT_StSet_axis_Backlash_Enable(uint16_t card, uint16_t axis, int32_t enable);
// No axis is given: the argument after the card is already the value, so an axis number passed
// there by habit would be sent as the setting.
ZORVEX_API int32_t ECAT_StSet_stick_linking(uint16_t card, uint16_t value);
// As with stick linking, there is no axis argument, and the three numbers after the card are all
// values of the command.
ZORVEX_API int32_t ECAT_STSet_grp_link(uint16_t card, uint16_t value1, uint16_t value2, uint16_t value3);
// At most 128 bytes of `data` are sent; `data` may be null only for length 0.
ZORVEX_API int32_t ECAT_StSet_axis_parameters(uint16_t card, uint16_t axis, const uint8_t* data, uint16_t length);

// ---- readers (one value, or six for axis 65535) ----
ZORVEX_API int32_t ECAT_StGet_axis_force_error(uint16_t card, uint16_t axis, float* value);
// For axis 65535 the pointer must lead to six floats, 24 bytes; the address of a single float is
// enough only for one named axis. Passing -1 gives the same request, since it converts to 65535.
ZORVEX_API int32_t ECAT_StGet_axis_trim_offset(uint16_t card, uint16_t axis, float* value);
// The V, A and X values of the model are read by separate commands, so three calls in a row can
// return values from different moments. For one quantity, asking for axis 65535 fetches the six
// axes in one command.
ZORVEX_API int32_t ECAT_StGet_axis_model_V(uint16_t card, uint16_t axis, float* value);
ZORVEX_API int32_t ECAT_StGet_axis_model_A(uint16_t card, uint16_t axis, float* value);
ZORVEX_API int32_t ECAT_StGet_axis_force(uint16_t card, uint16_t axis, float* value);
ZORVEX_API int32_t ECAT_StGet_axis_calculated_force(uint16_t card, uint16_t axis, float* value);
ZORVEX_API int32_t ECAT_StGet_axis_ai(uint16_t card, uint16_t axis, float* value);
ZORVEX_API int32_t ECAT_StGet_axis_model_X(uint16_t card, uint16_t axis, float* value);
// The Fwd model has readers of its own, X, V, A and J, with the same signature as the plain
// model's; the name alone tells which model is read.
ZORVEX_API int32_t ECAT_StGet_axis_Fwd_model_X(uint16_t card, uint16_t axis, float* value);
ZORVEX_API int32_t ECAT_StGet_axis_Fwd_model_V(uint16_t card, uint16_t axis, float* value);
ZORVEX_API int32_t ECAT_StGet_axis_Fwd_model_A(uint16_t card, uint16_t axis, float* value);
ZORVEX_API int32_t ECAT_StGet_axis_Fwd_model_J(uint16_t card, uint16_t axis, float* value);
// This reader writes 16-bit integers where the axis readers above write floats. The six-axis form
// therefore needs an array of six uint16_t, 12 bytes.
ZORVEX_API int32_t ECAT_StGet_axis_trip_state(uint16_t card, uint16_t axis, uint16_t* state);
// Card-wide states (no axis).
ZORVEX_API int32_t ECAT_StGet_trim_state(uint16_t card, uint16_t* state);
// A single 16-bit state comes back for the whole card, so there is no six-value form and one
// variable is enough. It keeps its old content when the answer is not 0.
ZORVEX_API int32_t ECAT_StGet_link_state(uint16_t card, uint16_t* state);
// At most 128 bytes into `data`; `data` may be null only for length 0.
ZORVEX_API int32_t ECAT_StGet_axis_parameters(uint16_t card, uint16_t axis, uint8_t* data, uint16_t length);

// ---- the card's stick-control library ----
// Uploaded in blocks of at most 512 bytes from `start`, each resent from
// the first byte the card did not take; -1018 when the card takes more than
// it was offered or nothing of a non-empty block.
ZORVEX_API int32_t ECAT_StUpdateWheelControlLib(uint16_t card, uint32_t start, const uint8_t* data, uint32_t length,
                                                uint8_t last);
// Its version text into the caller's 255 bytes (always terminated); with
// no text, 255 into `size` when given.
ZORVEX_API int32_t ECAT_StGetWheelControlLibVersion(uint16_t card, char* text, uint16_t* size);

#ifdef __cplusplus
}
#endif

// The virtual card's axis parameters: what the firmware stand-in does with
// the parameter commands, and the controls tests use.
//
// Each of the 64 axes keeps what its setters wrote and answers it to the
// matching getter, at the getter's own offsets (most answer 4 bytes lower
// than the setter wrote; a few keep the offset or move it otherwise). The
// touch-probe settings are kept per probe. A getter asked before its setter
// answers zeros. Every command refuses an axis above 63 (kBadNumber) and a
// value that is not finite (kBadValue).
//
// Refusals with a detail (the reason at reply +8, or +4 for the stepper's
// acceleration unit):
// - torque gain (263) below 0, maximum torque (268) below 0 or above
//   kMaxTorqueLimit, stepper acceleration unit (380) above 2: kBadValue
//   with kDetailOutOfRange;
// - rated torque (265), maximum torque (269) and the stepper acceleration
//   unit (381) of an axis the axis map does not hold: kNotMapped with
//   kDetailNoDrive.
//
// Read-only values: the rated torque (kRatedTorque until SetRatedTorque),
// the drive's input object 0x60FD (0 until SetDriveInputs), a touch probe's
// value (the axis's position when asked) and the home position (the home
// offset).
//
// Positions set at once (359, 360, 441 with the axis at offset 0, 460, 479)
// move the motion controller's axis to the position (card_driver/motion_sim.h);
// while the axis moves they answer kNotReady. Homing runs at the kept home
// speed when its command names none.
#pragma once

#include <cstdint>

namespace cardsim {

class Card;

namespace params {

constexpr double kRatedTorque = 1.27;
constexpr double kMaxTorqueLimit = 3000.0;
constexpr int32_t kDetailOutOfRange = 0x0101;
constexpr int32_t kDetailNoDrive = 0x0102;

void SetRatedTorque(Card& card, int axis, double torque);
void SetDriveInputs(Card& card, int axis, int32_t inputs);

}  // namespace params
}  // namespace cardsim

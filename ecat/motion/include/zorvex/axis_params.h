// The parameters of an axis that the card keeps: pulse ratios, homing,
// speeds and accelerations, software limits, in-position checks, torque,
// input levels, the drive's velocity-mode objects and its homing-signal
// logic. Each export takes the card number and the axis number first and
// answers 0, a negative library code (-1201, -1203, -1206) or the card's own
// result; values pass between caller and card as they are (no unit
// conversion, except the velocity-mode objects, which are written in pulses).
// Outputs are written only on 0 and skipped when null; a `detail` output
// receives the card's reason only when the card answered with a non-zero
// result.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

ZORVEX_API int32_t ECAT_McSetAxisServoOn(uint16_t card, uint16_t axis, uint16_t on);

// Homing.
ZORVEX_API int32_t ECAT_McSetAxisHomeMethod(uint16_t card, uint16_t axis, int32_t method);
ZORVEX_API int32_t ECAT_McGetAxisHomeMethod(uint16_t card, uint16_t axis, int32_t* method);
ZORVEX_API int32_t ECAT_McSetAxisHomeSpeed(uint16_t card, uint16_t axis, double speedSW, double speedZR);
ZORVEX_API int32_t ECAT_McGetAxisHomeSpeed(uint16_t card, uint16_t axis, double* speedSW, double* speedZR);
ZORVEX_API int32_t ECAT_McSetAxisHomeAcc(uint16_t card, uint16_t axis, double acc);
ZORVEX_API int32_t ECAT_McGetAxisHomeAcc(uint16_t card, uint16_t axis, double* acc);
ZORVEX_API int32_t ECAT_McSetAxisHomeOffset(uint16_t card, uint16_t axis, double offset);
ZORVEX_API int32_t ECAT_McGetAxisHomeOffset(uint16_t card, uint16_t axis, double* offset);
ZORVEX_API int32_t ECAT_McSetAxisHomeTorque(uint16_t card, uint16_t axis, uint16_t torque);
ZORVEX_API int32_t ECAT_McGetAxisHomeTorque(uint16_t card, uint16_t axis, uint16_t* torque);
ZORVEX_API int32_t ECAT_McSetAxisHomeDir_zezaroz(uint16_t card, uint16_t axis, int32_t dir);
ZORVEX_API int32_t ECAT_McGetAxisHomeDir_zezaroz(uint16_t card, uint16_t axis, int32_t* dir);
ZORVEX_API int32_t ECAT_McSetAxisLimitAsHome_Stepper(uint16_t card, uint16_t axis, int32_t flag);
ZORVEX_API int32_t ECAT_McGetAxisLimitAsHome_Stepper(uint16_t card, uint16_t axis, int32_t* flag);
ZORVEX_API int32_t ECAT_McSetAxisHomeExtDist(uint16_t card, uint16_t axis, double dist);
ZORVEX_API int32_t ECAT_McGetAxisHomeExtDist(uint16_t card, uint16_t axis, double* dist);
ZORVEX_API int32_t ECAT_McGetAxisHomePos_zezaroz(uint16_t card, uint16_t axis, double* pos);
ZORVEX_API int32_t ECAT_McSetAxisHomeStable(uint16_t card, uint16_t axis, double a, double b, double c);
ZORVEX_API int32_t ECAT_McGetAxisHomeStable(uint16_t card, uint16_t axis, double* a, double* b, double* c);

// Accelerations and speeds.
ZORVEX_API int32_t ECAT_McSetAxisAccTime(uint16_t card, uint16_t axis, uint16_t time);
ZORVEX_API int32_t ECAT_McGetAxisAccTime(uint16_t card, uint16_t axis, uint16_t* time);
ZORVEX_API int32_t ECAT_McSetAxisAccDecType(uint16_t card, uint16_t axis, uint16_t type);
ZORVEX_API int32_t ECAT_McGetAxisAccDecType(uint16_t card, uint16_t axis, uint16_t* type);
ZORVEX_API int32_t ECAT_McSetAxisAccDecTime_Stepper(uint16_t card, uint16_t axis, uint16_t acc, uint16_t dec);
ZORVEX_API int32_t ECAT_McGetAxisAccDecTime_Stepper(uint16_t card, uint16_t axis, uint16_t* acc, uint16_t* dec);
ZORVEX_API int32_t ECAT_McSetAxisAccUnit_Stepper(uint16_t card, uint16_t axis, uint16_t unit, int32_t* detail);
ZORVEX_API int32_t ECAT_McGetAxisAccUnit_Stepper(uint16_t card, uint16_t axis, int16_t* unit, int32_t* detail);
ZORVEX_API int32_t ECAT_McSetAxisVelAccScale(uint16_t card, uint16_t axis, double velScale, double accScale);
ZORVEX_API int32_t ECAT_McGetAxisVelAccScale(uint16_t card, uint16_t axis, double* velScale, double* accScale);
ZORVEX_API int32_t ECAT_McSetAxisAccDecUnit(uint16_t card, uint16_t axis, uint16_t unit);
ZORVEX_API int32_t ECAT_McGetAxisAccDecUnit(uint16_t card, uint16_t axis, uint16_t* unit);
ZORVEX_API int32_t ECAT_McSetAxisAccDecRate(uint16_t card, uint16_t axis, double rate);
ZORVEX_API int32_t ECAT_McGetAxisAccDecRate(uint16_t card, uint16_t axis, double* rate);
ZORVEX_API int32_t ECAT_McSetAxisStartVelocity(uint16_t card, uint16_t axis, double vel);
ZORVEX_API int32_t ECAT_McGetAxisStartVelocity(uint16_t card, uint16_t axis, double* vel);
ZORVEX_API int32_t ECAT_McSetAxisMaxVelocity(uint16_t card, uint16_t axis, double vel);
ZORVEX_API int32_t ECAT_McGetAxisMaxVelocity(uint16_t card, uint16_t axis, double* vel);
ZORVEX_API int32_t ECAT_McSetAxisVelocityFeedForwardGain(uint16_t card, uint16_t axis, double gain);
ZORVEX_API int32_t ECAT_McGetAxisVelocityFeedForwardGain(uint16_t card, uint16_t axis, double* gain);
ZORVEX_API int32_t ECAT_McSetAxisAbortingMode(uint16_t card, uint16_t axis, int32_t mode);
ZORVEX_API int32_t ECAT_McSetAxisDefaultMode(uint16_t card, uint16_t axis, uint8_t mode);
ZORVEX_API int32_t ECAT_McGetAxisDefaultMode(uint16_t card, uint16_t axis, uint8_t* mode);

// Pulse ratios and encoders.
ZORVEX_API int32_t ECAT_McSetAxisEncoderPPR(uint16_t card, uint16_t axis, int32_t ppr);
ZORVEX_API int32_t ECAT_McGetAxisEncoderPPR(uint16_t card, uint16_t axis, int32_t* ppr);
ZORVEX_API int32_t ECAT_McSetAxisMotorPPR(uint16_t card, uint16_t axis, int32_t ppr);
ZORVEX_API int32_t ECAT_McGetAxisMotorPPR(uint16_t card, uint16_t axis, int32_t* ppr);
ZORVEX_API int32_t ECAT_McSetVirtualAxisEncoder(uint16_t card, uint16_t axis, uint16_t a, uint16_t b, uint8_t c);
ZORVEX_API int32_t ECAT_McGetVirtualAxisEncoder(uint16_t card, uint16_t axis, uint16_t* a, uint16_t* b, uint8_t* c);
ZORVEX_API int32_t ECAT_McClearAxisAbsoluteEncoder(uint16_t card, uint16_t axis);

// Touch probes.
ZORVEX_API int32_t ECAT_McSetAxisTouchProbeProperty(uint16_t card, uint16_t axis, uint16_t probe, uint8_t p1,
                                                   uint8_t p2);
ZORVEX_API int32_t ECAT_McGetAxisTouchProbeProperty(uint16_t card, uint16_t axis, uint16_t probe, uint8_t* p1,
                                                   uint8_t* p2);
ZORVEX_API int32_t ECAT_McGetAxisTouchProbeValue(uint16_t card, uint16_t axis, uint16_t probe, double* value);

// Software limits: two positions and their two enable flags.
ZORVEX_API int32_t ECAT_McSetAxisPosSoftwareLimit(uint16_t card, uint16_t axis, double limit1, double limit2);
ZORVEX_API int32_t ECAT_McGetAxisPosSoftwareLimit(uint16_t card, uint16_t axis, double* limit1, double* limit2);
ZORVEX_API int32_t ECAT_McSetAxisPosSoftwareLimitStatus(uint16_t card, uint16_t axis, uint16_t enable1,
                                                       uint16_t enable2);
ZORVEX_API int32_t ECAT_McGetAxisPosSoftwareLimitStatus(uint16_t card, uint16_t axis, uint16_t* enable1,
                                                       uint16_t* enable2);

// Torque.
ZORVEX_API int32_t ECAT_McSetAxisTorqueGain(uint16_t card, uint16_t axis, double gain, int32_t* detail);
ZORVEX_API int32_t ECAT_McGetAxisTorqueGain(uint16_t card, uint16_t axis, double* gain);
ZORVEX_API int32_t ECAT_McGetAxisRatedTorque(uint16_t card, uint16_t axis, double* torque, int32_t* detail);
ZORVEX_API int32_t ECAT_McSetAxisMaxTorque(uint16_t card, uint16_t axis, double torque, int32_t* detail);
ZORVEX_API int32_t ECAT_McGetAxisMaxTorque(uint16_t card, uint16_t axis, double* torque, int32_t* detail);

// Digital inputs: three active levels (each 1 when the argument's low byte
// is non-zero), the drive's input object 0x60FD and the bits it maps.
ZORVEX_API int32_t ECAT_McSetAxisDIActiveLevel(uint16_t card, uint16_t axis, int32_t level1, int32_t level2,
                                              int32_t level3);
ZORVEX_API int32_t ECAT_McGetAxisDIActiveLevel(uint16_t card, uint16_t axis, uint8_t* level1, uint8_t* level2,
                                              uint8_t* level3);
ZORVEX_API int32_t ECAT_McGetAxisDI_60FD(uint16_t card, uint16_t axis, int32_t* inputs);
ZORVEX_API int32_t ECAT_McSetAxisDIBitIn60FD(uint16_t card, uint16_t axis, uint8_t b1, uint8_t b2, uint8_t b3);

// In-position checks.
ZORVEX_API int32_t ECAT_McSetAxisInpSignal(uint16_t card, uint16_t axis, uint16_t a, uint16_t b, int32_t c);
ZORVEX_API int32_t ECAT_McGetAxisInpSignal(uint16_t card, uint16_t axis, uint16_t* a, uint16_t* b, int32_t* c);
ZORVEX_API int32_t ECAT_McSetAxisInpCompare(uint16_t card, uint16_t axis, int32_t a, double b, int32_t c);
ZORVEX_API int32_t ECAT_McGetAxisInpCompare(uint16_t card, uint16_t axis, int32_t* a, double* b, int32_t* c);
ZORVEX_API int32_t ECAT_McSetAxisInpTimeOut(uint16_t card, uint16_t axis, int32_t time);
ZORVEX_API int32_t ECAT_McGetAxisInpTimeOut(uint16_t card, uint16_t axis, int32_t* time);
ZORVEX_API int32_t ECAT_McSetAxisWanErrEnable(uint16_t card, uint16_t axis, int32_t enable);
ZORVEX_API int32_t ECAT_McGetAxisWanErrEnable(uint16_t card, uint16_t axis, int32_t* enable);

// Positions set at once (the axis must stand still).
ZORVEX_API int32_t ECAT_McSetAxisActualPosition(uint16_t card, uint16_t axis, double pos);
ZORVEX_API int32_t ECAT_McSetAxisCommandPosition(uint16_t card, uint16_t axis, double pos);
// `first` goes to offset 2 and `second` takes the axis's place at offset 0.
ZORVEX_API int32_t ECAT_McSetAxisActualPos_Servorel(uint16_t card, uint16_t first, uint16_t second, double pos);
ZORVEX_API int32_t ECAT_McSetAxisActualPositionBy35(uint16_t card, uint16_t axis, double pos);
ZORVEX_API int32_t ECAT_McSetAxisActualPosition_Ex(uint16_t card, uint16_t axis, double pos, uint16_t mode,
                                                  int32_t value);
ZORVEX_API int32_t ECAT_McSetAxisERC(uint16_t card, uint16_t axis);

// The drive's velocity-mode objects, written by SDO to the axis's slave:
// each value times the axis's pulses per unit (-1104 axis not mapped, -1028
// no slave, -1017 a scaled value that is negative, not finite or above
// 4294967295). The first refused write ends the call; its abort code goes
// to *abort.
ZORVEX_API int32_t ECAT_McSetAxisVl_VelLimit(uint16_t card, uint16_t axis, uint32_t min, uint32_t max,
                                            int32_t* abort);
ZORVEX_API int32_t ECAT_McSetAxisVl_Acc(uint16_t card, uint16_t axis, uint32_t delta, uint16_t time, int32_t* abort);
ZORVEX_API int32_t ECAT_McSetAxisVl_Dec(uint16_t card, uint16_t axis, uint32_t delta, uint16_t time, int32_t* abort);
ZORVEX_API int32_t ECAT_McSetAxisVl_QS_Dec(uint16_t card, uint16_t axis, uint32_t delta, uint16_t time,
                                          int32_t* abort);
ZORVEX_API int32_t ECAT_McSetAxisVl_PoleNumber(uint16_t card, uint16_t axis, uint8_t poles, int32_t* abort);

// The drive's homing-signal logic by SDO, for the drives that have it
// (-1028 for any other drive, -1140 for a value that is none of the known
// codes). The low byte of each argument counts; a getter answers 255 for a
// logic the drive does not have.
ZORVEX_API int32_t ECAT_McSetAxisHomeLogic_zezaroz(uint16_t card, uint16_t axis, int32_t logic1, int32_t logic2,
                                                  int32_t logic3);
ZORVEX_API int32_t ECAT_McGetAxisHomeLogic_zezaroz(uint16_t card, uint16_t axis, uint8_t* logic1, uint8_t* logic2,
                                                  uint8_t* logic3);

#ifdef __cplusplus
}
#endif

// Moves and stops of one axis: homing, error reset, stops and halt,
// point-to-point, velocity and torque moves, gearing, camming, gantry and
// tangential coupling to a master, superimposed moves, the advanced moves
// with start and end velocities, and the CiA 402 profile modes. Each export
// is one command that the card plans and runs; values pass in the card's
// units. Results as in zorvex/motion.h; -1128 for a cam table above 15.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Homing, reset, stops.
ZORVEX_API int32_t ECAT_McAxisHome(uint16_t card, uint16_t axis);
ZORVEX_API int32_t ECAT_McAxisHomeEx(uint16_t card, uint16_t axis, uint16_t mode);
ZORVEX_API int32_t ECAT_McAxisHome_Servorel(uint16_t card, uint16_t first, uint16_t axis, uint16_t mode);
ZORVEX_API int32_t ECAT_McAxisErrorReset(uint16_t card, uint16_t axis);
ZORVEX_API int32_t ECAT_McAxisStop(uint16_t card, uint16_t axis);
ZORVEX_API int32_t ECAT_McAxisQuickStop(uint16_t card, uint16_t axis);
ZORVEX_API int32_t ECAT_McAxisHalt(uint16_t card, uint16_t axis);
ZORVEX_API int32_t ECAT_McEnable_Wkc_Safety_Stop(uint16_t card);

// Position, velocity and torque moves.
ZORVEX_API int32_t ECAT_McAxisMoveAbs(uint16_t card, uint16_t axis, double position, double velocity);
ZORVEX_API int32_t ECAT_McAxisMoveRel(uint16_t card, uint16_t axis, double distance, double velocity);
ZORVEX_API int32_t ECAT_McAxisMoveAbs_P2P(uint16_t card, uint16_t axis, double position);
ZORVEX_API int32_t ECAT_McAxisMoveRel_P2P(uint16_t card, uint16_t axis, double distance);
ZORVEX_API int32_t ECAT_McAxisChangePos(uint16_t card, uint16_t axis, double position);
ZORVEX_API int32_t ECAT_McAxisChangeVel(uint16_t card, uint16_t axis, double velocity);
ZORVEX_API int32_t ECAT_McAxisMoveVel(uint16_t card, uint16_t axis, double velocity);
ZORVEX_API int32_t ECAT_McAxisMoveVelEx(uint16_t card, uint16_t axis, double velocity);
ZORVEX_API int32_t ECAT_McAxisMoveVelByPos(uint16_t card, uint16_t axis, double velocity);
ZORVEX_API int32_t ECAT_McAxisMoveVlVel(uint16_t card, uint16_t axis, double velocity);
ZORVEX_API int32_t ECAT_McAxisMoveTor(uint16_t card, uint16_t axis, double torque);
ZORVEX_API int32_t ECAT_McAxisMoveTorEx(uint16_t card, uint16_t axis, double torque);
ZORVEX_API int32_t ECAT_McAxisMoveSuperimposed(uint16_t card, uint16_t axis, double distance, double velocity);
ZORVEX_API int32_t ECAT_McAxisHaltSuperimposed(uint16_t card, uint16_t axis);

// Couplings: the master first, then the commanded axis.
ZORVEX_API int32_t ECAT_McAxisGearIn(uint16_t card, uint16_t master, uint16_t axis, int32_t numerator,
                                     int32_t denominator, uint16_t mode);
ZORVEX_API int32_t ECAT_McAxisGearInByPos(uint16_t card, uint16_t master, uint16_t axis, int32_t numerator,
                                          int32_t denominator, uint16_t mode, double p1, double p2, double p3,
                                          double p4, double p5, uint16_t last);
// type 1 ends the gear with a stop, 2 with a quick stop, any other with the gear-out command.
ZORVEX_API int32_t ECAT_McAxisGearOut(uint16_t card, uint16_t axis, uint16_t type);
ZORVEX_API int32_t ECAT_McAxisCamIn(uint16_t card, uint16_t master, uint16_t axis, uint16_t table, uint16_t mode,
                                    double a, double b);
ZORVEX_API int32_t ECAT_McAxisCamOut(uint16_t card, uint16_t axis);
ZORVEX_API int32_t ECAT_McAxisCamPhaseShift(uint16_t card, uint16_t axis, double shift);
ZORVEX_API int32_t ECAT_McAxisGantryIn(uint16_t card, uint16_t master, uint16_t axis, int32_t mode);
ZORVEX_API int32_t ECAT_McAxisGantryOut(uint16_t card, uint16_t axis);
ZORVEX_API int32_t ECAT_McAxisGantryMaxPosDiff(uint16_t card, uint16_t axis, double difference);
ZORVEX_API int32_t ECAT_McAxisGantryMaxPosDiffStatus(uint16_t card, uint16_t axis, uint16_t enable);
ZORVEX_API int32_t ECAT_McAxisGantryGain(uint16_t card, uint16_t axis, double gain1, double gain2);
ZORVEX_API int32_t ECAT_McAxisGantryGainEx(uint16_t card, uint16_t axis, double gain1, double gain2, double gain3);
ZORVEX_API int32_t ECAT_McAxisGantryLpfGain(uint16_t card, uint16_t axis, double gain);
ZORVEX_API int32_t ECAT_McAxisTangentInGroup(uint16_t card, uint16_t axis, uint16_t group, double a, double b);
ZORVEX_API int32_t ECAT_McAxisTangentOut(uint16_t card, uint16_t axis, uint16_t mode);

// Advanced moves: with the time flag set, the acceleration and deceleration
// are rates that the library turns into times before sending.
ZORVEX_API int32_t ECAT_McAxisMoveAbsAdv(uint16_t card, uint16_t axis, double position, double vStart, double vMax,
                                         double vEnd, double acc, double dec, uint8_t timeFlag);
ZORVEX_API int32_t ECAT_McAxisMoveRelAdv(uint16_t card, uint16_t axis, double distance, double vStart, double vMax,
                                         double vEnd, double acc, double dec, uint8_t timeFlag);
// One position per axis of the group (its cached axis count).
ZORVEX_API int32_t ECAT_McGroupMoveLineAbsAdv(uint16_t card, uint16_t group, const double* positions, double vStart,
                                              double vMax, double vEnd, double acc, double dec, uint8_t timeFlag);
ZORVEX_API int32_t ECAT_McGroupMoveLineRelAdv(uint16_t card, uint16_t group, const double* distances, double vStart,
                                              double vMax, double vEnd, double acc, double dec, uint8_t timeFlag);
ZORVEX_API int32_t ECAT_McAxisMoveAbsAdv_Ex(uint16_t card, uint16_t axis, double position, double vStart,
                                            double vMax, double vEnd, double acc, double dec, uint8_t timeFlag);
ZORVEX_API int32_t ECAT_McAxisMoveRelAdv_Ex(uint16_t card, uint16_t axis, double distance, double vStart,
                                            double vMax, double vEnd, double acc, double dec, uint8_t timeFlag);

// CiA 402 profile modes: position, velocity, torque.
ZORVEX_API int32_t ECAT_McAxisMove_CiA402_PP(uint16_t card, uint16_t axis, uint8_t b1, uint8_t b2, double position,
                                             double velocity, double acc, double dec);
ZORVEX_API int32_t ECAT_McAxisMove_CiA402_PV(uint16_t card, uint16_t axis, double velocity, double acc, double dec);
ZORVEX_API int32_t ECAT_McAxisMove_CiA402_PT(uint16_t card, uint16_t axis, double torque, double slope);

#ifdef __cplusplus
}
#endif

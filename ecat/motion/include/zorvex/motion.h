// The motion command set of the device API: the axis map, the PLC-side
// commands that queue a move and answer at once with a command identifier,
// and (in the headers included here) the axis parameters, the moves of one
// axis, the status readers and the motion record.
// Every export takes the card number first and answers 0, a negative library
// code (-1201, -1203, -1206, -1018, -1102) or the card's own result; outputs
// are written only when the answer is 0, and nullable outputs are skipped
// when null.
#pragma once

#include <stdint.h>

#include "zorvex/axis_moves.h"
#include "zorvex/axis_params.h"
#include "zorvex/groups.h"
#include "zorvex/hexapod.h"
#include "zorvex/shakers.h"
#include "zorvex/stick.h"
#include "zorvex/motion_record.h"
#include "zorvex/pid_loops.h"
#include "zorvex/profile_tables.h"
#include "zorvex/status_readers.h"
#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Axis map and pulses per unit.
ZORVEX_API int32_t ECAT_McInit(uint16_t card, const uint16_t* slaveNo, const uint16_t* subAxisNo, uint16_t axisCount);
// The _Ex readers that get pulses from the card divide by this factor, so it decides the unit of
// their results: with a ppu of 10000, a reply of 25000 pulses reads as 2.5. A factor of 0, or one
// that is not finite, makes them divide by 1.0 instead, and the caller then sees plain pulses.
ZORVEX_API int32_t ECAT_McSetAxisPPU(uint16_t card, uint16_t axis, double ppu);
// Test the result before using *ppu: on a non-zero answer the variable keeps what the caller put
// there, and a stale factor would go on into the caller's own scaling.
ZORVEX_API int32_t ECAT_McGetAxisPPU(uint16_t card, uint16_t axis, double* ppu);

// Stop families.
ZORVEX_API int32_t ECAT_McAxisStop_PLC(uint16_t card, uint16_t axis);
// The stop calls hand back no command identifier, so a stop cannot be followed through
// ECAT_McGetAxisCmdState_PLC. An answer of 0 comes back at once and does not mean that the axis
// has come to rest; the done flag is read separately with ECAT_McAxisStopDone_PLC.
ZORVEX_API int32_t ECAT_McAxisQuickStop_PLC(uint16_t card, uint16_t axis);
ZORVEX_API int32_t ECAT_McAxisClearStopping_PLC(uint16_t card, uint16_t axis);
// The return value tells whether the question was answered, and *done carries the answer. Test the
// return value first: a failed call leaves *done as it was, and a flag left over from an earlier
// poll would look current.
ZORVEX_API int32_t ECAT_McAxisStopDone_PLC(uint16_t card, uint16_t axis, uint8_t* done);
ZORVEX_API int32_t ECAT_McGroupStopDone_PLC(uint16_t card, uint16_t number, uint8_t* done);
ZORVEX_API int32_t ECAT_McAxisErrorStop_PLC(uint16_t card, uint16_t axis);
// Group and axis numbers are both uint16_t, so the compiler cannot catch a mix-up: 3 means group 3
// here and axis 3 in ECAT_McAxisStop_PLC.
ZORVEX_API int32_t ECAT_McGroupStop_PLC(uint16_t card, uint16_t group);
ZORVEX_API int32_t ECAT_McGroupQuickStop_PLC(uint16_t card, uint16_t group);
ZORVEX_API int32_t ECAT_McGroupClearStopping_PLC(uint16_t card, uint16_t group);
ZORVEX_API int32_t ECAT_McGroupErrorStop_PLC(uint16_t card, uint16_t group);

// Moves (the move record and its compact twins).
ZORVEX_API int32_t ECAT_McAxisMove_PLC(uint16_t card, uint16_t axis, uint8_t bufferMode, uint8_t positionMode,
                                       double position, double velocity, uint16_t moveOption, uint8_t profile,
                                       uint32_t* id);
// Homing gives no identifier, unlike the moves around it, so its progress has to be read from the
// axis itself, for instance with ECAT_McGetAxisStates_PLC or ECAT_McGetAxisHomeState. The last
// four arguments are all doubles, so a call with two of them exchanged still compiles.
ZORVEX_API int32_t ECAT_McAxisHome_PLC(uint16_t card, uint16_t axis, uint32_t homeOption, double homePosition,
                                       double profile1, double profile2, double profile3);
// There is no position, buffer mode or profile to give here, only a velocity and its options. The
// identifier is used with ECAT_McGetAxisCmdState_PLC just as for a positioned move.
ZORVEX_API int32_t ECAT_McAxisMoveVel_PLC(uint16_t card, uint16_t axis, double velocity, uint16_t moveOption,
                                          uint32_t* id);
ZORVEX_API int32_t ECAT_McSetAxisCmdBufferMax_PLC(uint16_t card, uint16_t axis, uint32_t limit);
// The pointer does not carry the array's size, so `positions` and `length` must be changed
// together. One identifier stands for the move of the whole group, not one per member; query it
// with ECAT_McGetGroupCmdState_PLC and the same group number.
ZORVEX_API int32_t ECAT_McGroupMoveLine_PLC(uint16_t card, uint16_t group, uint8_t bufferMode, uint8_t positionMode,
                                            const double* positions, uint32_t length, double velocity,
                                            uint16_t moveOption, uint8_t profile, uint16_t groupOption, uint32_t* id);
// circleVector and positions are neighbours of the same type, so exchanging them compiles without
// complaint. circleVector has no length argument next to it; `length` follows `positions`.
ZORVEX_API int32_t ECAT_McGroupMoveCircular_PLC(uint16_t card, uint16_t group, uint8_t bufferMode,
                                                uint8_t positionMode, uint8_t mode, uint8_t direction,
                                                double circleValue, const double* circleVector,
                                                const double* positions, uint32_t length, double velocity,
                                                uint16_t moveOption, uint8_t profile, uint16_t groupOption,
                                                uint32_t* id);
// Both vectors share the one vectorLength, so they cannot be passed with different sizes, and each
// array must be large enough for it.
ZORVEX_API int32_t ECAT_McGroupMoveHelix_PLC(uint16_t card, uint16_t group, uint8_t bufferMode, uint8_t positionMode,
                                             double helix1, double helix2, const double* firstVector,
                                             const double* secondVector, uint32_t vectorLength, double velocity,
                                             uint16_t moveOption, uint8_t profile, uint16_t groupOption,
                                             uint32_t* id);
// The arguments are those of ECAT_McGroupMoveHelix_PLC with one more real, helix3, ahead of the
// vectors. A call changed from one form to the other without adding or removing that value does
// not compile.
ZORVEX_API int32_t ECAT_McGroupMoveConicalHelix_PLC(uint16_t card, uint16_t group, uint8_t bufferMode,
                                                    uint8_t positionMode, double helix1, double helix2,
                                                    double helix3, const double* firstVector,
                                                    const double* secondVector, uint32_t vectorLength,
                                                    double velocity, uint16_t moveOption, uint8_t profile,
                                                    uint16_t groupOption, uint32_t* id);
ZORVEX_API int32_t ECAT_McSetGroupCmdBufferMax_PLC(uint16_t card, uint16_t group, uint32_t limit);

// The _Ex twins repeat the parameter lists of the forms above argument for argument, so a caller
// can change between them by name alone. Identifiers from these moves go to the same command-state
// queries, as there is no _Ex form of those here.
ZORVEX_API int32_t ECAT_McAxisMove_PLC_Ex(uint16_t card, uint16_t axis, uint8_t bufferMode, uint8_t positionMode,
                                          double position, double velocity, uint16_t moveOption, uint8_t profile,
                                          uint32_t* id);
ZORVEX_API int32_t ECAT_McSetAxisCmdBufferMax_PLC_Ex(uint16_t card, uint16_t axis, uint32_t limit);
ZORVEX_API int32_t ECAT_McAxisMoveVel_PLC_Ex(uint16_t card, uint16_t axis, double velocity, uint16_t moveOption,
                                             uint32_t* id);
ZORVEX_API int32_t ECAT_McAxisHome_PLC_Ex(uint16_t card, uint16_t axis, uint32_t homeOption, double homePosition,
                                          double profile1, double profile2, double profile3);
ZORVEX_API int32_t ECAT_McSetGroupCmdBufferMax_PLC_Ex(uint16_t card, uint16_t group, uint32_t limit);
ZORVEX_API int32_t ECAT_McGroupMoveLine_PLC_Ex(uint16_t card, uint16_t group, uint8_t bufferMode,
                                               uint8_t positionMode, const double* positions, uint32_t length,
                                               double velocity, uint16_t moveOption, uint8_t profile,
                                               uint16_t groupOption, uint32_t* id);
ZORVEX_API int32_t ECAT_McGroupMoveCircular_PLC_Ex(uint16_t card, uint16_t group, uint8_t bufferMode,
                                                   uint8_t positionMode, uint8_t mode, uint8_t direction,
                                                   double circleValue, const double* circleVector,
                                                   const double* positions, uint32_t length, double velocity,
                                                   uint16_t moveOption, uint8_t profile, uint16_t groupOption,
                                                   uint32_t* id);
ZORVEX_API int32_t ECAT_McGroupMoveHelix_PLC_Ex(uint16_t card, uint16_t group, uint8_t bufferMode,
                                                uint8_t positionMode, double helix1, double helix2,
                                                const double* firstVector, const double* secondVector,
                                                uint32_t vectorLength, double velocity, uint16_t moveOption,
                                                uint8_t profile, uint16_t groupOption, uint32_t* id);
ZORVEX_API int32_t ECAT_McGroupMoveConicalHelix_PLC_Ex(uint16_t card, uint16_t group, uint8_t bufferMode,
                                                       uint8_t positionMode, double helix1, double helix2,
                                                       double helix3, const double* firstVector,
                                                       const double* secondVector, uint32_t vectorLength,
                                                       double velocity, uint16_t moveOption, uint8_t profile,
                                                       uint16_t groupOption, uint32_t* id);

// State queries. The command states: 0 done, 1 and 4 busy, 2 active,
// 3 aborted, 5 aborted or in error.
ZORVEX_API int32_t ECAT_McGetAxisStates_PLC(uint16_t card, uint16_t axis, int32_t* state, int32_t* error,
                                            uint16_t* word);
// Keep polling while *state is 1, 2 or 4, take 0 as finished, and also leave the loop on 3 or 5: a
// loop that waits for 0 alone would hang after an aborted move. Leave it on a non-zero return
// value too, because *state then still holds the previous poll's number.
ZORVEX_API int32_t ECAT_McGetAxisCmdState_PLC(uint16_t card, uint16_t axis, uint32_t id, int32_t* state);
ZORVEX_API int32_t ECAT_McGetAxisInfo_PLC(uint16_t card, uint16_t axis, uint32_t* statusBits, int32_t* slaveState,
                                          uint16_t* third, uint16_t* fourth);
// The state numbers are those of the axis query. Pass the group that was given the move together
// with its identifier, since the axis query takes an axis number in that place.
ZORVEX_API int32_t ECAT_McGetGroupCmdState_PLC(uint16_t card, uint16_t group, uint32_t id, int32_t* state);
ZORVEX_API int32_t ECAT_McGetGroupAxesServoOn(uint16_t card, uint16_t group, int32_t* servoOn);
ZORVEX_API int32_t ECAT_McGetGroupStates_PLC(uint16_t card, uint16_t group, int32_t* state, int32_t* error,
                                             uint16_t* word);
// The group of an axis (65535: none); the group's state only for a group.
ZORVEX_API int32_t ECAT_McGetAxisGroupStates_PLC(uint16_t card, uint16_t axis, uint16_t* group,
                                                 int32_t* groupState);

// The card's operation task (master state 2 PRE-OP, 8 OP in the fourth output).
ZORVEX_API int32_t ECAT_StartDeviceOpTask_PLC(uint16_t card, uint16_t first, uint8_t second, uint32_t third);
// Poll this after ECAT_StartDeviceOpTask_PLC until *masterState is 8; a value of 2 means the
// master is still in PRE-OP. Look at *error in each round as well, so that a start that fails does
// not leave the caller waiting for an 8 that does not come.
ZORVEX_API int32_t ECAT_GetDeviceOpTaskState_PLC(uint16_t card, int32_t* error, int32_t* running, int32_t* word1,
                                                 int32_t* masterState, int32_t* word4);

#ifdef __cplusplus
}
#endif

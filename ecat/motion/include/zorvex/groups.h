// Axis groups: membership, set-up, stop and the readers of a group; the
// group's interpolated moves (lines, arcs, helices, velocity moves, dwells,
// outputs on the path); the short-block generation (_Ex); the path buffer.
// Groups are 0..7. Every export takes the card number and the group first
// and answers 0, a negative library code or the card's own result; outputs
// are written only on 0. The membership exports keep the host's count of a
// group's axes, which sizes every group block.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- membership and set-up (1136-byte block) ----
ZORVEX_API int32_t ECAT_McAddAxisToGroup(uint16_t card, uint16_t group, uint16_t axis);
ZORVEX_API int32_t ECAT_McRemoveAxisFromGroup(uint16_t card, uint16_t group, uint16_t axis);
ZORVEX_API int32_t ECAT_McUngroupAllAxes(uint16_t card, uint16_t group);
ZORVEX_API int32_t ECAT_McSetGroupCmdMode(uint16_t card, uint16_t group, uint16_t mode);
ZORVEX_API int32_t ECAT_McSetGroupCmdModeEx(uint16_t card, uint16_t group, uint16_t mode);
ZORVEX_API int32_t ECAT_McGetGroupCmdMode(uint16_t card, uint16_t group, uint16_t* mode);
ZORVEX_API int32_t ECAT_McSetGroupAccTime(uint16_t card, uint16_t group, uint16_t time);
ZORVEX_API int32_t ECAT_McGetGroupAccTime(uint16_t card, uint16_t group, uint16_t* time);
// Group states: 0 disabled, 1 standby, 2 error stop, 3 stopping, 4 homing, 5 moving, 7 paused.
ZORVEX_API int32_t ECAT_McGetGroupState(uint16_t card, uint16_t group, int32_t* state);
// Moves waiting in the group's buffer.
ZORVEX_API int32_t ECAT_McGetGroupCmdBuffer(uint16_t card, uint16_t group, uint16_t* count);
ZORVEX_API int32_t ECAT_McGroupStop(uint16_t card, uint16_t group);
ZORVEX_API int32_t ECAT_McGroupQuickStop(uint16_t card, uint16_t group);
ZORVEX_API int32_t ECAT_McSetGroupAccDecType(uint16_t card, uint16_t group, uint16_t type);
ZORVEX_API int32_t ECAT_McGetGroupAccDecType(uint16_t card, uint16_t group, uint16_t* type);
ZORVEX_API int32_t ECAT_McSetGroupVelLimitStatus(uint16_t card, uint16_t group, uint16_t enable);
ZORVEX_API int32_t ECAT_McGetGroupVelLimitStatus(uint16_t card, uint16_t group, uint16_t* enable);
ZORVEX_API int32_t ECAT_McSetGroupVelLimitValue(uint16_t card, uint16_t group, double limit);
ZORVEX_API int32_t ECAT_McGetGroupVelLimitValue(uint16_t card, uint16_t group, double* limit);
ZORVEX_API int32_t ECAT_McSetGroupHold(uint16_t card, uint16_t group, uint16_t hold);
ZORVEX_API int32_t ECAT_McSetGroupAccTimeEx(uint16_t card, uint16_t group, uint16_t time);
ZORVEX_API int32_t ECAT_McSetGroupBlendingPercent(uint16_t card, uint16_t group, uint16_t percent);
ZORVEX_API int32_t ECAT_McSetGroupBlendingPercentEx(uint16_t card, uint16_t group, uint16_t value);
// 1 pauses the group's path, 0 continues it.
ZORVEX_API int32_t ECAT_McSetGroupPause(uint16_t card, uint16_t group, uint16_t pause);
// The members in the card's order: `axes` (room for 64) and `count`, each nullable; at most 64.
ZORVEX_API int32_t ECAT_McGetGroupAxisNo(uint16_t card, uint16_t group, uint16_t* axes, uint16_t* count);
ZORVEX_API int32_t ECAT_McGetGroupLastError(uint16_t card, uint16_t group, int32_t* error);
ZORVEX_API int32_t ECAT_McGroupErrorReset(uint16_t card, uint16_t group);
// 0 constant velocity, 1 accelerating, 2 decelerating.
ZORVEX_API int32_t ECAT_McGetGroupMotionState(uint16_t card, uint16_t group, int32_t* state);
// One value per member into `values` of `length`: zeros beyond the members, cut at `length`.
ZORVEX_API int32_t ECAT_McGetGroupAxesActualPos(uint16_t card, uint16_t group, double* values, uint16_t length);
ZORVEX_API int32_t ECAT_McGetGroupAxesActualVel(uint16_t card, uint16_t group, double* values, uint16_t length);
ZORVEX_API int32_t ECAT_McGetGroupAxesCommandPos(uint16_t card, uint16_t group, double* values, uint16_t length);
ZORVEX_API int32_t ECAT_McGetGroupAxesCommandVel(uint16_t card, uint16_t group, double* values, uint16_t length);
ZORVEX_API int32_t ECAT_McSetGroupPvtDecEnable(uint16_t card, uint16_t group, uint16_t enable);
ZORVEX_API int32_t ECAT_McGetGroupPvtDecEnable(uint16_t card, uint16_t group, uint16_t* enable);
ZORVEX_API int32_t ECAT_McSetGroupCoordinate(uint16_t card, uint16_t group, uint16_t coordinate);
ZORVEX_API int32_t ECAT_McSetGroupCoordinateLimit(uint16_t card, uint16_t group, uint16_t first, uint16_t second,
                                                  double firstLimit, double secondLimit);
ZORVEX_API int32_t ECAT_McGetGroupCoordinateLimit(uint16_t card, uint16_t group, uint16_t selector, uint16_t* value,
                                                  double* firstLimit, double* secondLimit);
ZORVEX_API int32_t ECAT_McSetGroupLpf(uint16_t card, uint16_t group, double first, double second);

// ---- the short-block twins (36 bytes) ----
ZORVEX_API int32_t ECAT_McAddAxisToGroup_Ex(uint16_t card, uint16_t group, uint16_t axis);
ZORVEX_API int32_t ECAT_McRemoveAxisFromGroup_Ex(uint16_t card, uint16_t group, uint16_t axis);
ZORVEX_API int32_t ECAT_McUngroupAllAxes_Ex(uint16_t card, uint16_t group);
ZORVEX_API int32_t ECAT_McSetGroupCmdMode_Ex(uint16_t card, uint16_t group, uint16_t mode);
ZORVEX_API int32_t ECAT_McSetGroupCmdModeEx_Ex(uint16_t card, uint16_t group, uint16_t mode);
ZORVEX_API int32_t ECAT_McSetGroupAccDecType_Ex(uint16_t card, uint16_t group, uint16_t type);
ZORVEX_API int32_t ECAT_McSetGroupAccTime_Ex(uint16_t card, uint16_t group, uint16_t time);
ZORVEX_API int32_t ECAT_McGroupMoveProfileCSV_Ex(uint16_t card, uint16_t group, uint16_t table);
ZORVEX_API int32_t ECAT_McGroupMoveDwell_Ex(uint16_t card, uint16_t group, uint32_t time);
ZORVEX_API int32_t ECAT_McGroupMoveBlendingSync_Ex(uint16_t card, uint16_t group);
ZORVEX_API int32_t ECAT_McSetGroupVelLimitStatus_Ex(uint16_t card, uint16_t group, uint16_t enable);
ZORVEX_API int32_t ECAT_McSetGroupVelLimitValue_Ex(uint16_t card, uint16_t group, double limit);
ZORVEX_API int32_t ECAT_McSetGroupHold_Ex(uint16_t card, uint16_t group, uint16_t hold);
ZORVEX_API int32_t ECAT_McSetGroupBlendingPercent_Ex(uint16_t card, uint16_t group, uint16_t percent);
ZORVEX_API int32_t ECAT_McSetGroupBlendingPercentEx_Ex(uint16_t card, uint16_t group, uint16_t value);
ZORVEX_API int32_t ECAT_McSetGroupPause_Ex(uint16_t card, uint16_t group, uint16_t pause);
ZORVEX_API int32_t ECAT_McSetGroupPvtDecEnable_Ex(uint16_t card, uint16_t group, uint16_t enable);
ZORVEX_API int32_t ECAT_McSetGroupCoordinate_Ex(uint16_t card, uint16_t group, uint16_t coordinate);
ZORVEX_API int32_t ECAT_McSetGroupCoordinateLimit_Ex(uint16_t card, uint16_t group, uint16_t first, uint16_t second,
                                                     double firstLimit, double secondLimit);
ZORVEX_API int32_t ECAT_McGetGroupCoordinateLimit_Ex(uint16_t card, uint16_t group, uint16_t selector,
                                                     uint16_t* value, double* firstLimit, double* secondLimit);
ZORVEX_API int32_t ECAT_McSetGroupLpf_Ex(uint16_t card, uint16_t group, double first, double second);

#ifdef __cplusplus
}
#endif

#include "zorvex/group_moves.h"
#include "zorvex/path_buffer.h"

// The interpolated moves of an axis group. Position and velocity arrays hold
// one double per member axis (the host's count of the group's axes sizes
// them); the arc points and vectors hold three, the group's first three
// axes (the third unused in the plane). Null arrays answer -1018 before
// anything else. The arcs given by an end point are solved on the host from
// the group's current point; the border-point forms rewrite the caller's
// border point as the centre (relative to the start in the relative form)
// and the end point as absolute. Geometry failures: -1109 no circle through
// the points (or a value not finite), -1126 start radius too small, -1127
// end radius off or start and end parallel in space; nothing is sent then.
#pragma once

#include <stdint.h>

#include "zorvex/zorvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- lines ----
ZORVEX_API int32_t ECAT_McGroupMoveLineAbs(uint16_t card, uint16_t group, const double* positions, double velocity);
// The call has no length argument. The array is read by the host's own count of the group's axes,
// so it must match the membership at the time of the call: with three members, three doubles are
// read. An array sized before another axis was added is then one element short, and the read runs
// past its end.
ZORVEX_API int32_t ECAT_McGroupMoveLineRel(uint16_t card, uint16_t group, const double* positions, double velocity);
// The last argument is a time here and a velocity in the forms above. Both are plain doubles, so a
// caller that switches between the two forms without changing the value gets no compiler message.
ZORVEX_API int32_t ECAT_McGroupMoveLineAbs_PT(uint16_t card, uint16_t group, const double* positions, double time);
ZORVEX_API int32_t ECAT_McGroupMoveLineRel_PT(uint16_t card, uint16_t group, const double* positions, double time);
// Two arrays are sized by the member count here: a group of three reads three positions and three
// end velocities. Both must grow together when an axis joins the group.
ZORVEX_API int32_t ECAT_McGroupMoveLineAbs_PVT(uint16_t card, uint16_t group, const double* positions,
                                               const double* endVelocities, double time);
ZORVEX_API int32_t ECAT_McGroupMoveLineRel_PVT(uint16_t card, uint16_t group, const double* positions,
                                               const double* endVelocities, double time);
// No velocity or time travels with this call, so the caller cannot set the pace of the single move
// through its arguments.
ZORVEX_API int32_t ECAT_McGroupMoveLineAbs_P2P(uint16_t card, uint16_t group, const double* positions);
ZORVEX_API int32_t ECAT_McGroupMoveLineRel_P2P(uint16_t card, uint16_t group, const double* positions);
// Time comes before velocity. Both are doubles, so swapped arguments compile and are passed on as
// given.
ZORVEX_API int32_t ECAT_McGroupMoveLineAbs_PTexT(uint16_t card, uint16_t group, const double* positions, double time,
                                                 double velocity);
ZORVEX_API int32_t ECAT_McGroupMoveLineRel_PTexT(uint16_t card, uint16_t group, const double* positions, double time,
                                                 double velocity);
ZORVEX_API int32_t ECAT_McGroupMoveLineAbs_PPT(uint16_t card, uint16_t group, const double* positions, double time);
ZORVEX_API int32_t ECAT_McGroupMoveLineRel_PPT(uint16_t card, uint16_t group, const double* positions, double time);
// The signature is identical to those of the _PT, _PPT, _PT_Ex and _PT_LPF lines. Only the name
// selects the kind of move, and the compiler cannot tell a wrong pick from a right one.
ZORVEX_API int32_t ECAT_McGroupMoveLineAbs_PT_A(uint16_t card, uint16_t group, const double* positions, double time);
ZORVEX_API int32_t ECAT_McGroupMoveLineRel_PT_A(uint16_t card, uint16_t group, const double* positions, double time);
ZORVEX_API int32_t ECAT_McGroupMoveLineAbsByXYZ(uint16_t card, uint16_t group, const double* positions,
                                                double velocity);
// The _Ex lines belong to the short-block generation and take the same arguments as their plain
// namesakes, so moving a caller from one generation to the other changes only the function name.
ZORVEX_API int32_t ECAT_McGroupMoveLineAbs_Ex(uint16_t card, uint16_t group, const double* positions, double velocity);
ZORVEX_API int32_t ECAT_McGroupMoveLineRel_Ex(uint16_t card, uint16_t group, const double* positions, double velocity);
ZORVEX_API int32_t ECAT_McGroupMoveLineAbs_PT_Ex(uint16_t card, uint16_t group, const double* positions, double time);
ZORVEX_API int32_t ECAT_McGroupMoveLineRel_PT_Ex(uint16_t card, uint16_t group, const double* positions, double time);
ZORVEX_API int32_t ECAT_McGroupMoveLineAbs_PT_LPF(uint16_t card, uint16_t group, const double* positions,
                                                  double time);
ZORVEX_API int32_t ECAT_McGroupMoveLineRel_PT_LPF(uint16_t card, uint16_t group, const double* positions,
                                                  double time);
ZORVEX_API int32_t ECAT_McGroupMoveLineAbs_PT_LPF_Ex(uint16_t card, uint16_t group, const double* positions,
                                                     double time);
ZORVEX_API int32_t ECAT_McGroupMoveLineRel_PT_LPF_Ex(uint16_t card, uint16_t group, const double* positions,
                                                     double time);
// Lines with an advanced profile (time flag: acceleration and deceleration are times).
ZORVEX_API int32_t ECAT_McGroupMoveLineAbsAdv_Ex(uint16_t card, uint16_t group, const double* positions,
                                                 double vStart, double vMax, double vEnd, double acc, double dec,
                                                 int32_t timeFlag);
// Five doubles follow the positions in the order start, maximum and end velocity, then
// acceleration and deceleration. The meaning of the last two depends on timeFlag, so a caller that
// changes the flag must change both values with it.
ZORVEX_API int32_t ECAT_McGroupMoveLineRelAdv_Ex(uint16_t card, uint16_t group, const double* positions,
                                                 double vStart, double vMax, double vEnd, double acc, double dec,
                                                 int32_t timeFlag);
// The advanced profile is declared here only with the suffixes _Ex and _S, with no form without a
// suffix. The two take the same argument list.
ZORVEX_API int32_t ECAT_McGroupMoveLineAbsAdv_S(uint16_t card, uint16_t group, const double* positions,
                                                double vStart, double vMax, double vEnd, double acc, double dec,
                                                int32_t timeFlag);
ZORVEX_API int32_t ECAT_McGroupMoveLineRelAdv_S(uint16_t card, uint16_t group, const double* positions,
                                                double vStart, double vMax, double vEnd, double acc, double dec,
                                                int32_t timeFlag);

// ---- velocity moves, profiles, dwells, outputs on the path ----
ZORVEX_API int32_t ECAT_McGroupMoveVel(uint16_t card, uint16_t group, const double* velocities);
// VelEx and Vel_Ex, declared next, are different exports: this one has the extra word pointer, and
// the other takes only the velocities. The pointer is not const, so set the variable before the
// call, because group outputs are written only on 0.
ZORVEX_API int32_t ECAT_McGroupMoveVelEx(uint16_t card, uint16_t group, const double* velocities, int32_t* word);
// The underscore marks the short-block generation, while a bare Ex is part of the base name.
// ECAT_McSetGroupCmdModeEx_Ex in groups.h carries both.
ZORVEX_API int32_t ECAT_McGroupMoveVel_Ex(uint16_t card, uint16_t group, const double* velocities);
// One profile table entry per member (at most 16 members: -1109 beyond).
ZORVEX_API int32_t ECAT_McGroupMoveProfile(uint16_t card, uint16_t group, const uint16_t* entries, uint16_t option);
// The entries are 16-bit integers, not doubles as in the position arrays. The code -1109 also
// reports a geometry failure in the arcs, so its meaning depends on which function answered it.
ZORVEX_API int32_t ECAT_McGroupMoveProfile_Ex(uint16_t card, uint16_t group, const uint16_t* entries,
                                              uint16_t option);
// One table number serves the whole group, so there is no array to size. The short-block twins of
// this call, of the dwell and of the blending sync are declared in groups.h.
ZORVEX_API int32_t ECAT_McGroupMoveProfileCSV(uint16_t card, uint16_t group, uint16_t table);
// The time is a whole number here, unlike the double of the timed lines. A fractional argument
// loses its fraction without an error: 2.9 becomes 2 and 0.5 becomes 0.
ZORVEX_API int32_t ECAT_McGroupMoveDwell(uint16_t card, uint16_t group, uint32_t time);
ZORVEX_API int32_t ECAT_McGroupMoveBlendingSync(uint16_t card, uint16_t group);
ZORVEX_API int32_t ECAT_McGroupMoveDO(uint16_t card, uint16_t group, uint16_t first, uint16_t second, uint32_t value);
// The second argument is 32 bits wide here but 16 bits in ECAT_McGroupMoveDO. A value of 70000
// arrives intact here, while there it would be cut to 4464 (70000 - 65536).
ZORVEX_API int32_t ECAT_McGroupMoveAO(uint16_t card, uint16_t group, uint16_t first, uint32_t second, uint16_t third,
                                      uint16_t fourth, double value);

// ---- arcs and helices (the same arguments with the suffix _Ex) ----
#define ZORVEX_GROUP_ARCS(Abs, Sfx)                                                                                   \
  ZORVEX_API int32_t ECAT_McGroupMoveCircular##Abs##Sfx(uint16_t card, uint16_t group, double angle,                  \
                                                        const double* centre, double velocity);                       \
  ZORVEX_API int32_t ECAT_McGroupMoveCircular##Abs##_CP_Angle##Sfx(uint16_t card, uint16_t group, double velocity,    \
                                                                   double angle, const double* centre);               \
  ZORVEX_API int32_t ECAT_McGroupMoveCircular##Abs##_CP_EP##Sfx(uint16_t card, uint16_t group, double velocity,       \
                                                                int32_t direction, const double* centre,              \
                                                                const double* end);                                   \
  ZORVEX_API int32_t ECAT_McGroupMoveCircular##Abs##_BP_EP##Sfx(uint16_t card, uint16_t group, double velocity,       \
                                                                int32_t direction, double* border, double* end);      \
  ZORVEX_API int32_t ECAT_McGroupMove3DCircular##Abs##_CP_Angle##Sfx(uint16_t card, uint16_t group, double velocity,  \
                                                                     double angle, const double* centre,              \
                                                                     const double* normal);                           \
  ZORVEX_API int32_t ECAT_McGroupMove3DCircular##Abs##_CP_EP##Sfx(uint16_t card, uint16_t group, double velocity,     \
                                                                  int32_t direction, const double* centre,            \
                                                                  const double* end);                                 \
  ZORVEX_API int32_t ECAT_McGroupMove3DCircular##Abs##_BP_EP##Sfx(uint16_t card, uint16_t group, double velocity,     \
                                                                  int32_t direction, double* border, double* end);    \
  ZORVEX_API int32_t ECAT_McGroupMoveHelical##Abs##Sfx(uint16_t card, uint16_t group, double angle,                   \
                                                       const double* centre, double height, double velocity);         \
  ZORVEX_API int32_t ECAT_McGroupMove3DHelical##Abs##_CP_Angle##Sfx(uint16_t card, uint16_t group, double velocity,   \
                                                                    double angle, double height,                      \
                                                                    const double* centre, const double* normal);      \
  ZORVEX_API int32_t ECAT_McGroupMoveConicalHelix##Abs##Sfx(uint16_t card, uint16_t group, double angle,              \
                                                            const double* centre, double height, double velocity,     \
                                                            double conical);                                          \
  ZORVEX_API int32_t ECAT_McGroupMove3DConicalHelix##Abs##_CP_Angle##Sfx(                                            \
      uint16_t card, uint16_t group, double velocity, double angle, double height, const double* centre,            \
      const double* normal, double conical);

// Each use declares eleven functions, so the four uses make 44, and an edit to the macro changes
// all four sets. The empty second argument pastes nothing: this line yields
// ECAT_McGroupMoveCircularAbs_CP_EP, and the _Ex use yields ECAT_McGroupMoveCircularAbs_CP_EP_Ex.
// A text search for a full name finds no declaration here. Argument order varies: the plain
// circular form takes angle, centre, velocity, but _CP_Angle takes velocity, angle, centre. The
// _BP_EP forms overwrite both arrays, so a caller that repeats a move must refill them first, or
// the old centre is taken as a border point.
ZORVEX_GROUP_ARCS(Abs, )
ZORVEX_GROUP_ARCS(Rel, )
ZORVEX_GROUP_ARCS(Abs, _Ex)
ZORVEX_GROUP_ARCS(Rel, _Ex)
#undef ZORVEX_GROUP_ARCS

#ifdef __cplusplus
}
#endif

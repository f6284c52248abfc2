// The group's arcs and helices. The card takes an arc as centre, normal and
// sweep angle: the forms given by an end point are solved here
// (arc_geometry.h) from the group's current point, read from the card in
// the same hold as the arc is sent (57), or by the scaled reader before it
// (534). A geometry failure or a failed read sends no arc.
#include "arc_geometry.h"
#include "group_block.h"
#include "zorvex/groups.h"
#include "zorvex/status_readers.h"

namespace zorvex::motion {
namespace {

// Turns each exported arc or helix call into one command block for the card. CentreAngle and
// EndPoint check the caller's pointers and copy the arrays into an ArcCall, and Send then picks
// the 57 or the 534 route. Both routes run Solve first and Fill second, because Fill takes the
// normal, angle and height from the solution and not from the request. No state is kept between
// calls; the one thing written back is the caller's border and end arrays.
constexpr int32_t kCmdGroupCommandPos = 80;
constexpr int32_t kCmdArc = 57;
constexpr int32_t kCmdArcEx = 534;

// These values are copied unchanged into the block's pathKind byte, so they are part of the card's
// format and cannot be renumbered.
enum PathKind : uint8_t { kCircle = 0, kHelix = 1, kConical = 2 };

// One call's input, passed by value into the two command functions so that each works on its own
// copy. The copy still carries the caller's border and end pointers.
struct ArcCall {
  ArcRequest req;
  uint8_t pathKind = kCircle;
  double velocity = 0;
  // Copied into the block for every path kind; it stays 0 except for the conical exports.
  double conical = 0;
  // The caller's border-point and end-point arrays, rewritten by the border-point form.
  double* border = nullptr;
  // Both pointers must be non-null when the form is BorderEnd, because Solve writes through them
  // unchecked. The null test in EndPoint covers this, since those exports pass the same arrays as
  // input and as output.
  double* end = nullptr;
};

// Reads three doubles whatever the dimension, so even a plane arc needs arrays of three elements.
// The null case serves the plane forms of CentreAngle, which have no normal to pass.
Vec3 Take3(const double* p) { return p ? Vec3{{p[0], p[1], p[2]}} : Vec3{}; }

// Tells whether the group's current point is needed. The centre-and-angle form skips that read and
// hands Solve a start of zeros.
bool EndPointForm(const ArcCall& call) { return call.req.form != ArcForm::CentreAngle; }

// Solves the arc and hands the caller its rewritten points.
int32_t Solve(ArcCall& call, const Vec3& start, ArcSolution* sol) {
  // A non-zero result goes back unchanged before the caller's arrays are touched, so a geometry
  // failure leaves border and end as they were.
  if (int32_t r = SolveArc(call.req, start, sol)) return r;
  if (call.req.form == ArcForm::BorderEnd) {
    // All three elements are written, also for a plane arc. This happens before the block is sent,
    // so the arrays are already rewritten if the exchange then fails.
    for (int i = 0; i < 3; ++i) {
      call.border[i] = sol->first[i];
      call.end[i] = sol->end[i];
    }
  }
  return 0;
}

// The solved arc into the long block or the short one (the same fields).
template <class B>
void Fill(B& b, uint16_t group, const ArcCall& call, const ArcSolution& sol) {
  // Works for both blocks because they use the same field names. The centre is left to the
  // callers, as the long block keeps it in values and the short one in centre.
  b.group = group;
  std::memcpy(b.normal, sol.normal.v, sizeof(sol.normal.v));
  b.absolute = call.req.absolute ? 1 : 0;
  b.pathKind = call.pathKind;
  b.dimension = call.req.dimension;
  b.angle = sol.angle;
  b.height = sol.height;
  b.velocity = call.velocity;
  b.conical = call.conical;
}

// Command 80 then 57 in one hold.
int32_t GroupMoveArcCommand(uint16_t card, uint16_t group, ArcCall call) {
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    Vec3 start{};
    if (EndPointForm(call)) {
      Block<4> q;
      q.Put<uint16_t>(0, group);
      // The reply has 44 bytes before the positions, then one double per axis: the three read here
      // sit at 44, 52 and 60, which makes 44 + 24 = 68 bytes.
      Reply<44 + 3 * 8> reply;
      if (int32_t r = Exchange(rec, kCmdGroupCommandPos, q.bytes, q.kBytes, reply.bytes, reply.kBytes)) return r;
      for (int i = 0; i < 3; ++i) start[i] = reply.Get<double>(44 + 8 * i);
    }
    ArcSolution sol;
    if (int32_t r = Solve(call, start, &sol)) return r;
    // Zeroed first, so the fields an arc does not use, such as axis, entries, time and
    // endVelocities, go out as 0.
    GroupMoveBlock b{};
    Fill(b, group, call, sol);
    // The centre takes the first three of the 64 values, bytes 44 to 67 of the block; the other 61
    // stay 0.
    std::memcpy(b.values, sol.centre.v, sizeof(sol.centre.v));
    return Exchange(rec, kCmdArc, &b, kLongBlockBytes, nullptr, 0);
  });
}

// The current point by the scaled reader (a transaction of its own), then
// the geometry and 534 in one hold.
int32_t GroupMoveArcExCommand(uint16_t card, uint16_t group, ArcCall call) {
  // Stays at zero for the centre-and-angle form, which does not read the current point.
  double current[3] = {0, 0, 0};
  if (EndPointForm(call)) {
    // A non-zero result ends the call before the hold is taken, so nothing is solved and the
    // caller's arrays are unchanged.
    if (int32_t r = ECAT_McGetGroupAxesCommandPos_Ex(card, group, current, 3)) return r;
  }
  return Locked(card, [&](CardRecord& rec) -> int32_t {
    ArcSolution sol;
    if (int32_t r = Solve(call, Take3(current), &sol)) return r;
    // Zeroing also clears the two reserved fields, which Fill does not set but which are sent with
    // the 88 bytes.
    GroupArcBlockEx b{};
    Fill(b, group, call, sol);
    std::memcpy(b.centre, sol.centre.v, sizeof(sol.centre.v));
    return Exchange(rec, kCmdArcEx, &b, sizeof(b), nullptr, 0);
  });
}

int32_t Send(uint16_t card, uint16_t group, bool ex, const ArcCall& call) {
  return ex ? GroupMoveArcExCommand(card, group, call) : GroupMoveArcCommand(card, group, call);
}

// The centre-and-angle forms: nothing solved; the plane normal is z.
int32_t CentreAngle(uint16_t card, uint16_t group, bool ex, bool absolute, uint8_t dimension, uint8_t kind,
                    double velocity, double angle, double height, const double* centre, const double* normal,
                    double conical) {
  // The normal is required only in space; the plane exports pass null for it. A refused call never
  // reaches the card.
  if (!centre || (dimension == 3 && !normal)) return kErrDataLength;
  ArcCall call;
  call.req.form = ArcForm::CentreAngle;
  call.req.dimension = dimension;
  call.req.absolute = absolute;
  // The request's first point holds the centre here and in the centre-and-end form, but the border
  // point in the border-and-end form.
  call.req.first = Take3(centre);
  call.req.normal = Take3(normal);
  call.req.angle = angle;
  call.req.height = height;
  call.pathKind = kind;
  call.velocity = velocity;
  call.conical = conical;
  // border and end are still null here, which is allowed because Solve writes to them only for
  // BorderEnd.
  return Send(card, group, ex, call);
}

// The end-point forms: only the low byte of the direction counts.
int32_t EndPoint(uint16_t card, uint16_t group, bool ex, bool absolute, uint8_t dimension, ArcForm form,
                 double velocity, int32_t direction, const double* first, const double* end, double* border,
                 double* endOut) {
  if (!first || !end) return kErrDataLength;
  ArcCall call;
  call.req.form = form;
  call.req.dimension = dimension;
  call.req.absolute = absolute;
  // Examples: 1 and 257 both give 1, 256 gives 0, and -1 gives 255.
  call.req.direction = static_cast<uint8_t>(direction & 0xFF);
  call.req.first = Take3(first);
  call.req.end = Take3(end);
  call.velocity = velocity;
  // Null for the centre-and-end form. For the border form they are the input arrays themselves,
  // already copied into the request above, so writing the results cannot disturb the solver's
  // input.
  call.border = border;
  call.end = endOut;
  return Send(card, group, ex, call);
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

// Each arc export in its four forms: absolute and relative, sent by 57 or 534.
#define ZORVEX_ARCS(Abs, Sfx, IsAbs, Ex)                                                                             \
  extern "C" ZORVEX_API int32_t ECAT_McGroupMoveCircular##Abs##Sfx(uint16_t card, uint16_t group, double angle,      \
                                                                   const double* centre, double velocity) {          \
    return CentreAngle(card, group, Ex, IsAbs, 2, kCircle, velocity, angle, 0, centre, nullptr, 0);                  \
  }                                                                                                                  \
  extern "C" ZORVEX_API int32_t ECAT_McGroupMoveCircular##Abs##_CP_Angle##Sfx(                                       \
      uint16_t card, uint16_t group, double velocity, double angle, const double* centre) {                         \
    return CentreAngle(card, group, Ex, IsAbs, 2, kCircle, velocity, angle, 0, centre, nullptr, 0);                  \
  }                                                                                                                  \
  extern "C" ZORVEX_API int32_t ECAT_McGroupMoveCircular##Abs##_CP_EP##Sfx(                                          \
      uint16_t card, uint16_t group, double velocity, int32_t direction, const double* centre, const double* end) { \
    return EndPoint(card, group, Ex, IsAbs, 2, ArcForm::CentreEnd, velocity, direction, centre, end, nullptr,        \
                    nullptr);                                                                                        \
  }                                                                                                                  \
  extern "C" ZORVEX_API int32_t ECAT_McGroupMoveCircular##Abs##_BP_EP##Sfx(                                          \
      uint16_t card, uint16_t group, double velocity, int32_t direction, double* border, double* end) {             \
    return EndPoint(card, group, Ex, IsAbs, 2, ArcForm::BorderEnd, velocity, direction, border, end, border, end);   \
  }                                                                                                                  \
  extern "C" ZORVEX_API int32_t ECAT_McGroupMove3DCircular##Abs##_CP_Angle##Sfx(                                     \
      uint16_t card, uint16_t group, double velocity, double angle, const double* centre, const double* normal) {   \
    return CentreAngle(card, group, Ex, IsAbs, 3, kCircle, velocity, angle, 0, centre, normal, 0);                   \
  }                                                                                                                  \
  extern "C" ZORVEX_API int32_t ECAT_McGroupMove3DCircular##Abs##_CP_EP##Sfx(                                        \
      uint16_t card, uint16_t group, double velocity, int32_t direction, const double* centre, const double* end) { \
    return EndPoint(card, group, Ex, IsAbs, 3, ArcForm::CentreEnd, velocity, direction, centre, end, nullptr,        \
                    nullptr);                                                                                        \
  }                                                                                                                  \
  extern "C" ZORVEX_API int32_t ECAT_McGroupMove3DCircular##Abs##_BP_EP##Sfx(                                        \
      uint16_t card, uint16_t group, double velocity, int32_t direction, double* border, double* end) {             \
    return EndPoint(card, group, Ex, IsAbs, 3, ArcForm::BorderEnd, velocity, direction, border, end, border, end);   \
  }                                                                                                                  \
  extern "C" ZORVEX_API int32_t ECAT_McGroupMoveHelical##Abs##Sfx(uint16_t card, uint16_t group, double angle,       \
                                                                  const double* centre, double height,               \
                                                                  double velocity) {                                 \
    return CentreAngle(card, group, Ex, IsAbs, 2, kHelix, velocity, angle, height, centre, nullptr, 0);              \
  }                                                                                                                  \
  extern "C" ZORVEX_API int32_t ECAT_McGroupMove3DHelical##Abs##_CP_Angle##Sfx(                                      \
      uint16_t card, uint16_t group, double velocity, double angle, double height, const double* centre,            \
      const double* normal) {                                                                                        \
    return CentreAngle(card, group, Ex, IsAbs, 3, kHelix, velocity, angle, height, centre, normal, 0);               \
  }                                                                                                                  \
  extern "C" ZORVEX_API int32_t ECAT_McGroupMoveConicalHelix##Abs##Sfx(uint16_t card, uint16_t group, double angle,  \
                                                                       const double* centre, double height,          \
                                                                       double velocity, double conical) {            \
    return CentreAngle(card, group, Ex, IsAbs, 2, kConical, velocity, angle, height, centre, nullptr, conical);      \
  }                                                                                                                  \
  extern "C" ZORVEX_API int32_t ECAT_McGroupMove3DConicalHelix##Abs##_CP_Angle##Sfx(                                 \
      uint16_t card, uint16_t group, double velocity, double angle, double height, const double* centre,            \
      const double* normal, double conical) {                                                                        \
    return CentreAngle(card, group, Ex, IsAbs, 3, kConical, velocity, angle, height, centre, normal, conical);       \
  }

// Each expansion defines eleven exports with names pasted together, so searching for a full name
// such as ECAT_McGroupMoveCircularAbs_Ex will not find its definition. The empty second argument
// gives the names without a suffix, sent by 57. Parameter order differs between exports: the plain
// circular form takes angle, centre, velocity, while _CP_Angle takes velocity, angle, centre, and
// both make the same call.
ZORVEX_ARCS(Abs, , true, false)
ZORVEX_ARCS(Rel, , false, false)
ZORVEX_ARCS(Abs, _Ex, true, true)
ZORVEX_ARCS(Rel, _Ex, false, true)
#undef ZORVEX_ARCS

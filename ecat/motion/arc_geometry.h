// The circle geometry of the group arcs, as pure functions: the card takes
// an arc only as centre, plane normal and sweep angle, so the forms given by
// an end point or by a point on the arc are solved here from the group's
// current point. Every result is finite or the call fails with one of the
// three geometry errors; nothing here talks to a card.
#pragma once

#include <cstdint>

namespace zorvex::motion {

constexpr int32_t kErrNoCentre = -1109;      // no circle through the points, or a value that is not finite
constexpr int32_t kErrRadius = -1126;        // the start radius is not above kRadiusMin
constexpr int32_t kErrEndPoint = -1127;      // end radius off the start radius, or start and end parallel in space
constexpr double kRadiusMin = 1e-5;          // also the axis-parallel limit of a chord and the parallel limit
constexpr double kRadiusTolerance = 0.01;    // start and end radius differ by less

struct Vec3 {
  double v[3];
  double& operator[](int i) { return v[i]; }
  double operator[](int i) const { return v[i]; }
};

Vec3 CrossProduct3(const Vec3& a, const Vec3& b);

// In-place Gauss-Jordan inversion with full pivoting; false when a pivot is
// too small to count beside 1.0 (the matrix is then left half inverted).
bool InvertMatrix3(double a[3][3]);

// The centre of the circle through s, b and e in the x-y plane (the third
// elements are ignored and left 0 in the centre); false when there is none.
bool CircleCenter2D(const Vec3& s, const Vec3& b, const Vec3& e, Vec3* centre);
// The centre of the circle through s, b and e in space and its unit normal
// (right-handed from s over b to e); false when there is none.
bool CircleCenter3D(const Vec3& s, const Vec3& b, const Vec3& e, Vec3* centre, Vec3* normal);

enum class ArcForm : uint8_t {
  CentreAngle,  // centre and sweep angle: nothing solved
  CentreEnd,    // centre and end point
  BorderEnd,    // a point on the arc and the end point
};

// An arc as the caller gives it. `first` is the centre or the border point,
// `end` the end point, `normal` the plane normal of the space centre-angle
// form; in relative mode points are relative to the start.
struct ArcRequest {
  ArcForm form = ArcForm::CentreAngle;
  uint8_t dimension = 2;  // 2 plane, 3 space
  bool absolute = true;
  uint8_t direction = 0;  // 0 clockwise (negative sweep), other counter-clockwise
  Vec3 first{};
  Vec3 end{};
  Vec3 normal{};
  double angle = 0;   // degrees, the centre-angle form
  double height = 0;  // helix height as the caller gives it
};

// What the card is sent, and the caller's two point arrays as the
// border-point form leaves them (the centre in the caller's mode, the end
// absolute); the other forms leave them as given.
struct ArcSolution {
  Vec3 centre{};
  Vec3 normal{};
  double angle = 0;   // degrees, signed
  double height = 0;  // carries the sign of the angle
  Vec3 first{};
  Vec3 end{};
};

// Solves `req` from the group's current point `start` (used by the
// end-point forms only): 0 with `out` filled, or kErrNoCentre, kErrRadius,
// kErrEndPoint with `out` untouched.
int32_t SolveArc(const ArcRequest& req, const Vec3& start, ArcSolution* out);

}  // namespace zorvex::motion

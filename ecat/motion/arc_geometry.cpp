// The circle geometry of the group arcs (arc_geometry.h). The thresholds are
// compared exactly as the card's own tools compare them, so that an arc the
// host accepts here is the arc it always accepted. Mixed vertical and
// horizontal chords rely on infinite slopes: this file must not be built
// with fast-math.
#include "arc_geometry.h"

#include <cmath>
#include <numbers>
#include <utility>

#if defined(__FAST_MATH__)
#error "the arc geometry relies on infinite slopes and exact comparisons"
#endif

namespace zorvex::motion {
namespace {

// Only the first d elements count, so a plane arc (d = 2) is measured without whatever the caller
// left in the third element.
double Dot(const Vec3& a, const Vec3& b, int d) {
  double s = 0;
  for (int i = 0; i < d; ++i) s += a[i] * b[i];
  return s;
}

bool Finite(const Vec3& a) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }

// The signed sweep from the start vector v (length r) to the end vector w
// about the normal n: clockwise (negative, a full turn for the start point
// itself) for direction 0, counter-clockwise otherwise.
double Sweep(const Vec3& v, double r, const Vec3& w, const Vec3& n, uint8_t direction) {
  // Only the start vector is scaled to unit length; atan2 below needs just the ratio of its two
  // arguments, so w may have any length.
  const Vec3 u{{v[0] / r, v[1] / r, v[2] / r}};
  // The second axis of the arc's plane, a quarter turn counter-clockwise from u about n. With n =
  // (0,0,1) and u = (1,0,0) it is (0,1,0); an end vector (0,1,0) then gives a = 0, b = 1 and theta
  // = 90 degrees, which stays 90 counter-clockwise and becomes 90 - 360 = -270 clockwise.
  const Vec3 p = CrossProduct3(n, u);
  const double a = Dot(w, u, 3);
  const double b = Dot(w, p, 3);
  double theta = std::atan2(b, a);
  if (direction == 0) {
    // The >= puts an angle of exactly 0 at -360, so clockwise sweeps lie in [-360, 0) and
    // counter-clockwise ones in [0, 360). A NaN fails both tests and is left to the last check of
    // SolveArc.
    if (theta >= 0) theta -= 2 * std::numbers::pi;
  } else if (theta < 0) {
    theta += 2 * std::numbers::pi;
  }
  return theta * 180.0 / std::numbers::pi;
}

}  // namespace

Vec3 CrossProduct3(const Vec3& a, const Vec3& b) {
  return Vec3{{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}

bool InvertMatrix3(double a[3][3]) {
  int rowOf[3], colOf[3];
  for (int k = 0; k < 3; ++k) {
    // Starts below any magnitude, so a block of zeros still yields a pivot of 0 for the test below
    // to refuse.
    double best = -1.0;
    int pr = k, pc = k;
    for (int i = k; i < 3; ++i) {
      for (int j = k; j < 3; ++j) {
        if (std::fabs(a[i][j]) > best) {
          best = std::fabs(a[i][j]);
          pr = i;
          pc = j;
        }
      }
    }
    // An absolute limit, not one relative to the matrix: a pivot up to about 1.1e-16 vanishes when
    // 1.0 is added to it.
    if (best + 1.0 == 1.0) return false;
    rowOf[k] = pr;
    colOf[k] = pc;
    if (pr != k) {
      for (int j = 0; j < 3; ++j) std::swap(a[k][j], a[pr][j]);
    }
    if (pc != k) {
      for (int i = 0; i < 3; ++i) std::swap(a[i][k], a[i][pc]);
    }
    a[k][k] = 1.0 / a[k][k];
    for (int j = 0; j < 3; ++j) {
      if (j != k) a[k][j] *= a[k][k];
    }
    for (int i = 0; i < 3; ++i) {
      if (i == k) continue;
      for (int j = 0; j < 3; ++j) {
        if (j != k) a[i][j] -= a[i][k] * a[k][j];
      }
    }
    // Column k comes last because the elimination above still needs its old values.
    for (int i = 0; i < 3; ++i) {
      if (i != k) a[i][k] = -a[i][k] * a[k][k];
    }
  }
  // The swaps are undone newest first and crosswise: a row swap of the matrix is a column swap of
  // its inverse, and the other way round.
  for (int k = 2; k >= 0; --k) {
    if (rowOf[k] != k) {
      for (int i = 0; i < 3; ++i) std::swap(a[i][k], a[i][rowOf[k]]);
    }
    if (colOf[k] != k) {
      for (int j = 0; j < 3; ++j) std::swap(a[k][j], a[colOf[k]][j]);
    }
  }
  return true;
}

// Intersects the perpendicular bisectors of the chords s-b and b-e. A chord counts as vertical (v)
// or horizontal (h) when its extent along the other axis is at most kRadiusMin.
bool CircleCenter2D(const Vec3& s, const Vec3& b, const Vec3& e, Vec3* centre) {
  const bool v1 = std::fabs(b[0] - s[0]) <= kRadiusMin, h1 = std::fabs(b[1] - s[1]) <= kRadiusMin;
  const bool v2 = std::fabs(e[0] - b[0]) <= kRadiusMin, h2 = std::fabs(e[1] - b[1]) <= kRadiusMin;
  if ((v1 && v2) || (h1 && h2)) return false;
  const double m1x = (s[0] + b[0]) / 2, m1y = (s[1] + b[1]) / 2;
  const double m2x = (b[0] + e[0]) / 2, m2y = (b[1] + e[1]) / 2;
  // Slopes of the two bisectors. A horizontal chord divides by zero and gives an infinite slope,
  // which the v1 and v2 branches use: for (0,0), (0,2), (2,2) k2 is -infinity, so cx = (1 - 2) /
  // k2 + 1 = 1 and cy = 1.
  const double k1 = -(b[0] - s[0]) / (b[1] - s[1]);
  const double k2 = -(e[0] - b[0]) / (e[1] - b[1]);
  double cx, cy;
  if (v1) {
    cx = (m1y - m2y) / k2 + m2x;
    cy = m1y;
  } else if (v2) {
    cx = (m2y - m1y) / k1 + m1x;
    cy = m2y;
  } else if (h1) {
    cx = m1x;
    cy = k2 * (m1x - m2x) + m2y;
  } else if (h2) {
    cx = m2x;
    cy = k1 * (m2x - m1x) + m1y;
  } else {
    // Three points on one slanted line have parallel bisectors.
    if (k1 == k2) return false;
    // Both bisectors as y = k * (x - mx) + my, set equal. For (0,0), (1,1), (2,0) the slopes are
    // -1 and 1, which gives cx = -2 / -2 = 1 and cy = 0.
    cx = (k1 * m1x - k2 * m2x - m1y + m2y) / (k1 - k2);
    cy = (cx - m1x) * k1 + m1y;
  }
  if (!std::isfinite(cx) || !std::isfinite(cy)) return false;
  *centre = Vec3{{cx, cy, 0.0}};
  return true;
}

bool CircleCenter3D(const Vec3& s, const Vec3& b, const Vec3& e, Vec3* centre, Vec3* normal) {
  const Vec3 d1{{b[0] - s[0], b[1] - s[1], b[2] - s[2]}};
  const Vec3 d2{{e[0] - b[0], e[1] - b[1], e[2] - b[2]}};
  const Vec3 n = CrossProduct3(d1, d2);
  double m[3][3] = {{d1[0], d1[1], d1[2]}, {d2[0], d2[1], d2[2]}, {n[0], n[1], n[2]}};
  // The centre is where three planes meet: the two that halve the chords and the one holding the
  // points. Exactly collinear points make n zero, and the zero row makes the inversion fail.
  const double rhs[3] = {(Dot(b, b, 3) - Dot(s, s, 3)) / 2, (Dot(e, e, 3) - Dot(b, b, 3)) / 2, Dot(n, s, 3)};
  if (!InvertMatrix3(m)) return false;
  Vec3 c{};
  for (int i = 0; i < 3; ++i) c[i] = m[i][0] * rhs[0] + m[i][1] * rhs[1] + m[i][2] * rhs[2];
  const double len = std::sqrt(Dot(n, n, 3));
  const Vec3 unit{{n[0] / len, n[1] / len, n[2] / len}};
  if (!Finite(c) || !Finite(unit)) return false;
  *centre = c;
  *normal = unit;
  return true;
}

// Works on a local solution and copies it out only after the last check, which keeps `out`
// untouched on failure. The centre-angle form passes straight to that check.
int32_t SolveArc(const ArcRequest& req, const Vec3& start, ArcSolution* out) {
  const int d = req.dimension == 3 ? 3 : 2;
  ArcSolution sol;
  sol.first = req.first;
  sol.end = req.end;
  sol.centre = req.first;
  sol.angle = req.angle;
  sol.normal = d == 3 ? req.normal : Vec3{{0, 0, 1}};
  const Vec3& s = start;

  if (req.form == ArcForm::BorderEnd) {
    Vec3 b = req.first, e = req.end;
    if (!req.absolute) {
      for (int i = 0; i < d; ++i) {
        b[i] += s[i];
        e[i] += s[i];
      }
    }
    Vec3 c{};
    if (d == 2 ? !CircleCenter2D(s, b, e, &c) : !CircleCenter3D(s, b, e, &c, &sol.normal)) return kErrNoCentre;
    Vec3 v{}, w{};
    for (int i = 0; i < d; ++i) {
      v[i] = s[i] - c[i];
      w[i] = e[i] - c[i];
      sol.first[i] = req.absolute ? c[i] : c[i] - s[i];
    }
    sol.end = e;
    sol.centre = sol.first;
    const double r = std::sqrt(Dot(v, v, d));
    // Written as a negated > so that a NaN radius enters here too and is told apart from a small
    // one.
    if (!(r > kRadiusMin)) return std::isnan(r) ? kErrNoCentre : kErrRadius;
    sol.angle = Sweep(v, r, w, sol.normal, req.direction);
  } else if (req.form == ArcForm::CentreEnd) {
    const Vec3& c = req.first;
    Vec3 v{}, w{};
    for (int i = 0; i < d; ++i) {
      // In relative mode the start is the origin, so the vector from centre to start is -c. The
      // end vector is end - c in both modes, as both points share one origin.
      v[i] = req.absolute ? s[i] - c[i] : -c[i];
      w[i] = req.end[i] - c[i];
    }
    const double r = std::sqrt(Dot(v, v, d));
    const double q = std::sqrt(Dot(w, w, d));
    if (d == 3) {
      const Vec3 n = CrossProduct3(v, w);
      const double n2 = Dot(n, n, 3);
      if (std::isnan(n2)) return kErrNoCentre;
      // Compares the squared length of the cross product. It precedes the radius test, so in space
      // a zero radius reports kErrEndPoint, not kErrRadius.
      if (n2 <= kRadiusMin) return kErrEndPoint;
      const double len = std::sqrt(n2);
      sol.normal = Vec3{{n[0] / len, n[1] / len, n[2] / len}};
    }
    if (std::isnan(r) || std::isnan(q)) return kErrNoCentre;
    if (r <= kRadiusMin) return kErrRadius;
    if (std::fabs(r - q) >= kRadiusTolerance) return kErrEndPoint;
    sol.angle = Sweep(v, r, w, sol.normal, req.direction);
  }
  sol.height = sol.angle < 0 ? -req.height : req.height;
  if (!Finite(sol.centre) || !Finite(sol.normal) || !std::isfinite(sol.angle) || !std::isfinite(sol.height) ||
      !Finite(sol.first) || !Finite(sol.end)) {
    return kErrNoCentre;
  }
  *out = sol;
  return 0;
}

}  // namespace zorvex::motion

// The group arc geometry on any doubles: every form, plane and space, any
// start, points, normal, angle and height. It answers one of its three
// geometry errors or only finite numbers; it never traps.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "arc_geometry.h"
#include "fuzz_input.h"

namespace {

using zorvex::motion::Vec3;

Vec3 TakeVec(fuzzing::Input& in) {
  Vec3 v{};
  for (int i = 0; i < 3; ++i) v[i] = in.Take<double>();
  return v;
}

bool Finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "arc geometry: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Input in(data, size);
  const uint8_t flags = in.Take<uint8_t>();
  zorvex::motion::ArcRequest req;
  req.form = static_cast<zorvex::motion::ArcForm>(flags % 3);
  req.dimension = (flags & 4) ? 3 : 2;
  req.absolute = (flags & 8) != 0;
  req.direction = in.Take<uint8_t>();
  const Vec3 start = TakeVec(in);
  req.first = TakeVec(in);
  req.end = TakeVec(in);
  req.normal = TakeVec(in);
  req.angle = in.Take<double>();
  req.height = in.Take<double>();

  zorvex::motion::ArcSolution out;
  const int32_t r = zorvex::motion::SolveArc(req, start, &out);
  Check(r == 0 || r == zorvex::motion::kErrNoCentre || r == zorvex::motion::kErrRadius ||
            r == zorvex::motion::kErrEndPoint,
        "an error outside the set");
  if (r == 0) {
    Check(Finite(out.centre) && Finite(out.normal) && Finite(out.first) && Finite(out.end), "a point not finite");
    Check(std::isfinite(out.angle) && std::isfinite(out.height), "an angle or height not finite");
    Check(out.angle >= -360.0 || req.form == zorvex::motion::ArcForm::CentreAngle, "a sweep beyond a turn");
  }

  // The pieces on their own: a centre found is finite.
  Vec3 c{}, n{};
  if (zorvex::motion::CircleCenter2D(start, req.first, req.end, &c)) Check(Finite(c), "plane centre");
  if (zorvex::motion::CircleCenter3D(start, req.first, req.end, &c, &n)) Check(Finite(c) && Finite(n), "centre");
  return 0;
}

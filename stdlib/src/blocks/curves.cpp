// Interpolation of a REAL curve given by two arrays and of a REAL surface
// given by two axes and a grid. Each array argument is an array word and
// its element count; an array whose extent does not lie in its storage
// counts as a size that does not fit (ERR 1).
#include <algorithm>
#include <cstring>

#include "block_args.h"
#include "blocks.h"

namespace z8std {
namespace {

// REAL elements at any alignment (an array may lie anywhere in the
// structured-data area).
struct Reals {
  const uint8_t* base = nullptr;
  uint32_t n = 0;
  double operator[](uint32_t i) const {
    float f;
    std::memcpy(&f, base + 4ull * i, 4);
    return f;
  }
  // Strictly increasing; NaN never is.
  bool increasing() const {
    for (uint32_t i = 1; i < n; ++i) {
      if (!((*this)[i] > (*this)[i - 1])) return false;
    }
    return true;
  }
};

// The array of words k (array) and k + 1 (element count); false when its
// extent does not fit its storage.
bool RealsOf(const FbArgs& a, unsigned k, Reals* out) {
  uint32_t bytes = 0;
  out->n = a.word(k + 1);
  out->base = static_cast<const uint8_t*>(ArrayArgAddress(a.db(), Z8TC_REAL, a.word(k), &bytes));
  return out->base && 4ull * out->n <= bytes;
}

// The first i with axis[i] <= v <= axis[i + 1], 0 when none is.
uint32_t Cell(const Reals& axis, double v) {
  for (uint32_t i = 0; i + 1 < axis.n; ++i) {
    if (axis[i] <= v && v <= axis[i + 1]) return i;
  }
  return 0;
}

double Line(double x0, double y0, double x1, double y1, double x) { return y0 + (y1 - y0) / (x1 - x0) * (x - x0); }

// X; XAXIS, its size; YVAL, its size; out Y; out OK; out ERR.
struct CurveLin {
  static constexpr uint32_t kNumber = 44;
  static void Execute(FbArgs& a) {
    double x = a.real(0), y = 0;
    int32_t err = 0;
    Reals xs, ys;
    if (!RealsOf(a, 1, &xs) || !RealsOf(a, 3, &ys) || xs.n < 2 || xs.n != ys.n) {
      err = 1;
    } else if (!xs.increasing()) {
      err = 2;
    } else if (x < xs[0]) {
      y = ys[0];
      err = 4;
    } else {
      err = 5;
      y = ys[xs.n - 1];
      for (uint32_t i = 1; i < xs.n; ++i) {
        if (xs[i - 1] <= x && x <= xs[i]) {
          y = Line(xs[i - 1], ys[i - 1], xs[i], ys[i], x);
          err = 0;
          break;
        }
      }
    }
    a.outReal(5, static_cast<float>(y));
    a.outBool(6, err == 0);
    a.outDint(7, err);
  }
};

// X; Y; XAXIS, its size; YAXIS, its size; ZVAL (X-major), its size; out Z;
// out OK; out ERR. X and Y outside their axes count as the nearest end.
struct SurfLin {
  static constexpr uint32_t kNumber = 45;
  static void Execute(FbArgs& a) {
    double z = 0;
    int32_t err = 0;
    Reals xs, ys, zs;
    if (!RealsOf(a, 2, &xs) || !RealsOf(a, 4, &ys) || !RealsOf(a, 6, &zs) || xs.n < 2 || ys.n < 2 ||
        zs.n != uint64_t{xs.n} * ys.n) {
      err = 1;
    } else if (!xs.increasing()) {
      err = 2;
    } else if (!ys.increasing()) {
      err = 3;
    } else {
      double x = std::clamp<double>(a.real(0), xs[0], xs[xs.n - 1]);
      double y = std::clamp<double>(a.real(1), ys[0], ys[ys.n - 1]);
      uint32_t i = Cell(xs, x), j = Cell(ys, y);
      auto at = [&](uint32_t row, uint32_t col) { return zs[row * ys.n + col]; };
      double z0 = Line(ys[j], at(i, j), ys[j + 1], at(i, j + 1), y);
      double z1 = Line(ys[j], at(i + 1, j), ys[j + 1], at(i + 1, j + 1), y);
      z = Line(xs[i], z0, xs[i + 1], z1, x);
    }
    a.outReal(8, static_cast<float>(z));
    a.outBool(9, err == 0);
    a.outDint(10, err);
  }
};

}  // namespace

Z8_BUILTIN(CurveLinBlock) { return StatelessBlockOf<CurveLin>(command, db, classData, instanceData, args); }
Z8_BUILTIN(SurfLinBlock) { return StatelessBlockOf<SurfLin>(command, db, classData, instanceData, args); }

}  // namespace z8std

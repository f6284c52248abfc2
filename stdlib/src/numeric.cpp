// Numeric standard functions: REAL, LREAL and DINT arithmetic, trigonometry
// in radians or degrees, selection and classification. None of them fails.
#include <bit>
#include <cmath>
#include <cstdlib>

#include "stdlib_internal.h"

namespace z8std {
namespace {

// Degree factors: REAL functions use the float 57.29578 widened to double,
// LREAL functions their own constant.
constexpr double kRealDegree = static_cast<double>(57.29578f);
constexpr double kLrealDegree = 57.29577951308;

bool Degrees(const StdArgs& a) { return (a.status()->statusWord & Z8S_DEGREES) != 0; }

// ---- REAL and LREAL ------------------------------------------------------------------
// Both compute in double; a REAL result is rounded to float at the store.
// What differs is where the values live, the degree factor and the value
// that stands for "too large".

struct Real {
  static double in(const StdArgs& a, unsigned k) { return a.real(k); }
  static void out(StdArgs& a, double v) { a.setReal(0, static_cast<float>(v)); }
  static constexpr double kDegree = kRealDegree;
  static constexpr double kHuge = static_cast<double>(1e37f);
};

struct Lreal {
  static double in(const StdArgs& a, unsigned k) { return a.lreal(k); }
  static void out(StdArgs& a, double v) { a.setLreal(0, v); }
  static constexpr double kDegree = kLrealDegree;
  static constexpr double kHuge = 1e307;
};

// Angle input and output of a trigonometric function.
template <class T>
double AngleIn(const StdArgs& a, double x) {
  return Degrees(a) ? x / T::kDegree : x;
}
template <class T>
double AngleOut(const StdArgs& a, double v) {
  return Degrees(a) ? v * T::kDegree : v;
}

// f(x) of argument 1 into the result.
template <class T, double (*F)(const StdArgs&, double)>
uint32_t Unary(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  T::out(a, F(a, T::in(a, 1)));
  return 1;
}

// f(x, y) of arguments 1 and 2 into the result.
template <class T, double (*F)(const StdArgs&, double, double)>
uint32_t Binary(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  T::out(a, F(a, T::in(a, 1), T::in(a, 2)));
  return 1;
}

// A classification of argument 1 into the BOOL result.
template <class T, bool (*P)(double)>
uint32_t Classify(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setBool(0, P(T::in(a, 1)));
  return 1;
}

template <class T>
double Abs(const StdArgs&, double x) { return x >= 0 ? x : -x; }
template <class T>
double Acos(const StdArgs& a, double x) { return (x < -1 || x > 1) ? 0.0 : AngleOut<T>(a, std::acos(x)); }
template <class T>
double Asin(const StdArgs& a, double x) { return (x < -1 || x > 1) ? 0.0 : AngleOut<T>(a, std::asin(x)); }
template <class T>
double Atan(const StdArgs& a, double x) { return AngleOut<T>(a, std::atan(x)); }
template <class T>
double Cos(const StdArgs& a, double x) { return std::cos(AngleIn<T>(a, x)); }
template <class T>
double Sin(const StdArgs& a, double x) { return std::sin(AngleIn<T>(a, x)); }
template <class T>
double Tan(const StdArgs& a, double x) {
  x = AngleIn<T>(a, x);
  double c = std::cos(x);
  return (c > -1e-307 && c < 1e-307) ? T::kHuge : std::tan(x);
}
template <class T>
double Log(const StdArgs&, double x) { return x <= 0 ? -T::kHuge : std::log10(x); }
template <class T>
double Ln(const StdArgs&, double x) { return x <= 0 ? -T::kHuge : std::log(x); }
template <class T>
double Exp(const StdArgs&, double x) { return std::exp(x); }
template <class T>
double Sqrt(const StdArgs&, double x) { return x <= 0 ? 0.0 : std::sqrt(x); }
template <class T>
double Trunc(const StdArgs&, double x) { return std::trunc(x); }
template <class T>
double Pow(const StdArgs&, double x, double y) { return (x == 0 && y == 0) ? 0.0 : std::pow(x, y); }
template <class T>
double Atan2(const StdArgs& a, double y, double x) {
  return (y == 0 && x == 0) ? 0.0 : AngleOut<T>(a, std::atan2(y, x));
}
template <class T>
double Mod(const StdArgs&, double x, double y) { return y <= 0 ? -1.0 : std::fmod(x, y); }

bool IsNan(double x) { return std::isnan(x); }
bool IsInf(double x) { return std::isinf(x); }

bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// `steps` multiplications (or divisions) of v by base, ending early when
// `stop` holds. A step that gives v again, or -v, repeats with period one or
// two, so the rest of the walk is known at once.
double Walk(double v, double base, int64_t steps, bool divide, bool (*stop)(double)) {
  for (int64_t i = 0; i < steps; ++i) {
    if (stop(v)) break;
    double next = divide ? v / base : v * base;
    if (SameBits(next, v)) break;
    if (SameBits(next, -v)) {
      if ((steps - i) % 2 != 0) v = -v;
      break;
    }
    v = next;
  }
  return v;
}

bool OutsideRange(double v) { return !(v > -1e307 && v < 1e307); }
bool NearZero(double v) { return v >= -1e-307 && v <= 1e-307; }

// Base to the power n by repeated multiplication or division, bounded to
// +-1e307 and kept away from zero by 1e-307.
double PowerSteps(double base, int32_t n) {
  double v = 1.0;
  if (n > 0) {
    v = Walk(v, base, n, false, &OutsideRange);
    if (v > 1e307) v = 1e307;
    if (v < -1e307) v = -1e307;
  } else if (n < 0) {
    if (base == 0) return 1e307;
    v = Walk(v, base, -static_cast<int64_t>(n), true, &NearZero);
    if (v > 0 && v < 1e-307) v = 1e-307;
    if (v < 0 && v > -1e-307) v = -1e-307;
  }
  return v;
}

uint32_t RealExpt(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Real::out(a, PowerSteps(Real::in(a, 1), a.dint(2)));
  return 1;
}

// Linear scaling of x from [x1, x2] to [y1, y2], all in float.
uint32_t RealScale(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  float x = a.real(1), x1 = a.real(2), x2 = a.real(3), y1 = a.real(4), y2 = a.real(5);
  float v;
  if (x1 >= x2) {
    v = x;
  } else if (x < x1) {
    v = y1;
  } else if (x > x2) {
    v = y2;
  } else {
    float slope = x * (y2 - y1) / (x2 - x1);
    float offset = (y1 * x2 - y2 * x1) / (x2 - x1);
    v = slope + offset;
  }
  a.setReal(0, v);
  return 1;
}

// ---- DINT and mode --------------------------------------------------------------------

uint32_t DintLimit(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  int32_t mn = a.dint(1), in = a.dint(2), mx = a.dint(3);
  a.setDint(0, in < mn ? mn : (in <= mx ? in : mx));
  return 1;
}

uint32_t DintMax(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  int32_t x = a.dint(1), y = a.dint(2);
  a.setDint(0, x > y ? x : y);
  return 1;
}

uint32_t DintMin(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  int32_t x = a.dint(1), y = a.dint(2);
  a.setDint(0, x < y ? x : y);
  return 1;
}

uint32_t DintMod(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  int32_t x = a.dint(1), y = a.dint(2);
  a.setDint(0, y > 0 ? x % y : -1);
  return 1;
}

template <int Inputs>
uint32_t DintMux(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  int32_t k = a.dint(1);
  a.setDint(0, (k >= 0 && k < Inputs) ? a.dint(2 + static_cast<unsigned>(k)) : 0);
  return 1;
}

// The platform generator's 15-bit values, never seeded here.
uint32_t DintRandom(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  int32_t n = a.dint(1);
  a.setDint(0, n == 0 ? 0 : (std::rand() % 32768) % n);
  return 1;
}

uint32_t DintSelect(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setDint(0, a.boolean(1) ? a.dint(3) : a.dint(2));
  return 1;
}

uint32_t DintOdd(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setBool(0, (a.dint(1) & 1) != 0);
  return 1;
}

uint32_t AngleMode(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8VmStatus* st = a.status();
  bool degrees = a.boolean(1);
  a.setBool(0, (st->statusWord & Z8S_DEGREES) != 0);
  if (degrees) {
    st->statusWord |= Z8S_DEGREES;
  } else {
    st->statusWord &= static_cast<uint16_t>(~Z8S_DEGREES);
  }
  return 1;
}

constexpr StdRow kRows[] = {
    {1, &Unary<Real, Abs<Real>>, "dd"},
    {2, &Unary<Real, Acos<Real>>, "dd"},
    {3, &Unary<Real, Asin<Real>>, "dd"},
    {4, &Unary<Real, Atan<Real>>, "dd"},
    {5, &Unary<Real, Cos<Real>>, "dd"},
    {6, &RealExpt, "ddd"},
    {7, &Unary<Real, Log<Real>>, "dd"},
    {8, &Unary<Real, Sin<Real>>, "dd"},
    {9, &Unary<Real, Sqrt<Real>>, "dd"},
    {10, &Unary<Real, Tan<Real>>, "dd"},
    {11, &Unary<Real, Trunc<Real>>, "dd"},
    {12, &Binary<Real, Pow<Real>>, "ddd"},
    {92, &Binary<Real, Atan2<Real>>, "ddd"},
    {132, &Binary<Real, Mod<Real>>, "ddd"},
    {157, &RealScale, "dddddd"},
    {200, &Unary<Real, Ln<Real>>, "dd"},
    {201, &Unary<Real, Exp<Real>>, "dd"},
    {221, &Classify<Real, IsNan>, "bd"},
    {222, &Classify<Real, IsInf>, "bd"},
    {106, &Unary<Lreal, Cos<Lreal>>, "qq"},
    {107, &Unary<Lreal, Sin<Lreal>>, "qq"},
    {108, &Unary<Lreal, Tan<Lreal>>, "qq"},
    {109, &Unary<Lreal, Acos<Lreal>>, "qq"},
    {110, &Unary<Lreal, Asin<Lreal>>, "qq"},
    {111, &Unary<Lreal, Atan<Lreal>>, "qq"},
    {112, &Binary<Lreal, Atan2<Lreal>>, "qqq"},
    {114, &Binary<Lreal, Pow<Lreal>>, "qqq"},
    {115, &Unary<Lreal, Sqrt<Lreal>>, "qq"},
    {116, &Unary<Lreal, Abs<Lreal>>, "qq"},
    {117, &Unary<Lreal, Trunc<Lreal>>, "qq"},
    {133, &Binary<Lreal, Mod<Lreal>>, "qqq"},
    {202, &Unary<Lreal, Ln<Lreal>>, "qq"},
    {203, &Unary<Lreal, Exp<Lreal>>, "qq"},
    {204, &Unary<Lreal, Log<Lreal>>, "qq"},
    {223, &Classify<Lreal, IsNan>, "bq"},
    {224, &Classify<Lreal, IsInf>, "bq"},
    {21, &DintLimit, "dddd"},
    {22, &DintMax, "ddd"},
    {23, &DintMin, "ddd"},
    {24, &DintMod, "ddd"},
    {25, &DintMux<4>, "dddddd"},
    {26, &DintMux<8>, "dddddddddd"},
    {29, &DintRandom, "dd"},
    {32, &DintSelect, "dbdd"},
    {36, &DintOdd, "bd"},
    {91, &AngleMode, "bb"},
};

}  // namespace

extern const StdRowList kNumericFunctions = {kRows, sizeof(kRows) / sizeof(kRows[0])};

}  // namespace z8std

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

// ---- REAL ---------------------------------------------------------------------------

// Angle input and output of a REAL function.
double RealAngleIn(const StdArgs& a, unsigned k) {
  double x = a.real(k);
  return Degrees(a) ? x / kRealDegree : x;
}
double RealAngleOut(const StdArgs& a, double v) { return Degrees(a) ? v * kRealDegree : v; }

uint32_t RealAbs(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.real(1);
  a.setReal(0, static_cast<float>(x >= 0 ? x : -x));
  return 1;
}

uint32_t RealAcos(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.real(1);
  a.setReal(0, (x < -1 || x > 1) ? 0.0f : static_cast<float>(RealAngleOut(a, std::acos(x))));
  return 1;
}

uint32_t RealAsin(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.real(1);
  a.setReal(0, (x < -1 || x > 1) ? 0.0f : static_cast<float>(RealAngleOut(a, std::asin(x))));
  return 1;
}

uint32_t RealAtan(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setReal(0, static_cast<float>(RealAngleOut(a, std::atan(static_cast<double>(a.real(1))))));
  return 1;
}

uint32_t RealCos(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setReal(0, static_cast<float>(std::cos(RealAngleIn(a, 1))));
  return 1;
}

uint32_t RealSin(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setReal(0, static_cast<float>(std::sin(RealAngleIn(a, 1))));
  return 1;
}

uint32_t RealTan(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = RealAngleIn(a, 1);
  double c = std::cos(x);
  a.setReal(0, (c > -1e-307 && c < 1e-307) ? 1e37f : static_cast<float>(std::tan(x)));
  return 1;
}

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
  a.setReal(0, static_cast<float>(PowerSteps(a.real(1), a.dint(2))));
  return 1;
}

uint32_t RealLog(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.real(1);
  a.setReal(0, x <= 0 ? -1e37f : static_cast<float>(std::log10(x)));
  return 1;
}

uint32_t RealSqrt(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.real(1);
  a.setReal(0, x <= 0 ? 0.0f : static_cast<float>(std::sqrt(x)));
  return 1;
}

uint32_t RealTrunc(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setReal(0, static_cast<float>(std::trunc(static_cast<double>(a.real(1)))));
  return 1;
}

uint32_t RealPow(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.real(1);
  double y = a.real(2);
  a.setReal(0, (x == 0 && y == 0) ? 0.0f : static_cast<float>(std::pow(x, y)));
  return 1;
}

uint32_t RealAtan2(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double y = a.real(1);
  double x = a.real(2);
  a.setReal(0, (y == 0 && x == 0) ? 0.0f : static_cast<float>(RealAngleOut(a, std::atan2(y, x))));
  return 1;
}

uint32_t RealMod(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.real(1);
  double y = a.real(2);
  a.setReal(0, y <= 0 ? -1.0f : static_cast<float>(std::fmod(x, y)));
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

uint32_t RealLn(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.real(1);
  a.setReal(0, x <= 0 ? -1e37f : static_cast<float>(std::log(x)));
  return 1;
}

uint32_t RealExp(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setReal(0, static_cast<float>(std::exp(static_cast<double>(a.real(1)))));
  return 1;
}

uint32_t RealIsNan(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setBool(0, std::isnan(a.real(1)));
  return 1;
}

uint32_t RealIsInf(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setBool(0, std::isinf(a.real(1)));
  return 1;
}

// ---- LREAL --------------------------------------------------------------------------

double LrealAngleIn(const StdArgs& a, unsigned k) {
  double x = a.lreal(k);
  return Degrees(a) ? x / kLrealDegree : x;
}
double LrealAngleOut(const StdArgs& a, double v) { return Degrees(a) ? v * kLrealDegree : v; }

uint32_t LrealCos(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setLreal(0, std::cos(LrealAngleIn(a, 1)));
  return 1;
}

uint32_t LrealSin(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setLreal(0, std::sin(LrealAngleIn(a, 1)));
  return 1;
}

uint32_t LrealTan(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = LrealAngleIn(a, 1);
  double c = std::cos(x);
  a.setLreal(0, (c > -1e-307 && c < 1e-307) ? 1e307 : std::tan(x));
  return 1;
}

uint32_t LrealAcos(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.lreal(1);
  a.setLreal(0, (x < -1 || x > 1) ? 0.0 : LrealAngleOut(a, std::acos(x)));
  return 1;
}

uint32_t LrealAsin(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.lreal(1);
  a.setLreal(0, (x < -1 || x > 1) ? 0.0 : LrealAngleOut(a, std::asin(x)));
  return 1;
}

uint32_t LrealAtan(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setLreal(0, LrealAngleOut(a, std::atan(a.lreal(1))));
  return 1;
}

uint32_t LrealAtan2(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double y = a.lreal(1);
  double x = a.lreal(2);
  a.setLreal(0, (y == 0 && x == 0) ? 0.0 : LrealAngleOut(a, std::atan2(y, x)));
  return 1;
}

uint32_t LrealPow(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.lreal(1);
  double y = a.lreal(2);
  a.setLreal(0, (x == 0 && y == 0) ? 0.0 : std::pow(x, y));
  return 1;
}

uint32_t LrealSqrt(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.lreal(1);
  a.setLreal(0, x <= 0 ? 0.0 : std::sqrt(x));
  return 1;
}

uint32_t LrealAbs(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.lreal(1);
  a.setLreal(0, x >= 0 ? x : -x);
  return 1;
}

uint32_t LrealTrunc(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setLreal(0, std::trunc(a.lreal(1)));
  return 1;
}

uint32_t LrealMod(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.lreal(1);
  double y = a.lreal(2);
  a.setLreal(0, y <= 0 ? -1.0 : std::fmod(x, y));
  return 1;
}

uint32_t LrealLn(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.lreal(1);
  a.setLreal(0, x <= 0 ? -1e307 : std::log(x));
  return 1;
}

uint32_t LrealExp(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setLreal(0, std::exp(a.lreal(1)));
  return 1;
}

uint32_t LrealLog(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  double x = a.lreal(1);
  a.setLreal(0, x <= 0 ? -1e307 : std::log10(x));
  return 1;
}

uint32_t LrealIsNan(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setBool(0, std::isnan(a.lreal(1)));
  return 1;
}

uint32_t LrealIsInf(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setBool(0, std::isinf(a.lreal(1)));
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
    {1, &RealAbs, "dd"},
    {2, &RealAcos, "dd"},
    {3, &RealAsin, "dd"},
    {4, &RealAtan, "dd"},
    {5, &RealCos, "dd"},
    {6, &RealExpt, "ddd"},
    {7, &RealLog, "dd"},
    {8, &RealSin, "dd"},
    {9, &RealSqrt, "dd"},
    {10, &RealTan, "dd"},
    {11, &RealTrunc, "dd"},
    {12, &RealPow, "ddd"},
    {92, &RealAtan2, "ddd"},
    {132, &RealMod, "ddd"},
    {157, &RealScale, "dddddd"},
    {200, &RealLn, "dd"},
    {201, &RealExp, "dd"},
    {221, &RealIsNan, "bd"},
    {222, &RealIsInf, "bd"},
    {106, &LrealCos, "qq"},
    {107, &LrealSin, "qq"},
    {108, &LrealTan, "qq"},
    {109, &LrealAcos, "qq"},
    {110, &LrealAsin, "qq"},
    {111, &LrealAtan, "qq"},
    {112, &LrealAtan2, "qqq"},
    {114, &LrealPow, "qqq"},
    {115, &LrealSqrt, "qq"},
    {116, &LrealAbs, "qq"},
    {117, &LrealTrunc, "qq"},
    {133, &LrealMod, "qqq"},
    {202, &LrealLn, "qq"},
    {203, &LrealExp, "qq"},
    {204, &LrealLog, "qq"},
    {223, &LrealIsNan, "bq"},
    {224, &LrealIsInf, "bq"},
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

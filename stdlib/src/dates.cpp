// Date and time functions: the local date and time of day, their fields,
// and the date and time as text. None of them fails.
#include <cstdio>
#include <cstring>

#include "stdlib_internal.h"
#include "z8/vmclock.h"

namespace z8std {
namespace {

struct Now {
  uint32_t date;  // year << 16 | month << 8 | day
  uint32_t ms;    // of the day
  unsigned year() const { return date >> 16; }
  unsigned month() const { return (date >> 8) & 255; }
  unsigned day() const { return date & 255; }
  unsigned hour() const { return ms / 3600000; }
  unsigned minute() const { return ms / 60000 % 60; }
  unsigned second() const { return ms / 1000 % 60; }
  unsigned milli() const { return ms % 1000; }
};

// Date and time sampled once.
Now LocalNow() {
  Now n{};
  GetDateTime(true, &n.date, &n.ms, nullptr);
  return n;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

uint32_t TimeOfDay(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setU32(0, LocalNow().ms);
  return 1;
}

uint32_t Today(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setU32(0, LocalNow().date);
  return 1;
}

// Fields of a packed date or a time in ms: signed divisions truncate toward
// zero, remainders keep the dividend's sign.
template <int32_t (*Field)(int32_t)>
uint32_t FieldOf(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setDint(0, Field(a.dint(1)));
  return 1;
}
int32_t Day(int32_t d) { return d & 255; }
int32_t Month(int32_t d) { return (d >> 8) & 255; }
int32_t Year(int32_t d) { return static_cast<int32_t>(static_cast<uint32_t>(d) >> 16); }
int32_t Seconds(int32_t ms) { return ms / 1000 % 60; }
int32_t Minutes(int32_t ms) { return ms / 60000 % 60; }
int32_t Hours(int32_t ms) { return ms / 3600000; }
int32_t Millis(int32_t ms) { return ms % 1000; }

uint32_t DateText(Z8STR_DBTABLE* db, const uint16_t* w) {
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  StdArgs a(db, w);
  Now n = LocalNow();
  char text[32];
  switch (a.dint(1)) {
    case 1: std::snprintf(text, sizeof text, "%02u:%02u:%02u", n.hour(), n.minute(), n.second()); break;
    case 2: {
      int64_t wd = (DaysFromCivil(n.year(), n.month(), n.day()) + 4) % 7;  // 1970-01-01 was a Thursday
      std::snprintf(text, sizeof text, "%s", kDays[wd < 0 ? wd + 7 : wd]);
      break;
    }
    default: std::snprintf(text, sizeof text, "%04u/%02u/%02u", n.year(), n.month(), n.day()); break;
  }
  SetText(a.str(0), text, static_cast<uint32_t>(std::strlen(text)));
  return 1;
}

// The format with %H %M %S %T %Y %y %m %d replaced, bounded by the result's
// capacity.
uint32_t FormatDate(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8String* r = a.str(0);
  if (!r) return 1;
  StrText f = TextOf(a.str(1));
  char fmt[256];
  std::memcpy(fmt, f.p, f.n);  // the result may be the format itself
  Now n = LocalNow();
  const uint32_t cap = r->maxLen;
  char out[300];
  uint32_t pos = 0;
  auto put = [&](const char* s) {
    for (; *s && pos < cap; ++s) out[pos++] = *s;
  };
  for (uint32_t i = 0; i < f.n && pos < cap; ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 >= f.n || cap - pos < 2) {
      out[pos++] = c;
      continue;
    }
    char code = fmt[++i];
    char field[8];
    switch (code) {
      case 'H': std::snprintf(field, sizeof field, "%02u", n.hour()); break;
      case 'M': std::snprintf(field, sizeof field, "%02u", n.minute()); break;
      case 'S': std::snprintf(field, sizeof field, "%02u", n.second()); break;
      case 'T': std::snprintf(field, sizeof field, "%03u", n.milli()); break;
      case 'Y':
        if (pos + 4 < cap) std::snprintf(field, sizeof field, "%04u", n.year() % 10000);
        else std::snprintf(field, sizeof field, "%02u", n.year() % 100);
        break;
      case 'y': std::snprintf(field, sizeof field, "%02u", n.year() % 100); break;
      case 'm': std::snprintf(field, sizeof field, "%02u", n.month()); break;
      case 'd': std::snprintf(field, sizeof field, "%02u", n.day()); break;
      default: field[0] = '%', field[1] = code, field[2] = 0; break;
    }
    put(field);
  }
  SetText(r, out, pos);
  return 1;
}

constexpr StdRow kRows[] = {
    {118, &TimeOfDay, "d"},
    {119, &Today, "d"},
    {120, &FieldOf<&Day>, "dd"},
    {121, &FieldOf<&Month>, "dd"},
    {122, &FieldOf<&Year>, "dd"},
    {123, &FieldOf<&Seconds>, "dd"},
    {124, &FieldOf<&Minutes>, "dd"},
    {125, &FieldOf<&Hours>, "dd"},
    {126, &FieldOf<&Millis>, "dd"},
    {63, &DateText, "sd"},
    {171, &FormatDate, "ss"},
};

}  // namespace

extern const StdRowList kDateFunctions = {kRows, sizeof(kRows) / sizeof(kRows[0])};

}  // namespace z8std

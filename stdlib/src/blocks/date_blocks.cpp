// Date-and-time triggers and the current date and time as numbers. Dates
// are packed as year x 65536 + month x 256 + day, times of day in ms; both
// come from the wall clock (local time), elapsed days from the VM clock.
#include <algorithm>
#include <cstddef>

#include "block_args.h"
#include "blocks.h"
#include "z8/vmclock.h"

namespace z8std {
namespace {

struct DtAtRecord {
  uint32_t date;  // packed target date
  uint32_t ms;    // target ms of day
  uint8_t qat;
  uint8_t done;
  uint8_t armed;
  uint8_t reserved;
};
static_assert(sizeof(DtAtRecord) == 12);
static_assert(offsetof(DtAtRecord, qat) == 8 && offsetof(DtAtRecord, armed) == 10);

// The packed date of the inputs, each field held to its place.
uint32_t PackDate(int32_t year, int32_t month, int32_t day) {
  auto field = [](int32_t v, int32_t max) { return static_cast<uint32_t>(std::clamp(v, 0, max)); };
  return field(year, 0xFFFF) << 16 | field(month, 0xFF) << 8 | field(day, 0xFF);
}

// The target date is reached today: without a year only month and day
// count, without a month only the day, without a day any date.
bool Reached(uint32_t target, uint32_t today) {
  if (target >= 0x10000) return target <= today;
  uint32_t month = target >> 8, day = target & 0xFF;
  if (month == 0) return day == 0 || day <= (today & 0xFF);
  return target <= (today & 0xFFFF);
}

// YEAR; MONTH; DAY; TMOFDAY; RST; out QAT; out QPAST: one pulse at the
// target date and time, then nothing until RST.
struct DtAt : NoCommands {
  using Instance = DtAtRecord;
  static constexpr uint32_t kNumber = 29;
  static void Execute(FbArgs& a, DtAtRecord& r) {
    if (r.done) r.qat = 0;
    if (!r.armed || a.boolean(4)) {
      r.date = PackDate(a.dint(0), a.dint(1), a.dint(2));
      r.ms = a.time(3);
      r.qat = r.done = 0;
      r.armed = 1;
    }
    if (!r.done) {
      uint32_t today = 0, ms = 0;
      GetDateTime(true, &today, &ms, nullptr);
      if (Reached(r.date, today) && r.ms <= ms) r.qat = r.done = 1;
    }
    a.outBool(5, r.qat);
    a.outBool(6, r.done);
  }
};

struct DtEveryRecord {
  uint32_t ms;
  uint32_t days;
  uint32_t last;
  uint8_t output;
  uint8_t started;
  uint8_t reserved[2];
};
static_assert(sizeof(DtEveryRecord) == 16);
static_assert(offsetof(DtEveryRecord, last) == 8 && offsetof(DtEveryRecord, output) == 12);

// RUN; DAYS; TM; out Q: a pulse when RUN starts and then each DAYS days and
// TM ms. The cycle after a pulse only ends it, so its time counts toward
// the next one.
struct DtEvery {
  using Instance = DtEveryRecord;
  static constexpr uint32_t kNumber = 30;
  static void Command(uint16_t command, const Z8VmStatus& st, DtEveryRecord& r) {
    if (command == Z8FB_RENUMBER) r.last = st.clock;
  }
  static void Execute(FbArgs& a, DtEveryRecord& r) {
    uint32_t now = a.now();
    if (!a.boolean(0)) {
      r = DtEveryRecord{};
    } else if (!r.started) {
      r = DtEveryRecord{};
      r.started = 1;
      r.last = now;
      r.output = 1;
    } else if (r.output) {
      r.output = 0;
    } else {
      uint64_t ms = uint64_t{r.ms} + VmElapsed(now, r.last);
      r.last = now;
      uint64_t days = r.days + ms / kVmDayMs;
      r.ms = static_cast<uint32_t>(ms % kVmDayMs);
      r.days = static_cast<uint32_t>(std::min<uint64_t>(days, UINT32_MAX));
      if (r.days >= static_cast<uint32_t>(std::max(a.dint(1), 0)) && r.ms >= a.time(2)) {
        r.ms = r.days = 0;
        r.output = 1;
      }
    }
    a.outBool(3, r.output);
  }
};

// LOCAL; out YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSEC; out TMOFDAY;
// out a BOOL that stays FALSE.
struct DtCurDateTime {
  static constexpr uint32_t kNumber = 46;
  static void Execute(FbArgs& a) {
    uint32_t date = 0, ms = 0;
    GetDateTime(a.boolean(0), &date, &ms, nullptr);
    const int32_t fields[] = {static_cast<int32_t>(date >> 16), static_cast<int32_t>(date >> 8 & 0xFF),
                              static_cast<int32_t>(date & 0xFF), static_cast<int32_t>(ms / 3600000),
                              static_cast<int32_t>(ms / 60000 % 60), static_cast<int32_t>(ms / 1000 % 60),
                              static_cast<int32_t>(ms % 1000)};
    for (unsigned k = 0; k < 7; ++k) a.outDint(1 + k, fields[k]);
    a.outTime(8, ms);
    a.outBool(9, false);
  }
};

}  // namespace

Z8_BUILTIN(DtAtBlock) { return BlockHandlerOf<DtAt>(command, db, classData, instanceData, args); }
Z8_BUILTIN(DtEveryBlock) { return BlockHandlerOf<DtEvery>(command, db, classData, instanceData, args); }
Z8_BUILTIN(DtCurDateTimeBlock) { return StatelessBlockOf<DtCurDateTime>(command, db, classData, instanceData, args); }

}  // namespace z8std

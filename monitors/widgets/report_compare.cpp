// The sort's comparison: numbers as numbers, dates as dates, the rest as
// texts.
#include <cctype>
#include <cmath>
#include <cstring>

#include "c_numbers.h"
#include "report_model.h"

namespace monitors {

namespace {

// Succeeds only when the number uses up the whole text. Plain decimal digits are read as hex as
// well: "10" becomes 16, still above "9".
bool WholeHex(const std::string& t, uint32_t* v) {
  size_t end = 0;
  *v = ParseUnsigned32(t, 16, &end);
  return !t.empty() && end == t.size();
}

// A decimal number, with a single "%" after it or not.
bool WholeDecimal(const std::string& t, double* v) {
  size_t end = 0;
  *v = ParseDouble(t, &end);
  // For "50%" the number ends at 2 and the size is 3, so the one remaining character may be the
  // percent sign.
  return end > 0 && (end == t.size() || (end + 1 == t.size() && t[end] == '%'));
}

// ---- dates ----

// A small reader of the date and time forms the user's locale writes:
// "M/D/YYYY", "M-D-YY", "YYYY-MM-DD", "Jan 5, 2003", "5 January 2003", each
// with an optional time "H:MM[:SS] [AM|PM]", or the time alone.
class DateReader {
 public:
  // Keeps a reference, so the string must outlive the reader.
  explicit DateReader(const std::string& s) : s_(s) {}

  bool Read(double* days) {
    Spaces();
    // Day zero of the result, kept when the text holds a time alone: "6:00" gives 0.25.
    int y = 1899, m = 12, d = 30;
    const size_t start = i_;
    const bool date = ReadDate(&y, &m, &d);
    // A failed date attempt may have moved the position; the time must be tried from the same
    // start.
    if (!date) i_ = start;
    Spaces();
    int seconds = 0;
    const bool time = ReadTime(&seconds);
    Spaces();
    // Either part is enough, but characters left unread reject the text.
    if ((!date && !time) || i_ != s_.size()) return false;
    const int64_t day = DaysFromCivil(y, m, d) - DaysFromCivil(1899, 12, 30);
    const double fraction = seconds / 86400.0;
    // Before the epoch the fraction still counts forward from midnight.
    *days = day < 0 ? static_cast<double>(day) - fraction : static_cast<double>(day) + fraction;
    return true;
  }

 private:
  void Spaces() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  // Takes at most six digits, which keeps the value well inside an int, and fails if a seventh
  // follows. The position moves even on failure, so callers that try another form must restore it.
  bool Number(int* v, int* digits) {
    *v = 0;
    *digits = 0;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])) && *digits < 6) {
      *v = *v * 10 + (s_[i_++] - '0');
      ++*digits;
    }
    return *digits > 0 && !(i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])));
  }
  bool Char(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Accepts three or more leading letters of an English month name in any case, such as "Jan" or
  // "Sept". Three letters already tell all twelve apart. The position moves only on a match.
  bool MonthName(int* m) {
    static const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                          "july",    "august",   "september", "october", "november", "december"};
    size_t n = 0;
    while (i_ + n < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_ + n]))) ++n;
    if (n < 3) return false;
    std::string word = s_.substr(i_, n);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int k = 0; k < 12; ++k) {
      if (n <= std::strlen(kMonths[k]) && std::strncmp(kMonths[k], word.c_str(), n) == 0) {
        *m = k + 1;
        i_ += n;
        return true;
      }
    }
    return false;
  }
  // One or two digits are windowed: 29 becomes 2029 and 30 becomes 1930. Longer years stay as
  // written.
  static int TwoDigitYear(int y, int digits) { return digits <= 2 ? (y < 30 ? 2000 + y : 1900 + y) : y; }

  bool ReadDate(int* y, int* m, int* d) {
    int a = 0, da = 0, b = 0, db = 0, c = 0, dc = 0;
    const size_t start = i_;
    if (Number(&a, &da)) {
      const char sep = i_ < s_.size() ? s_[i_] : 0;
      // The second separator must equal the first, so "1/2-2003" does not match this form.
      if ((sep == '/' || sep == '-') && Char(sep) && Number(&b, &db) && Char(sep) && Number(&c, &dc)) {
        // Four digits in front mean year, month, day; otherwise the order is month, day, year.
        if (da == 4) {
          *y = a, *m = b, *d = c;
        } else {
          *m = a, *d = b, *y = TwoDigitYear(c, dc);
        }
        return Valid(*y, *m, *d);
      }
      i_ = start;
      // "5 January 2003"
      if (Number(&a, &da)) {
        Spaces();
        if (MonthName(m)) {
          Spaces();
          if (Number(&c, &dc)) {
            *d = a, *y = TwoDigitYear(c, dc);
            return Valid(*y, *m, *d);
          }
        }
      }
      // Back to the start, because the digits may be the hour of a time alone.
      i_ = start;
      return false;
    }
    // "Jan 5, 2003"
    if (!MonthName(m)) return false;
    Spaces();
    if (!Number(&a, &da)) return false;
    // The result is ignored on purpose: the comma is optional, and "Jan 5 2003" reads as well.
    Char(',');
    Spaces();
    if (!Number(&c, &dc)) return false;
    *d = a, *y = TwoDigitYear(c, dc);
    return Valid(*y, *m, *d);
  }

  bool ReadTime(int* seconds) {
    int h = 0, dh = 0, mi = 0, dm = 0, sec = 0, ds = 0;
    if (!Number(&h, &dh) || dh > 2 || !Char(':') || !Number(&mi, &dm) || dm != 2) return false;
    // Seconds may be absent, but once the second colon is there exactly two digits must follow.
    if (Char(':') && (!Number(&sec, &ds) || ds != 2)) return false;
    Spaces();
    if (i_ + 1 < s_.size() && (s_[i_ + 1] == 'M' || s_[i_ + 1] == 'm')) {
      const char ap = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[i_])));
      if (ap == 'a' || ap == 'p') {
        if (h < 1 || h > 12) return false;
        // The remainder turns 12 into 0 first, so 12 AM is hour 0 and 12 PM is hour 12.
        h = h % 12 + (ap == 'p' ? 12 : 0);
        i_ += 2;
      }
    }
    if (h > 23 || mi > 59 || sec > 59) return false;
    *seconds = h * 3600 + mi * 60 + sec;
    return true;
  }

  static bool Valid(int y, int m, int d) {
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays. The table allows 29 days in February, and the
    // leap test below then refuses 1900-02-29 but keeps 2000-02-29.
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return !(m == 2 && d == 29 && !leap);
  }

  // Days since 1970-01-01 of a proleptic Gregorian date.
  static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March counts as month 0 and February as 11. For 1 April the month is 1, and (153 + 2) / 5
    // gives 31, the length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days; 719468 is the distance from 1 March of year 0 to 1970-01-01.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
  }

  const std::string& s_;
  size_t i_ = 0;
};

// Dates before the epoch are stored as the day minus the time: mapped so
// that later times order after earlier ones.
double Ordered(double d) { return d <= -5.787037037037037e-6 ? 2 * std::ceil(d) - d : d; }

}  // namespace

bool ParseReportDate(const std::string& text, double* days) { return DateReader(text).Read(days); }

// Tries hex, decimal, then date, and uses a reading only when both texts fit it. "12" against
// "1.5" is therefore compared as decimals, since "1.5" is not hex. An empty text fits none of them
// and sorts first as plain text.
int CompareReportTexts(const std::string& a, const std::string& b) {
  if (!a.empty() && !b.empty()) {
    uint32_t x = 0, y = 0;
    if (WholeHex(a, &x) && WholeHex(b, &y)) return x < y ? -1 : x > y ? 1 : 0;
    double p = 0, q = 0;
    if (WholeDecimal(a, &p) && WholeDecimal(b, &q)) return p < q ? -1 : p > q ? 1 : 0;
  }
  double p = 0, q = 0;
  if (ParseReportDate(a, &p) && ParseReportDate(b, &q)) {
    // 1899-12-29 at 6:00 is stored as -1.25 and at 18:00 as -1.75; mapped to -0.75 and -0.25, the
    // later time sorts later.
    p = Ordered(p);
    q = Ordered(q);
    return p < q ? -1 : p > q ? 1 : 0;
  }
  const int r = a.compare(b);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace monitors

// Axis set-up files: the two readers that return a file's values, and
// ECAT_McInit_Ex, which builds the axis map from it and sends each further
// setting through its own export.
#include "motion_config.h"

#include <locale.h>
#include <stdlib.h>

#include <climits>
#include <cstring>

#include "bounded_xml.h"
#include "motion_command.h"
#include "zorvex/axis_params.h"
#include "zorvex/motion.h"
#include "zorvex/motion_config.h"

namespace zorvex::motion {
namespace {

// Picks the conversion of a setting's text and so the field of SettingValue that receives it; the
// other field stays 0.
enum class Kind : uint8_t { Int, Real };

struct SettingRow {
  const char* name;
  Setting setting;
  Kind kind;
};

// Element names are matched exactly, case included. A new setting needs a row here and a case in
// both Fill and Send, which switch over the same enumeration.
constexpr SettingRow kSettings[] = {
    {"SlaveNo", Setting::SlaveNo, Kind::Int},         {"SubAxisNo", Setting::SubAxisNo, Kind::Int},
    {"PPU", Setting::Ppu, Kind::Real},                {"HomeMethod", Setting::HomeMethod, Kind::Int},
    {"HomeSpeedSW", Setting::HomeSpeedSW, Kind::Real}, {"HomeSpeedZR", Setting::HomeSpeedZR, Kind::Real},
    {"HomeAcc", Setting::HomeAcc, Kind::Real},        {"EncoderPPR", Setting::EncoderPpr, Kind::Int},
    {"MotorPPR", Setting::MotorPpr, Kind::Int},       {"DiLev", Setting::DiLev, Kind::Int},
    {"AccTime", Setting::AccTime, Kind::Int},
};

// A null result means the name is not in the table; ReadMotionConfig then passes over the element
// without an error.
const SettingRow* RowNamed(const char* name) {
  for (const SettingRow& row : kSettings) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

// The C locale's blanks, whatever locale the process runs in.
bool Blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

locale_t CLocale() {
  // Created on the first call and kept for the life of the process, so a conversion does not build
  // a locale of its own. newlocale returns null when it fails, which TextToReal has to test for.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

// The digits are gathered without their sign in 64 bits and the sign is applied at the end. Text
// without a leading number leaves v at 0.
int32_t TextToInt(const char* text) {
  const char* p = text;
  while (Blank(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Capping after each digit keeps v * 10 + 9 within 64 bits however long the number is. The cap
    // is one above INT32_MAX so that -2147483648 is still reached exactly: 99999999999 ends as
    // 2147483647, and with a minus sign as -2147483648.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) v = static_cast<int64_t>(INT32_MAX) + 1;  // saturates below
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

double TextToReal(const char* text) {
  locale_t c = CLocale();
  // With the C locale "1.5" reads as 1.5 even where the process uses a decimal comma. Without that
  // locale the process's own decides.
  return c ? strtod_l(text, nullptr, c) : strtod(text, nullptr);
}

MotionConfigFile ReadMotionConfig(const TiXmlDocument& doc) {
  MotionConfigFile f;
  const TiXmlElement* root = doc.RootElement();
  if (!root) {
    f.result = kErrSetupFile;
    return f;
  }
  // Another root name is not an error here: result stays 0 and named stays false. The callers
  // differ on it, as Fill returns 0 with a count of 0 while ECAT_McInit_Ex returns kErrSetupFile.
  f.named = std::strcmp(root->Value(), "MotionConfig") == 0;
  if (!f.named) return f;
  uint16_t axis = 0;
  // Position alone numbers the axes. The element's name is not looked at, and an element without
  // settings still takes a number.
  for (const TiXmlElement* a = root->FirstChildElement(); a; a = a->NextSiblingElement(), ++axis) {
    // Reached at the 65th element, before its settings are read, so each stored axis number is
    // below 64 and can index the arrays of kSetupAxes entries. The settings of the first 64 axes
    // are kept beside the error.
    if (axis == kSetupAxes) {
      f.result = kErrAxisCount;
      break;
    }
    for (const TiXmlElement* s = a->FirstChildElement(); s; s = s->NextSiblingElement()) {
      const SettingRow* row = RowNamed(s->Value());
      const TiXmlNode* content = s->FirstChild();
      // An unknown or empty element adds no entry, so the caller's value for it stays as it was. A
      // setting given twice adds two entries, and the later one wins in Fill because the order is
      // kept.
      if (!row || !content) continue;
      SettingValue v{axis, row->setting, 0, 0};
      if (row->kind == Kind::Int) {
        v.integer = TextToInt(content->Value());
      } else {
        v.real = TextToReal(content->Value());
      }
      f.settings.push_back(v);
    }
  }
  f.axes = axis;
  return f;
}

namespace {

MotionConfigFile Loaded(XmlLoad load, const TiXmlDocument& doc) {
  // Whatever the reason a load failed, the callers see the one code kErrSetupFile, and the
  // document is not looked into.
  if (load != XmlLoad::Ok) {
    MotionConfigFile f;
    f.result = kErrSetupFile;
    return f;
  }
  return ReadMotionConfig(doc);
}

}  // namespace

MotionConfigFile ReadMotionConfigFile(const char* path) {
  TiXmlDocument doc;
  XmlLoad load = LoadBoundedXml(path, &doc);
  return Loaded(load, doc);
}

MotionConfigFile ReadMotionConfigBytes(const uint8_t* data, size_t size) {
  TiXmlDocument doc;
  XmlLoad load = ParseBoundedXml(data, size, &doc);
  return Loaded(load, doc);
}

namespace {

// The caller's ten arrays of the readers.
struct ReaderArrays {
  int16_t* count;
  int16_t* slaveNo;
  int16_t* subAxisNo;
  double* ppu;
  int32_t* homeMethod;
  double* homeSpeedSW;
  double* homeSpeedZR;
  double* homeAcc;
  int32_t* encoderPpr;
  int32_t* motorPpr;

  // Fill writes through the pointers without testing them, so both readers require all ten before
  // they open the file.
  bool Complete() const {
    return count && slaveNo && subAxisNo && ppu && homeMethod && homeSpeedSW && homeSpeedZR && homeAcc &&
           encoderPpr && motorPpr;
  }
};

// The readers' nine settings into their arrays; the count of axis elements.
int32_t Fill(const MotionConfigFile& f, const ReaderArrays& out) {
  *out.count = 0;
  // kErrAxisCount is let through on purpose: the first 64 axes are still copied and counted, and
  // the code is returned with them.
  if (f.result == kErrSetupFile || !f.named) return f.result;
  for (const SettingValue& v : f.settings) {
    uint16_t i = v.axis;
    switch (v.setting) {
      // Only the low 16 bits are kept, so 65535 is stored as -1.
      case Setting::SlaveNo: out.slaveNo[i] = static_cast<int16_t>(v.integer); break;
      case Setting::SubAxisNo: out.subAxisNo[i] = static_cast<int16_t>(v.integer); break;
      case Setting::Ppu: out.ppu[i] = v.real; break;
      case Setting::HomeMethod: out.homeMethod[i] = v.integer; break;
      case Setting::HomeSpeedSW: out.homeSpeedSW[i] = v.real; break;
      case Setting::HomeSpeedZR: out.homeSpeedZR[i] = v.real; break;
      case Setting::HomeAcc: out.homeAcc[i] = v.real; break;
      case Setting::EncoderPpr: out.encoderPpr[i] = v.integer; break;
      case Setting::MotorPpr: out.motorPpr[i] = v.integer; break;
      case Setting::DiLev:
      case Setting::AccTime: break;  // only the card set-up sends these
    }
  }
  *out.count = static_cast<int16_t>(f.axes);
  return f.result;
}

// One further setting of an axis through its export; the home speeds as the
// axis's pair so far.
int32_t Send(uint16_t card, const SettingValue& v, double (&speeds)[kSetupAxes][2]) {
  uint16_t a = v.axis;
  switch (v.setting) {
    case Setting::Ppu: return ECAT_McSetAxisPPU(card, a, v.real);
    case Setting::HomeMethod: return ECAT_McSetAxisHomeMethod(card, a, v.integer);
    case Setting::HomeSpeedSW:
    case Setting::HomeSpeedZR:
      // The export takes both speeds at once, so each one is sent with what is known of the other.
      // SW 50 followed by ZR 10 sends (50, 0) and then (50, 10); the second call completes the
      // pair.
      speeds[a][v.setting == Setting::HomeSpeedSW ? 0 : 1] = v.real;
      return ECAT_McSetAxisHomeSpeed(card, a, speeds[a][0], speeds[a][1]);
    case Setting::HomeAcc: return ECAT_McSetAxisHomeAcc(card, a, v.real);
    case Setting::EncoderPpr: return ECAT_McSetAxisEncoderPPR(card, a, v.integer);
    case Setting::MotorPpr: return ECAT_McSetAxisMotorPPR(card, a, v.integer);
    case Setting::DiLev: {
      // One number from the file serves all three levels, cut to its low byte: 511 is sent as 255.
      int32_t level = v.integer & 0xFF;
      return ECAT_McSetAxisDIActiveLevel(card, a, level, level, level);
    }
    case Setting::AccTime: return ECAT_McSetAxisAccTime(card, a, static_cast<uint16_t>(v.integer));
    case Setting::SlaveNo:
    case Setting::SubAxisNo: return 0;  // sent with the axis map
  }
  return 0;
}

}  // namespace
}  // namespace zorvex::motion

using namespace zorvex;
using namespace zorvex::motion;

extern "C" {

ZORVEX_API int32_t ECAT_OpenMotionConfig(const char* path, int16_t* count, int16_t* slaveNo, int16_t* subAxisNo,
                                        double* ppu, int32_t* homeMethod, double* homeSpeedSW, double* homeSpeedZR,
                                        double* homeAcc, int32_t* encoderPPR, int32_t* motorPPR) {
  ReaderArrays out{count, slaveNo, subAxisNo, ppu, homeMethod, homeSpeedSW, homeSpeedZR, homeAcc, encoderPPR, motorPPR};
  if (!path || !out.Complete()) return kErrDataLength;
  return Fill(ReadMotionConfigFile(path), out);
}

ZORVEX_API int32_t ECAT_OpenMotionConfigEx(uint16_t card, const char* path, int16_t* count, int16_t* slaveNo,
                                          int16_t* subAxisNo, double* ppu, int32_t* homeMethod, double* homeSpeedSW,
                                          double* homeSpeedZR, double* homeAcc, int32_t* encoderPPR,
                                          int32_t* motorPPR) {
  ReaderArrays out{count, slaveNo, subAxisNo, ppu, homeMethod, homeSpeedSW, homeSpeedZR, homeAcc, encoderPPR, motorPPR};
  if (int32_t r = CheckCard(card)) return r;
  if (!path || !out.Complete()) return kErrDataLength;
  // Unlike ECAT_OpenMotionConfig, the file is read and the arrays are filled inside the card's
  // hold, though the record itself is not used.
  return Locked(card, [&](CardRecord&) { return Fill(ReadMotionConfigFile(path), out); });
}

ZORVEX_API int32_t ECAT_McInit_Ex(uint16_t card, const char* path, int16_t* slaveNo, int16_t* subAxisNo,
                                 int16_t* count) {
  if (int32_t r = CheckCard(card)) return r;
  if (!path || !slaveNo || !subAxisNo || !count) return kErrDataLength;
  MotionConfigFile f = ReadMotionConfigFile(path);
  // Returned before anything is written, so the caller's arrays and count are unchanged for a file
  // that cannot be used.
  if (f.result == kErrSetupFile || !f.named) return kErrSetupFile;
  // The map: each axis element's slave and sub-axis, over what the caller's arrays held.
  for (const SettingValue& v : f.settings) {
    // Axes whose element lacks the setting keep the number the caller put there, so both arrays
    // must be filled beforehand for such files and have room for each axis of the file.
    if (v.setting == Setting::SlaveNo) slaveNo[v.axis] = static_cast<int16_t>(v.integer);
    if (v.setting == Setting::SubAxisNo) subAxisNo[v.axis] = static_cast<int16_t>(v.integer);
  }
  // Checked only after the map is copied: with a 65th axis element the arrays hold the first 64
  // axes, but nothing is sent to the card and the count is not written.
  if (f.result != 0) return f.result;
  // The unsigned view gives back the numbers the 16-bit store made negative: 40000 is held as
  // -25536 and passed on as 40000. The map goes first, ahead of the settings sent by axis number.
  int32_t r = ECAT_McInit(card, reinterpret_cast<const uint16_t*>(slaveNo),
                          reinterpret_cast<const uint16_t*>(subAxisNo), f.axes);
  if (r != 0) return r;
  *count = static_cast<int16_t>(f.axes);
  // Starts at zero for all axes and lives across the loop, since Send builds up each axis's speed
  // pair in it.
  double speeds[kSetupAxes][2] = {};
  for (const SettingValue& v : f.settings) {
    // Sent in document order up to the first failure. Settings sent before it are not taken back,
    // and the count is already written by then.
    if ((r = Send(card, v, speeds)) != 0) return r;
  }
  return 0;
}

}  // extern "C"

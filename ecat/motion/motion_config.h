// Axis set-up files: the root "MotionConfig" holds one element per axis
// (the first is axis 0), each holding its settings as elements whose text
// is a number. Read once into the settings in document order, which the two
// readers copy into the caller's arrays and ECAT_McInit_Ex sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TiXmlDocument;

namespace zorvex::motion {

constexpr int32_t kErrSetupFile = -1027;
constexpr uint16_t kSetupAxes = 64;

enum class Setting : uint8_t {
  SlaveNo,
  SubAxisNo,
  Ppu,
  HomeMethod,
  HomeSpeedSW,
  HomeSpeedZR,
  HomeAcc,
  EncoderPpr,
  MotorPpr,
  DiLev,
  AccTime,
};

struct SettingValue {
  uint16_t axis;
  Setting setting;
  int32_t integer;  // the integer settings, read as atoi reads (saturating)
  double real;      // the real ones, read as atof reads in the C locale
};

struct MotionConfigFile {
  int32_t result = 0;  // 0; -1027 unreadable, not well-formed or without an element; -1102 a 65th axis element
  bool named = false;  // the root is "MotionConfig" (no axis is read otherwise)
  uint16_t axes = 0;   // axis elements read, at most 64
  std::vector<SettingValue> settings;  // in document order; none of a 65th axis element
};

MotionConfigFile ReadMotionConfig(const TiXmlDocument& doc);
// Through the bounded XML loader.
MotionConfigFile ReadMotionConfigFile(const char* path);
MotionConfigFile ReadMotionConfigBytes(const uint8_t* data, size_t size);

// The conversions of the settings' texts: leading blanks, the longest
// leading number, 0 for none; integers saturate at the 32-bit bounds.
int32_t TextToInt(const char* text);
double TextToReal(const char* text);

}  // namespace zorvex::motion

// The device-control texts of COM ports, applied to termios settings.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace platform {

namespace {

// Turns a mode text into changes on a termios value. ComApplyParams strips an optional port name,
// then takes the key form when the text holds an equals sign and the comma form otherwise. Both
// forms hand baud, parity, data and stop values to the same parsers. These write straight into the
// termios they are given, so ComApplyParams lends them a copy and stores it back only when the
// whole text was accepted.
struct Speed {
  unsigned value;
  speed_t code;
};

// Termios takes speed codes, not plain numbers, so a rate missing from this table is refused.
constexpr Speed kSpeeds[] = {
    {110, B110},       {150, B150},       {300, B300},       {600, B600},       {1200, B1200},
    {1800, B1800},     {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {921600, B921600},
};

// The two-digit short forms of the old mode texts.
constexpr Speed kShortSpeeds[] = {
    {11, B110}, {15, B150}, {30, B300}, {60, B600}, {12, B1200}, {24, B2400}, {48, B4800}, {96, B9600}, {19, B19200},
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool ParseBaud(const std::string& text, termios* t) {
  // Seven digits at most keep the value far inside the range of unsigned.
  if (text.empty() || text.size() > 7) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  unsigned v = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
  for (const Speed& s : kShortSpeeds) {
    // Short forms count only for two-character texts: "96" sets 9600, while "096" is looked up as
    // 96 in the full table and refused.
    if (text.size() == 2 && s.value == v) return ::cfsetispeed(t, s.code) == 0 && ::cfsetospeed(t, s.code) == 0;
  }
  for (const Speed& s : kSpeeds) {
    if (s.value == v) return ::cfsetispeed(t, s.code) == 0 && ::cfsetospeed(t, s.code) == 0;
  }
  return false;
}

bool ParseParity(const std::string& text, termios* t) {
  if (text.size() != 1) return false;
  tcflag_t& c = t->c_cflag;
  // Parity is spread over three flags, and each case settles all three, so nothing of the former
  // parity stays behind. Mark is all of them set; space is the same without PARODD.
  switch (std::tolower(static_cast<unsigned char>(text[0]))) {
    case 'n': c &= ~(PARENB | PARODD | CMSPAR); return true;
    case 'e': c = (c & ~(PARODD | CMSPAR)) | PARENB; return true;
    case 'o': c = (c & ~CMSPAR) | PARENB | PARODD; return true;
    case 'm': c |= PARENB | PARODD | CMSPAR; return true;
    case 's': c = (c & ~PARODD) | PARENB | CMSPAR; return true;
    default: return false;
  }
}

bool ParseData(const std::string& text, termios* t) {
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  if (text.size() != 1 || text[0] < '5' || text[0] > '8') return false;
  // The size is a field of several bits, so it is cleared before the new value goes in; '7' - '5'
  // = 2 picks CS7.
  t->c_cflag = (t->c_cflag & ~CSIZE) | kSizes[text[0] - '5'];
  return true;
}

bool ParseStop(const std::string& text, termios* t) {
  // Termios has a single flag for more than one stop bit, so 1.5 and 2 set the same.
  if (text == "1") {
    t->c_cflag &= ~CSTOPB;
  } else if (text == "2" || text == "1.5") {
    t->c_cflag |= CSTOPB;
  } else {
    return false;
  }
  return true;
}

bool OnOff(const std::string& v, bool* on) {
  if (v == "on") *on = true;
  else if (v == "off") *on = false;
  else return false;
  return true;
}

// Expects the key in lower case and lowers the value itself, which the comparisons below and in
// OnOff need.
bool ApplyKey(const std::string& key, const std::string& value, termios* t) {
  std::string v = Lower(value);
  bool on = false;
  if (key == "baud") return ParseBaud(v, t);
  if (key == "parity") return ParseParity(v, t);
  if (key == "data") return ParseData(v, t);
  if (key == "stop") return ParseStop(v, t);
  if (key == "xon") {
    if (!OnOff(v, &on)) return false;
    t->c_iflag = on ? (t->c_iflag | IXON | IXOFF) : (t->c_iflag & ~(IXON | IXOFF));
    return true;
  }
  if (key == "octs") {
    if (!OnOff(v, &on)) return false;
    t->c_cflag = on ? (t->c_cflag | CRTSCTS) : (t->c_cflag & ~CRTSCTS);
    return true;
  }
  // Works on the same flag as octs, so the later of the two in a text decides: "octs=on rts=off"
  // ends with CRTSCTS clear.
  if (key == "rts") {
    if (v == "hs") t->c_cflag |= CRTSCTS;
    else if (v == "on" || v == "off" || v == "tg") t->c_cflag &= ~CRTSCTS;
    else return false;
    return true;
  }
  // Checked for a known word, but changes nothing in the settings.
  if (key == "dtr") return v == "on" || v == "off" || v == "hs";
  // Time-outs and the DSR lines have no termios counterpart; the text is still checked.
  if (key == "to" || key == "odsr" || key == "idsr") return OnOff(v, &on);
  return false;
}

// Items end at a blank, so "baud = 9600" is refused: its first item, "baud", has no equals sign.
// Items apply from left to right, and a repeated key overrides the earlier one.
bool ApplyKeyForm(const std::string& text, termios* t) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    size_t end = text.find_first_of(" \t", i);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(i, end - i);
    size_t eq = item.find('=');
    if (eq == std::string::npos || !ApplyKey(Lower(item.substr(0, eq)), item.substr(eq + 1), t)) return false;
    i = end;
  }
  return true;
}

bool ApplyShortForm(const std::string& text, termios* t) {
  std::vector<std::string> fields;
  size_t i = 0;
  for (;;) {
    size_t comma = text.find(',', i);
    // Empty fields are kept so that the later ones hold their positions: "9600,,7" leaves parity
    // alone and sets seven data bits.
    fields.push_back(Trim(text.substr(i, comma == std::string::npos ? std::string::npos : comma - i)));
    if (comma == std::string::npos) break;
    i = comma + 1;
  }
  // The baud rate is the one field that must be there; an empty first field fails in ParseBaud.
  if (fields.size() > 5 || !ParseBaud(fields[0], t)) return false;
  if (fields.size() > 1 && !fields[1].empty() && !ParseParity(fields[1], t)) return false;
  if (fields.size() > 2 && !fields[2].empty() && !ParseData(fields[2], t)) return false;
  if (fields.size() > 3 && !fields[3].empty() && !ParseStop(fields[3], t)) return false;
  // Only adds flow control; a text without this field leaves the present flow control as it is.
  if (fields.size() > 4 && !fields[4].empty()) {
    std::string f = Lower(fields[4]);
    if (f == "x") t->c_iflag |= IXON | IXOFF;
    else if (f == "p") t->c_cflag |= CRTSCTS;
    else return false;
  }
  return true;
}

}  // namespace

bool ComApplyParams(termios* settings, const char* text) {
  if (!text) return false;
  std::string s = Trim(text);
  // An optional port name in front: "COM3" or "COM3:".
  if (s.size() >= 3 && ::strncasecmp(s.c_str(), "com", 3) == 0) {
    // For "COM3: 9600,n,8,1" the scan stops at index 4, the colon is skipped and "9600,n,8,1"
    // remains. At least one digit is required, so "COM:" is refused.
    size_t i = 3;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == 3) return false;
    if (i < s.size() && s[i] == ':') ++i;
    s = Trim(s.substr(i));
  }
  // A blank text or a port name alone is accepted and changes nothing.
  if (s.empty()) return true;
  termios t = *settings;
  bool ok = s.find('=') != std::string::npos ? ApplyKeyForm(s, &t) : ApplyShortForm(s, &t);
  if (ok) *settings = t;
  return ok;
}

}  // namespace platform

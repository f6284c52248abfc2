/*
 * Reads and writes bits, 16-bit registers and string registers, and converts them to and from cell
 * text by the mode chosen for each table. A mode's span says how many units form one value, and
 * the value also takes that many rows: the first shows it and the others stay empty. Each tick
 * tries to read a whole table in one call and falls back to reading value by value. An edit goes
 * the other way, parsed by the same mode and written by the call that fits the table's area.
 */
#include "sivrane_model.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "address_list.h"
#include "area_texts.h"
#include "c_numbers.h"
#include "platform/tavrimmem.h"

namespace sivrane {

namespace {

// Ids count up from the first: BitModes(1038) gives 1038 to 1041. The order matters too, since
// defaultMode 3 in the bit tables means the last entry, "Bool".
const std::vector<ModeButton> BitModes(int first) {
  return {{first, "Signed", Mode::kSigned},
          {first + 1, "Unsigned", Mode::kUnsigned},
          {first + 2, "Hex", Mode::kHex},
          {first + 3, "Bool", Mode::kBool}};
}

const std::vector<ModeButton> RegisterModes(int first) {
  return {{first, "Signed", Mode::kSigned},        {first + 1, "Unsigned", Mode::kUnsigned},
          {first + 2, "Hex", Mode::kHex},          {first + 3, "Long", Mode::kLong},
          {first + 4, "Float", Mode::kFloat},      {first + 5, "Double", Mode::kDouble}};
}

std::string Printf(const char* format, unsigned value) {
  // Room for the longest use: "%x" of an unsigned needs at most 8 digits and the closing zero.
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// The first register holds the low half: 0x5678 followed by 0x1234 gives 0x12345678.
uint32_t Pair(const uint16_t* u) { return uint32_t{u[0]} | uint32_t{u[1]} << 16; }

float ToFloat(double d) {
  // A finite double beyond the float range must not be cast, as the result is undefined in C++; it
  // becomes an infinity of the same sign.
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

}  // namespace

// The first number is the area, and the code branches on it: below 0 is the string table, 0 and 1
// are read as bits, 2 and 3 as registers. List ids must differ, because edits are matched to a
// table by them.
const TagTable kTables[kTableCount] = {
    {0, 1000, 1001, 1002, 1003, 1036, "Tag Type DO - HMI Write BOOL:", "DO Value", 4, 3, SM_AREA_ENTRIES,
     BitModes(1038), 3},
    {1, 1004, 1005, 1006, 1007, 1045, "Tag Type DI - HMI Read BOOL:", "DI Value", 4, 3, SM_AREA_ENTRIES,
     BitModes(1032), 3},
    {2, 1008, 1009, 1010, 1011, 1046, "Tag Type AI - HMI Read WORD:", "AI Value", 4, 3, SM_AREA_ENTRIES,
     RegisterModes(1026), 0},
    {3, 1012, 1013, 1014, 1015, 1047, "Tag Type AO - HMI Write WORD:", "AO Value", 4, 3, SM_AREA_ENTRIES,
     RegisterModes(1020), 0},
    {-1, 1016, 1017, 1018, 1019, 1048, "Tag Type STRING - HMI Read/Write String Register:", "STR Value", 8, 15,
     SM_STRING_REGISTERS,
     {{1042, "ASCII", Mode::kAscii}, {1043, "Unicode", Mode::kUnicode}, {1044, "Hex", Mode::kStrHex}},
     0},
};

// Units per value, which is also the step between filled rows: with "Double", values stand in rows
// 0, 4, 8 and so on.
int Span(Mode mode) { return mode == Mode::kLong || mode == Mode::kFloat ? 2 : mode == Mode::kDouble ? 4 : 1; }

// u must hold Span(mode) units. text is read only by the three string modes, so the others may be
// given null.
std::string DisplayValue(Mode mode, const uint16_t* u, const uint8_t* text) {
  switch (mode) {
    case Mode::kSigned: return std::to_string(static_cast<int16_t>(u[0]));
    case Mode::kUnsigned: return std::to_string(u[0]);
    case Mode::kHex: return Printf("%x", u[0]);
    case Mode::kBool: return u[0] != 0 ? "1" : "0";
    case Mode::kLong: return std::to_string(static_cast<int32_t>(Pair(u)));
    case Mode::kFloat: {
      const uint32_t bits = Pair(u);
      float f;
      std::memcpy(&f, &bits, 4);
      return monitors::FormatFixed(f);
    }
    case Mode::kDouble: {
      // The lowest 16 bits come first. The double 1.0, bits 0x3FF0000000000000, is therefore three
      // zero registers followed by 0x3FF0.
      const uint64_t bits = uint64_t{Pair(u)} | uint64_t{Pair(u + 2)} << 32;
      double d;
      std::memcpy(&d, &bits, 8);
      return monitors::FormatFixed(d);
    }
    case Mode::kAscii:
      // Byte 255 counts as a zero: at most 255 characters.
      return monitors::SystemPageText(text, kStringBytes - 1);
    case Mode::kUnicode: {
      char16_t units[kStringBytes / 2];
      for (size_t i = 0; i < kStringBytes / 2; ++i) {
        // Low byte first: the bytes 0x41, 0x00 give the unit 0x0041, "A". ParseValue writes them
        // in the same order.
        units[i] = static_cast<char16_t>(text[2 * i] | text[2 * i + 1] << 8);
      }
      return monitors::Utf16Text(units, kStringBytes / 2);
    }
    case Mode::kStrHex: {
      std::string out;
      // Each byte takes three characters, so 85 bytes make a text of 255.
      for (size_t i = 0; i < 85; ++i) out += Printf("%02X ", text[i]);
      return out;
    }
  }
  return std::string();
}

// False means that the edit must not be written, as when a value of several registers does not
// start at a multiple of its span. The output is reset first, so nothing of an earlier value stays
// in it.
bool ParseValue(Mode mode, int64_t address, const std::string& typed, Written* out) {
  using namespace monitors;
  *out = Written{};
  switch (mode) {
    // The low 16 bits are kept: a parsed -1 is stored as 65535, and 70000 as 4464.
    case Mode::kSigned: out->units[0] = static_cast<uint16_t>(ParseSigned32(typed)); return true;
    case Mode::kUnsigned: out->units[0] = static_cast<uint16_t>(ParseUnsigned32(typed)); return true;
    case Mode::kHex: out->units[0] = static_cast<uint16_t>(ParseUnsigned32(typed, 16)); return true;
    // Only the low byte decides: a parsed 2 gives 1, while 256 gives 0.
    case Mode::kBool: out->units[0] = (ParseUnsigned32(typed) & 0xFF) != 0 ? 1 : 0; return true;
    case Mode::kLong:
    case Mode::kFloat: {
      // A value at address 6 takes registers 6 and 7; address 7 is refused, as it would straddle
      // two pairs.
      if (address % 2 != 0) return false;
      uint32_t bits = static_cast<uint32_t>(ParseSigned32(typed));
      if (mode == Mode::kFloat) {
        const float f = ToFloat(ParseDouble(typed));
        std::memcpy(&bits, &f, 4);
      }
      out->units[0] = static_cast<uint16_t>(bits);
      out->units[1] = static_cast<uint16_t>(bits >> 16);
      return true;
    }
    case Mode::kDouble: {
      // Four registers from a multiple of 4: address 8 covers 8 to 11, and 10 is refused.
      if (address % 4 != 0) return false;
      const double d = ParseDouble(typed);
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      for (int i = 0; i < 4; ++i) out->units[static_cast<size_t>(i)] = static_cast<uint16_t>(bits >> (16 * i));
      return true;
    }
    case Mode::kAscii: {
      const std::string bytes = SystemPageBytes(typed, kStringBytes);
      std::memcpy(out->text.data(), bytes.data(), bytes.size());
      // The last byte is forced to zero even when the text fills the buffer, so a reader finds an
      // end.
      out->text[kStringBytes - 1] = 0;
      return true;
    }
    case Mode::kUnicode: {
      const std::u16string units = Utf16Units(typed, kStringBytes / 2);
      for (size_t i = 0; i < units.size(); ++i) {
        out->text[2 * i] = static_cast<uint8_t>(units[i]);
        out->text[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
      }
      return true;
    }
    case Mode::kStrHex: {
      // Groups of three characters (two digits and a separator), one byte each.
      const std::u16string units = Utf16Units(typed, 3 * kStringBytes);
      // Position alone separates the bytes: "41 42" splits into "41 " and "42" and gives 0x41 and
      // 0x42. A last group may be shorter than three characters.
      for (size_t g = 0; g * 3 < units.size() && g < kStringBytes; ++g) {
        std::string group;
        for (size_t k = g * 3; k < g * 3 + 3 && k < units.size(); ++k) {
          group += units[k] < 0x80 ? static_cast<char>(units[k]) : '\x7f';
        }
        out->text[g] = static_cast<uint8_t>(ParseUnsigned32(group, 16));
      }
      out->text[kStringBytes - 1] = 0;
      return true;
    }
  }
  return false;
}

TavrimCalls TavrimCalls::Library() {
  // The order must follow the members of TavrimCalls.
  return TavrimCalls{sm_ReadBitsExt,        sm_ReadInt16RegsExt,  sm_ReadStrRegsExt, sm_WriteOneBitExt,
                     sm_WriteOneInt16RegExt, sm_WriteInt16RegsExt, sm_WriteStrRegsExt};
}

SivraneModel::SivraneModel(TavrimCalls calls) : calls_(std::move(calls)) {
  for (size_t i = 0; i < kTableCount; ++i) tables_[i] = std::make_unique<Table>(kTables[i]);
}

void SivraneModel::Start(const std::function<int(size_t table)>& clientWidth) {
  for (size_t i = 0; i < kTableCount; ++i) {
    Table& t = table(i);
    t.quantityText = std::to_string(kRows);
    t.startText = "0";
    monitors::PrepareAddressList(t.list, kAddressTitle, kTables[i].valueTitle, clientWidth(i), kTables[i].divisor,
                                 kTables[i].share, kRows);
    t.mode = kTables[i].defaultMode;
    monitors::StyleStatusLabel(t.label);
  }
}

void SivraneModel::SetMode(size_t t, size_t button) {
  // The button is a position in the table's modes, not a control id. Out of range, the old mode
  // stays.
  if (t < kTableCount && button < kTables[t].modes.size()) table(t).mode = button;
}

// Returns the library's result. The text is filled in only when that is 0, so the caller must
// check it before using the text.
int32_t SivraneModel::Read(size_t t, Mode mode, int64_t address, std::string* text) {
  const int area = kTables[t].area;
  // Four units are enough for the longest span, that of "Double".
  uint16_t units[4] = {};
  uint8_t bytes[kStringBytes] = {};
  int32_t r;
  if (area < 0) {
    r = calls_.readString(address, static_cast<int32_t>(kStringBytes), bytes);
  } else if (area < 2) {
    uint8_t bit = 0;
    r = calls_.readBits(area, address, 1, &bit);
    // A bit's byte as a 16-bit unit: sign-extended for "Signed".
    units[0] = mode == Mode::kSigned ? static_cast<uint16_t>(static_cast<int8_t>(bit)) : bit;
  } else {
    r = calls_.readRegisters(area, address, Span(mode), units);
  }
  if (r == 0) *text = DisplayValue(mode, units, bytes);
  return r;
}

// Needs at least one row, and takes row k to hold the first row's address plus k. False, for
// string tables or a failed read, comes before any cell is changed, so the caller can start over
// row by row.
bool SivraneModel::RefreshAtOnce(size_t i, Mode mode, int rows) {
  const int area = kTables[i].area;
  if (area < 0) return false;
  Table& t = table(i);
  const int span = Span(mode);
  // Up to the last unit of the last row's value, from the first row's address.
  const size_t units = static_cast<size_t>((rows - 1) / span * span + span);
  const int64_t first = monitors::AddressOf(t.list, 0);
  std::vector<uint16_t> values(units);
  if (area < 2) {
    std::vector<uint8_t> bits(units);
    if (calls_.readBits(area, first, static_cast<int32_t>(units), bits.data()) != 0) return false;
    for (size_t k = 0; k < units; ++k) {
      values[k] = mode == Mode::kSigned ? static_cast<uint16_t>(static_cast<int8_t>(bits[k])) : bits[k];
    }
  } else if (calls_.readRegisters(area, first, static_cast<int32_t>(units), values.data()) != 0) {
    return false;
  }
  for (int row = 0; row < rows; row += span) {
    monitors::SetValueText(t.list, row, DisplayValue(mode, &values[static_cast<size_t>(row)], nullptr));
    // The other rows of the value are blanked, or they would keep texts from a mode with a shorter
    // span.
    for (int k = 1; k < span && row + k < rows; ++k) monitors::SetValueText(t.list, row + k, "");
  }
  return true;
}

void SivraneModel::OnTimer() {
  int32_t result = kFirstResult;
  for (size_t i = 0; i < kTableCount; ++i) {
    Table& t = table(i);
    if (t.list.EditorShown()) continue;  // a cell being edited is never overwritten
    const Mode mode = ModeOf(i);
    const int span = Span(mode);
    const int rows = t.list.GetItemCount();
    // One call for the whole table fails as a whole; the loop below can then still update the rows
    // that are readable by themselves.
    if (rows > 0 && RefreshAtOnce(i, mode, rows)) {
      result = 0;
      t.label.SetText(std::string());
      continue;
    }
    for (int row = 0; row < rows; row += span) {
      std::string text;
      result = Read(i, mode, monitors::AddressOf(t.list, row), &text);
      if (result != 0) continue;  // the cell keeps its text
      monitors::SetValueText(t.list, row, text);
      for (int k = 1; k < span && row + k < rows; ++k) monitors::SetValueText(t.list, row + k, "");
    }
    // The label goes by the result of the latest read.
    t.label.SetText(result != 0 ? "Err " + std::to_string(result) : std::string());
  }
}

void SivraneModel::OnItemEdited(const monitors::ItemEditedInfo& info) {
  if (!info.list || !info.editor) return;
  for (size_t i = 0; i < kTableCount; ++i) {
    if (kTables[i].listId != info.list->id()) continue;
    // The mode is the one set now, so the text is parsed in the form that the table displays.
    const Mode mode = ModeOf(i);
    const int64_t address = monitors::AddressOf(*info.list, info.row);
    Written w;
    // A misaligned "Long", "Float" or "Double" edit writes nothing and says nothing.
    if (!ParseValue(mode, address, info.editor->Text(), &w)) return;
    const int area = kTables[i].area;
    // The results of the writes are not looked at.
    if (area < 0) {
      calls_.writeString(address, static_cast<int32_t>(kStringBytes), w.text.data());
    } else if (area < 2) {
      // ParseValue leaves a bit table's value in the first unit, and its low byte is what gets
      // written.
      calls_.writeBit(area, address, static_cast<uint8_t>(w.units[0]));
    } else if (Span(mode) == 1) {
      calls_.writeRegister(area, address, w.units[0]);
    } else {
      // All registers of the value go out in one call, low half first as ParseValue stored them.
      calls_.writeRegisters(area, address, Span(mode), w.units.data());
    }
    return;
  }
}

void SivraneModel::OnSetRange(size_t i) {
  if (i >= kTableCount) return;
  Table& t = table(i);
  // Each table passes its own number of entries as the limit, since the string table's count is a
  // separate constant.
  monitors::SetAddressRange(t.list, t.startText, t.quantityText, kTables[i].entries);
}

}  // namespace sivrane

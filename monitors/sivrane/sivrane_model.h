// What Sivrane shows and does, without the window toolkit: the logger's five
// tag tables, each with its list, label, Start Addr, Quantity and display
// mode; the modes' reads, texts and writes; the 200 ms refresh and the
// write-back of an edited cell.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report_model.h"
#include "xstatic_model.h"

namespace sivrane {

inline constexpr size_t kTableCount = 5;
inline constexpr int kTimerId = 1;
inline constexpr int kTimerMs = 200;
inline constexpr int kRows = 20;
inline constexpr const char* kAddressTitle = "Reg";
inline constexpr int32_t kFirstResult = 100;  // the result the first table's label starts from
inline constexpr size_t kStringBytes = 256;

enum class Mode { kSigned, kUnsigned, kHex, kBool, kLong, kFloat, kDouble, kAscii, kUnicode, kStrHex };

struct ModeButton {
  int id;
  const char* caption;
  Mode mode;
};

// A tag table: its area (-1: the string registers), its controls and the
// radio buttons of its "Display:" group, the default one first marked.
struct TagTable {
  int area;
  int listId, startId, quantityId, setId, labelId;
  const char* caption;
  const char* valueTitle;
  int divisor, share;  // "Reg" takes 1/divisor of the width, the value `share` times that
  uint32_t entries;    // addresses of the table: the most rows a list shows
  std::vector<ModeButton> modes;
  size_t defaultMode;
};
extern const TagTable kTables[kTableCount];
inline constexpr int kDialogTemplate = 102;

// Rows one value takes in a mode (1, 2 or 4 registers).
int Span(Mode mode);
// The text of a value as read: bits and registers as 16-bit units (a bit's
// byte in units[0]), a string register as its 256 bytes.
std::string DisplayValue(Mode mode, const uint16_t* units, const uint8_t* text);
// What an edited text writes: the units (bits, registers) or the 256 bytes
// of a string register; false when nothing is written (a misaligned
// multi-register address).
struct Written {
  std::array<uint16_t, 4> units{};
  std::array<uint8_t, kStringBytes> text{};
};
bool ParseValue(Mode mode, int64_t address, const std::string& typed, Written* out);

// The library's calls (the real ones unless a test wraps them).
struct TavrimCalls {
  std::function<int32_t(int32_t, int64_t, int32_t, uint8_t*)> readBits;
  std::function<int32_t(int32_t, int64_t, int32_t, uint16_t*)> readRegisters;
  std::function<int32_t(int64_t, int32_t, uint8_t*)> readString;
  std::function<int32_t(int32_t, int64_t, uint8_t)> writeBit;
  std::function<int32_t(int32_t, int64_t, uint16_t)> writeRegister;
  std::function<int32_t(int32_t, int64_t, int32_t, const uint16_t*)> writeRegisters;
  std::function<int32_t(int64_t, int32_t, const uint8_t*)> writeString;
  static TavrimCalls Library();
};

class SivraneModel {
 public:
  struct Table {
    Table(const TagTable& t) : list(t.listId), label(t.labelId), mode(t.defaultMode) {}
    monitors::ReportCtrlModel list;
    monitors::CxStaticModel label;
    std::string startText;
    std::string quantityText;
    size_t mode;  // index into the table's buttons
  };

  explicit SivraneModel(TavrimCalls calls = TavrimCalls::Library());

  // Start-up: the edits' texts, the lists' columns (from each list's client
  // width) and rows, the default modes, the labels' look.
  void Start(const std::function<int(size_t table)>& clientWidth);
  void OnTimer();
  void OnItemEdited(const monitors::ItemEditedInfo& info);
  void OnSetRange(size_t table);
  void SetMode(size_t table, size_t button);
  Mode ModeOf(size_t table) const { return kTables[table].modes[table_(table).mode].mode; }

  Table& table(size_t i) { return *tables_[i]; }

 private:
  const Table& table_(size_t i) const { return *tables_[i]; }
  // One value read at `address` (its text in *text); the library's result.
  int32_t Read(size_t t, Mode mode, int64_t address, std::string* text);
  // The values of all rows of a bit or register table in one read, as the
  // reads row by row would show them when all succeed; false (nothing
  // shown) when the table holds strings or that read fails: then each row
  // is read alone, with its own result.
  bool RefreshAtOnce(size_t t, Mode mode, int rows);

  TavrimCalls calls_;
  std::array<std::unique_ptr<Table>, kTableCount> tables_;
};

}  // namespace sivrane

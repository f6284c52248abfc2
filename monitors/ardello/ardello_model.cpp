/*
 * Moves values between ten shared memory areas and the text cells of ten lists. Area i and group i
 * belong together, and the area's type index picks the conversion in both directions. Start has to
 * succeed before any refresh or edit, because linking fills in the handles that reads and writes
 * use. A tick reads the visible page's cells one element at a time, and an edit is parsed into
 * bytes and written to the element at that row's address.
 */
#include "ardello_model.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "address_list.h"
#include "area_texts.h"
#include "c_numbers.h"
#include "platform/corvanesharedmem.h"

namespace ardello {

// The total size is 1000 elements times the element size, as in 1000 * 81 = 81000 for strings. The
// handles are 0 until Start links the areas.
const ExchangeAreaEntry kExchangeAreas[kAreaCount] = {
    {u"Local\\XN4_CORVANE_BOOL", 1000, 1, 0, 0},    {u"Local\\XN4_CORVANE_SINT", 1000, 1, 1, 0},
    {u"Local\\XN4_CORVANE_USINT", 1000, 1, 2, 0},   {u"Local\\XN4_CORVANE_INT", 2000, 2, 3, 0},
    {u"Local\\XN4_CORVANE_UINT", 2000, 2, 4, 0},    {u"Local\\XN4_CORVANE_DINT", 4000, 4, 5, 0},
    {u"Local\\XN4_CORVANE_UDINT", 4000, 4, 6, 0},   {u"Local\\XN4_CORVANE_REAL", 4000, 4, 7, 0},
    {u"Local\\XN4_CORVANE_LREAL", 8000, 8, 8, 0},   {u"Local\\XN4_CORVANE_STRING", 81000, 81, 9, 0},
};

// The order must match kExchangeAreas, since one index is used for both tables. The list ids
// (second column) must all differ, because OnItemEdited finds the area by them.
const AreaGroup kGroups[kAreaCount] = {
    {0, 1030, 1010, 1020, 1000, 1036, "BOOL:", "BOOL Value", 4},
    {0, 1035, 1015, 1025, 1005, 1037, "SINT:", "SINT Value", 4},
    {0, 1039, 1019, 1029, 1009, 1040, "USINT:", "USINT Value", 4},
    {0, 1032, 1012, 1022, 1002, 1041, "INT:", "INT Value", 4},
    {0, 1038, 1018, 1028, 1008, 1042, "UINT:", "UINT Value", 4},
    {1, 1031, 1011, 1021, 1001, 1042, "DINT:", "DINT Value", 5},
    {1, 1037, 1017, 1027, 1007, 1043, "UDINT:", "UDINT Value", 5},
    {1, 1034, 1014, 1024, 1004, 1044, "REAL:", "REAL Value", 5},
    {1, 1033, 1013, 1023, 1003, 1045, "LREAL:", "LREAL Value", 5},
    {2, 1036, 1016, 1026, 1006, 1037, "STRING", "STRING Value", 18},
};

const char* const kPageTitles[3] = {"1-2 Byte", "4-8 Byte", "String"};

namespace {

// Copying the bytes avoids reading a T through a byte pointer that may not be aligned for it.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Single precision of a double: beyond its range, infinity.
float ToFloat(double d) {
  // Converting a finite double beyond the float range is undefined in C++, so 1e39 is turned into
  // infinity here. NaN and infinity fail the isfinite test and convert normally.
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

// The element of an index of 64 bits, or -1 (outside every area) when it
// would overflow.
int64_t OffsetOf(int64_t index, uint32_t size) {
  // Dividing the limit checks for overflow without causing one. For strings, index 999 gives 999 *
  // 81 = 80919, and that element's last byte, 80999, is the last of the area.
  if (index < 0 || index > std::numeric_limits<int64_t>::max() / size) return -1;
  return index * size;
}

}  // namespace

// The type decides how equal bytes read: 0xFF is 255 for types 0 and 2 but -1 for type 1. An
// unknown type gives an empty text.
std::string DisplayElement(uint32_t typeIndex, const uint8_t* e) {
  switch (typeIndex) {
    case 0:
    case 2: return std::to_string(unsigned{e[0]});
    case 1: return std::to_string(int{static_cast<int8_t>(e[0])});
    case 3: return std::to_string(Load<int16_t>(e));
    case 4: return std::to_string(Load<uint16_t>(e));
    case 5: return std::to_string(Load<int32_t>(e));
    case 6: return std::to_string(Load<uint32_t>(e));
    case 7: return monitors::FormatFixed(Load<float>(e));
    case 8: return monitors::FormatFixed(Load<double>(e));
    case 9: return monitors::SystemPageText(e, kStringBytes);
    default: return std::string();
  }
}

// The caller provides room for a whole element, 81 bytes for type 9. An unknown type leaves the
// buffer as it was.
void ParseElement(uint32_t typeIndex, const std::string& text, uint8_t* e) {
  using namespace monitors;
  switch (typeIndex) {
    case 0:
    // Only the low byte is kept, so a parsed 300 is stored as 44.
    case 2: e[0] = static_cast<uint8_t>(ParseUnsigned32(text)); break;
    case 1: e[0] = static_cast<uint8_t>(ParseSigned32(text)); break;
    case 3:
    // One signed parse serves both 16-bit types, as the stored bits are the same: a parsed -1
    // becomes 0xFFFF, which shows as -1 for type 3 and 65535 for type 4.
    case 4: Store(e, static_cast<uint16_t>(ParseSigned32(text))); break;
    case 5: Store(e, ParseSigned32(text)); break;
    case 6: Store(e, ParseUnsigned32(text)); break;
    case 7: Store(e, ToFloat(ParseDouble(text))); break;
    case 8: Store(e, ParseDouble(text)); break;
    case 9: {
      // At most 80 characters and a zero; the rest of the element zero.
      std::memset(e, 0, kStringBytes);
      const std::string bytes = SystemPageBytes(text, kStringBytes - 1);
      std::memcpy(e, bytes.data(), bytes.size());
      break;
    }
    default: break;
  }
}

CvnCalls CvnCalls::Library() {
  // The order must follow the members of CvnCalls: link, read, write.
  return CvnCalls{CVN_LinkCreateSharedMem, CVN_ReadFromSharedMem, CVN_WriteToSharedMem};
}

ArdelloModel::ArdelloModel(CvnCalls calls, std::function<void(const std::string&)> messageBox)
    : calls_(std::move(calls)), box_(std::move(messageBox)) {
  for (size_t i = 0; i < kAreaCount; ++i) {
    // Each model works on its own copy of the table, because linking writes the handles into it.
    areas_[i] = kExchangeAreas[i];
    groups_[i] = std::make_unique<Group>(kGroups[i]);
  }
}

bool ArdelloModel::Start(const std::function<int(size_t group)>& clientWidth) {
  for (size_t i = 0; i < kAreaCount; ++i) {
    Group& g = group(i);
    // Texts and lists are prepared before linking, so the window has something to show even if
    // linking fails.
    g.quantityText = std::to_string(kRows);
    g.startText = "0";
    monitors::PrepareAddressList(g.list, kAddressTitle, kGroups[i].valueTitle, clientWidth(i), kGroups[i].divisor,
                                 kGroups[i].divisor - 1, kRows);
  }
  for (ExchangeAreaEntry& a : areas_) {
    // The first negative result ends the start-up; later areas are not tried and the labels are
    // not styled.
    const int32_t r = calls_.link(a.name, a.totalSize, CVN_LINK_OR_CREATE, &a.handle);
    if (r < 0) {
      Box("Initializing the Corvane shared memory failed (Error: " + std::to_string(r) + ")");
      return false;
    }
  }
  for (size_t i = 0; i < kAreaCount; ++i) monitors::StyleStatusLabel(group(i).label);
  return true;
}

void ArdelloModel::SetVisiblePage(int page) {
  if (page >= 0 && page < 3) visiblePage_ = page;
}

void ArdelloModel::OnTimer() {
  for (size_t i = 0; i < kAreaCount; ++i) {
    if (kGroups[i].page != visiblePage_) continue;
    if (!Refresh(i)) return;  // the first failed read ends this tick
  }
}

bool ArdelloModel::Refresh(size_t i) {
  // Returning true for an open editor lets the tick go on to the page's next list.
  Group& g = group(i);
  // A cell being edited is never overwritten.
  if (g.list.EditorShown()) return true;
  const ExchangeAreaEntry& a = areas_[i];
  uint8_t element[kStringBytes] = {};
  for (int r = 0; r < g.list.GetItemCount(); ++r) {
    const int64_t offset = OffsetOf(monitors::AddressOf(g.list, r), a.elementSize);
    // A failed read leaves the rows already done with new values and the rest with their old ones.
    // The label below is cleared only after every row was read.
    if (calls_.read(a.handle, offset, element, a.elementSize) < 0) return false;
    monitors::SetValueText(g.list, r, DisplayElement(a.typeIndex, element));
  }
  g.label.SetText("");
  return true;
}

void ArdelloModel::OnItemEdited(const monitors::ItemEditedInfo& info) {
  if (!info.list || !info.editor) return;
  for (size_t i = 0; i < kAreaCount; ++i) {
    if (kGroups[i].listId != info.list->id()) continue;
    const ExchangeAreaEntry& a = areas_[i];
    uint8_t element[kStringBytes] = {};
    ParseElement(a.typeIndex, info.editor->Text(), element);
    // The address comes from the edited row, so it follows the range chosen with "Set". An index
    // that would overflow reaches the library as offset -1.
    const int64_t offset = OffsetOf(monitors::AddressOf(*info.list, info.row), a.elementSize);
    const int32_t r = calls_.write(a.handle, offset, element, a.elementSize);
    if (r < 0) Box("Write to memory Error: " + std::to_string(r));
    return;
  }
}

void ArdelloModel::OnSetRange(size_t i) {
  if (i >= kAreaCount) return;
  Group& g = group(i);
  monitors::SetAddressRange(g.list, g.startText, g.quantityText, kElements);
}

}  // namespace ardello

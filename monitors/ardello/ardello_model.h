// What Ardello shows and does, without the window toolkit: the ten exchange
// areas and the group of each (its list, label, Start Addr and Quantity),
// the display and parse of each type, the start-up, the refresh of the
// visible page, the write-back of an edited cell and the range set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "report_model.h"
#include "xstatic_model.h"

namespace ardello {

inline constexpr size_t kAreaCount = 10;
inline constexpr int kTimerId = 1;
inline constexpr int kTimerMs = 100;
inline constexpr uint32_t kElements = 1000;  // per area
inline constexpr uint32_t kStringBytes = 81;
inline constexpr int kRows = 20;              // of every list at start
inline constexpr const char* kAddressTitle = "Offset";
inline constexpr monitors::Colour kLabelColour = monitors::Rgb(127, 0, 0);

// One area as the library links it: the handle is written by linking.
struct ExchangeAreaEntry {
  char16_t name[240];
  uint32_t totalSize;
  uint32_t elementSize;
  uint32_t typeIndex;
  uint16_t handle;
};
extern const ExchangeAreaEntry kExchangeAreas[kAreaCount];

// One group of a page, in the order of the areas; the list's id names its
// area throughout the program.
struct AreaGroup {
  int page;        // 0 "1-2 Byte", 1 "4-8 Byte", 2 "String"
  int listId, startId, quantityId, setId, labelId;
  const char* caption;     // "BOOL:"
  const char* valueTitle;  // "BOOL Value"
  int divisor;             // the "Offset" column takes 1/divisor of the width
};
extern const AreaGroup kGroups[kAreaCount];
inline constexpr int kTabId = 1041;
inline constexpr int kPageTemplates[3] = {101, 103, 104};
extern const char* const kPageTitles[3];

// An area's element as its cell shows it, and an edited text as the bytes
// written (element size bytes).
std::string DisplayElement(uint32_t typeIndex, const uint8_t* element);
void ParseElement(uint32_t typeIndex, const std::string& text, uint8_t* element);

// The library's calls (the real ones unless a test wraps them).
struct CvnCalls {
  std::function<int32_t(const char16_t*, uint32_t, int32_t, uint16_t*)> link;
  std::function<int32_t(uint16_t, int64_t, void*, uint32_t)> read;
  std::function<int32_t(uint16_t, int64_t, const void*, uint32_t)> write;
  static CvnCalls Library();
};

class ArdelloModel {
 public:
  struct Group {
    explicit Group(const AreaGroup& g) : list(g.listId), label(g.labelId) {}
    monitors::ReportCtrlModel list;
    monitors::CxStaticModel label;
    std::string startText;
    std::string quantityText;
  };

  explicit ArdelloModel(CvnCalls calls = CvnCalls::Library(),
                        std::function<void(const std::string&)> messageBox = nullptr);

  // Start-up after the window's own steps: the edits' texts, the lists'
  // columns (from each list's client width) and rows, the link of the ten
  // areas and the labels' look. False when the link failed (the message has
  // been shown): then no timer is started.
  bool Start(const std::function<int(size_t group)>& clientWidth);
  // One refresh of the visible page's lists.
  void OnTimer();
  // The write-back of WM_ITEM_EDITED.
  void OnItemEdited(const monitors::ItemEditedInfo& info);
  // "Set" of a group.
  void OnSetRange(size_t group);
  void SetVisiblePage(int page);
  int visiblePage() const { return visiblePage_; }

  Group& group(size_t i) { return *groups_[i]; }
  const ExchangeAreaEntry& area(size_t i) const { return areas_[i]; }

 private:
  // False when a read failed: the tick ends there.
  bool Refresh(size_t g);
  void Box(const std::string& text) {
    if (box_) box_(text);
  }

  CvnCalls calls_;
  std::function<void(const std::string&)> box_;
  std::array<ExchangeAreaEntry, kAreaCount> areas_;
  std::array<std::unique_ptr<Group>, kAreaCount> groups_;
  int visiblePage_ = 0;
};

}  // namespace ardello

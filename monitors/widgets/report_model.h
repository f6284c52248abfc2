// What the report list of both monitors holds and does, without the window
// toolkit: columns, rows with a text and two colours per cell, the
// selection, the in-place edit of one cell with its mouse and key rules,
// and the typed sort. The window (CReportCtrl) draws it, feeds it clicks and
// keys, and carries out what it asks through ReportHost and ReportEditor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colours.h"

namespace monitors {

// The notices to the parent window, sent synchronously.
inline constexpr uint32_t kItemSortedMessage = 0xA711;  // WM_ITEM_SORTED: sort column, 1 ascending / 0 descending
inline constexpr uint32_t kItemEditedMessage = 0xA712;  // WM_ITEM_EDITED: &ItemEditedInfo, the editor

enum class Align { kLeft = 0, kCentre = 1, kRight = 2 };

// The item data of a row: the user's value and the colours of its cells.
struct ReportRowData {
  uint32_t user = 0;
  std::vector<Colour> text;
  std::vector<Colour> background;
  // An index outside the arrays throws std::invalid_argument.
  Colour& TextAt(int column);
  Colour& BackgroundAt(int column);
};

class ReportCtrlModel;

// The in-place editor's window, as the list drives it.
class ReportEditor {
 public:
  virtual ~ReportEditor() = default;
  virtual bool Exists() const = 0;
  // A new editor window with the alignment; false when it cannot be made.
  virtual bool Create(Align alignment) = 0;
  virtual void Destroy() = 0;
  // Gives it the list's font, places it on the cell (`x` pixels into the
  // row, `width` wide), puts the text in, shows it, selects all, scrolls the
  // caret into view and focuses it.
  virtual void Open(int row, int x, int width, const std::string& text) = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;
  virtual std::string Text() const = 0;
};

// What WM_ITEM_EDITED points to: valid while the parent handles it.
struct ItemEditedInfo {
  int32_t row = -1;
  int32_t column = -1;
  ReportCtrlModel* list = nullptr;
  ReportEditor* editor = nullptr;
};

// The window around the list.
class ReportHost {
 public:
  virtual ~ReportHost() = default;
  virtual void SendToParent(uint32_t /*message*/, uintptr_t /*wParam*/, intptr_t /*lParam*/) {}
  virtual void EnsureVisible(int /*row*/) {}
  virtual void Redraw() {}
};

struct ReportColumn {
  std::string title;
  Align format = Align::kLeft;
  int width = 0;
};

enum class ReportKey { kTab, kEnter, kEscape, kUp, kDown, kSpace, kOther };

class ReportCtrlModel {
 public:
  explicit ReportCtrlModel(int id = 0) : id_(id) {}
  ReportCtrlModel(const ReportCtrlModel&) = delete;
  ReportCtrlModel& operator=(const ReportCtrlModel&) = delete;

  // The window and editor; null for none (tests, or before the window).
  void Attach(ReportHost* host, ReportEditor* editor);
  ReportEditor* editor() const { return editor_; }
  int id() const { return id_; }
  void SetSystemColours(const SystemColours& c) { system_ = c; }
  const SystemColours& systemColours() const { return system_; }

  // Columns and rows. A row or column outside the list does nothing and
  // reports false (or -1, "").
  int InsertColumn(int index, const std::string& title, Align format = Align::kLeft, int width = 0);
  int InsertItem(int index, const std::string& text, uint32_t itemData = 0);
  bool SetItemText(int row, int column, const std::string& text);
  std::string GetItemText(int row, int column) const;
  // kDefaultColour is the window colour; a row outside the list colours
  // every row.
  bool SetItemBkColor(int row, int column, Colour colour);
  bool SetItemTextColor(int row, int column, Colour colour);
  Colour ItemBkColor(int row, int column) const;
  Colour ItemTextColor(int row, int column) const;
  // Discards an open edit; the former row count.
  int DeleteAllItems();
  int GetItemCount() const { return static_cast<int>(rows_.size()); }
  int GetColumnCount() const { return static_cast<int>(columns_.size()); }
  const ReportColumn& Column(int column) const { return columns_.at(static_cast<size_t>(column)); }
  bool SetColumnWidth(int column, int width);
  // Images: the small image list, and a cell's image (-1 none).
  void SetSmallImageList(bool present) { smallImages_ = present; }
  bool SetItemImage(int row, int column, int image);

  // Extended styles the window draws with.
  bool gridLines = false;
  bool subItemImages = true;
  bool fullRowSelect = true;
  bool editable = false;  // in-place editing allowed
  bool hasHeader = true;

  // The in-place edit: 1 when it opened (or was open on that cell).
  int StartEdit(int row, int column);
  // 1 when WM_ITEM_EDITED was sent.
  int EndEdit(bool commit);
  int editRow() const { return editRow_; }
  int editColumn() const { return editColumn_; }
  // The editor is open and visible (a refresh leaves such a list alone).
  bool EditorShown() const { return editor_ && editor_->Exists() && editor_->Visible(); }
  Align editorAlignment() const { return editorAlign_; }
  // Where the editor of a cell goes: x into the row and width.
  void EditorPlace(int row, int column, int* x, int* width) const;

  // Sorting by one column's texts.
  bool SortItems(int column, bool ascending);
  bool DisableHeaderSort();
  bool headerClickable() const { return headerClickable_; }
  int sortColumn() const { return sortColumn_; }
  bool sortAscending() const { return sortAscending_; }
  void OnColumnClick(int column);

  // Selection.
  bool IsSelected(int row) const;
  bool IsFocused(int row) const;
  void SelectOnly(int row);  // -1: none

  // Input: the hit cell of a click (-1 for none).
  void OnLeftButton(int row, int column);
  void OnOtherButton(int row, int column, bool right);
  // True when the key was taken (it goes no further).
  bool OnKeyDown(ReportKey key);

 private:
  struct Row {
    std::vector<std::string> texts;
    std::vector<int> images;
    ReportRowData data;
    bool selected = false;
    bool focused = false;
    bool checked = false;
  };
  bool Inside(int row, int column) const;
  bool SetCellColour(int row, int column, Colour colour, Colour fallback, Colour& (ReportRowData::*at)(int));
  void Changed();
  void ResetSort();

  int id_;
  ReportHost* host_ = nullptr;
  ReportEditor* editor_ = nullptr;
  SystemColours system_;
  std::vector<ReportColumn> columns_;
  std::vector<Row> rows_;
  bool smallImages_ = false;
  int editRow_ = -1, editColumn_ = -1;
  Align editorAlign_ = Align::kLeft;
  bool ending_ = false;
  int sortColumn_ = -1;
  bool sortAscending_ = true;
  bool headerClickable_ = true;
  ItemEditedInfo info_;
};

// The sort's comparison of two texts (<0, 0, >0): whole hexadecimal
// numbers, whole decimal numbers (each with an optional "%"), dates, or the
// texts character by character.
int CompareReportTexts(const std::string& a, const std::string& b);
// The date parser of that comparison: days since 30 December 1899 with the
// time as the fraction; false when the text is no date or time.
bool ParseReportDate(const std::string& text, double* days);

}  // namespace monitors

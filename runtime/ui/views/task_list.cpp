/*
 * Draws the task table as TaskListModel decides it. Document hints arrive in OnUpdate, which
 * rebuilds the rows or starts the timer; each tick then fetches the changed cells from the model
 * and writes them into the control. OnInitialUpdate has to run before the first rebuild, because
 * the rows are filled column by column.
 */
#include "task_list.h"

#include <wx/menu.h>

CTaskList::CTaskList(wxWindow* parent, wxWindowID id, ViewDocument& doc, TaskStatusSource source)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN),
      doc_(doc),
      model_(std::move(source)),
      timer_(this, kTaskListTimerId) {
  Bind(wxEVT_TIMER, &CTaskList::OnTimer, this, kTaskListTimerId);
  Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &CTaskList::OnRightClick, this);
}

// The timer runs from the first runtime start until the view goes.
CTaskList::~CTaskList() { timer_.Stop(); }

void CTaskList::OnInitialUpdate() {
  if (columnsMade_) return;
  columnWidth_ = GetClientSize().GetWidth() / 17;
  for (int c = 0; c < kTaskListColumnCount; ++c) {
    const TaskListColumn& col = kTaskListColumns[c];
    InsertColumn(c, col.title, col.centred ? wxLIST_FORMAT_CENTRE : wxLIST_FORMAT_LEFT, columnWidth_);
  }
  columnsMade_ = true;
}

void CTaskList::OnUpdate(int hint, int value) {
  TaskListModel::HintResult r = model_.OnUpdate(hint, value, doc_.SupportedTasks());
  if (r.rebuildRows) BuildTaskRows();
  if (r.startTimer) timer_.Start(kTaskListTimerMs);
}

void CTaskList::BuildTaskRows() {
  DeleteAllItems();
  uint32_t rows = model_.rows();
  for (uint32_t r = 0; r < rows; ++r) InsertItem(r, "");
  // Row 0 holds each column's sample just long enough for FitColumn to measure it. Column 0 gets
  // its real labels in every row first, so its width follows the longest label, not the sample.
  // Without rows there is nothing to measure and the widths stay as they are.
  if (rows > 0) {
    for (int c = 0; c < kTaskListColumnCount; ++c) {
      SetItem(0, c, kTaskListColumns[c].sample);
      if (c == 0) {
        for (uint32_t r = 0; r < rows; ++r) SetItem(r, 0, wxString::FromUTF8(TaskRowLabel(r)));
      }
      FitColumn(c);
    }
  }
  // Replaces the samples left in row 0 and gives every row the state that the model's cleared
  // records stand for.
  for (uint32_t r = 0; r < rows; ++r) {
    for (int c = 1; c < kTaskListColumnCount; ++c) SetItem(r, c, kNoValue);
  }
}

// The names columns are sized to their text with redrawing off, so the row
// does not flicker through the sample; never narrower than the column's
// title, which the text alone would cut.
void CTaskList::FitColumn(int column) {
  SetColumnWidth(column, wxLIST_AUTOSIZE);
  int text = GetColumnWidth(column);
  SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
  if (GetColumnWidth(column) < text) SetColumnWidth(column, text);
}

void CTaskList::RefreshCells() {
  for (const CellWrite& w : model_.Refresh()) {
    long row = static_cast<long>(w.row);
    // The model starts with 4 rows while the control is empty until the first rebuild, so a write
    // can name a row that does not exist yet.
    if (row >= GetItemCount()) continue;
    switch (w.fit) {
      case CellWrite::kNone:
        SetItem(row, w.column, wxString::FromUTF8(w.text));
        break;
      case CellWrite::kFitText:
        SetItem(row, w.column, wxString::FromUTF8(w.text));
        Freeze();
        FitColumn(w.column);
        Thaw();
        break;
      // Brings the column back to its sample width, for instance after a long list of names has
      // gone; the freeze hides the sample.
      case CellWrite::kFitSample:
        Freeze();
        SetItem(row, w.column, kTaskListColumns[w.column].sample);
        FitColumn(w.column);
        SetItem(row, w.column, wxString::FromUTF8(w.text));
        Thaw();
        break;
    }
  }
}

void CTaskList::OnTimer(wxTimerEvent& event) {
  if (event.GetId() == kTaskListTimerId) {
    RefreshCells();
  } else {
    event.Skip();
  }
}

void CTaskList::OnRightClick(wxListEvent& event) {
  long row = event.GetIndex();
  wxMenu menu;
  menu.Append(kClearLargestCommand, kClearLargestItem);
  // A dismissed menu returns wxID_NONE, which OnContextCommand ignores.
  int chosen = GetPopupMenuSelectionFromUser(menu, event.GetPoint());
  OnContextCommand(row, chosen);
}

void CTaskList::OnContextCommand(long row, int command) {
  // The sign is tested before the cast, which would turn -1 into a huge row number.
  if (command == kClearLargestCommand && row >= 0) model_.ClearLargest(static_cast<uint32_t>(row));
}

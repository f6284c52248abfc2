/*
 * Keeps the list's columns and rows and applies the rules for selection, editing and sorting, with
 * no window needed. Texts, images and colours lie in arrays indexed by column, which InsertColumn
 * widens in every row at the same place. The open edit is held as a row and column index, so
 * methods that insert, delete or reorder end it before they touch the data. An edit runs from
 * StartEdit to EndEdit, which notifies the parent but does not store the new text itself; the
 * parent does so with SetItemText. Changes that show end in Changed(), which asks an attached host
 * to redraw.
 */
#include "report_model.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace monitors {

Colour& ReportRowData::TextAt(int column) {
  if (column < 0 || static_cast<size_t>(column) >= text.size()) throw std::invalid_argument("column");
  return text[static_cast<size_t>(column)];
}

Colour& ReportRowData::BackgroundAt(int column) {
  if (column < 0 || static_cast<size_t>(column) >= background.size()) throw std::invalid_argument("column");
  return background[static_cast<size_t>(column)];
}

void ReportCtrlModel::Attach(ReportHost* host, ReportEditor* editor) {
  host_ = host;
  editor_ = editor;
}

// Also the test for an open edit: editRow_ and editColumn_ are -1 when there is none, and -1 is
// never inside.
bool ReportCtrlModel::Inside(int row, int column) const {
  return row >= 0 && row < GetItemCount() && column >= 0 && column < GetColumnCount();
}

void ReportCtrlModel::Changed() {
  if (host_) host_->Redraw();
}

// Called when an insertion or a new text may break the order. With column -1 remembered, the next
// header click sorts ascending whichever column it hits.
void ReportCtrlModel::ResetSort() {
  sortColumn_ = -1;
  sortAscending_ = true;
}

int ReportCtrlModel::InsertColumn(int index, const std::string& title, Align format, int width) {
  // The edit is committed before the index is checked, so even a refused call closes it. Left
  // open, it would point at another column after the insertion.
  EndEdit(true);
  if (index < 0) return -1;
  // An index past the end appends: 9 with three columns becomes 3, and 3 is returned.
  const size_t at = std::min(static_cast<size_t>(index), columns_.size());
  columns_.insert(columns_.begin() + static_cast<ptrdiff_t>(at), ReportColumn{title, format, width});
  for (Row& r : rows_) {
    r.texts.insert(r.texts.begin() + static_cast<ptrdiff_t>(at), std::string());
    r.images.insert(r.images.begin() + static_cast<ptrdiff_t>(at), -1);
    r.data.text.insert(r.data.text.begin() + static_cast<ptrdiff_t>(at), system_.windowText);
    r.data.background.insert(r.data.background.begin() + static_cast<ptrdiff_t>(at), system_.window);
  }
  Changed();
  return static_cast<int>(at);
}

int ReportCtrlModel::InsertItem(int index, const std::string& text, uint32_t itemData) {
  EndEdit(true);
  ResetSort();
  if (index < 0) return -1;
  const size_t at = std::min(static_cast<size_t>(index), rows_.size());
  Row r;
  const size_t n = columns_.size();
  // With no columns yet the row still gets one text, as the next line writes to element 0.
  r.texts.assign(n == 0 ? 1 : n, std::string());
  r.texts[0] = text;
  r.images.assign(r.texts.size(), -1);
  r.data.user = itemData;
  // Copies of the system colours at this moment; a later SetSystemColours does not recolour the
  // row.
  r.data.text.assign(n, system_.windowText);
  r.data.background.assign(n, system_.window);
  rows_.insert(rows_.begin() + static_cast<ptrdiff_t>(at), std::move(r));
  Changed();
  return static_cast<int>(at);
}

bool ReportCtrlModel::SetItemText(int row, int column, const std::string& text) {
  // Does nothing when the parent calls this from its edited notice, because ending_ is set then.
  // That is how the edited text gets into the list without ending the edit twice.
  EndEdit(true);
  ResetSort();
  if (!Inside(row, column)) return false;
  rows_[static_cast<size_t>(row)].texts[static_cast<size_t>(column)] = text;
  Changed();
  return true;
}

std::string ReportCtrlModel::GetItemText(int row, int column) const {
  if (!Inside(row, column)) return std::string();
  return rows_[static_cast<size_t>(row)].texts[static_cast<size_t>(column)];
}

// Serves text and background alike: `at` picks the array, `fallback` is the system colour stored
// for kDefaultColour. The column is checked first, so a wrong one returns false and does not reach
// the accessor that throws. An open edit stays open.
bool ReportCtrlModel::SetCellColour(int row, int column, Colour colour, Colour fallback,
                                    Colour& (ReportRowData::*at)(int)) {
  if (column < 0 || column >= GetColumnCount()) return false;
  if (colour == kDefaultColour) colour = fallback;
  if (row < 0 || row >= GetItemCount()) {
    for (Row& r : rows_) (r.data.*at)(column) = colour;
  } else {
    (rows_[static_cast<size_t>(row)].data.*at)(column) = colour;
  }
  Changed();
  return true;
}

bool ReportCtrlModel::SetItemBkColor(int row, int column, Colour colour) {
  return SetCellColour(row, column, colour, system_.window, &ReportRowData::BackgroundAt);
}

bool ReportCtrlModel::SetItemTextColor(int row, int column, Colour colour) {
  return SetCellColour(row, column, colour, system_.windowText, &ReportRowData::TextAt);
}

Colour ReportCtrlModel::ItemBkColor(int row, int column) const {
  if (!Inside(row, column)) return system_.window;
  return rows_[static_cast<size_t>(row)].data.background[static_cast<size_t>(column)];
}

Colour ReportCtrlModel::ItemTextColor(int row, int column) const {
  if (!Inside(row, column)) return system_.windowText;
  return rows_[static_cast<size_t>(row)].data.text[static_cast<size_t>(column)];
}

int ReportCtrlModel::DeleteAllItems() {
  // Has to come before the clearing: without its row EndEdit would take the edit for closed and
  // leave the editor on show.
  EndEdit(false);
  const int n = GetItemCount();
  rows_.clear();
  Changed();
  return n;
}

bool ReportCtrlModel::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= GetColumnCount()) return false;
  columns_[static_cast<size_t>(column)].width = width;
  Changed();
  return true;
}

bool ReportCtrlModel::SetItemImage(int row, int column, int image) {
  if (!Inside(row, column)) return false;
  rows_[static_cast<size_t>(row)].images[static_cast<size_t>(column)] = image;
  return true;
}

// Columns of 50 and 80 pixels put the editor of column 1 at x 50, or at 66 when the cell has an
// image and an image list is set. Column 0 is never shifted. A cell outside the list yields 0 and
// 0.
void ReportCtrlModel::EditorPlace(int row, int column, int* x, int* width) const {
  *x = 0;
  *width = 0;
  if (!Inside(row, column)) return;
  for (int c = 0; c < column; ++c) *x += columns_[static_cast<size_t>(c)].width;
  *width = columns_[static_cast<size_t>(column)].width;
  if (column != 0 && smallImages_ && rows_[static_cast<size_t>(row)].images[static_cast<size_t>(column)] >= 0) {
    *x += 16;
  }
}

int ReportCtrlModel::StartEdit(int row, int column) {
  if (!editable || !editor_ || !Inside(row, column)) return 0;
  // Asked again for the open cell, the edit goes on with what has been typed so far.
  if (row == editRow_ && column == editColumn_) return 1;
  EndEdit(true);
  editRow_ = row;
  editColumn_ = column;
  SelectOnly(row);
  const Align align = hasHeader ? columns_[static_cast<size_t>(column)].format : Align::kLeft;
  // The alignment cannot change on an existing window, so the old one goes and the next step makes
  // another. Columns of the same alignment share one window.
  if (align != editorAlign_ && editor_->Exists()) editor_->Destroy();
  if (!editor_->Exists()) {
    // The alignment is the one the window was last made with.
    editorAlign_ = align;
    if (!editor_->Create(align)) {
      // No editor: no edit is open, so nothing is committed from it.
      editRow_ = editColumn_ = -1;
      return 0;
    }
  }
  int x = 0, width = 0;
  EditorPlace(row, column, &x, &width);
  // Starts from the stored text, the same one EndEdit later compares with to see whether anything
  // changed.
  editor_->Open(row, x, width, GetItemText(row, column));
  return 1;
}

// Closes the edit whether or not it commits. A notice goes out only for a changed text and an
// attached host; without a host the typed text is dropped. Returns 0 when there was nothing to
// end.
int ReportCtrlModel::EndEdit(bool commit) {
  if (!editable || !editor_ || ending_ || !Inside(editRow_, editColumn_)) return 0;
  // A parent that changes the list while it handles the notice ends no
  // edit a second time.
  ending_ = true;
  int sent = 0;
  // Read while the editor is still open. It also stays open during the notice, so the parent can
  // fetch the text through info_.editor.
  const std::string text = editor_->Text();
  if (commit && text != GetItemText(editRow_, editColumn_)) {
    info_ = ItemEditedInfo{editRow_, editColumn_, this, editor_};
    if (host_) {
      host_->SendToParent(kItemEditedMessage, reinterpret_cast<uintptr_t>(&info_), reinterpret_cast<intptr_t>(editor_));
      sent = 1;
    }
  }
  editor_->Hide();
  editRow_ = editColumn_ = -1;
  ending_ = false;
  return sent;
}

bool ReportCtrlModel::IsSelected(int row) const {
  return row >= 0 && row < GetItemCount() && rows_[static_cast<size_t>(row)].selected;
}

bool ReportCtrlModel::IsFocused(int row) const {
  return row >= 0 && row < GetItemCount() && rows_[static_cast<size_t>(row)].focused;
}

// Row -1 clears the selection but keeps the focus, so the arrow keys go on from the former row.
void ReportCtrlModel::SelectOnly(int row) {
  for (size_t i = 0; i < rows_.size(); ++i) {
    rows_[i].selected = static_cast<int>(i) == row;
    // The focus stays where it was when the click hits no row.
    if (row >= 0) rows_[i].focused = static_cast<int>(i) == row;
  }
  Changed();
}

void ReportCtrlModel::OnLeftButton(int row, int column) {
  // Both states are read first, because EndEdit and SelectOnly below overwrite them.
  const bool wasEditing = editRow_ >= 0;
  const bool wasChosen = IsSelected(row) && IsFocused(row);
  EndEdit(true);
  SelectOnly(row);  // the list's own handling of the click
  // An edit takes a second click: the first on row 3 only selects it, the next in column 1 or
  // beyond opens the editor. A click that closes an edit does not open another, and column 0 opens
  // none by mouse.
  if (editable && !wasEditing && wasChosen && column >= 1) StartEdit(row, column);
}

void ReportCtrlModel::OnOtherButton(int row, int, bool right) {
  EndEdit(true);
  if (right && row >= 0) SelectOnly(row);  // the list selects the row under a right click
}

bool ReportCtrlModel::OnKeyDown(ReportKey key) {
  // Without an edit, space is reported as taken and so does nothing, while other keys are left to
  // the list.
  if (!Inside(editRow_, editColumn_)) return key == ReportKey::kSpace;
  // Copied, since EndEdit resets both before StartEdit needs them.
  const int row = editRow_, column = editColumn_;
  switch (key) {
    case ReportKey::kTab:
      EndEdit(true);
      // Wraps within the row: from column 3 of four it goes to 0. Because the edit was ended
      // above, a list with one column commits and reopens its cell too.
      StartEdit(row, column + 1 < GetColumnCount() ? column + 1 : 0);
      return true;
    case ReportKey::kEnter:
      EndEdit(true);
      return true;
    case ReportKey::kEscape:
      EndEdit(false);
      return true;
    case ReportKey::kUp:
    case ReportKey::kDown: {
      const int to = key == ReportKey::kUp ? row - 1 : row + 1;
      // At the first or last row the edit stays open and the key is declined.
      if (to < 0 || to >= GetItemCount()) return false;
      EndEdit(true);
      // Scrolls before the editor opens, so that it is placed on a row already in view.
      if (host_) host_->EnsureVisible(to);
      StartEdit(to, column);
      return true;
    }
    default:
      return false;
  }
}

bool ReportCtrlModel::DisableHeaderSort() {
  if (!hasHeader) return false;
  ResetSort();
  // Turns off sorting altogether, as SortItems checks this flag too. Nothing in the class sets it
  // back.
  headerClickable_ = false;
  Changed();
  return true;
}

void ReportCtrlModel::OnColumnClick(int column) {
  // The first click on a column sorts ascending, the second descending, the third ascending again;
  // another column starts ascending.
  SortItems(column, !(column == sortColumn_ && sortAscending_));
}

namespace {

// Quicksort of the row indices with the middle element of each range as the
// pivot; the larger part is looped over so that the depth stays small.
template <typename Less>
void QuickSort(std::vector<size_t>& idx, ptrdiff_t lo, ptrdiff_t hi, Less cmp) {
  // `cmp` gives a negative, zero or positive number. The pivot is copied because swaps move it.
  // Keys 3, 1, 2 take pivot 1 and become 1, 3, 2 with i = 1 and j = 0; the left part is done, and
  // the loop sorts 3, 2. Elements equal to the pivot are swapped as well, so rows with equal texts
  // may change their order. An empty list arrives with hi = -1 and ends at once.
  while (lo < hi) {
    const size_t pivot = idx[static_cast<size_t>(lo + (hi - lo) / 2)];
    ptrdiff_t i = lo, j = hi;
    while (i <= j) {
      while (i < hi && cmp(idx[static_cast<size_t>(i)], pivot) < 0) ++i;
      while (j > lo && cmp(idx[static_cast<size_t>(j)], pivot) > 0) --j;
      if (i <= j) {
        std::swap(idx[static_cast<size_t>(i)], idx[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    }
    if (j - lo < hi - i) {
      QuickSort(idx, lo, j, cmp);
      lo = i;
    } else {
      QuickSort(idx, i, hi, cmp);
      hi = j;
    }
  }
}

}  // namespace

bool ReportCtrlModel::SortItems(int column, bool ascending) {
  EndEdit(true);
  if (!hasHeader || !headerClickable_ || column < 0 || column >= GetColumnCount()) return false;
  sortColumn_ = column;
  sortAscending_ = ascending;
  // Only indices are swapped during the sort; each row is moved once, afterwards.
  std::vector<size_t> idx(rows_.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  const auto c = static_cast<size_t>(column);
  QuickSort(idx, 0, static_cast<ptrdiff_t>(idx.size()) - 1, [&](size_t a, size_t b) {
    const int r = CompareReportTexts(rows_[a].texts[c], rows_[b].texts[c]);
    return ascending ? r : -r;
  });
  // Each row takes its states, its data, its images and texts along.
  std::vector<Row> sorted;
  sorted.reserve(rows_.size());
  for (size_t i : idx) sorted.push_back(std::move(rows_[i]));
  rows_ = std::move(sorted);
  Changed();
  // Sent last, so the parent finds the rows in their new order. A sort called from code sends it
  // just as a header click does.
  if (host_) host_->SendToParent(kItemSortedMessage, static_cast<uintptr_t>(column), ascending ? 1 : 0);
  return true;
}

}  // namespace monitors

/*
 * Paints a report model as a window and turns the window's mouse, wheel, scroll and key events
 * into calls on that model. The model answers through the ReportHost methods: Redraw after a
 * change, EnsureVisible before an edit moves to another row, SendToParent for its notices. Cell
 * geometry comes from CellRect, which painting and the editor's placing share, and HitTest is its
 * inverse for clicks. Both count rows from top_, which UpdateScroll keeps in range, so a change of
 * the row count or of the window's height has to pass through it before anything is placed or
 * drawn.
 */
#include "report_ctrl.h"

#include <wx/app.h>
#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include <algorithm>

#include "wx_colours.h"

wxDEFINE_EVENT(WM_ITEM_EDITED, wxCommandEvent);
wxDEFINE_EVENT(WM_ITEM_SORTED, wxCommandEvent);

using monitors::Align;

namespace {

// The inset on either side of a cell's text: a column 50 pixels wide leaves 38 for it.
constexpr int kTextMargin = 6;

long EditorAlignStyle(Align a) {
  return a == Align::kCentre ? wxTE_CENTRE : a == Align::kRight ? wxTE_RIGHT : wxTE_LEFT;
}

int TextAlign(Align a) {
  return a == Align::kCentre ? wxALIGN_CENTRE_HORIZONTAL : a == Align::kRight ? wxALIGN_RIGHT : wxALIGN_LEFT;
}

}  // namespace

// Folds the keypad's Enter and arrows into the main keys, so that the model needs one case for
// each. The model declines kOther, and such a key goes on to the toolkit.
monitors::ReportKey ReportKeyOf(int keyCode) {
  switch (keyCode) {
    case WXK_TAB: return monitors::ReportKey::kTab;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: return monitors::ReportKey::kEnter;
    case WXK_ESCAPE: return monitors::ReportKey::kEscape;
    case WXK_UP:
    case WXK_NUMPAD_UP: return monitors::ReportKey::kUp;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN: return monitors::ReportKey::kDown;
    case WXK_SPACE: return monitors::ReportKey::kSpace;
    default: return monitors::ReportKey::kOther;
  }
}

// The in-place editor: a text control laid over the cell. Its keys reach the
// model before anything else (the dialog's Enter and Esc included).
class CReportCtrl::Editor : public monitors::ReportEditor {
 public:
  explicit Editor(CReportCtrl* list) : list_(list) {}
  // The text control is a child window of the list, which deletes it with its other children, so
  // nothing is freed here.
  ~Editor() override = default;

  bool Exists() const override { return ctrl_ != nullptr; }
  // The window starts hidden, since its place and text come only with Open(). Its alignment is
  // fixed by the style given here, which is why StartEdit replaces the window when a column needs
  // another one.
  bool Create(Align alignment) override {
    ctrl_ = new wxTextCtrl(list_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                           wxBORDER_SIMPLE | wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB | EditorAlignStyle(alignment));
    ctrl_->Hide();
    // Skip() hands on what the model declines, such as letters, a space, or Up in the first row.
    // Without it nothing could be typed.
    ctrl_->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
      if (!list_->model().OnKeyDown(ReportKeyOf(e.GetKeyCode()))) e.Skip();
    });
    return true;
  }
  void Destroy() override {
    if (!ctrl_) return;
    // It may be the window whose key is being handled: it goes when idle.
    ctrl_->Hide();
    wxTheApp->ScheduleForDestruction(ctrl_);
    // Cleared at once, so that Exists() is false and Create() can make the next window while the
    // old one still waits for its deletion.
    ctrl_ = nullptr;
  }
  // Needs a window from Create(), as ctrl_ is used unchecked. The three values are stored first
  // because Place() reads them, now and at each later scroll. ChangeValue, unlike SetValue, sends
  // no text event.
  void Open(int row, int x, int width, const std::string& text) override {
    row_ = row;
    x_ = x;
    width_ = width;
    ctrl_->SetFont(list_->GetFont());
    Place();
    ctrl_->ChangeValue(wxString::FromUTF8(text));
    ctrl_->Show();
    ctrl_->SelectAll();
    ctrl_->ShowPosition(ctrl_->GetLastPosition());
    ctrl_->SetFocus();
  }
  void Hide() override {
    if (!ctrl_) return;
    // Asked before hiding, since a hidden window may lose the focus. The list takes the focus over
    // only from the editor, so that the arrow keys work on; a focus the user has moved elsewhere
    // stays there.
    const bool focused = wxWindow::FindFocus() == ctrl_;
    ctrl_->Hide();
    if (focused) list_->SetFocus();
  }
  bool Visible() const override { return ctrl_ && ctrl_->IsShown(); }
  std::string Text() const override { return ctrl_ ? ctrl_->GetValue().utf8_string() : std::string(); }

  // Follows the cell when the list scrolls or changes. A column that
  // reaches past the list's right edge gets an editor that ends there, so
  // that the caret of a long text stays in sight.
  void Place() {
    if (!ctrl_) return;
    // Column 0 starts at x 0, so this yields the row's place and height, and x_ adds the way to
    // the edited cell.
    const wxRect cell = list_->CellRect(row_, 0);
    const int left = cell.x + x_;
    // In a list 200 pixels wide, an editor at 150 for a column of 100 is cut to 50. A cell that
    // starts beyond the right edge gives a negative room, which becomes 1.
    const int width = std::max(1, std::min(width_, list_->GetClientSize().x - left));
    ctrl_->SetSize(left, cell.y, width, cell.height);
  }
  wxTextCtrl* window() const { return ctrl_; }

 private:
  CReportCtrl* list_;
  wxTextCtrl* ctrl_ = nullptr;
  int row_ = 0, x_ = 0, width_ = 0;
};

// The initialiser of model_ reads owned_, so owned_ must stay declared before it. The editor
// exists before Attach() below, because from then on the model may call Redraw(), which uses it.
CReportCtrl::CReportCtrl(wxWindow* parent, wxWindowID id, monitors::ReportCtrlModel* model, const wxPoint& pos,
                         const wxSize& size)
    : wxWindow(parent, id, pos, size, wxBORDER_SUNKEN | wxVSCROLL | wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE),
      owned_(model ? nullptr : std::make_unique<monitors::ReportCtrlModel>(id)),
      model_(model ? model : owned_.get()),
      editor_(std::make_unique<Editor>(this)) {
  // wxAutoBufferedPaintDC in OnPaint requires this style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Cells copy these colours when they are inserted. Rows that a passed model already holds keep
  // the colours they have.
  model_->SetSystemColours(monitors::ToolkitColours());
  model_->Attach(this, editor_.get());
  Bind(wxEVT_PAINT, &CReportCtrl::OnPaint, this);
  Bind(wxEVT_SIZE, &CReportCtrl::OnSize, this);
  for (const auto& t : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN,
                        wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK,
                        wxEVT_SCROLLWIN_THUMBRELEASE}) {
    Bind(t, &CReportCtrl::OnScroll, this);
  }
  Bind(wxEVT_MOUSEWHEEL, &CReportCtrl::OnWheel, this);
  Bind(wxEVT_LEFT_DOWN, &CReportCtrl::OnLeft, this);
  // The toolkit reports the second of two quick presses as a double click in place of a press.
  // Without this binding that second click would be lost.
  Bind(wxEVT_LEFT_DCLICK, &CReportCtrl::OnLeft, this);
  for (const auto& t : {wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_DCLICK}) {
    Bind(t, &CReportCtrl::OnOther, this);
  }
  Bind(wxEVT_KEY_DOWN, &CReportCtrl::OnKey, this);
  UpdateScroll();
}

// A model passed in can outlive the window; detached, it no longer calls a host or an editor that
// is gone.
CReportCtrl::~CReportCtrl() { model_->Attach(nullptr, nullptr); }

wxTextCtrl* CReportCtrl::editorWindow() const { return editor_->window(); }

int CReportCtrl::rowHeight() const { return GetCharHeight() + 6; }

int CReportCtrl::headerHeight() const { return model_->hasHeader ? GetCharHeight() + 10 : 0; }

// Mirrors the deflating of the title in OnPaint: a title of 40 pixels needs a column of 52.
int CReportCtrl::TitleWidth(const wxString& title) const { return GetTextExtent(title).x + 2 * kTitleMargin; }

void CReportCtrl::SetLeastClientSize(const wxSize& size) {
  least_ = size;
  // The toolkit caches the best size, and a sizer would go on using the former one.
  InvalidateBestSize();
}

wxSize CReportCtrl::DoGetBestSize() const {
  if (!least_.IsFullySpecified()) return wxWindow::DoGetBestSize();
  // A best size covers the whole window, while least_ is a client size, so the border is added.
  return least_ + GetWindowBorderSize();
}

// With characters 16 pixels high, the header takes 26 and a row 22, so five rows need 26 + 110 =
// 136. A negative row count is taken as none.
wxSize CReportCtrl::ClientSizeFor(int width, int rows) const {
  return wxSize(width, headerHeight() + std::max(0, rows) * rowHeight());
}

int CReportCtrl::ColumnSpace(int rows) const {
  const wxSize client = GetClientSize();
  // The layout gives the list at least its least size, even where it has
  // not reached the list yet.
  const int height = std::max(client.y, least_.y);
  // A bar already on show is not part of the client width, so taking it off again would count it
  // twice.
  if (ClientSizeFor(client.x, rows).y <= height || HasScrollbar(wxVERTICAL)) return client.x;
  return std::max(0, client.x - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this));
}

// Counts whole rows only: a client height of 100 with a header of 26 and rows of 22 gives 74 / 22
// = 3. At least 1 is returned, so a page step moves even in a tiny window.
int CReportCtrl::VisibleRows() const {
  return std::max(1, (GetClientSize().y - headerHeight()) / rowHeight());
}

// Rows scrolled out above get a y less than the header's height, and a column outside the list
// gets width 0. With top_ 10, a header of 26 and rows of 22, row 12 starts at 26 + 2 * 22 = 70.
wxRect CReportCtrl::CellRect(int row, int column) const {
  int x = 0;
  for (int c = 0; c < column && c < model_->GetColumnCount(); ++c) x += model_->Column(c).width;
  const int width = column >= 0 && column < model_->GetColumnCount() ? model_->Column(column).width : 0;
  if (row < 0) return wxRect(x, 0, width, headerHeight());
  return wxRect(x, headerHeight() + (row - top_) * rowHeight(), width, rowHeight());
}

// A column owns its left edge but not its right one, so a border pixel belongs to one column and a
// column of width 0 is never hit. The column is found before the row, so it holds for header and
// empty space too.
void CReportCtrl::HitTest(const wxPoint& p, int* row, int* column) const {
  *column = -1;
  int x = 0;
  for (int c = 0; c < model_->GetColumnCount(); ++c) {
    const int w = model_->Column(c).width;
    if (p.x >= x && p.x < x + w) {
      *column = c;
      break;
    }
    x += w;
  }
  if (p.y < headerHeight()) {
    *row = -1;
    return;
  }
  // Undoes CellRect: with the same sizes and top_ 10, y 70 gives 10 + 44 / 22 = 12.
  const int r = top_ + (p.y - headerHeight()) / rowHeight();
  *row = r < model_->GetItemCount() ? r : -2;
}

void CReportCtrl::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  const monitors::SystemColours& sys = model_->systemColours();
  dc.SetBackground(wxBrush(monitors::ToWx(sys.window)));
  dc.Clear();
  dc.SetFont(GetFont());
  const int columns = model_->GetColumnCount();
  const wxColour grid = wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT);
  for (int r = top_; r < model_->GetItemCount(); ++r) {
    const wxRect rowRect = CellRect(r, 0);
    if (rowRect.y >= size.y) break;
    // Without fullRowSelect the selection is kept in the model but not shown, and cells keep their
    // own colours.
    const bool selected = model_->IsSelected(r) && model_->fullRowSelect;
    for (int c = 0; c < columns; ++c) {
      const wxRect cell = CellRect(r, c);
      wxColour bg = selected ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT) : monitors::ToWx(model_->ItemBkColor(r, c));
      wxColour fg = selected ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                             : monitors::ToWx(model_->ItemTextColor(r, c));
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(wxBrush(bg));
      dc.DrawRectangle(cell);
      dc.SetTextForeground(fg);
      wxRect text = cell;
      text.Deflate(kTextMargin, 0);
      // Lasts to the end of this pass, so a long text cannot run into the next cell and the next
      // cell gets a clip of its own.
      wxDCClipper clip(dc, cell);
      dc.DrawLabel(wxString::FromUTF8(model_->GetItemText(r, c)), text,
                   TextAlign(model_->Column(c).format) | wxALIGN_CENTRE_VERTICAL);
    }
    if (model_->gridLines) {
      dc.SetPen(wxPen(grid));
      // Drawn after the row's cells, whose fill would cover it: the line lies on the row's own
      // last pixel.
      dc.DrawLine(0, rowRect.GetBottom(), size.x, rowRect.GetBottom());
    }
  }
  if (model_->gridLines) {
    dc.SetPen(wxPen(grid));
    int x = 0;
    for (int c = 0; c < columns; ++c) {
      x += model_->Column(c).width;
      // The last pixel inside the column: a first column of 50 covers 0 to 49 and has its line at
      // 49. The lines run on below the last row.
      dc.DrawLine(x - 1, headerHeight(), x - 1, size.y);
    }
  }
  if (model_->hasHeader) {
    // The buttons in the toolkit's look, their titles at our own margin, so
    // that TitleWidth() tells the width that shows a title whole.
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    for (int c = 0; c < columns; ++c) {
      const wxRect button = CellRect(-1, c);
      wxRendererNative::Get().DrawHeaderButton(this, dc, button, 0, wxHDR_SORT_ICON_NONE);
      wxRect text = button;
      text.Deflate(kTitleMargin, 0);
      // A column of 12 pixels or less has no room left between the margins and shows a button
      // without a title.
      if (text.width <= 0) continue;
      wxDCClipper clip(dc, text);
      const wxString title =
          wxControl::Ellipsize(wxString::FromUTF8(model_->Column(c).title), dc, wxELLIPSIZE_END, text.width);
      dc.DrawLabel(title, text, TextAlign(model_->Column(c).format) | wxALIGN_CENTRE_VERTICAL);
    }
  }
}

// The scroll position is settled first, as Place() computes the editor's y from top_.
void CReportCtrl::OnSize(wxSizeEvent& event) {
  UpdateScroll();
  editor_->Place();
  Refresh();
  event.Skip();
}

// Clamps top_ so that the last page stays full: 10 rows with 4 visible allow at most 6. When all
// rows fit, count - visible is zero or negative and top_ becomes 0.
void CReportCtrl::UpdateScroll() {
  const int visible = VisibleRows();
  const int count = model_->GetItemCount();
  top_ = std::max(0, std::min(top_, count - visible));
  SetScrollbar(wxVERTICAL, top_, visible, count);
}

// Takes any value, as UpdateScroll() brings it into range; the scroll handlers rely on this and do
// no checks.
void CReportCtrl::ScrollTo(int top) {
  top_ = top;
  UpdateScroll();
  editor_->Place();
  Refresh();
}

void CReportCtrl::OnScroll(wxScrollWinEvent& event) {
  const wxEventType t = event.GetEventType();
  const int page = VisibleRows();
  int top = top_;
  // The row count lies past the last valid top row and is clamped to it. The two thumb events fall
  // through to the position they carry.
  if (t == wxEVT_SCROLLWIN_TOP) top = 0;
  else if (t == wxEVT_SCROLLWIN_BOTTOM) top = model_->GetItemCount();
  else if (t == wxEVT_SCROLLWIN_LINEUP) top -= 1;
  else if (t == wxEVT_SCROLLWIN_LINEDOWN) top += 1;
  else if (t == wxEVT_SCROLLWIN_PAGEUP) top -= page;
  else if (t == wxEVT_SCROLLWIN_PAGEDOWN) top += page;
  else top = event.GetPosition();
  ScrollTo(top);
}

void CReportCtrl::OnWheel(wxMouseEvent& event) {
  // One notch forward, 120 / 120, moves the list up by three rows. The max() keeps a delta of 0
  // from dividing.
  ScrollTo(top_ - event.GetWheelRotation() / std::max(1, event.GetWheelDelta()) * 3);
}

void CReportCtrl::OnLeft(wxMouseEvent& event) {
  SetFocus();
  int row = 0, column = 0;
  HitTest(event.GetPosition(), &row, &column);
  // A header click sorts at most; it neither selects a row nor reaches OnLeftButton.
  if (row == -1) {
    if (column >= 0 && model_->headerClickable()) model_->OnColumnClick(column);
    return;
  }
  // A row shown only in part comes into view first, as the list's own
  // handling of a click does, so an editor opened on it lies whole in the
  // list.
  if (row >= 0) EnsureVisible(row);
  // A click below the rows (-2) is passed as -1, which commits an open edit and clears the
  // selection.
  model_->OnLeftButton(row < 0 ? -1 : row, column);
}

void CReportCtrl::OnOther(wxMouseEvent& event) {
  int row = 0, column = 0;
  HitTest(event.GetPosition(), &row, &column);
  const bool right = event.GetEventType() == wxEVT_RIGHT_DOWN || event.GetEventType() == wxEVT_RIGHT_DCLICK;
  // Header and empty space both become -1: the model ends its edit but leaves the selection alone.
  model_->OnOtherButton(row < 0 ? -1 : row, column, right);
}

void CReportCtrl::OnKey(wxKeyEvent& event) {
  const monitors::ReportKey key = ReportKeyOf(event.GetKeyCode());
  // With no edit open the model takes only the space key, so the arrows get past this line.
  if (model_->OnKeyDown(key)) return;
  // The list's own course: Up and Down move the selection.
  int focused = -1;
  for (int r = 0; r < model_->GetItemCount() && focused < 0; ++r) {
    if (model_->IsFocused(r)) focused = r;
  }
  if (key == monitors::ReportKey::kUp || key == monitors::ReportKey::kDown) {
    // With no focused row either arrow goes to row 0. At the first or last row the step leads
    // outside and nothing moves, yet the key counts as used.
    const int to = focused < 0 ? 0 : focused + (key == monitors::ReportKey::kUp ? -1 : 1);
    if (to >= 0 && to < model_->GetItemCount()) {
      model_->SelectOnly(to);
      EnsureVisible(to);
    }
    return;
  }
  event.Skip();
}

// Called by the model from EndEdit and SortItems. ProcessEvent returns only after the parent has
// handled the event, which the edited notice needs: its client data points into the model and
// holds only for that time.
void CReportCtrl::SendToParent(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  wxWindow* parent = GetParent();
  if (!parent) return;
  wxCommandEvent ev(message == monitors::kItemEditedMessage ? WM_ITEM_EDITED : WM_ITEM_SORTED, GetId());
  ev.SetEventObject(this);
  if (message == monitors::kItemEditedMessage) {
    ev.SetClientData(reinterpret_cast<void*>(wParam));
  } else {
    ev.SetInt(static_cast<int>(wParam));
  }
  ev.SetExtraLong(static_cast<long>(lParam));
  parent->GetEventHandler()->ProcessEvent(ev);
}

// Scrolls as little as needed: with rows 0 to 4 visible, row 12 gives a top of 12 - 5 + 1 = 8 and
// becomes the last whole row.
void CReportCtrl::EnsureVisible(int row) {
  const int visible = VisibleRows();
  if (row < top_) ScrollTo(row);
  else if (row >= top_ + visible) ScrollTo(row - visible + 1);
}

void CReportCtrl::Redraw() {
  // Rows may have been removed, so top_ is clamped before the editor is placed by it.
  UpdateScroll();
  editor_->Place();
  Refresh(false);
}

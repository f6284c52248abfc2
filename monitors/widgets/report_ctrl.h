// CReportCtrl: the report list of both monitors in the window toolkit. It
// draws its model (header, cells in their own colours, the selection, grid
// lines) itself, since the toolkit's list colours rows and cannot tell a
// click's column, hit-tests clicks and keys into the model and lays a text
// editor over the edited cell. WM_ITEM_EDITED and WM_ITEM_SORTED reach the
// parent window synchronously as command events: the edited one carries the
// ItemEditedInfo as client data, the sorted one the column as its int and
// the order as its extra long.
#pragma once

#include <wx/event.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <memory>

#include "report_model.h"

wxDECLARE_EVENT(WM_ITEM_EDITED, wxCommandEvent);
wxDECLARE_EVENT(WM_ITEM_SORTED, wxCommandEvent);

class CReportCtrl : public wxWindow, private monitors::ReportHost {
 public:
  // Over `model`, or over a model of its own when null.
  CReportCtrl(wxWindow* parent, wxWindowID id, monitors::ReportCtrlModel* model = nullptr,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
  ~CReportCtrl() override;

  monitors::ReportCtrlModel& model() { return *model_; }
  // The editor's window while one exists.
  wxTextCtrl* editorWindow() const;

  int rowHeight() const;
  int headerHeight() const;
  // The header draws a column's title this far in from either side.
  static constexpr int kTitleMargin = 6;
  // The width of a column whose title shows whole in the header.
  int TitleWidth(const wxString& title) const;
  // The size the list asks of its parent's layout: this client size and
  // its border (none set: the toolkit's default).
  void SetLeastClientSize(const wxSize& size);
  // The client size, `width` wide, that shows the header and `rows` rows
  // whole.
  wxSize ClientSizeFor(int width, int rows) const;
  // The width the columns may share once the list holds `rows` rows: the
  // client width, less the vertical scroll bar's when the rows will not all
  // show and the bar is not there yet.
  int ColumnSpace(int rows) const;
  int topRow() const { return top_; }
  // A cell's rectangle in client coordinates (row -1: the header).
  wxRect CellRect(int row, int column) const;
  // The cell under a point: row -1 in the header, -2 below the rows;
  // column -1 right of the columns.
  void HitTest(const wxPoint& p, int* row, int* column) const;

 private:
  class Editor;
  wxSize DoGetBestSize() const override;
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnScroll(wxScrollWinEvent& event);
  void OnWheel(wxMouseEvent& event);
  void OnLeft(wxMouseEvent& event);
  void OnOther(wxMouseEvent& event);
  void OnKey(wxKeyEvent& event);
  void ScrollTo(int top);
  void UpdateScroll();
  int VisibleRows() const;

  // ReportHost
  void SendToParent(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void EnsureVisible(int row) override;
  void Redraw() override;

  std::unique_ptr<monitors::ReportCtrlModel> owned_;
  monitors::ReportCtrlModel* model_;
  std::unique_ptr<Editor> editor_;
  int top_ = 0;
  wxSize least_ = wxDefaultSize;
};

// The model's key of a toolkit key code.
monitors::ReportKey ReportKeyOf(int keyCode);

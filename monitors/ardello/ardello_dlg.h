// Ardello's window: the dialog with its tab control and the three pages of
// groups, each group an edit pair, a "Set" button, a status label and a
// list. Everything it shows comes from ArdelloModel; the window keeps the
// edits' texts in the model, runs the 100 ms timer and passes the lists'
// WM_ITEM_EDITED up to the dialog, which writes the value back.
#pragma once

#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <functional>
#include <string>

#include "address_group.h"
#include "ardello_model.h"
#include "report_ctrl.h"
#include "xstatic.h"

// A page of groups: the groups of the area table that lie on `page`.
class CExchangePage : public wxPanel {
 public:
  CExchangePage(wxWindow* parent, ardello::ArdelloModel& model, int page);
  CReportCtrl* list(size_t group) const { return lists_[group]; }
  CxStatic* label(size_t group) const { return groups_[group].label; }
  wxTextCtrl* startEdit(size_t group) const { return groups_[group].start; }
  wxTextCtrl* quantityEdit(size_t group) const { return groups_[group].quantity; }
  // The edits show the model's texts.
  void ShowTexts();

 private:
  // WM_ITEM_EDITED from a list, passed on unchanged to the main window.
  void ForwardItemEdited(wxCommandEvent& event);
  ardello::ArdelloModel& model_;
  CReportCtrl* lists_[ardello::kAreaCount] = {};
  AddressGroup groups_[ardello::kAreaCount] = {};
};

class CDlgBoolUint : public CExchangePage {
 public:
  CDlgBoolUint(wxWindow* parent, ardello::ArdelloModel& model) : CExchangePage(parent, model, 0) {}
};
class CDlgDintLreal : public CExchangePage {
 public:
  CDlgDintLreal(wxWindow* parent, ardello::ArdelloModel& model) : CExchangePage(parent, model, 1) {}
};
class CDlgString : public CExchangePage {
 public:
  CDlgString(wxWindow* parent, ardello::ArdelloModel& model) : CExchangePage(parent, model, 2) {}
};

class CArdelloDlg : public wxDialog {
 public:
  // Message boxes go through `box` (tests give their own).
  CArdelloDlg(wxWindow* parent, std::function<void(const std::string&)> box,
              ardello::CvnCalls calls = ardello::CvnCalls::Library());
  ~CArdelloDlg() override;

  ardello::ArdelloModel& model() { return model_; }
  wxNotebook* tabs() const { return tabs_; }
  CExchangePage* page(int i) const { return pages_[i]; }
  CExchangePage* pageOf(size_t group) const { return pages_[ardello::kGroups[group].page]; }
  bool timerRunning() const { return timer_.IsRunning(); }
  // One refresh, as the timer runs it.
  void Tick();

 private:
  void OnInitDialog(wxInitDialogEvent& event);
  void OnItemEdited(wxCommandEvent& event);
  void OnPageChanged(wxBookCtrlEvent& event);

  ardello::ArdelloModel model_;
  wxNotebook* tabs_ = nullptr;
  CExchangePage* pages_[3] = {};
  wxTimer timer_;
};

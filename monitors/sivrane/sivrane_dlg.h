// Sivrane's window: one dialog with the five tag tables side by side, each
// a group with Start Addr, Quantity, "Set", a status label, a "Display:"
// group of radio buttons and a list. Everything it shows comes from
// SivraneModel; the window keeps the edits' texts and the chosen modes in
// the model and runs the 200 ms timer.
#pragma once

#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <vector>

#include "address_group.h"
#include "report_ctrl.h"
#include "sivrane_model.h"
#include "xstatic.h"

class CSivraneDlg : public wxDialog {
 public:
  explicit CSivraneDlg(wxWindow* parent, sivrane::TavrimCalls calls = sivrane::TavrimCalls::Library());
  ~CSivraneDlg() override;

  sivrane::SivraneModel& model() { return model_; }
  CReportCtrl* list(size_t t) const { return lists_[t]; }
  CxStatic* label(size_t t) const { return groups_[t].label; }
  wxTextCtrl* startEdit(size_t t) const { return groups_[t].start; }
  wxTextCtrl* quantityEdit(size_t t) const { return groups_[t].quantity; }
  wxRadioButton* radio(size_t t, size_t button) const { return radios_[t][button]; }
  bool timerRunning() const { return timer_.IsRunning(); }
  // One refresh, as the timer runs it.
  void Tick() { model_.OnTimer(); }

 private:
  void OnInitDialog(wxInitDialogEvent& event);
  void OnItemEdited(wxCommandEvent& event);

  sivrane::SivraneModel model_;
  wxBoxSizer* row_ = nullptr;  // the five groups side by side
  CReportCtrl* lists_[sivrane::kTableCount] = {};
  AddressGroup groups_[sivrane::kTableCount] = {};
  std::vector<wxRadioButton*> radios_[sivrane::kTableCount];
  wxTimer timer_;
};

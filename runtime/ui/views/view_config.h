// The "Configuration" page: the download port, the number of tasks with its
// spin button, the start mode and Apply. What it does comes from
// ConfigFormModel; every control is disabled while an application runs.
#pragma once

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "config_form_model.h"

// Shows a message to the operator (a message box in the program; tests
// collect the texts).
using ViewMessageSink = std::function<void(const std::string& text)>;

class CViewConfig : public wxPanel {
 public:
  CViewConfig(wxWindow* parent, wxWindowID id, ViewDocument& doc, ViewMessageSink box);

  void OnInitialUpdate();

  ConfigFormModel& model() { return model_; }
  wxTextCtrl* portField() { return port_; }
  wxTextCtrl* tasksField() { return tasks_; }
  wxSpinButton* spin() { return spin_; }
  wxRadioButton* radio(int mode) { return radios_[mode]; }

 private:
  void OnChangeTcpPort(wxCommandEvent& event);
  void OnChangeTaskCount(wxCommandEvent& event);
  void OnApplyConfiguration(wxCommandEvent& event);
  void OnStartModeClicked(wxCommandEvent& event);
  void OnSpin(wxSpinEvent& event);
  void OnUpdateControl(wxUpdateUIEvent& event);
  // Rewrites a field and shows the message once the change notification is
  // over: a modal box inside the notification would re-enter it.
  void Correct(wxTextCtrl* field, const FieldFix& fix);

  ConfigFormModel model_;
  ViewMessageSink box_;
  wxTextCtrl* port_;
  wxTextCtrl* tasks_;
  wxSpinButton* spin_;
  wxButton* apply_;
  wxRadioButton* radios_[kStartModes];
};

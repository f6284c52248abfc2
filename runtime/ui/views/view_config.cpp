/*
 * Builds the page's controls in the constructor and turns their events into calls on model_, which
 * judges the input; the handlers here only carry texts and states across. The fields are blank and
 * the spin button has no task range until OnInitialUpdate runs. A text the model rejects comes
 * back as a FieldFix and goes through Correct, which works after the event is over. The task field
 * and the spin button mirror each other: OnSpin writes the field, and the field's change handler
 * moves the spin position.
 */
#include "view_config.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

CViewConfig::CViewConfig(wxWindow* parent, wxWindowID id, ViewDocument& doc, ViewMessageSink box)
    : wxPanel(parent, id), model_(doc), box_(std::move(box)) {
  // An empty sink is replaced here because calling an empty std::function throws; Correct can then
  // call box_ without a check.
  if (!box_) box_ = [](const std::string& text) { wxMessageBox(wxString::FromUTF8(text), wxTheApp->GetAppDisplayName(), wxOK); };
  port_ = new wxTextCtrl(this, IDC_TCP_PORT);
  tasks_ = new wxTextCtrl(this, IDC_TASK_COUNT);
  spin_ = new wxSpinButton(this, IDC_TASK_SPIN, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL | wxSP_ARROW_KEYS);
  apply_ = new wxButton(this, IDC_APPLY, "Apply");
  const char* modes[kStartModes] = {"No automatic start", "Cold start", "Warm start", "Hot start"};
  const wxString startTitle = "Start mode of the application";
  auto* startBox = new wxStaticBoxSizer(wxVERTICAL, this, startTitle);
  // The box is as wide as its title at least: its radios alone are narrower.
  startBox->SetMinSize(wxSize(GetTextExtent(startTitle).GetWidth() + 48, -1));
  // The loop index is the start mode: ids run upwards from IDC_START_NONE, and the range bindings
  // below rely on that. Only the first button carries wxRB_GROUP, so the later ones join its
  // exclusive group.
  for (int i = 0; i < kStartModes; ++i) {
    radios_[i] = new wxRadioButton(startBox->GetStaticBox(), IDC_START_NONE + i, modes[i], wxDefaultPosition,
                                   wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
    startBox->Add(radios_[i], 0, wxALL, 4);
  }
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->Add(new wxStaticText(this, wxID_ANY, "Download TCP port:"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(port_, 0);
  grid->Add(new wxStaticText(this, wxID_ANY, "Supported number of PLC tasks:"), 0, wxALIGN_CENTER_VERTICAL);
  auto* count = new wxBoxSizer(wxHORIZONTAL);
  count->Add(tasks_, 0, wxALIGN_CENTER_VERTICAL);
  count->Add(spin_, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(count);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid, 0, wxALL, 12);
  top->Add(startBox, 0, wxLEFT | wxRIGHT, 12);
  top->Add(apply_, 0, wxALL, 12);
  SetSizer(top);

  Bind(wxEVT_TEXT, &CViewConfig::OnChangeTcpPort, this, IDC_TCP_PORT);
  Bind(wxEVT_TEXT, &CViewConfig::OnChangeTaskCount, this, IDC_TASK_COUNT);
  Bind(wxEVT_BUTTON, &CViewConfig::OnApplyConfiguration, this, IDC_APPLY);
  Bind(wxEVT_RADIOBUTTON, &CViewConfig::OnStartModeClicked, this, IDC_START_NONE, IDC_START_HOT);
  Bind(wxEVT_SPIN, &CViewConfig::OnSpin, this, IDC_TASK_SPIN);
  for (int id : {IDC_TCP_PORT, IDC_TASK_COUNT, IDC_TASK_SPIN, IDC_APPLY}) {
    Bind(wxEVT_UPDATE_UI, &CViewConfig::OnUpdateControl, this, id);
  }
  Bind(wxEVT_UPDATE_UI, &CViewConfig::OnUpdateControl, this, IDC_START_NONE, IDC_START_HOT);
}

void CViewConfig::OnInitialUpdate() {
  ConfigFormModel::Initial init = model_.OnInitialUpdate();
  // ChangeValue sends no change notification.
  port_->ChangeValue(init.port);
  tasks_->ChangeValue(init.tasks);
  // The range goes in before the position, so that the position is judged against the task limits
  // and not the control's default ones.
  spin_->SetRange(kMinTasks, kMaxTasks);
  spin_->SetValue(init.spinPosition);
  for (wxRadioButton* r : radios_) r->SetValue(false);
  // init.radio is used as an index unchecked, so it must lie in 0 to kStartModes - 1.
  radios_[init.radio]->SetValue(true);
}

void CViewConfig::Correct(wxTextCtrl* field, const FieldFix& fix) {
  // Editing goes off at once, not in the deferred step, and returns after box_ has returned. In
  // between, OnChangeTaskCount leaves the spin position alone.
  model_.SetEditing(false);
  // fix is captured by value: the caller's local is gone when this runs.
  CallAfter([this, field, fix] {
    field->ChangeValue(wxString::FromUTF8(fix.text));
    // ChangeValue raised no event, so OnChangeTaskCount does not see the corrected text and the
    // spin position is matched here.
    if (field == tasks_) spin_->SetValue(static_cast<int>(ReadUnsignedField(fix.text)));
    box_(fix.message);
    model_.SetEditing(true);
  });
}

void CViewConfig::OnChangeTcpPort(wxCommandEvent&) {
  FieldFix fix = model_.OnChangeTcpPort(port_->GetValue().ToStdString());
  if (fix.rewrite) Correct(port_, fix);
}

void CViewConfig::OnChangeTaskCount(wxCommandEvent&) {
  std::string text = tasks_->GetValue().ToStdString();
  FieldFix fix = model_.OnChangeTaskCount(text);
  if (fix.rewrite) {
    Correct(tasks_, fix);
  } else if (model_.editing()) {
    // Follows the typed number, so that the next arrow click counts on from it: after typing 5, up
    // gives 6 if the range allows it.
    spin_->SetValue(static_cast<int>(ReadUnsignedField(text)));
  }
}

// The spin button writes its position into the task count as its buddy
// would, through the field's own change notification.
void CViewConfig::OnSpin(wxSpinEvent& event) { tasks_->SetValue(wxString::Format("%d", event.GetPosition())); }

void CViewConfig::OnApplyConfiguration(wxCommandEvent&) {
  model_.OnApplyConfiguration(port_->GetValue().ToStdString(), tasks_->GetValue().ToStdString());
}

void CViewConfig::OnStartModeClicked(wxCommandEvent&) {
  bool checked[kStartModes];
  for (int i = 0; i < kStartModes; ++i) checked[i] = radios_[i]->GetValue();
  model_.OnStartModeClicked(checked);
}

// wxWidgets sends these events in idle time, so the controls follow the model's answer without
// being told of a change.
void CViewConfig::OnUpdateControl(wxUpdateUIEvent& event) { event.Enable(model_.ControlsEnabled()); }

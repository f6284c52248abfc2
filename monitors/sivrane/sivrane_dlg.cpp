/*
 * Lays out five tag tables side by side in one dialog and ties their controls to the SivraneModel
 * it owns. Each table's index is shared by its group, list, radio buttons and model table. The
 * init event starts the model, copies its texts and default modes to the controls, and then starts
 * the timer. After that each tick refreshes the tables through the model, radio buttons change how
 * values are read and shown, and edited cells go back to the model to be written.
 */
#include "sivrane_dlg.h"

#include <wx/artprov.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "address_group.h"

using sivrane::kTableCount;
using sivrane::kTables;

CSivraneDlg::CSivraneDlg(wxWindow* parent, sivrane::TavrimCalls calls)
    : wxDialog(parent, sivrane::kDialogTemplate, "Sivrane", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER | wxDIALOG_NO_PARENT),
      model_(std::move(calls)),
      timer_(this, sivrane::kTimerId) {
  SetFont(wxFont(wxFontInfo(8)));
  SetIcon(wxArtProvider::GetIcon(wxART_REPORT_VIEW, wxART_FRAME_ICON));
  row_ = new wxBoxSizer(wxHORIZONTAL);
  for (size_t i = 0; i < kTableCount; ++i) {
    const sivrane::TagTable& t = kTables[i];
    sivrane::SivraneModel::Table& table = model_.table(i);
    groups_[i] = MakeAddressGroup(this, t.caption, {t.startId, t.quantityId, t.setId, t.labelId}, &table.label,
                                  &table.startText, &table.quantityText, [this, i] { model_.OnSetRange(i); });
    wxStaticBoxSizer* box = groups_[i].box;
    wxWindow* frame = groups_[i].frame;
    auto* display = MakeGroupSizer(frame, wxHORIZONTAL, "Display:");
    // Three buttons stand in one row, more in rows of two: the groups are
    // then no wider than their captions need, and the five fit the screen.
    auto* buttons = new wxFlexGridSizer(t.modes.size() == 3 ? 3 : 2, 2, 8);
    for (size_t b = 0; b < t.modes.size(); ++b) {
      // The first button of each group starts a new radio group.
      auto* r = new wxRadioButton(display->GetStaticBox(), t.modes[b].id, t.modes[b].caption, wxDefaultPosition,
                                  wxDefaultSize, b == 0 ? wxRB_GROUP : 0);
      // Buttons are kept in the order of t.modes, so a position here, the b passed to SetMode and
      // defaultMode all mean the same entry.
      radios_[i].push_back(r);
      buttons->Add(r);
      r->Bind(wxEVT_RADIOBUTTON, [this, i, b](wxCommandEvent&) { model_.SetMode(i, b); });
    }
    display->Add(buttons, 1, wxEXPAND | wxALL, 2);
    box->Add(display, 0, wxEXPAND | wxALL, 2);
    lists_[i] = new CReportCtrl(frame, t.listId, &model_.table(i).list);
    SizeAddressList(lists_[i], sivrane::kAddressTitle, t.valueTitle, t.divisor, t.share, sivrane::kRows);
    box->Add(lists_[i], 1, wxEXPAND | wxALL, 2);
    row_->Add(box, 1, wxEXPAND | wxALL, 3);
  }
  SetSizer(row_);
  SizeDialogToContent(this, wxSize(707, 334), row_);
  Bind(wxEVT_INIT_DIALOG, &CSivraneDlg::OnInitDialog, this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); }, sivrane::kTimerId);
  // The lists' notices come up through their group boxes.
  Bind(WM_ITEM_EDITED, &CSivraneDlg::OnItemEdited, this);
}

CSivraneDlg::~CSivraneDlg() {
  timer_.Stop();
  // The lists and labels draw the model: they go before it does.
  DestroyChildren();
}

void CSivraneDlg::OnInitDialog(wxInitDialogEvent&) {
  SizeDialogToContent(this, wxSize(707, 334), row_);
  Layout();
  // The lists must be laid out by now, as the model asks each for its column space. The loop below
  // copies what Start has set, so it has to follow.
  model_.Start([this](size_t i) { return lists_[i]->ColumnSpace(sivrane::kRows); });
  for (size_t i = 0; i < kTableCount; ++i) {
    // ChangeValue sets the text without sending a text event, unlike SetValue.
    groups_[i].start->ChangeValue(wxString::FromUTF8(model_.table(i).startText));
    groups_[i].quantity->ChangeValue(wxString::FromUTF8(model_.table(i).quantityText));
    // Setting a radio button from code sends no event, so SetMode is not called; Start has already
    // put the same default into the model.
    radios_[i][kTables[i].defaultMode]->SetValue(true);
  }
  // The timer comes last, so the first tick finds lists and modes ready.
  timer_.Start(sivrane::kTimerMs);
}

void CSivraneDlg::OnItemEdited(wxCommandEvent& event) {
  const auto* info = static_cast<const monitors::ItemEditedInfo*>(event.GetClientData());
  // An event without client data is ignored.
  if (info) model_.OnItemEdited(*info);
}

#include "address_group.h"

#include <wx/button.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

AddressGroup MakeAddressGroup(wxWindow* parent, const wxString& caption, const AddressGroupIds& ids,
                              monitors::CxStaticModel* label, std::string* startText, std::string* quantityText,
                              std::function<void()> onSet) {
  AddressGroup g{};
  g.box = new wxStaticBoxSizer(wxVERTICAL, parent, caption);
  g.frame = g.box->GetStaticBox();
  g.label = new CxStatic(g.frame, ids.labelId, wxString(), label, wxDefaultPosition, wxSize(-1, 18), wxALIGN_RIGHT);
  g.box->Add(g.label, 0, wxEXPAND | wxALL, 2);
  auto* fields = new wxFlexGridSizer(3, 4, 4);
  g.start = new wxTextCtrl(g.frame, ids.startId, wxString(), wxDefaultPosition, wxSize(60, -1));
  g.quantity = new wxTextCtrl(g.frame, ids.quantityId, wxString(), wxDefaultPosition, wxSize(60, -1));
  fields->Add(new wxStaticText(g.frame, wxID_ANY, "Start Addr:"), 0, wxALIGN_CENTRE_VERTICAL);
  fields->Add(g.start, 1, wxEXPAND);
  fields->AddSpacer(0);
  fields->Add(new wxStaticText(g.frame, wxID_ANY, "Quantity:"), 0, wxALIGN_CENTRE_VERTICAL);
  fields->Add(g.quantity, 1, wxEXPAND);
  fields->Add(new wxButton(g.frame, ids.setId, "Set", wxDefaultPosition, wxSize(44, -1)));
  fields->AddGrowableCol(1);
  g.box->Add(fields, 0, wxEXPAND | wxALL, 2);
  wxTextCtrl* start = g.start;
  wxTextCtrl* quantity = g.quantity;
  start->Bind(wxEVT_TEXT, [start, startText](wxCommandEvent&) { *startText = start->GetValue().utf8_string(); });
  quantity->Bind(wxEVT_TEXT,
                 [quantity, quantityText](wxCommandEvent&) { *quantityText = quantity->GetValue().utf8_string(); });
  g.frame->Bind(wxEVT_BUTTON, [onSet](wxCommandEvent&) { onSet(); }, ids.setId);
  return g;
}

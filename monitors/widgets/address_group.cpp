#include "address_group.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

wxSize CGroupBox::DoGetBestSize() const {
  // The caption, with a character's room beside either end of it where
  // the frame begins and ends.
  const wxSize caption = GetTextExtent(GetLabelText());
  return wxSize(caption.x + 2 * GetCharWidth(), caption.y);
}

wxStaticBoxSizer* MakeGroupSizer(wxWindow* parent, int orient, const wxString& caption) {
  return new wxStaticBoxSizer(new CGroupBox(parent, caption), orient);
}

AddressGroup MakeAddressGroup(wxWindow* parent, const wxString& caption, const AddressGroupIds& ids,
                              monitors::CxStaticModel* label, std::string* startText, std::string* quantityText,
                              std::function<void()> onSet) {
  AddressGroup g{};
  g.box = MakeGroupSizer(parent, wxVERTICAL, caption);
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
  auto* set = new wxButton(g.frame, ids.setId, "Set", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  set->SetMinSize(wxSize(std::max(44, set->GetBestSize().x), -1));
  fields->Add(set);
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

void SizeAddressList(CReportCtrl* list, const wxString& addressTitle, const wxString& valueTitle, int divisor,
                     int share, int rows) {
  // The address column is the width over `divisor`, rounded down: the
  // width is a whole number of address columns.
  const int valueColumn = (list->TitleWidth(valueTitle) + share - 1) / std::max(1, share);
  const int column = std::max(list->TitleWidth(addressTitle), valueColumn);
  list->SetLeastClientSize(list->ClientSizeFor(column * divisor, rows));
}

namespace {

void ForgetBestSizes(wxWindow* w) {
  for (wxWindow* child : w->GetChildren()) ForgetBestSizes(child);
  w->InvalidateBestSize();
}

}  // namespace

void SizeDialogToContent(wxWindow* dialog, const wxSize& dialogUnits, wxBoxSizer* row) {
  ForgetBestSizes(dialog);
  if (row) {
    // Equal shares would give every group the room of the widest.
    for (wxSizerItem* item : row->GetChildren()) item->SetProportion(std::max(1, item->CalcMin().x));
  }
  // The dialog units grow with the font: with larger text they may ask for
  // more than the screen, where the content needs less.
  const wxSize room = wxDisplay(dialog).GetClientArea().GetSize() - (dialog->GetSize() - dialog->GetClientSize());
  const wxSize least = dialog->ConvertDialogToPixels(dialogUnits);
  const wxSize content = dialog->GetSizer()->GetMinSize();
  dialog->SetMinClientSize(content);
  dialog->SetClientSize(wxSize(std::max(std::min(least.x, room.x), content.x),
                               std::max(std::min(least.y, room.y), content.y)));
}

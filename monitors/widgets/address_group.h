// The group box of one table in either monitor's window: its caption, the
// status label at its top right, "Start Addr:", "Quantity:" and "Set".
// The program adds what else the group holds (its list, display modes).
#pragma once

#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "xstatic.h"

struct AddressGroupIds {
  int startId, quantityId, setId, labelId;
};

struct AddressGroup {
  wxStaticBoxSizer* box;
  wxWindow* frame;  // the box itself, parent of the group's controls
  CxStatic* label;
  wxTextCtrl* start;
  wxTextCtrl* quantity;
};

// The edits keep `startText` and `quantityText` up to date; "Set" calls
// `onSet`.
AddressGroup MakeAddressGroup(wxWindow* parent, const wxString& caption, const AddressGroupIds& ids,
                              monitors::CxStaticModel* label, std::string* startText, std::string* quantityText,
                              std::function<void()> onSet);

// The group box of one table in either monitor's window: its caption, the
// status label at its top right, "Start Addr:", "Quantity:" and "Set".
// The program adds what else the group holds (its list, display modes).
// Everything is laid out by sizers from the sizes the toolkit measures in
// the window's font, so each control shows whole with any font; the least
// sizes of the lists and the dialog's first size come from here too.
#pragma once

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "report_ctrl.h"
#include "xstatic.h"

// A group box that asks the layout for room for its caption, and for
// nothing else: what it holds is measured by its sizer. (The toolkit's own
// box would ask for the room its controls take where they lie now, so a
// layout could never make it smaller again.)
class CGroupBox : public wxStaticBox {
 public:
  CGroupBox(wxWindow* parent, const wxString& caption) : wxStaticBox(parent, wxID_ANY, caption) {}

 protected:
  wxSize DoGetBestSize() const override;
};

// A group box under a vertical or horizontal sizer of its own.
wxStaticBoxSizer* MakeGroupSizer(wxWindow* parent, int orient, const wxString& caption);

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

// The least size of a group's list: its columns (the address column 1/divisor
// of the width, the value column `share` times that) wide enough for their
// titles, and `rows` rows shown whole under the header.
void SizeAddressList(CReportCtrl* list, const wxString& addressTitle, const wxString& valueTitle, int divisor,
                     int share, int rows);

// A dialog's size: `dialogUnits` (in the dialog's font), or more where its
// content needs more, but no more than the screen's work area holds where
// the content needs less; it is never made smaller than its content. The
// toolkit measures its controls in the window's font only once they exist
// on the screen, so a dialog sizes itself again when it is first shown.
// The items of `row`, when given, share the width in proportion to the
// least width of each.
void SizeDialogToContent(wxWindow* dialog, const wxSize& dialogUnits, wxBoxSizer* row = nullptr);

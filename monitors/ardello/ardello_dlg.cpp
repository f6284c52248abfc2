/*
 * Builds the tabbed dialog and connects its controls to the ArdelloModel it owns. Each page makes
 * controls only for the groups whose table entry names it, but keeps them under the group's index
 * in the whole table, so one index serves pages, lists and model alike. Start-up waits for the
 * init event: the model prepares its lists and links the areas, the pages show its texts, and the
 * timer starts only if linking succeeded. Ticks then refresh the visible page, while a cell edit
 * travels from list to page to dialog to model.
 */
#include "ardello_dlg.h"

#include <wx/artprov.h>
#include <wx/sizer.h>

#include "address_group.h"

using ardello::kAreaCount;
using ardello::kGroups;

CExchangePage::CExchangePage(wxWindow* parent, ardello::ArdelloModel& model, int page)
    : wxPanel(parent, ardello::kPageTemplates[page]), model_(model) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  for (size_t i = 0; i < kAreaCount; ++i) {
    const ardello::AreaGroup& g = kGroups[i];
    if (g.page != page) continue;
    ardello::ArdelloModel::Group& group = model.group(i);
    // The captured i is the index in the whole table, not on the page: "Set" in the DINT group,
    // the first of page 1, calls OnSetRange(5).
    groups_[i] = MakeAddressGroup(this, g.caption, {g.startId, g.quantityId, g.setId, g.labelId}, &group.label,
                                  &group.startText, &group.quantityText, [this, i] { model_.OnSetRange(i); });
    wxStaticBoxSizer* box = groups_[i].box;
    wxWindow* frame = groups_[i].frame;
    lists_[i] = new CReportCtrl(frame, g.listId, &model.group(i).list);
    SizeAddressList(lists_[i], ardello::kAddressTitle, g.valueTitle, g.divisor, g.divisor - 1, ardello::kRows);
    box->Add(lists_[i], 1, wxEXPAND | wxALL, 2);
    row->Add(box, 1, wxEXPAND | wxALL, 3);
    frame->Bind(WM_ITEM_EDITED, &CExchangePage::ForwardItemEdited, this);
  }
  SetSizer(row);
}

void CExchangePage::ShowTexts() {
  for (size_t i = 0; i < kAreaCount; ++i) {
    // Groups of the other pages have no controls here; their pointers stay null.
    if (!groups_[i].start) continue;
    groups_[i].start->ChangeValue(wxString::FromUTF8(model_.group(i).startText));
    groups_[i].quantity->ChangeValue(wxString::FromUTF8(model_.group(i).quantityText));
  }
}

// There is no Skip, so the event ends here once passed on and the dialog handles each edit once.
void CExchangePage::ForwardItemEdited(wxCommandEvent& event) {
  wxWindow* main = wxGetTopLevelParent(this);
  if (main) main->GetEventHandler()->ProcessEvent(event);
}

CArdelloDlg::CArdelloDlg(wxWindow* parent, std::function<void(const std::string&)> box, ardello::CvnCalls calls)
    : wxDialog(parent, 102, "HMI - Corvane Monitor (Ver 1.0)", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER | wxDIALOG_NO_PARENT),
      model_(std::move(calls), std::move(box)),
      timer_(this, ardello::kTimerId) {
  SetFont(wxFont(wxFontInfo(8)));
  SetIcon(wxArtProvider::GetIcon(wxART_REPORT_VIEW, wxART_FRAME_ICON));
  tabs_ = new wxNotebook(this, ardello::kTabId);
  pages_[0] = new CDlgBoolUint(tabs_, model_);
  pages_[1] = new CDlgDintLreal(tabs_, model_);
  pages_[2] = new CDlgString(tabs_, model_);
  for (int p = 0; p < 3; ++p) tabs_->AddPage(pages_[p], ardello::kPageTitles[p], p == 0);
  // The tab control covers the whole client area; the pages lie below its
  // tabs, and the largest page sets how large it must be.
  auto* all = new wxBoxSizer(wxVERTICAL);
  all->Add(tabs_, 1, wxEXPAND);
  SetSizer(all);
  SizeDialogToContent(this, wxSize(640, 300));
  Bind(wxEVT_INIT_DIALOG, &CArdelloDlg::OnInitDialog, this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); }, ardello::kTimerId);
  Bind(WM_ITEM_EDITED, &CArdelloDlg::OnItemEdited, this);
  // Bound after the pages are added, so adding them does not reach the handler; the model already
  // starts on page 0, the one selected above.
  tabs_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &CArdelloDlg::OnPageChanged, this);
}

CArdelloDlg::~CArdelloDlg() {
  timer_.Stop();
  // The lists and labels draw the model: they go before it does.
  DestroyChildren();
}

void CArdelloDlg::OnInitDialog(wxInitDialogEvent&) {
  SizeDialogToContent(this, wxSize(640, 300));
  Layout();
  // Start asks the lists for their column space, so the layout has to be done first. The edits'
  // texts are set even when linking fails.
  const bool linked = model_.Start([this](size_t i) { return pageOf(i)->list(i)->ColumnSpace(ardello::kRows); });
  for (CExchangePage* p : pages_) p->ShowTexts();
  if (linked) timer_.Start(ardello::kTimerMs);
}

void CArdelloDlg::Tick() { model_.OnTimer(); }

void CArdelloDlg::OnItemEdited(wxCommandEvent& event) {
  const auto* info = static_cast<const monitors::ItemEditedInfo*>(event.GetClientData());
  if (info) model_.OnItemEdited(*info);
}

void CArdelloDlg::OnPageChanged(wxBookCtrlEvent& event) {
  const int selected = event.GetSelection();
  // Focus moves only on a real change of page, not when the same page is reported again.
  if (selected >= 0 && selected != model_.visiblePage()) {
    model_.SetVisiblePage(selected);
    pages_[selected]->SetFocus();
  }
  event.Skip();
}

/*
 * Builds the two-page notebook and hands document hints to the task list; the form is filled by
 * its own initial update.
 */
#include "cvn_tab.h"

CCVNTab::CCVNTab(wxWindow* parent, ViewDocument& doc, ViewMessageSink box, TaskStatusSource source)
    : wxAuiNotebook(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxAUI_NB_TOP | wxAUI_NB_SCROLL_BUTTONS) {
  wxFont normal = GetFont();
  wxFont bold = normal;
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  SetNormalFont(normal);
  SetSelectedFont(bold);
  // Measuring with the bold font leaves room for a label when its tab becomes the active one.
  SetMeasuringFont(bold);
  list_ = new CTaskList(this, ID_VIEW_STATUS, doc, std::move(source));
  config_ = new CViewConfig(this, ID_VIEW_CONFIGURATION, doc, std::move(box));
  AddPage(list_, "Status", true);
  AddPage(config_, "Configuration", false);
}

void CCVNTab::OnInitialUpdate() {
  list_->OnInitialUpdate();
  // Needs the columns made by the call before it.
  list_->OnUpdate(kHintRebuild, 0);
  config_->OnInitialUpdate();
}

void CCVNTab::UpdateAllViews(int hint, int value) { list_->OnUpdate(hint, value); }

// The main window's client area: a tab view with the "Status" page (the task
// list) and the "Configuration" page (the configuration form); the active
// tab's label is bold.
#pragma once

#include <wx/aui/auibook.h>

#include "task_list.h"
#include "view_config.h"

enum : int { ID_VIEW_STATUS = 100, ID_VIEW_CONFIGURATION = 101 };

class CCVNTab : public wxAuiNotebook {
 public:
  CCVNTab(wxWindow* parent, ViewDocument& doc, ViewMessageSink box, TaskStatusSource source = {});

  // The views' first update: columns, rows from the document, the form.
  void OnInitialUpdate();
  // A document update to every view.
  void UpdateAllViews(int hint, int value);

  CTaskList* taskList() { return list_; }
  CViewConfig* config() { return config_; }

 private:
  CTaskList* list_;
  CViewConfig* config_;
};

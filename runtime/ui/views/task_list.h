// The "Status" page: a report list with one row per task, refreshed from the
// task status table every 100 ms. What it shows comes from TaskListModel.
#pragma once

#include <wx/listctrl.h>
#include <wx/timer.h>

#include "task_list_model.h"
#include "view_document.h"

class CTaskList : public wxListCtrl {
 public:
  CTaskList(wxWindow* parent, wxWindowID id, ViewDocument& doc, TaskStatusSource source = {});
  ~CTaskList() override;

  // The columns, on the first call only.
  void OnInitialUpdate();
  // A document update (see TaskListModel::OnUpdate).
  void OnUpdate(int hint, int value);
  void BuildTaskRows();
  // One refresh, as timer 2 runs it.
  void RefreshCells();
  // The popup menu's command on a row.
  void OnContextCommand(long row, int command);

  TaskListModel& model() { return model_; }
  bool timerRunning() const { return timer_.IsRunning(); }

 private:
  void OnTimer(wxTimerEvent& event);
  void OnRightClick(wxListEvent& event);
  void FitColumn(int column);

  ViewDocument& doc_;
  TaskListModel model_;
  wxTimer timer_;
  bool columnsMade_ = false;
  int columnWidth_ = 0;
};

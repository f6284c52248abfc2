// A report list without a window: an editor and a host that record what the
// list asks of them, and the notices it sends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "report_model.h"

namespace monitors_test {

using monitors::Align;
using monitors::ItemEditedInfo;
using monitors::ReportCtrlModel;

struct FakeEditor : monitors::ReportEditor {
  bool exists = false, visible = false, refuse = false;
  Align alignment = Align::kLeft;
  int creates = 0, row = -1, x = -1, width = -1;
  std::string text;

  bool Exists() const override { return exists; }
  bool Create(Align a) override {
    if (refuse) return false;
    exists = true;
    alignment = a;
    ++creates;
    return true;
  }
  void Destroy() override { exists = visible = false; }
  void Open(int r, int px, int w, const std::string& t) override {
    row = r, x = px, width = w, text = t;
    visible = true;
  }
  void Hide() override { visible = false; }
  bool Visible() const override { return visible; }
  std::string Text() const override { return text; }
};

struct Notice {
  uint32_t message;
  int row, column;     // of an edit notice; the sort column and order of a sort notice
  std::string text;    // the editor's text at the time
};

struct FakeHost : monitors::ReportHost {
  std::vector<Notice> notices;
  std::vector<int> shown;
  // What the parent does on an edit notice.
  std::function<void(const ItemEditedInfo&)> onEdited;

  void SendToParent(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    if (message == monitors::kItemEditedMessage) {
      const auto* info = reinterpret_cast<const ItemEditedInfo*>(wParam);
      notices.push_back({message, info->row, info->column, info->editor->Text()});
      if (onEdited) onEdited(*info);
    } else {
      notices.push_back({message, static_cast<int>(wParam), static_cast<int>(lParam), {}});
    }
  }
  void EnsureVisible(int row) override { shown.push_back(row); }
};

}  // namespace monitors_test

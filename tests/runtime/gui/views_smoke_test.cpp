// The tab view, task list, configuration form and status bar in a plain
// frame under Xvfb: pages and their labels, rows and cells, the form's
// corrections and Apply, the enable rule, and a screenshot read back from
// the X server (kept as views_screenshot.png beside the tests).
#include <unistd.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cvn_tab.h"
#include "fake_document.h"
#include "gui_test_main.h"
#include "list_screenshot.h"
#include "my_statusbar.h"

namespace {


void Pump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
}

class ViewsInFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    for (TaskStatusRecord& r : records) r.appName.clear(), r.filesUsed.clear();
    TaskStatusSource source;
    source.table = records;
    source.missingDlls = &dlls;
    source.missingBlocks = [] { return std::string(); };
    source.runningTaskCount = [this] { return running; };
    frame = new wxFrame(nullptr, wxID_ANY, "views", wxPoint(0, 0), wxSize(1100, 420));
    frame->SetStatusBar(new CMyStatusbar(frame));
    tab = new CCVNTab(
        frame, doc,
        [this](const std::string& m) {
          messages.push_back(m);
          if (duringBox) duringBox();
        },
        source);
    doc.onUpdate = [this](int hint, int value) { tab->UpdateAllViews(hint, value); };
    frame->Show(true);
    Pump();
    tab->OnInitialUpdate();
    Pump();
  }
  void TearDown() override {
    frame->Destroy();
    Pump();
  }
  CTaskList* list() { return tab->taskList(); }
  CViewConfig* form() { return tab->config(); }
  std::string Cell(long row, int column) { return list()->GetItemText(row, column).ToStdString(); }
  // Types into a field: the change notification and its deferred correction.
  void Type(wxTextCtrl* field, const char* text) {
    field->SetValue(text);
    Pump();
  }

  TaskStatusRecord records[RT_MAX_TASKS];
  MissingDllList dlls{};
  uint32_t running = 0;
  FakeDocument doc;
  CCVNTab* tab = nullptr;
  wxFrame* frame = nullptr;
  std::vector<std::string> messages;
  std::function<void()> duringBox;  // what happens while a message shows
};

TEST_F(ViewsInFrame, PagesRowsAndRefresh) {
  ASSERT_EQ(tab->GetPageCount(), 2u);
  EXPECT_EQ(tab->GetPageText(0), "Status");
  EXPECT_EQ(tab->GetPageText(1), "Configuration");
  EXPECT_FALSE(frame->GetStatusBar()->HasFlag(wxSTB_SIZEGRIP));
  ASSERT_EQ(list()->GetColumnCount(), kTaskListColumnCount);
  wxListItem col;
  col.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
  ASSERT_TRUE(list()->GetColumn(4, col));
  EXPECT_EQ(col.GetText(), "Set Cyc Time [ms]");
  EXPECT_EQ(col.GetAlign(), wxLIST_FORMAT_CENTRE);
  ASSERT_EQ(list()->GetItemCount(), 4);
  for (long r = 0; r < 4; ++r) {
    EXPECT_EQ(Cell(r, 0), "Task " + std::to_string(r + 1) + ":");
    for (int c = 1; c < kTaskListColumnCount; ++c) EXPECT_EQ(Cell(r, c), " - ");
  }

  // The runtime starts 4 tasks on 1100; task 1 runs a 10 ms machine.
  running = 4;
  for (uint32_t t = 0; t < 4; ++t) {
    records[t].configured = 1;
    records[t].socketOpen = 1;
    records[t].port = static_cast<uint16_t>(1100 + t);
  }
  records[0].alive = 1, records[0].vmPresent = 1, records[0].cycleTime = 10000;
  records[0].appName.set("Main", 4);
  records[1].pluginError = 1;
  const char16_t broken[] = u"Fb_Broken.so";
  std::copy(std::begin(broken), std::end(broken), dlls.names[0]);
  dlls.count = 1;
  EXPECT_FALSE(list()->timerRunning());
  tab->UpdateAllViews(kHintRuntimeStarted, 1);
  EXPECT_TRUE(list()->timerRunning());
  // Timer 2 refreshes; a busy machine fires it late.
  for (int i = 0; i < 500 && Cell(3, 11) != "1103: OPEN"; ++i) Pump(2);
  EXPECT_EQ(Cell(0, 11), "1100: OPEN");
  EXPECT_EQ(Cell(3, 11), "1103: OPEN");
  EXPECT_EQ(Cell(0, 1), "Main");
  EXPECT_EQ(Cell(0, 4), "10.000");
  EXPECT_EQ(Cell(0, 13), "COLD");
  EXPECT_EQ(Cell(1, 15), "1");
  EXPECT_EQ(Cell(1, 16), "Fb_Broken.so;  ");
  EXPECT_GE(list()->GetColumnWidth(16), list()->GetTextExtent("Fb_Broken.so;  ").GetWidth());

  // The popup item on "Task 4:" sets record 3's request; past the running
  // count it does nothing.
  list()->OnContextCommand(3, kClearLargestCommand);
  EXPECT_EQ(records[3].clearMaxRequest.load(), 1u);
  list()->OnContextCommand(2, kClearLargestCommand + 1);
  EXPECT_EQ(records[2].clearMaxRequest.load(), 0u);

  // A screenshot from the X server: every row's rectangle holds drawn text,
  // the list below the last row is empty.
  Pump();
  z8test::ExpectRowsDrawn(list(), z8test::CaptureList(list(), "views_screenshot.png"));
}

// At the first size every column shows its whole title, with task 1's
// running row filled, and the start-mode box its whole title.
TEST_F(ViewsInFrame, NoColumnOrLabelIsClipped) {
  running = 1;
  records[0].configured = 1, records[0].socketOpen = 1, records[0].port = 1100;
  records[0].alive = 1, records[0].vmPresent = 1, records[0].cycleTime = 10000;
  records[0].appName.set("SAMPLE", 6);
  tab->UpdateAllViews(kHintRuntimeStarted, 1);
  for (int i = 0; i < 500 && Cell(0, 11) != "1100: OPEN"; ++i) Pump(2);
  ASSERT_EQ(Cell(0, 1), "SAMPLE");
  EXPECT_EQ(Cell(0, 4), "10.000");
  for (int c = 0; c < kTaskListColumnCount; ++c) {
    SCOPED_TRACE(kTaskListColumns[c].title);
    EXPECT_GE(list()->GetColumnWidth(c), list()->GetTextExtent(kTaskListColumns[c].title).GetWidth());
    EXPECT_GE(list()->GetColumnWidth(c), list()->GetTextExtent(Cell(0, c)).GetWidth());
  }
  tab->SetSelection(1);
  Pump();
  wxWindow* box = wxWindow::FindWindowByLabel("Start mode of the application", form());
  ASSERT_NE(box, nullptr);
  EXPECT_GE(box->GetSize().GetWidth(), box->GetTextExtent("Start mode of the application").GetWidth());
  Pump();
  z8test::CaptureList(list(), "views_clipping_screenshot.png");
}

TEST_F(ViewsInFrame, FormCorrectionsApplyAndEnableRule) {
  tab->SetSelection(1);
  Pump();
  EXPECT_EQ(form()->portField()->GetValue(), "1100");
  EXPECT_EQ(form()->tasksField()->GetValue(), "4");
  EXPECT_TRUE(form()->radio(0)->GetValue());

  struct Case {
    bool port;
    const char* typed;
    const char* shown;
    const char* message;  // null: none
  } cases[] = {
      {true, "1023", "1024", "The TCP port has to be greater than 1023."},
      {true, "1024", "1024", nullptr},
      {true, "70000", "65535", "The TCP port has to be less than 65536."},
      {false, "40", "32", "The supported number of PLC task: 1 - 32"},
      {false, "0", "1", "The supported number of PLC task: 1 - 32"},
      {false, "ab", "1", "The supported number of PLC task: 1 - 32"},
  };
  for (const Case& c : cases) {
    messages.clear();
    wxTextCtrl* field = c.port ? form()->portField() : form()->tasksField();
    Type(field, c.typed);
    EXPECT_EQ(field->GetValue(), c.shown) << c.typed;
    EXPECT_EQ(messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}) << c.typed;
  }
  EXPECT_EQ(form()->spin()->GetValue(), 1);
  // A change while the message shows is not handled again: one message.
  messages.clear();
  duringBox = [this] {
    form()->portField()->SetValue("7");
    Pump();
  };
  Type(form()->portField(), "80");
  duringBox = nullptr;
  EXPECT_EQ(messages, std::vector<std::string>{"The TCP port has to be greater than 1023."});
  EXPECT_EQ(form()->spin()->GetMin(), 1);
  EXPECT_EQ(form()->spin()->GetMax(), 32);

  // Apply with 1200 and 8.
  messages.clear();
  Type(form()->portField(), "1200");
  Type(form()->tasksField(), "8");
  wxCommandEvent click(wxEVT_BUTTON, IDC_APPLY);
  click.SetEventObject(form());
  form()->FindWindow(IDC_APPLY)->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(doc.port, 1200);
  EXPECT_EQ(doc.tasks, 8);
  EXPECT_EQ(doc.restarts, 1);
  EXPECT_TRUE(doc.modified);
  EXPECT_EQ(list()->GetItemCount(), 8);
  EXPECT_EQ(Cell(7, 0), "Task 8:");
  EXPECT_TRUE(messages.empty());

  // The warm radio: start mode 2, no restart.
  form()->radio(2)->SetValue(true);
  wxCommandEvent warm(wxEVT_RADIOBUTTON, IDC_START_WARM);
  warm.SetEventObject(form()->radio(2));
  form()->radio(2)->GetEventHandler()->ProcessEvent(warm);
  EXPECT_EQ(doc.mode, 2);
  EXPECT_EQ(doc.restarts, 1);

  // While an application runs every control is disabled.
  doc.running = true;
  form()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  for (int id : {IDC_TCP_PORT, IDC_TASK_COUNT, IDC_TASK_SPIN, IDC_APPLY, IDC_START_NONE, IDC_START_HOT}) {
    EXPECT_FALSE(form()->FindWindow(id)->IsEnabled()) << id;
  }
  doc.running = false;
  form()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_TRUE(form()->FindWindow(IDC_APPLY)->IsEnabled());
}

}  // namespace

int main(int argc, char** argv) { return z8test::RunWindowTests(argc, argv, "views"); }

// The main window under Xvfb: its menus and their states, the Help menu from
// the manuals beside the program, the status bar, and the remote stop.
#include <unistd.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui_test_main.h"
#include "main_frame.h"
#include "rt/service.h"
#include "test_util.h"

namespace {

using namespace z8test;

// Drives one real main frame from construction to its remote close. The box callback records each
// text and answers kOk, so no dialog waits for a click. Menus, tabs and status bar are checked
// while nothing runs; the stop command then goes through the remote channel, and events are pumped
// until the frame has left the toolkit's window list.
TEST(MainFrame, MenusStatusBarAndRemoteStop) {
  TempDir dir(false);
  // Both spellings of the extension count as manuals and notes.txt does not, so two help entries
  // are expected; Blocks.PDF comes first although it is written second.
  for (const char* name : {"Setup.pdf", "Blocks.PDF", "notes.txt"}) WriteFileText(dir.file(name), "");
  std::vector<std::string> boxes;
  auto* frame = new CMainFrame(dir.path(), [&](const std::string& text, const std::string&, BoxKind) {
    boxes.push_back(text);
    return BoxAnswer::kOk;
  });
  frame->Show(true);
  frame->BuildHelpMenu();
  wxMenuBar* bar = frame->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->GetMenuCount(), 4u);
  EXPECT_EQ(bar->GetMenuLabelText(0), "Runtime");
  EXPECT_EQ(bar->GetMenuLabelText(3), "Help");
  wxMenu* help = bar->GetMenu(3);
  ASSERT_NE(help->FindItem(WxId(ID_APP_ABOUT)), nullptr);
  wxMenuItem* first = help->FindItem(WxId(ID_HELP_MANUAL_FIRST));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetItemLabelText(), "Blocks.PDF");
  EXPECT_NE(help->FindItem(WxId(ID_HELP_MANUAL_FIRST + 1)), nullptr);
  EXPECT_EQ(help->FindItem(WxId(ID_HELP_MANUAL_FIRST + 2)), nullptr);

  // No user opens a menu here, so the update handlers that set the enabled states are run by hand.
  frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  for (wxMenu* m : {bar->GetMenu(0), bar->GetMenu(1)}) m->UpdateUI();
  EXPECT_TRUE(bar->IsEnabled(WxId(ID_START_APPLICATION)));
  EXPECT_FALSE(bar->IsEnabled(WxId(ID_STOP_APPLICATION)));
  EXPECT_TRUE(bar->IsEnabled(WxId(ID_START_RUNTIME)));
  EXPECT_FALSE(bar->IsEnabled(WxId(ID_STOP_RUNTIME)));
  EXPECT_TRUE(bar->IsEnabled(WxId(ID_DELETE_APPLICATION_CODE)));
  EXPECT_TRUE(bar->IsEnabled(WxId(ID_RESTART_RUNTIME)));

  ASSERT_NE(frame->tabs(), nullptr);
  EXPECT_EQ(frame->tabs()->GetPageCount(), 2u) << "the Status and Configuration pages";

  wxStatusBar* status = frame->GetStatusBar();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GetFieldsCount(), 7);
  EXPECT_EQ(status->GetStatusText(2), "DISABLED");

  // The remote stop closes the window; nothing runs, so nothing waits.
  ASSERT_TRUE(SendRemoteCommand(RT_WINDOW_CLASS, WM_REMOTE_COMMAND, 0, 0));
  // Find compares pointers without following them, so the test still works after the frame is
  // deleted. 1000 rounds of 20 ms allow at least 20 seconds.
  for (int i = 0; i < 1000 && wxTopLevelWindows.Find(frame); ++i) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
    wxMilliSleep(20);
  }
  EXPECT_FALSE(wxTopLevelWindows.Find(frame)) << "the frame went";
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(FileExists(dir.file(RT_CONFIG_FILE)));
  // The flag is global to the process, so it is put back for whatever runs next.
  g_runtimeStopFlag.store(0);
}

}  // namespace

int main(int argc, char** argv) { return z8test::RunWindowTests(argc, argv, "gui"); }

// The views in the real main window with the real supervisor under Xvfb:
// Apply of a new port and task count restarts the runtime on the new ports,
// the list shows the new rows (read back from the X server), and the
// configuration file written at the close holds the new values.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gui_test_main.h"
#include "list_screenshot.h"
#include "main_frame.h"
#include "rt/service.h"
#include "test_util.h"
#include "z8/registry.h"

namespace {

using namespace z8test;

// Follows a changed configuration from the form to real TCP ports, the task list and the saved
// file. The test starts the runtime on its default ports, applies new values, and pumps events
// while the restart proceeds. Loopback connects prove which ports are open, independently of what
// the list shows. The remote stop then ends the frame and the runtime before the file's bytes are
// compared.
bool Listens(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Stops at the first port that refuses; 1200 with a count of 8 probes 1200 to 1207.
bool AllListen(uint16_t first, int count) {
  for (int i = 0; i < count; ++i) {
    if (!Listens(static_cast<uint16_t>(first + i))) return false;
  }
  return true;
}

TEST(FrameViews, ApplyRestartsOnTheNewPortsAndTheCloseKeepsThem) {
  TempDir dir(false);
  SetPluginFolder(dir.path().c_str());
  std::vector<std::string> boxes;
  auto* frame = new CMainFrame(dir.path(), [&](const std::string& text, const std::string&, BoxKind) {
    boxes.push_back(text);
    return BoxAnswer::kOk;
  });
  frame->Show(true);
  Pump(5);
  CTaskList* list = frame->tabs()->taskList();
  CViewConfig* form = frame->tabs()->config();
  EXPECT_EQ(list->GetItemCount(), 4);
  EXPECT_EQ(form->portField()->GetValue(), "1100");

  frame->RunCommand(ID_START_RUNTIME);
  // Row 3 is the fourth task, so its port is 1100 + 3 = 1103.
  ASSERT_TRUE(PumpUntil([&] { return list->GetItemText(3, 11) == "1103: OPEN"; }, 15000)) << "the list follows the start";

  frame->tabs()->SetSelection(1);
  form->portField()->SetValue("1200");
  form->tasksField()->SetValue("8");
  form->radio(2)->SetValue(true);
  // SetValue on a radio button sends no event, so the click's event is built and delivered by
  // hand.
  wxCommandEvent warm(wxEVT_RADIOBUTTON, IDC_START_WARM);
  warm.SetEventObject(form->radio(2));
  form->radio(2)->GetEventHandler()->ProcessEvent(warm);
  wxCommandEvent apply(wxEVT_BUTTON, IDC_APPLY);
  apply.SetEventObject(form);
  form->FindWindow(IDC_APPLY)->GetEventHandler()->ProcessEvent(apply);
  // Checked without pumping: the row count changes within the Apply handler itself, before the
  // restart is awaited.
  EXPECT_EQ(list->GetItemCount(), 8);

  EXPECT_TRUE(PumpUntil([] { return AllListen(1200, 8); }, 30000)) << "the runtime restarted on 1200-1207";
  EXPECT_TRUE(PumpUntil([&] { return list->GetItemText(7, 11) == "1207: OPEN"; }, 15000));
  EXPECT_FALSE(Listens(1100)) << "the old port is closed";
  // The capture reads the screen, so the list's page must be in front and painted first.
  frame->tabs()->SetSelection(0);
  Pump(5);
  ExpectRowsDrawn(list, CaptureList(list, "frame_views_screenshot.png"));

  ASSERT_TRUE(SendRemoteCommand(RT_WINDOW_CLASS, WM_REMOTE_COMMAND, 0, 0));
  EXPECT_TRUE(PumpUntil([&] { return !wxTopLevelWindows.Find(frame); }, 30000)) << "the frame went";
  EXPECT_TRUE(WaitRuntimeEnded(30000));
  // Port and task count are stored low byte first: B0 04 is 0x04B0 = 1200, 08 00 is 8, and the
  // last byte is start mode 2, warm.
  EXPECT_EQ(ReadFileBytes(dir.file(RT_CONFIG_FILE)), (std::vector<uint8_t>{0xB0, 0x04, 0x08, 0x00, 0x02}));
  EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0]);
  g_runtimeStopFlag.store(0);
  SetPluginFolder(nullptr);
}

}  // namespace

int main(int argc, char** argv) { return z8test::RunWindowTests(argc, argv, "guiviews"); }

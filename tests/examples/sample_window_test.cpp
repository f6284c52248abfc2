// The first run as its user sees it, on an X server of the depth that
// scripts/run.sh gives it: the main window started as the runtime program
// starts it, with the real supervisor running the sample, shows task 1's
// row running (in the list's cells and in the window's pixels) and every
// cell of that row whole.
#include <wx/app.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_test_main.h"
#include "list_screenshot.h"
#include "main_frame.h"
#include "rt/host.h"
#include "rt/service.h"
#include "rt/tasks.h"
#include "sample_app.h"
#include "test_util.h"
#include "z8/registry.h"
#include "z8/taskstartstop.h"
#include "z8/vmclock.h"

namespace {

using namespace z8test;

// Pixels of an image by how they look: near black, light, and all.
struct Tones {
  long black = 0, light = 0, all = 0;
};
Tones ToneCount(const wxImage& image) {
  Tones t;
  for (int y = 0; y < image.GetHeight(); ++y) {
    for (int x = 0; x < image.GetWidth(); ++x) {
      int sum = image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y);
      t.black += sum < 3 * 40;
      t.light += sum > 3 * 170;
      ++t.all;
    }
  }
  return t;
}

// The main window over a folder holding the sample, started as the runtime
// program starts it: the configuration read, the runtime and the
// application started by the window's own messages.
class SampleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(std::string(CORVANE_BIN_DIR) + "/ruve_tevrin.so", dir_.file("ruve_tevrin.so"));
    bool configWritten = false;
    ASSERT_EQ(sample::WriteSample(dir_.path(), &configWritten), "");
    SetPluginFolder(dir_.path().c_str());
    VmAnchorClock();
    ModbusSetTransportHooks(ModbusClientTransport());
    InstallTaskControl();
    frame_ = new CMainFrame(dir_.path(), [this](const std::string& text, const std::string&, BoxKind) {
      boxes_.push_back(text);
      return BoxAnswer::kOk;
    });
    frame_->model().document().Open();
    frame_->Show(true);
    frame_->PostRuntime(WM_START_RUNTIME, 0, 0);
    frame_->PostRuntime(WM_START_APPLICATION, 0, 0);
    frame_->BuildHelpMenu();
    Pump(5);
  }
  void TearDown() override {
    if (wxTopLevelWindows.Find(frame_)) {
      SendRemoteCommand(RT_WINDOW_CLASS, WM_REMOTE_COMMAND, 0, 0);
      EXPECT_TRUE(PumpUntil([&] { return !wxTopLevelWindows.Find(frame_); }, 30000)) << "the frame went";
    }
    EXPECT_TRUE(WaitRuntimeEnded(30000));
    EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0]);
    g_runtimeStopFlag.store(0);
    SetPluginFolder(nullptr);
  }

  // The runtime keeps its log and finds its task files in its working
  // folder: the test's own.
  TempDir dir_{true};
  CMainFrame* frame_ = nullptr;
  std::vector<std::string> boxes_;
};

TEST_F(SampleWindow, StatusShowsTaskOneRunningWholeAndDrawn) {
  CTaskList* list = frame_->tabs()->taskList();
  auto cell = [&](int column) { return list->GetItemText(0, column).ToStdString(); };
  // The Status view's first row once the sample's cycles are measured.
  ASSERT_TRUE(PumpUntil([&] { return cell(5) != kNoValue && cell(8) != kNoValue && cell(8) != "0"; }, 20000))
      << "thread " << cell(2) << ", task " << cell(3);
  EXPECT_EQ(cell(1), "SAMPLE");
  EXPECT_EQ(cell(2), "RUNNING");
  EXPECT_EQ(cell(3), "RUNNING");
  EXPECT_EQ(cell(4), "10.000") << "the set cycle time";
  EXPECT_EQ(cell(13), "COLD");
  // At the window's first size no cell of the row is cut.
  for (int c = 0; c < kTaskListColumnCount; ++c) {
    SCOPED_TRACE(kTaskListColumns[c].title);
    EXPECT_GE(list->GetColumnWidth(c), list->GetTextExtent(list->GetItemText(0, c)).GetWidth());
  }

  // The window's pixels: the size of its client area, not a blank frame,
  // and the list's rows drawn with their texts.
  Pump(5);
  wxImage window = CaptureWindow(frame_, "sample_window_screenshot.png");
  EXPECT_EQ(window.GetSize(), frame_->GetClientSize());
  Tones tones = ToneCount(window);
  EXPECT_LT(tones.black, tones.all / 2) << "not a black frame";
  EXPECT_LT(tones.light, tones.all * 99 / 100) << "not an empty frame";
  ExpectRowsDrawn(list, CaptureList(list, "sample_window_list.png"));
}

}  // namespace

int main(int argc, char** argv) { return z8test::RunWindowTests(argc, argv, "samplewin"); }

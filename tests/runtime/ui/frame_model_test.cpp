// The frame model without a runtime: menu rules, panes and tray icon, the
// exit sequence, the manuals and the deletion of the application files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "model/frame_model.h"
#include "rt/service.h"
#include "rt/tasks.h"
#include "test_util.h"

namespace {

using namespace z8test;

// Drives a frame model built on a temporary folder and a recording message box, with no runtime
// started. Each test puts the task slot and the model's settings into a state, calls the model's
// handlers, then checks the returned actions, the model's state and the box texts. The box appends
// each text and returns the preset answer, so a test picks the answer before the call that asks.
// Task slots and start/stop flags are globals shared with the model, which is why the fixture
// resets them around each test.
struct Boxes {
  std::vector<std::string> texts;
  BoxAnswer answer = BoxAnswer::kYes;
  MessageBoxSeam seam() {
    // Captures the struct by pointer, so an answer changed after the model is built still takes
    // effect; the struct must outlive the model.
    return [this](const std::string& text, const std::string&, BoxKind) {
      texts.push_back(text);
      return answer;
    };
  }
};

class FrameModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VmResetTaskSlots();
    SetTaskCount(2);
    g_runtimeStopFlag.store(0);
  }
  void TearDown() override {
    // The slot is global and would otherwise keep pointing at the fake table after the test.
    VmSetSlotMachine(g_vmTaskSlots[0], nullptr);
    g_runtimeStopFlag.store(0);
    g_startApplicationFlag.store(0);
    g_stopApplicationFlag.store(0);
  }
  // A task that holds a machine (the model only asks whether it does).
  void fakeMachine(bool on) {
    // Only the pointer being non-null matters here: the table is never built, so no task thread
    // may run on this slot.
    static Z8STR_DBTABLE fake[Z8_TABLE_COUNT];
    VmSetSlotMachine(g_vmTaskSlots[0], on ? fake : nullptr);
  }
  TempDir dir_{false};
  Boxes boxes_;
};

TEST_F(FrameModelTest, MenusPanesAndTrayFollowTheApplication) {
  FrameModel m(dir_.path(), boxes_.seam());
  // Expected enabled state per command, first without and then with an application running; the
  // last three rows stay enabled in both.
  struct Rule {
    int command;
    bool stopped, running;
  } rules[] = {{ID_START_APPLICATION, true, false}, {ID_START_RUNTIME, true, false},
               {ID_STOP_APPLICATION, false, true},  {ID_STOP_RUNTIME, false, true},
               {ID_DELETE_APPLICATION_CODE, true, false}, {ID_RESTART_RUNTIME, true, true},
               {ID_OPEN_CERTIFICATE_MANAGER, true, true}, {ID_PANE_STATE, true, true}};
  for (const Rule& r : rules) EXPECT_EQ(m.Enabled(r.command), r.stopped) << r.command;
  EXPECT_EQ(m.state().stateText, "DISABLED");
  EXPECT_EQ(m.state().trayIcon, ICON_TRAY_STOPPED);

  fakeMachine(true);
  EXPECT_TRUE(m.OnApplicationRunning().refreshViews);
  for (const Rule& r : rules) EXPECT_EQ(m.Enabled(r.command), r.running) << r.command;
  EXPECT_EQ(m.state().stateText, "RUNNING");
  EXPECT_EQ(m.state().stateImage, IMAGE_RUNNING);
  EXPECT_EQ(m.state().trayIcon, IMAGE_RUNNING);
  // Another task's stop leaves a running application running.
  m.OnApplicationStopped();
  // Slot 0 still holds its machine here, so the stop notice alone must not change the state; once
  // the slot is emptied, the same call does.
  EXPECT_TRUE(m.state().applicationRunning);
  fakeMachine(false);
  m.OnApplicationStopped();
  EXPECT_EQ(m.state().stateText, "DISABLED");
  EXPECT_EQ(m.state().stateImage, IMAGE_STOPPED);

  // Close hides the window only while the tray icon is up.
  EXPECT_FALSE(m.OnClose(false).hideWindow);
  EXPECT_TRUE(m.Enabled(ID_OPEN_UTILITY));
  EXPECT_TRUE(m.OnClose(true).hideWindow);
  EXPECT_FALSE(m.Enabled(ID_OPEN_UTILITY));
  EXPECT_TRUE(m.OnOpenUtility().showWindow);
}

TEST_F(FrameModelTest, ExitAsksWhileRunning) {
  FrameModel m(dir_.path(), boxes_.seam());
  fakeMachine(true);
  m.OnApplicationRunning();
  m.SetTrayShown(true);
  boxes_.answer = BoxAnswer::kNo;
  FrameActions a = m.OnExit();
  EXPECT_FALSE(a.closeFrame);
  EXPECT_FALSE(m.state().trayShown) << "the tray icon stays removed";
  // Answering No must leave the stop flag at 0; the later Yes sets it to 1.
  EXPECT_EQ(g_runtimeStopFlag.load(), 0u);
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0],
            "PLC Runtime is executing!\nDo you want to terminate the runtime with the logic control application?");
  boxes_.answer = BoxAnswer::kYes;
  EXPECT_TRUE(m.OnExit().closeFrame);
  EXPECT_EQ(g_runtimeStopFlag.load(), 1u);

  // Remote command: wParam 0 ends, others do nothing.
  EXPECT_FALSE(m.OnRemoteCommand(1).closeFrame);
  EXPECT_TRUE(m.OnRemoteCommand(0).closeFrame);
  fakeMachine(false);
}

TEST_F(FrameModelTest, AFailedRuntimeStartShowsItsError) {
  FrameModel m(dir_.path(), boxes_.seam());
  // 33 tasks are refused with error 4; the next configuration has a valid task count, so its start
  // gets as far as the port check and fails with error 5.
  m.config().taskCount = 33;
  EXPECT_FALSE(m.StartRuntime().refreshViews);
  m.config() = {1023, 4, 0};
  m.StartRuntime();
  EXPECT_EQ(boxes_.texts, (std::vector<std::string>{"Runtime start failed (error: 4).\nInvalid task value setting.",
                                                     "Runtime start failed (error: 5).\nTCP/IP port number not supported."}));
}

TEST_F(FrameModelTest, ManualsAndApplicationFiles) {
  // Creates twelve files in descending order, m21 down to m10, so the ascending list has to come
  // from sorting; index 3 gives m13.PDF, which checks that the extension matches in either case.
  for (int i = 11; i >= 0; --i) WriteFileText(dir_.file("m" + std::to_string(10 + i) + (i == 3 ? ".PDF" : ".pdf")), "");
  // A directory with a matching name; it would sort ahead of m10.pdf, so finding m10.pdf first
  // shows it was skipped.
  mkdir(dir_.file("folder.pdf").c_str(), 0755);
  FrameModel m(dir_.path(), boxes_.seam());
  m.ScanManuals();
  ASSERT_EQ(m.manuals().size(), 10u);
  EXPECT_EQ(m.manuals()[0], "m10.pdf");
  EXPECT_EQ(m.manuals()[3], "m13.PDF");
  // The command's offset from the first manual id is the list index: offset 2 gives m12.pdf.
  EXPECT_EQ(m.ManualPath(ID_HELP_MANUAL_FIRST + 2), dir_.file("m12.pdf"));
  EXPECT_EQ(m.ManualPath(ID_HELP_MANUAL_LAST + 1), "");

  for (const char* f : {"z8_1.cod", "z8_1.ret", "z8_2.HOT", "z8_1.upd", "keep.txt"}) WriteFileText(dir_.file(f), "x");
  m.DeleteApplicationCode();
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], "All application files have been deleted.");
  EXPECT_FALSE(FileExists(dir_.file("z8_1.cod")));
  EXPECT_FALSE(FileExists(dir_.file("z8_2.HOT")));
  EXPECT_TRUE(FileExists(dir_.file("keep.txt")));

  // What cannot be deleted is named by its pattern.
  mkdir(dir_.file("held.ret").c_str(), 0755);
  mkdir(dir_.file("held.upd").c_str(), 0755);
  WriteFileText(dir_.file("z8_1.cod"), "x");
  m.DeleteApplicationCode();
  EXPECT_EQ(boxes_.texts.back(), "Failed to delete the following files:  *.ret, *.upd.");
  EXPECT_FALSE(FileExists(dir_.file("z8_1.cod")));
}

}  // namespace

// Ardello beside the runtime program: an application whose Shm2 group
// "Local\XN4_CORVANE_DINT" counts at offset 8 and reads offset 12 shows its
// counter advancing in row 2 of the DINT list, and a cell edited in row 3
// reaches the application's variable.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ardello_model.h"
#include "c_numbers.h"
#include "child_process.h"
#include "code_builder.h"
#include "fake_report.h"
#include "platform/corvanesharedmem.h"
#include "own_ipc_namespace.h"
#include "registry_builder.h"
#include "rt/host.h"
#include "platform/log.h"
#include "test_util.h"
#include "vm_sections.h"
#include "workbench_client.h"
#include "z8/codefile.h"

namespace monitors_test {
namespace {

using namespace z8test;
// Runs the real runtime as a child process and the model in this one, both over the same shared
// memory. The counter goes from the application to byte 8, and OnTimer brings it to row 8 / 4 = 2;
// an edit in row 3 goes to byte 3 * 4 = 12 and from there into DINT 3. Configuration and
// application files must be in place before the child starts, and the model starts once the log
// shows the task running.
constexpr size_t kDint = 5;

TEST(ArdelloWithTheRuntime, ShowsTheCounterAndEditsReachTheApplication) {
  TempDir dir(false);
  OwnIpcNamespace ipc("ardello-runtime");  // the runtime below ends first
  // Set before the child is started, so that it inherits the variable.
  setenv("CORVANE_BOX_ANSWER", "ok", 1);
  std::filesystem::copy_file(CORVANE_RUNTIME_PROGRAM, dir.file("CorvaneRT_TQ5M"),
                             std::filesystem::copy_options::overwrite_existing);
  // The 1100 must match the number given to wb.Connect below.
  WriteFileBytes(dir.file(RT_CONFIG_FILE), {0x4C, 0x04, 0x01, 0x00, 0x01});  // 1100, one task, cold
  // DINT 1 counts up by DINT 2 each 10 ms cycle and goes to offset 8; DINT 3
  // comes from offset 12.
  CodeBuilder app = MinimalApp();
  // init32 sets DINT 2, the step, to 1, so the counter rises by one per cycle.
  app.cycleTime(10000).appName("COUNTER").appExec(1, 0).table(kCount32, 4).init32(2, 1).program({8, 1, 1, 2, 68});
  SetDrivers(app, {{"Z8BusShm2",
                    {ConfigItem(0x1000), Shm2GroupItem("Local\\XN4_CORVANE_DINT", 4000, 0, 1), SubgroupItem(),
                     Shm2VariableItem(Z8TC_DINT, 1, 8, 4, 0, 1), Shm2VariableItem(Z8TC_DINT, 3, 12, 4, 0, 0)}}});
  WriteFileBytes(dir.file("z8_1.cod"), app.build());

  // exec replaces the shell, so the child being waited for is the runtime itself. Its output goes
  // to a file that is printed if start-up fails.
  ChildProcess runtime("/bin/sh", {"-c", "cd '" + dir.path() + "' && exec ./CorvaneRT_TQ5M > out.txt 2>&1"});
  ASSERT_TRUE(runtime.started());
  ASSERT_TRUE(WaitFor([&] { return ReadFileText(dir.file(RT_LOG_FILE)).find("VM Task[1] thread started") !=
                                   std::string::npos; },
                      15000, 20))
      << ReadFileText(dir.file("out.txt"));

  std::vector<std::string> boxes;
  ardello::ArdelloModel model(ardello::CvnCalls::Library(), [&](const std::string& m) { boxes.push_back(m); });
  ASSERT_TRUE(model.Start([](size_t) { return 400; }));
  model.SetVisiblePage(1);
  monitors::ReportCtrlModel& list = model.group(kDint).list;
  auto row2 = [&] {
    // No timer runs here, so each poll makes its own refresh before reading the cell.
    model.OnTimer();
    return monitors::ParseSigned64(list.GetItemText(2, 1));
  };
  int64_t first = 0;
  // Keeps the first positive value as the mark that the next wait must exceed.
  ASSERT_TRUE(WaitFor([&] { return (first = row2()) > 0; }, 10000, 20)) << "the counter reaches the area";
  EXPECT_TRUE(WaitFor([&] { return row2() > first; }, 10000, 20)) << "and advances";

  FakeEditor editor;
  FakeHost host;
  host.onEdited = [&](const monitors::ItemEditedInfo& info) { model.OnItemEdited(info); };
  list.Attach(&host, &editor);
  ASSERT_EQ(list.StartEdit(3, 1), 1);
  editor.text = "4242";
  EXPECT_EQ(list.EndEdit(true), 1);
  list.Attach(nullptr, nullptr);
  // Asks the runtime for the variable instead of reading the area, which would merely show that
  // the model wrote it.
  WorkbenchClient wb;
  ASSERT_TRUE(wb.Connect(1100));
  EXPECT_TRUE(WaitFor([&] { return ReadDint(wb, 3) == 4242; }, 10000, 20)) << "the application reads the edit";
  EXPECT_TRUE(boxes.empty());

  // Ends the runtime by command and waits for its closing log line, so that Wait isn't entered
  // while it still runs normally.
  ASSERT_TRUE(SendRemoteCommand(RT_WINDOW_CLASS, 0x666, 0, 0));
  EXPECT_TRUE(WaitFor([&] { return ReadFileText(dir.file(RT_LOG_FILE)).find("Corvane runtime execution terminated") !=
                                   std::string::npos; },
                      30000, 20));
  runtime.Wait();
  unsetenv("CORVANE_BOX_ANSWER");
}

}  // namespace
}  // namespace monitors_test

// The supervisor in-process on the runtime's own ports: start errors, the
// servers of every task, the banner, the start modes, the command flags and
// a restart through the frame model.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "code_builder.h"
#include "model/frame_model.h"
#include "rt/host.h"
#include "platform/log.h"
#include "rt/service.h"
#include "rt/tasks.h"
#include "test_util.h"
#include "vm_sections.h"
#include "workbench_client.h"
#include "z8/registry.h"
#include "z8/taskstartstop.h"

namespace {

using namespace z8test;

// These tests start the runtime inside the test process on real TCP ports and steer it by storing
// into process-wide flags and task slots. They observe it through its log, the task status table
// and the messages it sends to a sink. Since the runtime works on its own threads, effects are
// polled with WaitFor rather than expected at once. The fixture ends the runtime after each test,
// because flags, slots and status are shared and the ports have to be free for the next start.
std::mutex g_lock;
std::vector<uint32_t> g_messages;

// The same image serves any task: its file name, z8_1.cod or z8_2.cod, decides which one loads it.
// The cycle time of 10000 stands for 10 ms.
CodeBuilder Counter() {
  CodeBuilder b = MinimalApp();
  b.cycleTime(10000).appName("COUNTER").appExec(1, 0).table(kCount32, 4).init32(2, 1).program({8, 1, 1, 2, 68});
  return b;
}

// `task` counts from 0, while log lines and file names count from 1: Running(0) asks about "VM
// Task[1]" and z8_1.cod.
bool Running(uint32_t task) { return VmSlotMachine(g_vmTaskSlots[task]) != nullptr; }

// A completed connect is proof enough, as the kernel finishes the handshake for a listening
// socket. The server then sees a client that leaves without sending.
bool Listening(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    ModbusSetTransportHooks(ModbusClientTransport());
    std::lock_guard<std::mutex> hold(g_lock);
    g_messages.clear();
    // Installed before any start, so no message is missed. The lambda captures nothing and can
    // reach only globals; it runs while the runtime works, hence the lock.
    SetRuntimeMessageSink([](uint32_t m, uint32_t, uint32_t) {
      std::lock_guard<std::mutex> h(g_lock);
      g_messages.push_back(m);
    });
  }
  // Runs after a failed assertion too, and after tests that have already ended their runtime, so
  // the wait must also succeed with none running. The sink goes last, as the ending runtime still
  // sends through it.
  void TearDown() override {
    g_runtimeStopFlag.store(1);
    EXPECT_TRUE(WaitRuntimeEnded(10000));
    SetRuntimeMessageSink(nullptr);
  }
  // Returns the error number of the start, 0 for success. Task n, counted from 1, listens on port
  // + n - 1.
  static int start(uint16_t tasks, uint16_t port = 1100) {
    RuntimeStartBlock b;
    b.window = FrameWindowToken();
    b.taskCount = tasks;
    b.downloadPort = port;
    return StartRuntime(b);
  }
  static size_t count(uint32_t message) {
    std::lock_guard<std::mutex> hold(g_lock);
    size_t n = 0;
    for (uint32_t m : g_messages) n += m == message;
    return n;
  }
  // Reads the file anew at each call, which lets WaitFor poll it.
  std::string log() const { return ReadFileText(dir_.file(RT_LOG_FILE)); }

  TempDir dir_;
};

TEST_F(Supervisor, StartErrors) {
  // The values sit just outside the accepted ranges: 0 and 33 tasks give 4, while 32 gets past
  // that check to the port error. Port 1023 gives 5, while 1024 starts below. 65533 + 3 and 65505
  // + 31 both make 65536.
  struct Case {
    uint16_t tasks, port;
    bool window;
    int error;
  } cases[] = {{0, 1100, true, 4}, {33, 1100, true, 4}, {4, 1023, true, 5}, {4, 1100, false, 6},
               // The last task's port would wrap past 65535.
               {4, 65533, true, 5}, {32, 65505, true, 5}};
  for (const Case& c : cases) {
    RuntimeStartBlock b;
    b.window = c.window ? FrameWindowToken() : nullptr;
    b.taskCount = c.tasks;
    b.downloadPort = c.port;
    EXPECT_EQ(StartRuntime(b), c.error) << c.tasks << " tasks on " << c.port;
  }
  EXPECT_EQ(RuntimeStartFailedText(4), "Runtime start failed (error: 4).\nInvalid task value setting.");
  EXPECT_EQ(RuntimeStartFailedText(7),
            "Runtime start failed (error: 7).\nThe runtime thread did not signal its start in time.");
  ASSERT_EQ(start(1, 1024), 0);
  EXPECT_EQ(start(1, 1024), 1) << "one runtime at a time";
  g_runtimeStopFlag.store(1);
  ASSERT_TRUE(WaitRuntimeEnded(10000));
  // Counted since SetUp, so the refused starts above, including the one during the run, must have
  // sent no such message.
  EXPECT_EQ(count(WM_RUNTIME_ENDED), 1u);
  EXPECT_NE(log().find("Corvane runtime execution terminated"), std::string::npos);
  EXPECT_EQ(start(1, 1024), 0) << "once it has ended a start succeeds";
}

TEST_F(Supervisor, FourTasksServeTheirPortsAndTheBannerComesFirst) {
  ASSERT_EQ(start(4), 0);
  // The ready line closes the banner, so the ports, the status and the earlier lines can be
  // checked once it is there.
  ASSERT_TRUE(WaitFor([this] { return log().find("Ready for PLC") != std::string::npos; }));
  // Four tasks give two runs of four ports, 1100 to 1103 and 9001 to 9004.
  for (uint16_t p : {1100, 1101, 1102, 1103, 9001, 9002, 9003, 9004}) EXPECT_TRUE(Listening(p)) << p;
  for (uint32_t t = 0; t < 4; ++t) {
    EXPECT_EQ(g_taskStatus[t].configured.load(), 1u);
    EXPECT_EQ(g_taskStatus[t].socketOpen.load(), 1u);
  }
  EXPECT_EQ(g_taskStatus[4].configured.load(), 0u);
  std::string text = log();
  const char* lines[] = {"===============================================\n",
                         "--- Halden-300 Corvane Multitasking Runtime ----\n",
                         "Runtime for Windows\n",
                         "Not realtime and deterministic\n",
                         "Z8DK Version: 12.0.230310 - 2022\n",
                         "File Version: 1.0.0.1\n",
                         "\tSupported task number: 4\n",
                         "\tDownload TCP/IP port of main task: 1100\n",
                         "Ready for PLC application download and execution"};
  // Each search begins where the previous line was found, so a line that comes too early is not
  // found and fails the test. Other text may stand between them.
  size_t at = 0;
  for (const char* line : lines) {
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found;
  }
  // The time stamp takes 30 characters, offsets 0 to 29, so a newline at offset 30 means that
  // nothing follows it.
  EXPECT_EQ(text.compare(30, 1, "\n"), 0) << "a time-stamped empty line first";
}

TEST_F(Supervisor, APortHeldElsewhereFailsOnlyItsTask) {
  int held = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(1101);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Bound and listening before the start, and closed only after the ready line, so that the second
  // task finds 1101 taken when it tries.
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  ASSERT_EQ(start(3), 0);
  ASSERT_TRUE(WaitFor([this] { return log().find("Ready for PLC") != std::string::npos; }));
  ::close(held);
  EXPECT_NE(log().find("Failed to open socket port: 1101\n"), std::string::npos);
  EXPECT_NE(log().find("***Error***: One or more PLC download TCP/IP socket could not be opened."), std::string::npos);
  EXPECT_EQ(g_taskStatus[0].socketOpen.load(), 1u);
  EXPECT_EQ(g_taskStatus[1].socketOpen.load(), 0u);
  EXPECT_EQ(g_taskStatus[2].socketOpen.load(), 1u) << "each task shows its own server";
  WorkbenchClient wb;
  // 1102 belongs to the third task, 1100 + 2: the ports do not move down when the one before
  // fails.
  ASSERT_TRUE(wb.Connect(1102));
  EXPECT_EQ(wb.Request(Bytes{5, 0, 0, 0}), (Bytes{'Z', '8', 0, 3, 5, 0, 1}));
}

TEST_F(Supervisor, HotStartModeFallsBackToWarm) {
  WriteFileBytes(dir_.file("z8_1.cod"), Counter().build());
  ASSERT_EQ(start(2), 0);
  // The mode is stored before the flag that triggers the start, or the supervisor could act on the
  // old mode. No z8_1.hot exists yet, which forces the fallback.
  g_startMode.store(3);
  g_startApplicationFlag.store(1);
  ASSERT_TRUE(WaitFor([this] { return log().find("VM Task[1] thread started") != std::string::npos; }));
  EXPECT_EQ(g_taskStatus[0].startKind.load(), 1u);
  // The supervisor sets the flag back to 0 when it has dealt with the request, which serves as its
  // acknowledgement.
  EXPECT_TRUE(WaitFor([] { return g_startApplicationFlag.load() == 0; }));

  // Stop Application: the other tasks first, then task 1.
  WorkbenchClient wb;
  // Written only now, so the application start above found no code for task 2; the request on that
  // task's own port, 1101, starts it.
  WriteFileBytes(dir_.file("z8_2.cod"), Counter().build());
  ASSERT_TRUE(wb.Connect(1101));
  ASSERT_EQ(wb.Request(Bytes{6, 0, 0, 0}), (Bytes{'Z', '8', 0, 3, 6, 0, 0}));
  g_stopApplicationFlag.store(1);
  ASSERT_TRUE(WaitFor([] { return !Running(0) && !Running(1) && g_stopApplicationFlag.load() == 0; }));
  std::string text = log();
  size_t t2 = text.find("VM Task[2] thread stopped"), t1 = text.find("VM Task[1] thread stopped");
  ASSERT_NE(t1, std::string::npos);
  // Covers a missing line for task 2 as well: t2 would then be npos, the largest value, and not
  // less than t1.
  EXPECT_LT(t2, t1);
  EXPECT_TRUE(FileExists(dir_.file("z8_1.hot")));

  // Mode 0 starts nothing.
  g_startMode.store(0);
  g_startApplicationFlag.store(1);
  ASSERT_TRUE(WaitFor([] { return g_startApplicationFlag.load() == 0; }));
  EXPECT_FALSE(Running(0));
}

// A runtime killed while saving left temporaries beside its task files: the
// start removes them and keeps the files themselves and the user's files.
TEST_F(Supervisor, StartRemovesTheTemporariesOfUnfinishedSaves) {
  // A temporary is a task file name ending in .cod, .hot or .ret, then ".tmp" and six characters.
  // Task 32 counts although one task is started.
  const char* stale[] = {"z8_1.cod.tmpQ3xZ0a", "z8_1.hot.tmp9AbCdE", "z8_2.ret.tmpzzzzzz", "z8_32.hot.tmpA1B2C3"};
  // Near misses: five characters after ".tmp", another suffix, a name that is no task file, and
  // the extension .upd.
  const char* kept[] = {"z8_1.cod", "z8_1.ret", "z8_1.cod.tmpQ3xZ0", "z8_1.cod.bak", "notes.hot.tmpA1B2C3",
                        "z8_1.upd.tmpA1B2C3"};
  for (const char* name : stale) WriteFileText(dir_.file(name), "half");
  for (const char* name : kept) WriteFileText(dir_.file(name), "user");
  ASSERT_EQ(start(1), 0);
  ASSERT_TRUE(WaitFor([this] { return log().find("Ready for PLC") != std::string::npos; }));
  for (const char* name : stale) EXPECT_FALSE(FileExists(dir_.file(name))) << name;
  for (const char* name : kept) EXPECT_EQ(ReadFileText(dir_.file(name)), "user") << name;
}

// A block plug-in that does not load marks every task: a start then reports
// 1 and the window hears of no running application, while the task runs.
TEST_F(Supervisor, AFailedPluginMarksEveryTask) {
  TempDir plugins(false);
  WriteFileText(plugins.file("Fb_Broken.so"), "not a library");
  SetPluginFolder(plugins.path().c_str());
  WriteFileBytes(dir_.file("z8_1.cod"), Counter().build());
  ASSERT_EQ(start(2), 0);
  ASSERT_TRUE(WaitFor([this] { return log().find("Ready for PLC") != std::string::npos; }));
  EXPECT_NE(log().find("*** Error***  Failed to load DLL: Fb_Broken.so"), std::string::npos);
  for (uint32_t t = 0; t < 2; ++t) EXPECT_EQ(g_taskStatus[t].pluginError.load(), 1u);
  g_startMode.store(1);
  g_startApplicationFlag.store(1);
  ASSERT_TRUE(WaitFor([this] { return log().find("VM Task[1] thread started") != std::string::npos; }));
  // The result and the absence of the message mean something only once the start has been dealt
  // with completely.
  ASSERT_TRUE(WaitFor([] { return g_startApplicationFlag.load() == 0; }));
  EXPECT_EQ(g_taskStatus[0].startResult.load(), 1u);
  EXPECT_EQ(count(WM_APPLICATION_RUNNING), 0u);
  // Ended here and not left to TearDown, because the plug-in folder is reset and `plugins` goes
  // out of scope before TearDown runs.
  g_runtimeStopFlag.store(1);
  EXPECT_TRUE(WaitRuntimeEnded(10000));
  // One entry for two marked tasks: the list counts files, not tasks.
  EXPECT_EQ(g_missingDllList.count, 1u);
  SetPluginFolder(nullptr);
}

TEST_F(Supervisor, RestartWithARunningApplicationStartsItAgain) {
  WriteFileBytes(dir_.file("z8_1.cod"), Counter().build());
  WriteFileBytes(dir_.file("z8_2.cod"), Counter().build());
  std::vector<std::string> boxes;
  // Any message box is recorded and answered with OK, so the test never blocks and can later
  // require that none appeared.
  FrameModel frame(dir_.path(), [&](const std::string& text, const std::string&, BoxKind) {
    boxes.push_back(text);
    return BoxAnswer::kOk;
  });
  // Port 1100, two tasks, start mode 1.
  frame.config() = {1100, 2, 1};
  frame.StartRuntime();
  frame.OnStartApplication();
  ASSERT_TRUE(WaitFor([] { return Running(0); }));
  // No window delivers the runtime's messages here, so the test calls the frame's handlers itself,
  // each after the event it stands for.
  frame.OnApplicationRunning();
  EXPECT_TRUE(frame.Enabled(ID_STOP_APPLICATION));
  EXPECT_FALSE(frame.Enabled(ID_START_APPLICATION));
  EXPECT_FALSE(frame.Enabled(ID_DELETE_APPLICATION_CODE));

  // Another task started and stopped by the application: the window's
  // states stay those of a running application.
  g_vmTaskSlots[1].startRequest.store(1);
  ASSERT_TRUE(WaitFor([] { return Running(1); }));
  frame.OnApplicationRunning();
  g_vmTaskSlots[1].stopRequest.store(1);
  ASSERT_TRUE(WaitFor([] { return !Running(1); }));
  frame.OnApplicationStopped();
  EXPECT_TRUE(frame.state().applicationRunning);
  EXPECT_EQ(frame.state().stateText, "RUNNING");
  EXPECT_TRUE(frame.Enabled(ID_STOP_APPLICATION));

  frame.OnRestartRuntime();
  ASSERT_TRUE(WaitFor([] { return count(WM_RUNTIME_ENDED) == 1; }));
  // The old runtime has to be gone before OnRuntimeEnded starts the next one, since a start during
  // a run returns error 1.
  ASSERT_TRUE(WaitRuntimeEnded(5000));
  frame.OnRuntimeEnded();
  EXPECT_TRUE(boxes.empty());
  ASSERT_TRUE(WaitFor([this] { return log().find("VM Task[1] thread started") != std::string::npos; }));
  EXPECT_TRUE(Running(0));
  EXPECT_EQ(log().find("Corvane runtime execution terminated"), std::string::npos) << "a new log";
  // The restart stopped the running application in order, which saved its hot image.
  EXPECT_TRUE(FileExists(dir_.file("z8_1.hot")));
}

}  // namespace

// The task service in-process, as the supervisor runs it: one to three task
// slots with their workbench and event servers on loopback ports, served
// every 10 ms on a thread of its own; the test plays the workbench and an
// event client. The runtime's window messages are recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "code_builder.h"
#include "event_client.h"
#include "platform/log.h"
#include "rt/service.h"
#include "rt/tasks.h"
#include "test_util.h"
#include "vm_sections.h"
#include "workbench_client.h"
#include "z8/eventserver.h"
#include "z8/taskstartstop.h"
#include "z8/vmclock.h"

namespace z8test {

struct PostedMessage {
  uint32_t message, wParam, lParam;
  bool operator==(const PostedMessage&) const = default;
};

// DINT 1 counts the cycles; DINT 2 is the constant 1.
inline constexpr uint16_t kTicks = 1, kOne = 2, kOther = 3;

// The program of CounterApp: DINT 1 += 1.
inline const Words kCountProgram = {8, kTicks, kTicks, kOne, 68};

// An application that runs `program` (by default: adds 1 to a DINT) every
// 10 ms cycle.
inline CodeBuilder CounterApp(const std::string& name = "COUNTER", const Words& program = kCountProgram) {
  CodeBuilder b = MinimalApp();
  b.cycleTime(10000).appName(name).appExec(1, 0);
  b.table(kCount32, 4).init32(kOne, 1);
  b.program(program);
  return b;
}

// The code file of an application, as a download carries it.
inline Bytes Image(const CodeBuilder& b) { return b.build(); }

class TaskServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VmResetTaskSlots();
    InitTaskMutexes();
    ClearTaskStatusTable();
    ModbusSetTransportHooks(ModbusClientTransport());
    {
      std::lock_guard<std::mutex> hold(messagesLock());
      messages().clear();
    }
    SetRuntimeMessageSink([](uint32_t m, uint32_t w, uint32_t l) {
      std::lock_guard<std::mutex> hold(messagesLock());
      messages().push_back({m, w, l});
    });
  }

  void TearDown() override {
    stopService();
    for (uint32_t t = 0; t < tasks_; ++t) StopVmTask(t);
    for (uint32_t t = 0; t < tasks_; ++t) {
      VmTaskSlot& slot = g_vmTaskSlots[t];
      FreeEventServer(slot.eventServer);
      slot.eventServer = nullptr;
      CloseCommServer(slot.server);
      std::free(slot.server);
      slot.server = nullptr;
    }
    SetRuntimeMessageSink(nullptr);
  }

  // Opens `n` tasks' servers and starts serving them.
  void open(uint32_t n) {
    tasks_ = n;
    SetTaskCount(n);
    for (uint32_t t = 0; t < n; ++t) {
      VmTaskSlot& slot = g_vmTaskSlots[t];
      slot.server = static_cast<CommServer*>(std::calloc(1, sizeof(CommServer)));
      for (int attempt = 0; attempt < 5 && SocketOf(slot) < 0; ++attempt) {
        if (attempt) CloseCommServer(slot.server);
        CommServerParams params{FreeTcpPort(), 0, nullptr};
        OpenCommServer(slot.server, &params);
      }
      ASSERT_GE(SocketOf(slot), 0);
      for (int attempt = 0; attempt < 5 && !slot.eventServer; ++attempt) {
        slot.eventPort = FreeTcpPort();
        slot.eventServer = CreateEventServer(slot.eventPort);
      }
      ASSERT_NE(slot.eventServer, nullptr);
    }
    running_ = true;
    service_ = std::thread([this] {
      while (running_) {
        for (uint32_t t = 0; t < tasks_; ++t) {
          ServiceTask(t);
          VmTaskSlot& slot = g_vmTaskSlots[t];
          if (!VmSlotMachine(slot) && slot.eventServer) PollEventServer(slot.eventServer, VmTickMs());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  void stopService() {
    running_ = false;
    if (service_.joinable()) service_.join();
  }

  static int SocketOf(const VmTaskSlot& slot);

  // Writes `code` as task 1's ".cod", opens one task, connects `wb` to it
  // and cold starts it.
  void startOne(WorkbenchClient& wb, const Bytes& code) {
    WriteFileBytes(dir_.file("z8_1.cod"), code);
    open(1);
    connect(wb, 0);
    ASSERT_EQ(wb.Request(StartBody(6)), Short(6, 0));
  }

  // A connected workbench client of task `task`.
  void connect(WorkbenchClient& c, uint32_t task) { ASSERT_TRUE(c.Connect(g_vmTaskSlots[task].server->port)); }

  // The 7-byte short reply of a command with its result.
  static Bytes Short(uint8_t command, uint16_t result) {
    return {'Z', '8', 0, 3, command, static_cast<uint8_t>(result >> 8), static_cast<uint8_t>(result)};
  }
  // A stop, start or online-change payload.
  static Bytes StartBody(uint8_t command, const std::string& text = "", uint8_t warm = 0, uint8_t stopped = 0) {
    Bytes b = {command, warm, stopped};
    Bytes t = Text0(text);
    b.insert(b.end(), t.begin(), t.end());
    return b;
  }
  // A download payload: command, file kind, u32 length, name, data.
  static Bytes DownloadBody(uint8_t command, uint8_t fileKind, const Bytes& data, const std::string& name = "a",
                            uint32_t statedLength = UINT32_MAX) {
    uint32_t n = statedLength == UINT32_MAX ? static_cast<uint32_t>(data.size()) : statedLength;
    Bytes b = {command, fileKind, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    Bytes t = Text0(name);
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }

  static std::mutex& messagesLock() {
    static std::mutex m;
    return m;
  }
  static std::vector<PostedMessage>& messages() {
    static std::vector<PostedMessage> v;
    return v;
  }
  static std::vector<PostedMessage> posted() {
    std::lock_guard<std::mutex> hold(messagesLock());
    return messages();
  }

  static bool waitFor(const std::function<bool()>& done, int ms = 5000) { return WaitFor(done, ms, 2); }
  static uint64_t cycles(uint32_t task) { return g_taskStatus[task].cycleCount.load(); }
  static std::string filesUsed(uint32_t task) {
    char text[260];
    g_taskStatus[task].filesUsed.get(text);
    return text;
  }
  // A DINT of the running machine, read between two cycles.
  static uint32_t dint(uint32_t task, uint16_t index);

  // An event client of task `task`, greeted and subscribed to class 1.
  void subscribe(EventClient& c, uint32_t task);
  // Reads event frames (acknowledging each) until a record of class 1 and
  // `code` comes; answers its data, or "<none>".
  std::string awaitEvent(EventClient& c, uint8_t code);
  // Reads event frames (acknowledging each with class 1) until a class-1
  // record of `code` comes; the class-1 codes seen, in order.
  static std::vector<uint8_t> kernelEventsUntil(EventClient& c, uint8_t code);

  std::string log() const { return ReadFileText(dir_.file(RT_LOG_FILE)); }

  TempDir dir_;
  uint32_t tasks_ = 0;
  std::atomic<bool> running_{false};
  std::thread service_;
};

}  // namespace z8test

// The runtime program end to end: copied into a folder of its own with its
// configuration and a code file, started as a child process under Xvfb. It
// runs the application, serves the workbench, keeps a second instance out
// and ends on the remote command with every file written.
#include <elf.h>
#include <link.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "code_builder.h"
#include "own_ipc_namespace.h"
#include "rt/host.h"
#include "platform/log.h"
#include "runtime_program.h"
#include "test_util.h"
#include "vm_sections.h"
#include "workbench_client.h"

namespace {

using namespace z8test;

TEST(RuntimeProgram, RunsServesAndEndsOnTheRemoteCommand) {
  TempDir dir(false);
  setenv("CORVANE_IPC_NAMESPACE", ("program" + std::to_string(getpid())).c_str(), 1);
  setenv("CORVANE_BOX_ANSWER", "ok", 1);
  ASSERT_TRUE(RuntimeProgram::Install(CORVANE_RUNTIME_PROGRAM, dir.path()));
  WriteFileBytes(dir.file(RT_CONFIG_FILE), {0x4C, 0x04, 0x01, 0x00, 0x01});  // 1100, one task, cold
  CodeBuilder app = MinimalApp();
  app.cycleTime(10000).appName("COUNTER").appExec(1, 0).table(kCount32, 4).init32(2, 1).program({8, 1, 1, 2, 68});
  WriteFileBytes(dir.file("z8_1.cod"), app.build());

  RuntimeProgram first(dir.path(), "out1.txt");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.WaitForLog("VM Task[1] thread started", 15000)) << first.Output();
  WorkbenchClient wb;
  ASSERT_TRUE(wb.Connect(1100));
  int64_t a = ReadDint(wb, 1);
  ASSERT_GE(a, 0);
  int64_t b = a;
  // A busy machine runs the 10 ms cycles late, not never.
  EXPECT_TRUE(WaitFor([&] { return (b = ReadDint(wb, 1)) > a; }, 10000, 20)) << "the counter advances";

  // A second instance ends by itself and the first keeps serving.
  RuntimeProgram second(dir.path(), "out2.txt");
  ASSERT_TRUE(second.started());
  EXPECT_TRUE(second.WaitEnd(30000));
  EXPECT_NE(ReadFileText(dir.file("out2.txt")).find("Corvane runtime is already running."), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return ReadDint(wb, 1) > b; }, 10000, 20));

  std::remove(dir.file(RT_CONFIG_FILE).c_str());
  // Far enough from 0 that a count going on is told from a fresh one.
  int64_t last = 0;
  EXPECT_TRUE(WaitFor([&] { return (last = ReadDint(wb, 1)) > 10; }, 10000, 20));
  ASSERT_TRUE(SendRemoteCommand(RT_WINDOW_CLASS, 0x666, 0, 0));
  EXPECT_TRUE(first.WaitEnd(30000));
  EXPECT_TRUE(FileExists(dir.file("z8_1.hot")));
  EXPECT_EQ(ReadFileBytes(dir.file(RT_CONFIG_FILE)), (Bytes{0x4C, 0x04, 0x01, 0x00, 0x01}));
  EXPECT_NE(ReadFileText(dir.file(RT_LOG_FILE)).find("Corvane runtime execution terminated"), std::string::npos);

  // A new process starts hot from the saved image: the counter goes on.
  WriteFileBytes(dir.file(RT_CONFIG_FILE), {0x4C, 0x04, 0x01, 0x00, 0x03});
  std::remove(dir.file(RT_LOG_FILE).c_str());
  RuntimeProgram hot(dir.path(), "out3.txt");
  ASSERT_TRUE(hot.started());
  ASSERT_TRUE(hot.WaitForLog("VM Task[1] thread started", 15000)) << hot.Output();
  WorkbenchClient again;
  ASSERT_TRUE(again.Connect(1100));
  ASSERT_GT(last, 10);
  EXPECT_GE(ReadDint(again, 1), last) << "a warm start would count from 0";

  ASSERT_TRUE(SendRemoteCommand(RT_WINDOW_CLASS, 0x666, 0, 0));
  EXPECT_TRUE(hot.WaitEnd(30000));
  unsetenv("CORVANE_BOX_ANSWER");
}

// A file-size limit (a shell's "ulimit -f", or a quota) that the hot image
// at the stop would cross: the write fails as on a full disk, and the
// runtime goes on to save the retained values and end; it is not killed
// half-way through its stop.
TEST(RuntimeProgram, AFileSizeLimitFailsTheSaveButNotTheProgram) {
  TempDir dir(false);
  setenv("CORVANE_IPC_NAMESPACE", ("fsize" + std::to_string(getpid())).c_str(), 1);
  setenv("CORVANE_BOX_ANSWER", "ok", 1);
  ASSERT_TRUE(RuntimeProgram::Install(CORVANE_RUNTIME_PROGRAM, dir.path()));
  WriteFileBytes(dir.file(RT_CONFIG_FILE), {0x4C, 0x04, 0x01, 0x00, 0x01});  // 1100, one task, cold
  // A counter whose count is retained, in a machine of some 240 KB.
  CodeBuilder app = MinimalApp();
  app.cycleTime(10000).appName("COUNTER").appExec(1, 0).table(kCount32, 60000).init32(2, 1).program({8, 1, 1, 2, 68});
  app.initEntry(9, app.append(RetainLayout({{35, 1}, {34, 1}}, 0x5EED)));
  WriteFileBytes(dir.file("z8_1.cod"), app.build());

  RuntimeProgram limited(dir.path());
  ASSERT_TRUE(limited.started());
  rlimit limit{64 * 1024, 64 * 1024};
  ASSERT_EQ(::prlimit(limited.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  ASSERT_TRUE(limited.WaitForLog("VM Task[1] thread started", 15000)) << limited.Output();
  WorkbenchClient wb;
  ASSERT_TRUE(wb.Connect(1100));
  int64_t last = 0;
  ASSERT_TRUE(WaitFor([&] { return (last = ReadDint(wb, 1)) > 10; }, 10000, 20));
  ASSERT_TRUE(SendRemoteCommand(RT_WINDOW_CLASS, 0x666, 0, 0));
  ASSERT_TRUE(limited.WaitEnd(30000));
  ASSERT_TRUE(WIFEXITED(limited.status())) << "ended by signal " << WTERMSIG(limited.status()) << "\n"
                                           << limited.Output();
  EXPECT_FALSE(FileExists(dir.file("z8_1.hot")));
  EXPECT_NE(ReadFileText(dir.file(RT_LOG_FILE)).find("z8_1.hot not saved"), std::string::npos) << limited.Output();
  EXPECT_NE(ReadFileText(dir.file(RT_LOG_FILE)).find("Corvane runtime execution terminated"), std::string::npos);

  // A warm start without the limit goes on from the saved count.
  WriteFileBytes(dir.file(RT_CONFIG_FILE), {0x4C, 0x04, 0x01, 0x00, 0x02});
  std::remove(dir.file(RT_LOG_FILE).c_str());
  RuntimeProgram warm(dir.path(), "out2.txt");
  ASSERT_TRUE(warm.started());
  ASSERT_TRUE(warm.WaitForLog("VM Task[1] thread started", 15000)) << warm.Output();
  WorkbenchClient again;
  ASSERT_TRUE(again.Connect(1100));
  EXPECT_GE(ReadDint(again, 1), last) << "the retained count was lost";
  ASSERT_TRUE(SendRemoteCommand(RT_WINDOW_CLASS, 0x666, 0, 0));
  EXPECT_TRUE(warm.WaitEnd(30000));
  unsetenv("CORVANE_BOX_ANSWER");
}

// A folder with the runtime program, a configuration that cold starts one
// task on port 1100, and a counter as task 1's application (DINT 1).
void InstallCounter(const TempDir& dir) {
  ASSERT_TRUE(RuntimeProgram::Install(CORVANE_RUNTIME_PROGRAM, dir.path()));
  WriteFileBytes(dir.file(RT_CONFIG_FILE), {0x4C, 0x04, 0x01, 0x00, 0x01});
  CodeBuilder app = MinimalApp();
  app.cycleTime(10000).appName("COUNTER").appExec(1, 0).table(kCount32, 4).init32(2, 1).program({8, 1, 1, 2, 68});
  WriteFileBytes(dir.file("z8_1.cod"), app.build());
}

// Whether the process maps a file of that name (a loaded library).
bool MapsFile(pid_t pid, const std::string& name) {
  return ReadFileText("/proc/" + std::to_string(pid) + "/maps").find("/" + name + "\n") != std::string::npos;
}

uint16_t TransferResult(const Bytes& reply) { return reply.size() >= 8 ? (reply[5] << 8 | reply[6]) : 0xFFFF; }

// A file transfer over the block plug-in that the runtime has loaded, under
// its own name and in another case: the runtime runs on, its plug-in's
// pages kept, and ends in order on SIGTERM with its files saved. Written in
// place, the library was cut under the runtime, which died of SIGBUS at its
// next touch of it (at the latest when it unloaded it at its stop).
TEST(RuntimeProgram, ATransferOverALoadedPluginLeavesTheRuntimeRunning) {
  for (const char* name : {"Fb_Ostrel.so", "FB_OSTREL.SO"}) {
    SCOPED_TRACE(name);
    TempDir dir(false);
    OwnIpcNamespace ipc("transfer");
    InstallCounter(dir);
    std::filesystem::copy_file(std::string(CORVANE_BIN_DIR) + "/Fb_Ostrel.so", dir.file("Fb_Ostrel.so"));
    RuntimeProgram runtime(dir.path());
    ASSERT_TRUE(runtime.started());
    ASSERT_TRUE(runtime.WaitForLog("VM Task[1] thread started", 15000)) << runtime.Output();
    ASSERT_TRUE(MapsFile(runtime.pid(), "Fb_Ostrel.so")) << runtime.Output();
    WorkbenchClient wb;
    ASSERT_TRUE(wb.Connect(1100));

    Bytes open = {0, 0, 0, 0};
    Bytes text = Text0(name);
    open.insert(open.end(), text.begin(), text.end());
    EXPECT_EQ(TransferResult(wb.Request(Kind19(1, open), 5000)), 0);
    Bytes piece = {0x02, 0xBC};  // 700 bytes
    piece.insert(piece.end(), 700, 'x');
    for (int i = 0; i < 10; ++i) EXPECT_EQ(TransferResult(wb.Request(Kind19(2, piece), 5000)), 0);
    EXPECT_EQ(TransferResult(wb.Request(Kind19(3), 5000)), 0);
    EXPECT_EQ(ReadFileText(dir.file("Fb_Ostrel.so")), std::string(7000, 'x'));

    int64_t a = ReadDint(wb, 1);
    EXPECT_TRUE(WaitFor([&] { return ReadDint(wb, 1) > a; }, 10000, 20)) << "the counter advances";
    wb.Close();
    ASSERT_EQ(::kill(runtime.pid(), SIGTERM), 0);
    ASSERT_TRUE(runtime.WaitEnd(30000));
    EXPECT_TRUE(WIFEXITED(runtime.status()) && WEXITSTATUS(runtime.status()) == 0)
        << "ended by signal " << (WIFSIGNALED(runtime.status()) ? WTERMSIG(runtime.status()) : 0) << "\n"
        << runtime.Output();
    EXPECT_TRUE(FileExists(dir.file("z8_1.hot")));
    EXPECT_NE(ReadFileText(dir.file(RT_LOG_FILE)).find("Corvane runtime execution terminated"), std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
  }
}

// The middle of the file ranges of the loadable segments of a library with
// the flags `flags` (PF_X: code; PF_W: data).
std::vector<uint64_t> SegmentMiddles(const Bytes& elf, uint32_t flags) {
  std::vector<uint64_t> out;
  ElfW(Ehdr) h;
  if (elf.size() < sizeof h) return out;
  std::memcpy(&h, elf.data(), sizeof h);
  for (unsigned i = 0; i < h.e_phnum && h.e_phoff + (i + 1) * sizeof(ElfW(Phdr)) <= elf.size(); ++i) {
    ElfW(Phdr) p;
    std::memcpy(&p, elf.data() + h.e_phoff + i * sizeof p, sizeof p);
    if (p.p_type == PT_LOAD && (p.p_flags & flags) && p.p_filesz > 1) out.push_back(p.p_offset + p.p_filesz / 2);
  }
  return out;
}

// The motion block plug-in cut inside its code and inside its data (a copy
// that ended early, a full disk): the runtime refuses it with the loader's
// message, lists it as missing and starts its application without it. The
// dynamic loader, given the cut file, faulted the runtime with SIGBUS at
// every start, before it wrote a line.
TEST(RuntimeProgram, APluginCutShortIsRefusedAndTheRuntimeStarts) {
  const Bytes whole = ReadFileBytes(std::string(CORVANE_BIN_DIR) + "/Fb_Ostrel.so");
  const std::vector<uint64_t> code = SegmentMiddles(whole, PF_X), data = SegmentMiddles(whole, PF_W);
  ASSERT_FALSE(code.empty());
  ASSERT_FALSE(data.empty());
  for (uint64_t cut : {code.front(), data.back()}) {
    SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
    TempDir dir(false);
    OwnIpcNamespace ipc("cutplugin");
    InstallCounter(dir);
    WriteFileBytes(dir.file("Fb_Ostrel.so"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    RuntimeProgram runtime(dir.path());
    ASSERT_TRUE(runtime.started());
    EXPECT_TRUE(runtime.WaitForLog("VM Task[1] thread started", 15000)) << runtime.Output();
    EXPECT_TRUE(runtime.WaitForLog("*** Error***  Failed to load DLL: Fb_Ostrel.so\n", 1000)) << runtime.Output();
    WorkbenchClient wb;
    ASSERT_TRUE(wb.Connect(1100)) << runtime.Output();
    int64_t a = ReadDint(wb, 1);
    EXPECT_TRUE(WaitFor([&] { return ReadDint(wb, 1) > a; }, 10000, 20)) << "the counter advances";
    wb.Close();
    ASSERT_EQ(::kill(runtime.pid(), SIGTERM), 0);
    ASSERT_TRUE(runtime.WaitEnd(30000));
    EXPECT_TRUE(WIFEXITED(runtime.status())) << runtime.Output();
  }
}

// Lock files that another user's runtime left in the temporary folder (one
// started with sudo, then gone: a private file of another owner, a link
// under the name) keep no start out: the single instance is no file. They
// made every later start say "already running" and end.
TEST(RuntimeProgram, LockFilesLeftByOthersNeverStopAStart) {
  TempDir dir(false), tmp(false);
  OwnIpcNamespace ipc("stalelock");
  InstallCounter(dir);
  const std::string lock = tmp.file(NamedObjectName(RT_INSTANCE_MUTEX) + ".lock");
  const std::string utility = tmp.file(NamedObjectName(RT_UTILITY_MUTEX) + ".lock");
  ASSERT_EQ(::symlink(tmp.file("gone/lock").c_str(), lock.c_str()), 0);
  WriteFileText(utility, "");
  ASSERT_EQ(::chmod(utility.c_str(), 0600), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(lock.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(utility.c_str(), 65534, 65534), 0);
  }
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  setenv("CORVANE_BOX_ANSWER", "ok", 1);
  {
    RuntimeProgram runtime(dir.path());
    ASSERT_TRUE(runtime.started());
    EXPECT_TRUE(runtime.WaitForLog("VM Task[1] thread started", 15000)) << runtime.Output();
    EXPECT_EQ(ReadFileText(dir.file("out.txt")).find("already running"), std::string::npos) << runtime.Output();
  }
  // Ended in order on SIGTERM: the next start comes up as well.
  std::remove(dir.file(RT_LOG_FILE).c_str());
  RuntimeProgram again(dir.path(), "out2.txt");
  EXPECT_TRUE(again.WaitForLog("VM Task[1] thread started", 15000)) << again.Output();
  if (savedTmp.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  }
  unsetenv("CORVANE_BOX_ANSWER");
}

// Two runtimes started at the same instant in one namespace (each in a
// folder of its own): exactly one runs, the other says that one runs and
// ends.
TEST(RuntimeProgram, TwoStartedAtOnceGiveOneRuntime) {
  TempDir a(false), b(false);
  OwnIpcNamespace ipc("twice");
  InstallCounter(a);
  InstallCounter(b);
  setenv("CORVANE_BOX_ANSWER", "ok", 1);
  RuntimeProgram first(a.path()), second(b.path());
  ASSERT_TRUE(first.started() && second.started());
  auto ended = [&] { return first.WaitEnd(0) || second.WaitEnd(0); };
  EXPECT_TRUE(WaitFor(ended, 30000, 20));
  RuntimeProgram& loser = first.WaitEnd(0) ? first : second;
  RuntimeProgram& winner = &loser == &first ? second : first;
  const TempDir& loserDir = &loser == &first ? a : b;
  EXPECT_NE(ReadFileText(loserDir.file("out.txt")).find("Corvane runtime is already running."), std::string::npos)
      << loser.Output();
  EXPECT_TRUE(winner.WaitForLog("VM Task[1] thread started", 15000)) << winner.Output();
  EXPECT_FALSE(winner.WaitEnd(0)) << "both ended";
  unsetenv("CORVANE_BOX_ANSWER");
}

}  // namespace

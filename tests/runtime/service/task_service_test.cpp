// The task service against a workbench client and an event client on
// loopback: downloads, cold, warm and hot starts, stops, online change and
// monitoring under the task mutex.
#include <gtest/gtest.h>

#include "service_fixture.h"

namespace {

using namespace z8test;

class TaskService : public TaskServiceTest {};

// A download is three commands: 2 begins it, 3 carries a block and 4 ends it. The requests name
// the file "a", yet the data lands in z8_1.cod, so the name sent does not pick the file written.
TEST_F(TaskService, DownloadsWriteTheCodeFileWhole) {
  open(1);
  WorkbenchClient wb;
  connect(wb, 0);
  Bytes image = Image(CounterApp());
  size_t half = image.size() / 2;
  // Spelled out to pin the layout that DownloadBody builds: command 2, file kind 1, a four-byte
  // length of 0, then the name with its closing zero.
  EXPECT_EQ(wb.Request(Bytes{0x02, 0x01, 0, 0, 0, 0, 'a', 0}), Short(2, 0));
  EXPECT_EQ(wb.Request(DownloadBody(3, 1, Bytes(image.begin(), image.begin() + half))), Short(3, 0));
  // The second block starts where the first ended, and takes the extra byte of an odd size. The
  // file equals the image only if blocks are appended in the order they come.
  EXPECT_EQ(wb.Request(DownloadBody(3, 1, Bytes(image.begin() + half, image.end()))), Short(3, 0));
  EXPECT_EQ(wb.Request(DownloadBody(4, 1, {})), Short(4, 0));
  EXPECT_EQ(ReadFileBytes(dir_.file("z8_1.cod")), image);

  // Bad requests: nothing written, result 1.
  struct Case {
    const char* what;
    // Sent as it stands, so the stated length can disagree with the data: the block running past
    // the frame states 4 bytes and carries 3.
    Bytes payload;
    Bytes reply;
  } cases[] = {
      {"file kind 2", DownloadBody(2, 2, {}), Short(2, 1)},
      {"a block running past the frame", DownloadBody(3, 1, {1, 2, 3}, "a", 4), Short(3, 1)},
      {"a name without its zero", Bytes{3, 1, 0, 0, 0, 1, 'a', 'b'}, Short(3, 1)},
      {"a block without a name", Bytes{3, 1, 0, 0, 0, 0}, Short(3, 1)},
      {"a download without its file kind", Bytes{2}, Short(2, 1)},
      {"an unknown kind", Bytes{9, 1, 2}, Short(9, 1)},
      {"an update check without a file", DownloadBody(4, 3, {}), Short(4, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wb.Request(c.payload), c.reply);
  }
  // The refused requests include a begin and blocks, which could have emptied or lengthened the
  // finished file; it must still hold the earlier download.
  EXPECT_EQ(ReadFileBytes(dir_.file("z8_1.cod")), image);
  EXPECT_FALSE(FileExists(dir_.file("z8_1.upd")));
}

TEST_F(TaskService, ColdStartRunsTheTaskAndSendsTheStartEvent) {
  WriteFileBytes(dir_.file("z8_1.cod"), Image(CounterApp()));
  open(1);
  EventClient events;
  // The client subscribes before the start is requested, or the start record could be posted
  // before the server knows its mask.
  ASSERT_NO_FATAL_FAILURE(subscribe(events, 0));
  WorkbenchClient wb;
  connect(wb, 0);
  // The two zeros ask for a cold start that is not held; 0x68 0x69 is the text "hi", which comes
  // back as the data of the start record.
  EXPECT_EQ(wb.Request(Bytes{0x06, 0x00, 0x00, 0x68, 0x69, 0x00}), Short(6, 0));
  EXPECT_EQ(awaitEvent(events, Z8EVT_START), "hi");
  ASSERT_TRUE(waitFor([] { return cycles(0) >= 20; }));
  EXPECT_EQ(g_taskStatus[0].startKind.load(), 0u);
  EXPECT_EQ(filesUsed(0), "z8_1.cod");
  EXPECT_NE(log().find("Intialize Task[1]: z8_1"), std::string::npos);
  // The whole list is compared, so a second message would fail too. Messages number tasks from 1:
  // slot 0 is reported as 1.
  EXPECT_EQ(posted(), (std::vector<PostedMessage>{{WM_APPLICATION_RUNNING, 1, 0}}));

  // A second start is refused and leaves the task and its figures alone.
  uint64_t before = cycles(0);
  EXPECT_EQ(wb.Request(StartBody(6, "again")), Short(6, 1));
  // A refused start that had still reset the figures would show here, as the count was at least 20
  // and would have begun again from 0.
  EXPECT_GE(cycles(0), before);
  EXPECT_EQ(g_taskStatus[0].startResult.load(), 0u);
  EXPECT_EQ(posted().size(), 1u);

  EXPECT_EQ(wb.Request(StartBody(5)), Short(5, 0));
  // The stop request carried no text; its record brings the application's name.
  EXPECT_EQ(awaitEvent(events, Z8EVT_STOP), std::string("COUNTER"));
  EXPECT_EQ(posted().back(), (PostedMessage{WM_APPLICATION_STOPPED, 1, 0}));
  EXPECT_TRUE(FileExists(dir_.file("z8_1.hot")));
  EXPECT_EQ(filesUsed(0), "");
  // Nothing is running now: a stop answers 1.
  EXPECT_EQ(wb.Request(StartBody(5)), Short(5, 1));
}

TEST_F(TaskService, HotStartNeedsAUsableImage) {
  Bytes image = Image(CounterApp());
  WriteFileBytes(dir_.file("z8_1.cod"), image);
  open(1);
  WorkbenchClient wb;
  connect(wb, 0);
  Bytes reply = wb.Request(StartBody(7));
  ASSERT_EQ(reply.size(), 7u);
  EXPECT_NE(reply, Short(7, 0));
  // Even a start that never got a machine tells the window that the task is stopped.
  EXPECT_EQ(posted(), (std::vector<PostedMessage>{{WM_APPLICATION_STOPPED, 1, 0}}));
  EXPECT_EQ(VmSlotMachine(g_vmTaskSlots[0]), nullptr) << "no fall-back to a warm start";

  // A saved image cut short, and one of another code.
  ASSERT_EQ(wb.Request(StartBody(6)), Short(6, 0));
  ASSERT_EQ(wb.Request(StartBody(5)), Short(5, 0));
  Bytes hot = ReadFileBytes(dir_.file("z8_1.hot"));
  // Makes sure that cutting at 700 bytes really shortens the image.
  ASSERT_GT(hot.size(), 700u);
  WriteFileBytes(dir_.file("z8_1.hot"), Bytes(hot.begin(), hot.begin() + 700));
  reply = wb.Request(StartBody(7));
  EXPECT_NE(reply, Short(7, 0));
  EXPECT_EQ(VmSlotMachine(g_vmTaskSlots[0]), nullptr);
  // The full image is put back first, so that in the last case the code file alone is at fault:
  // its table has 6 entries where the saved run had 4.
  WriteFileBytes(dir_.file("z8_1.hot"), hot);
  WriteFileBytes(dir_.file("z8_1.cod"), Image(CounterApp().table(kCount32, 6)));
  EXPECT_NE(wb.Request(StartBody(7)), Short(7, 0));
  EXPECT_EQ(VmSlotMachine(g_vmTaskSlots[0]), nullptr);
  // A refused start must release what it had loaded, or the slot would be left half occupied.
  EXPECT_EQ(g_vmTaskSlots[0].code.state, 0) << "the code went back";
  EXPECT_EQ(g_vmTaskSlots[0].memory.state, 0);
}

TEST_F(TaskService, HotStartGoesOnWhereTheStopLeft) {
  WorkbenchClient wb;
  ASSERT_NO_FATAL_FAILURE(startOne(wb, Image(CounterApp())));
  ASSERT_TRUE(waitFor([] { return cycles(0) >= 30; }));
  ASSERT_EQ(wb.Request(StartBody(5)), Short(5, 0));
  Bytes hot = ReadFileBytes(dir_.file("z8_1.hot"));
  ASSERT_FALSE(hot.empty());

  ASSERT_EQ(wb.Request(StartBody(7, "hot")), Short(7, 0));
  // Read right after the start: a counter begun again from 0 would need about 300 ms of 10 ms
  // cycles to reach 30.
  EXPECT_GE(dint(0, kTicks), 30u) << "the counter went on from its saved value";
  EXPECT_EQ(g_taskStatus[0].startKind.load(), 2u);
  EXPECT_EQ(filesUsed(0), "z8_1.hot, z8_1.ret, z8_1.cod");
  ASSERT_TRUE(waitFor([] { return cycles(0) >= 5; }));
  EXPECT_EQ(posted().back(), (PostedMessage{WM_APPLICATION_RUNNING, 1, 0}));

  // Warm start: the retain file named, start kind 1.
  ASSERT_EQ(wb.Request(StartBody(5)), Short(5, 0));
  ASSERT_EQ(wb.Request(StartBody(6, "", 1)), Short(6, 0));
  EXPECT_EQ(g_taskStatus[0].startKind.load(), 1u);
  EXPECT_EQ(filesUsed(0), "z8_1.ret, z8_1.cod");
  // CounterApp declares nothing as retained, so the count begins at 0. The check holds as long as
  // fewer than 30 cycles, about 300 ms, pass between the start and this read.
  EXPECT_LT(dint(0, kTicks), 30u) << "a warm start begins from the initial values";
}

// A full disk at a stop, played by a file-size limit: an image that cannot
// be saved takes the older one with it, and after an online change the new
// code goes first, so no ".hot" is ever resumed that is older than the stop
// or belongs to another code.
TEST_F(TaskService, NoStaleHotImage) {
  WriteFileBytes(dir_.file("z8_1.cod"), Image(CounterApp()));
  open(1);
  WorkbenchClient wb;
  connect(wb, 0);
  ASSERT_EQ(wb.Request(StartBody(6)), Short(6, 0));
  ASSERT_TRUE(waitFor([] { return cycles(0) >= 30; }));
  ASSERT_EQ(wb.Request(StartBody(5)), Short(5, 0));
  const size_t hotSize = ReadFileBytes(dir_.file("z8_1.hot")).size();
  ASSERT_GT(hotSize, 4000u) << "the log stays far below the limits";

  // The image of a later run cannot be written: the older one goes too.
  ASSERT_EQ(wb.Request(StartBody(6)), Short(6, 0));
  {
    // One byte less than the first image took, so saving fails while the stop itself still answers
    // 0. The limit ends with the block, before the files and the log are read.
    FileSizeLimit limit(hotSize - 1);
    ASSERT_EQ(wb.Request(StartBody(5)), Short(5, 0));
  }
  EXPECT_FALSE(FileExists(dir_.file("z8_1.hot")));
  EXPECT_NE(log().find("VM Task[1] hot image z8_1.hot not saved"), std::string::npos) << log();
  EXPECT_EQ(wb.Request(StartBody(7)), Short(7, 1)) << "as for a missing image";
  EXPECT_EQ(VmSlotMachine(g_vmTaskSlots[0]), nullptr);

  // After an online change whose code cannot be saved, the new image is not
  // written either: it would be resumed on the old code.
  ASSERT_EQ(wb.Request(StartBody(6)), Short(6, 0));
  CodeBuilder update = CounterApp("COUNTER", {8, kTicks, kTicks, kOne, 8, kOther, kOther, kOne, 68});
  // The padding makes the code file too big for the coming limit while a hot image still fits.
  // With a hotSize of 5000 the code exceeds 6000, the limit is 5500 and the image needs about
  // 5000, so a missing ".hot" was held back because of the code and not for lack of room.
  update.append(Bytes(hotSize + 1000, 0x55));
  Bytes updateImage = Image(update);
  ASSERT_GT(updateImage.size(), hotSize + 1000);
  WriteFileBytes(dir_.file("z8_1.upd"), updateImage);
  ASSERT_EQ(wb.Request(StartBody(8)), Short(8, 0));
  {
    FileSizeLimit limit(hotSize + 500);
    ASSERT_EQ(wb.Request(StartBody(5)), Short(5, 0));
  }
  EXPECT_FALSE(FileExists(dir_.file("z8_1.hot")));
  EXPECT_NE(ReadFileBytes(dir_.file("z8_1.cod")), updateImage);
  EXPECT_EQ(wb.Request(StartBody(7)), Short(7, 1));

  // With room, the stop after a change writes both, and the hot start runs
  // the new program.
  ASSERT_EQ(wb.Request(StartBody(6)), Short(6, 0));
  // No update file is written again: this change uses the z8_1.upd from before, which the failed
  // save must have left in place. The start above ran the old code.
  ASSERT_EQ(wb.Request(StartBody(8)), Short(8, 0));
  ASSERT_EQ(wb.Request(StartBody(5)), Short(5, 0));
  EXPECT_EQ(ReadFileBytes(dir_.file("z8_1.cod")), updateImage);
  ASSERT_EQ(wb.Request(StartBody(7)), Short(7, 0));
  // The old program never touches kOther, so a count there proves that the hot start loaded the
  // changed code.
  EXPECT_TRUE(waitFor([] { return dint(0, kOther) > 3; }));
}

TEST_F(TaskService, StopOfTaskOneStopsEveryTask) {
  for (const char* name : {"z8_1.cod", "z8_2.cod", "z8_3.cod"}) WriteFileBytes(dir_.file(name), Image(CounterApp()));
  open(3);
  WorkbenchClient wb[3];
  for (uint32_t t = 0; t < 3; ++t) {
    connect(wb[t], t);
    ASSERT_EQ(wb[t].Request(StartBody(6)), Short(6, 0));
  }
  // All three must be cycling, so that the stop below ends running tasks and not ones still
  // starting.
  ASSERT_TRUE(waitFor([] { return cycles(0) > 2 && cycles(1) > 2 && cycles(2) > 2; }));
  EXPECT_EQ(wb[0].Request(StartBody(5)), Short(5, 0));
  for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(VmSlotMachine(g_vmTaskSlots[t]), nullptr);
  for (const char* name : {"z8_1.hot", "z8_2.hot", "z8_3.hot"}) EXPECT_TRUE(FileExists(dir_.file(name))) << name;
  std::string text = log();
  size_t t1 = text.find("VM Task[1] thread stopped"), t2 = text.find("VM Task[2] thread stopped"),
         t3 = text.find("VM Task[3] thread stopped");
  // Task 1 needs this check of its own. A message missing for task 2 or 3 gives npos, the largest
  // value, and fails the comparisons below, which ask that both stopped before task 1.
  ASSERT_NE(t1, std::string::npos);
  EXPECT_LT(t2, t1);
  EXPECT_LT(t3, t1);

  for (uint32_t t = 0; t < 3; ++t) ASSERT_EQ(wb[t].Request(StartBody(6)), Short(6, 0));
  // The rule works one way: stopping the third task leaves the other two running.
  EXPECT_EQ(wb[2].Request(StartBody(5)), Short(5, 0));
  EXPECT_EQ(VmSlotMachine(g_vmTaskSlots[2]), nullptr);
  EXPECT_NE(VmSlotMachine(g_vmTaskSlots[0]), nullptr);
  EXPECT_NE(VmSlotMachine(g_vmTaskSlots[1]), nullptr);
}

TEST_F(TaskService, OnlineChange) {
  WriteFileBytes(dir_.file("z8_1.cod"), Image(CounterApp()));
  open(1);
  EventClient events;
  ASSERT_NO_FATAL_FAILURE(subscribe(events, 0));
  WorkbenchClient wb;
  connect(wb, 0);
  ASSERT_EQ(wb.Request(StartBody(6)), Short(6, 0));
  EXPECT_EQ(wb.Request(StartBody(8)), Short(8, 1)) << "no update file";

  // Only the application name differs from the running code. That is enough for a refusal, with a
  // result other than the 1 of a missing file.
  WriteFileBytes(dir_.file("z8_1.upd"), Image(CounterApp("OTHER")));
  EXPECT_EQ(wb.Request(StartBody(8)), Short(8, 44));
  uint64_t seen = cycles(0);
  EXPECT_TRUE(waitFor([&] { return cycles(0) > seen + 3; })) << "the old program runs";

  // A compatible update: the program counts a second DINT too.
  Bytes update = Image(CounterApp("COUNTER", {8, kTicks, kTicks, kOne, 8, kOther, kOther, kOne, 68}));
  // If the two files were equal, finding the update in z8_1.cod after the stop would prove
  // nothing.
  ASSERT_NE(update, ReadFileBytes(dir_.file("z8_1.cod")));
  WriteFileBytes(dir_.file("z8_1.upd"), update);
  EXPECT_EQ(wb.Request(StartBody(8, "changed")), Short(8, 0));
  EXPECT_EQ(awaitEvent(events, Z8EVT_CHANGE), "changed");
  EXPECT_TRUE(waitFor([] { return dint(0, kOther) > 3; })) << "the new program runs";
  // Both grow by one a cycle, so kTicks stays ahead by the cycles run before the change; had the
  // change reset it, the two would be level. The wait above made that lead more than 3, enough to
  // cover a cycle falling between the two reads.
  EXPECT_GT(dint(0, kTicks), dint(0, kOther)) << "the counter kept its value";
  ASSERT_EQ(wb.Request(StartBody(5)), Short(5, 0));
  // The stop is what makes the change lasting: it puts the update in the place of the code file.
  EXPECT_EQ(ReadFileBytes(dir_.file("z8_1.cod")), update);
  EXPECT_EQ(g_vmTaskSlots[0].code.state, 0);
  EXPECT_EQ(g_vmTaskSlots[0].update.state, 0);
  EXPECT_EQ(g_vmTaskSlots[0].code.kind, Z8CF_COD);
  EXPECT_EQ(g_vmTaskSlots[0].update.kind, Z8CF_UPD);
}

TEST_F(TaskService, MonitoringWaitsAtMostThreeSecondsForTheTaskMutex) {
  WriteFileBytes(dir_.file("z8_1.cod"), Image(CounterApp()));
  open(1);
  WorkbenchClient wb;
  connect(wb, 0);
  // No task has been started, so monitoring is answered even with no machine in the slot.
  Bytes served = wb.Request(Kind1(7, 1, {}));
  ASSERT_GE(served.size(), 9u);
  EXPECT_EQ(served[4], 1);
  EXPECT_EQ(served[5], 7) << "the request's tag";

  ASSERT_TRUE(VmLockTask(g_vmTaskSlots[0], 1000));
  // The client waits 6000 ms, twice the server's limit, so the refusal arrives before the client
  // gives up. The test holds the mutex throughout, which leaves the server no other way out than
  // its timeout.
  Bytes refused = wb.Request(Kind1(7, 1, {}), 6000);
  VmUnlockTask(g_vmTaskSlots[0]);
  EXPECT_EQ(refused, Short(1, 1));
}

}  // namespace

// The workbench server as the task service drives it: discovery, accepting
// clients, the requests it serves by itself.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "built_machine.h"
#include "pty_pair.h"
#include "task_server.h"
#include "test_util.h"
#include "vm_sections.h"
#include "z8/codefile.h"
#include "z8/sockets.h"

using namespace z8test;

namespace {

const Bytes kCheck1 = {0x15, 0x00, 0x01};

// The lock on fixed ports holds within one test run; another run on the
// same machine may hold the discovery port for a while.
bool DiscoveryPortFree() {
  uint32_t s = Z8_NO_SOCKET;
  if (OpenUdpSocket(Z8_DISCOVERY_PORT, &s) != 0) return false;
  SocketHardClose(s);
  return true;
}

TEST(CommServer, DiscoveryAnswersExactlyDiscWithPortsAndMode) {
  if (!DiscoveryPortFree()) GTEST_SKIP() << "UDP 11173 is held by another process";
  TaskServer first;
  ASSERT_TRUE(first.listening());
  ASSERT_NE(first.server()->discoverySocket, Z8_NO_SOCKET);
  std::string expect = "disc:" + std::to_string(first.port()) + ",9001,Z8";
  EXPECT_EQ(Discover("disc", 11173, 1000, first.AsPump()), expect);
  EXPECT_EQ(Discover("discX", 11173, 100, first.AsPump()), "");
  EXPECT_EQ(Discover("dis", 11173, 100, first.AsPump()), "");
  // A second server has no discovery socket; the first answers with its own port.
  TaskServer second;
  EXPECT_EQ(second.server()->discoverySocket, Z8_NO_SOCKET);
  EXPECT_EQ(OpenCommServerCount(), 2u);
  EXPECT_EQ(Discover("disc", 11173, 1000, [&] { first.Poll(); second.Poll(); }), expect);
  // The event port is the task service's; byte-wise servers answer ",M5".
  SetDiscoveryEventPort(9004);
  first.server()->modeFlags = Z8_MODE_BYTEWISE;
  EXPECT_EQ(Discover("disc", 11173, 1000, first.AsPump()),
            "disc:" + std::to_string(first.port()) + ",9004,M5");
  SetDiscoveryEventPort(9001);
}

TEST(CommServer, CloseCountsOnceAndFreesThePorts) {
  if (!DiscoveryPortFree()) GTEST_SKIP() << "UDP 11173 is held by another process";
  uint32_t before = OpenCommServerCount();
  auto* s = static_cast<CommServer*>(std::calloc(1, sizeof(CommServer)));
  uint16_t port = FreeTcpPort();
  CommServerParams params{port, 0, nullptr};
  OpenCommServer(s, &params);
  EXPECT_EQ(OpenCommServerCount(), before + 1);
  CloseCommServer(s);
  CloseCommServer(s);
  EXPECT_EQ(OpenCommServerCount(), before);
  // The ports are free again at once.
  OpenCommServer(s, &params);
  EXPECT_GE(SocketFd(s->listenSocket), 0);
  EXPECT_GE(SocketFd(s->discoverySocket), 0);
  CloseCommServer(s);
  std::free(s);
}

TEST(CommServer, CheckRequestAndUnlistedKinds) {
  TaskServer t;
  WorkbenchClient c;
  ASSERT_TRUE(c.Connect(t.port(), 2000, t.AsPump()));
  EXPECT_EQ(c.Request(kCheck1, 2000, t.AsPump()), (Bytes{0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x00}));
  EXPECT_EQ(c.Request({0x15, 0x00, 0x02}, 2000, t.AsPump()), (Bytes{0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x01}));
  EXPECT_EQ(c.Request({0x15}, 2000, t.AsPump()), (Bytes{0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x01}));
  EXPECT_EQ(c.Request({30, 1, 2}, 2000, t.AsPump()), (Bytes{0x5A, 0x38, 0x00, 0x03, 30, 0x00, 0x01}));
  ASSERT_EQ(t.given().size(), 1u);
  EXPECT_EQ(t.given()[0].kind, 30);
  EXPECT_EQ(t.given()[0].slot, 1);
  // A Modbus TCP frame comes out as kind 17 and gets no reply from the task.
  ASSERT_TRUE(c.SendRaw({0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_TRUE(c.ReadRaw(1, 200, t.AsPump()).empty());
  ASSERT_EQ(t.given().size(), 2u);
  EXPECT_EQ(t.given()[1].kind, 17);
}

TEST(CommServer, MonitoringRequestsAreDispatchedOnTheTasksMachine) {
  SampleApp app;
  BuiltMachine m(app.b);
  ASSERT_NE(m.db, nullptr);
  TaskServer t(m.db);
  WorkbenchClient c;
  ASSERT_TRUE(c.Connect(t.port(), 2000, t.AsPump()));
  EXPECT_EQ(c.Request(Kind1(0xAA, 1, {0, 0, 0, 0x99}), 2000, t.AsPump()),
            (Bytes{0x5A, 0x38, 0x00, 0x0B, 0x01, 0xAA, 0x00, 0x00, 0x06, 0x23, 0x29, 0, 0, 0, 0}));
  EXPECT_EQ(c.Request(Kind1(0xAB, 9, Text0("COUNTER")), 2000, t.AsPump()),
            (Bytes{0x5A, 0x38, 0x00, 0x11, 0x01, 0xAB, 0x00, 0x00, 0x0C, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0x22}));
  // Monitoring requests (code 2).
  ASSERT_TRUE(c.SendRaw({0x5A, 0x38, 0x00, 0x06, 0x01, 0xAA, 0x02, 0x00, 0x01, 0x00}));
  EXPECT_EQ(c.ReadFrame(2000, t.AsPump()), (Bytes{0x5A, 0x38, 0x00, 0x06, 0x01, 0xAA, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(c.Request(Kind1(0xAA, 2, {1, 3, 0, 0}), 2000, t.AsPump()),
            (Bytes{0x5A, 0x38, 0x00, 0x0D, 0x01, 0xAA, 0x00, 0x00, 0x08, 0x01, 0x03, 0x00, 0x00, 0x2E, 0x58, 0x54, 0x49}));
  EXPECT_EQ(c.Request(Kind1(0xAA, 2, {2, 3, 0, 0, 8, 0, 0}), 2000, t.AsPump()),
            (Bytes{0x5A, 0x38, 0x00, 0x05, 0x01, 0xAA, 0xFF, 0x00, 0x00}));
  // Without a machine code 9 has no answer; monitoring codes 0 to 3 and 16 still answer.
  t.setDb(nullptr);
  EXPECT_EQ(c.Request(Kind1(0xAB, 9, Text0("COUNTER")), 2000, t.AsPump()),
            (Bytes{0x5A, 0x38, 0x00, 0x05, 0x01, 0xAB, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(c.Request(Kind1(0xAA, 2, {1, 0, 0, 1}), 2000, t.AsPump()),
            (Bytes{0x5A, 0x38, 0x00, 0x0E, 0x01, 0xAA, 0x00, 0x00, 0x09, 0x01, 0x00, 0x00, 0x01, 0x04, 0x80, 0, 0, 0}));
}

TEST(CommServer, NinthClientIsResetAndTheOthersKeepWorking) {
  TaskServer t;
  WorkbenchClient clients[9];
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(clients[i].Connect(t.port(), 2000, t.AsPump()));
    for (int k = 0; k < 20; ++k) t.Poll();
  }
  // Reset at once: while connecting or right after.
  if (clients[8].Connect(t.port(), 2000, t.AsPump())) {
    EXPECT_EQ(clients[8].WaitEnd(2000, t.AsPump()), PeerEnd::kReset);
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t.server()->slots[i].number, i + 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(clients[i].Request(kCheck1, 2000, t.AsPump()), (Bytes{0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x00}))
        << i;
  }
  // A client that resets mid-frame frees its slot for the next one.
  ASSERT_TRUE(clients[3].SendRaw({0x5A, 0x38, 0x00, 0x40, 0x01}));
  for (int k = 0; k < 20; ++k) t.Poll();
  clients[3].Reset();
  for (int k = 0; k < 50 && t.server()->slots[3].flags != 0; ++k) {
    t.Poll();
    ::usleep(1000);
  }
  EXPECT_EQ(t.server()->slots[3].flags, 0);
  WorkbenchClient late;
  ASSERT_TRUE(late.Connect(t.port(), 2000, t.AsPump()));
  EXPECT_EQ(late.Request(kCheck1, 2000, t.AsPump()), (Bytes{0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x00}));
  EXPECT_EQ(t.server()->slots[3].number, 4);
}

TEST(CommServer, SerialLineIsSlotOne) {
  PtyPair line(6);
  TaskServer t(nullptr, 0, "COM6:9600,n,8,1");
  EXPECT_EQ(t.server()->slots[0].flags, Z8CS_IN_USE | Z8CS_SERIAL);
  line.Write(Z8Frame(kCheck1, true));
  Bytes reply;
  for (int k = 0; k < 200 && reply.empty(); ++k) {
    t.Poll();
    reply = line.Read(9, 5);
  }
  EXPECT_EQ(reply, WithSum({0x5A, 0x38, 0x00, 0x03, 0x15, 0x00, 0x00}));
  // A Modbus RTU frame comes out as kind 16.
  line.Write({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A});
  for (int k = 0; k < 200 && t.given().empty(); ++k) {
    t.Poll();
    ::usleep(1000);
  }
  ASSERT_EQ(t.given().size(), 1u);
  EXPECT_EQ(t.given()[0].kind, 16);
  EXPECT_EQ(t.given()[0].slot, 1);
  // TCP clients take the slots behind it.
  WorkbenchClient c;
  ASSERT_TRUE(c.Connect(t.port(), 2000, t.AsPump()));
  EXPECT_EQ(c.Request(kCheck1, 2000, t.AsPump()).size(), 7u);
  EXPECT_EQ(t.server()->slots[1].number, 2);
}

// ---- File transfer -------------------------------------------------------------

struct FileTransfer : ::testing::Test {
  TempDir dir;
  TaskServer t;
  WorkbenchClient c;
  void SetUp() override { ASSERT_TRUE(c.Connect(t.port(), 2000, t.AsPump())); }
  Bytes Do(uint8_t sub, const Bytes& data = {}) { return c.Request(Kind19(sub, data), 2000, t.AsPump()); }
  // Reply with its result and data: "Z8", length, 19, result, sub, data.
  static Bytes Reply(uint8_t sub, uint16_t result, const Bytes& data = {}) {
    Bytes r = {0x5A, 0x38, 0, static_cast<uint8_t>(data.size() + 4), 0x13, static_cast<uint8_t>(result >> 8),
               static_cast<uint8_t>(result), sub};
    for (uint8_t b : data) r.push_back(b);
    return r;
  }
  static Bytes Create(const std::string& name) {
    Bytes d = {0, 0, 0, 0};
    Bytes n = Text0(name);
    d.insert(d.end(), n.begin(), n.end());
    return d;
  }
};

TEST_F(FileTransfer, WriteReadBackAndCheckValue) {
  EXPECT_EQ(c.Request({0x13, 0x01, 0, 0, 0, 0, 't', '.', 'b', 'i', 'n', 0}, 2000, t.AsPump()),
            (Bytes{0x5A, 0x38, 0x00, 0x04, 0x13, 0x00, 0x00, 0x01}));
  EXPECT_EQ(Do(2, {0x00, 0x03, 'a', 'b', 'c'}), Reply(2, 0));
  EXPECT_EQ(Do(3), (Bytes{0x5A, 0x38, 0x00, 0x08, 0x13, 0x00, 0x00, 0x03, 0x17, 0x09, 0xBF, 0x76}));
  EXPECT_EQ(ReadFileText(dir.file("t.bin")), "abc");
  // Read back: size, the bytes, the same check value; names match without regard to case.
  EXPECT_EQ(Do(4, Text0("T.BIN")), Reply(4, 0, {0, 0, 0, 3}));
  EXPECT_EQ(Do(5), Reply(5, 0, {0x00, 0x03, 'a', 'b', 'c'}));
  EXPECT_EQ(Do(5), Reply(5, 0, {0x00, 0x00}));
  EXPECT_EQ(Do(6), Reply(6, 0, {0x17, 0x09, 0xBF, 0x76}));
  // Nothing open.
  EXPECT_EQ(Do(2, {0x00, 0x01, 'x'}), Reply(2, 3));
  EXPECT_EQ(Do(3), Reply(3, 4));
  EXPECT_EQ(Do(5), Reply(5, 6));
  EXPECT_EQ(Do(4, Text0("none.bin")), Reply(4, 5, {0, 0, 0, 0}));
}

// A full disk, played by a file-size limit of 100 bytes: a piece that does
// not reach the file whole answers 3 and the partial file is gone; what was
// written before it was answered done, and nothing of the file is left open.
TEST_F(FileTransfer, APieceThatCannotBeWrittenEndsTheFile) {
  auto piece = [](size_t n, char c) {
    Bytes d = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    d.insert(d.end(), n, static_cast<uint8_t>(c));
    return d;
  };
  {
    FileSizeLimit limit(100);
    // One piece of 600 bytes.
    ASSERT_EQ(Do(1, Create("big.bin")), Reply(1, 0));
    EXPECT_EQ(Do(2, piece(600, 'a')), Reply(2, 3));
    EXPECT_FALSE(FileExists(dir.file("big.bin")));
    EXPECT_EQ(Do(3), Reply(3, 4)) << "no file is left open";
    // Pieces of 60 bytes: the second crosses the limit.
    ASSERT_EQ(Do(1, Create("parts.bin")), Reply(1, 0));
    EXPECT_EQ(Do(2, piece(60, 'b')), Reply(2, 0));
    EXPECT_EQ(Do(2, piece(60, 'c')), Reply(2, 3));
    EXPECT_FALSE(FileExists(dir.file("parts.bin")));
    EXPECT_EQ(Do(2, piece(1, 'd')), Reply(2, 3));
    EXPECT_EQ(Do(3), Reply(3, 4));
  }
  // Without the limit the same pieces make the file, and the check value is
  // the one of its bytes.
  ASSERT_EQ(Do(1, Create("parts.bin")), Reply(1, 0));
  EXPECT_EQ(Do(2, piece(60, 'b')), Reply(2, 0));
  EXPECT_EQ(Do(2, piece(60, 'c')), Reply(2, 0));
  std::string content = std::string(60, 'b') + std::string(60, 'c');
  uint32_t check = Crc32Code(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  EXPECT_EQ(Do(3), Reply(3, 0, {static_cast<uint8_t>(check >> 24), static_cast<uint8_t>(check >> 16),
                                static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check)}));
  EXPECT_EQ(ReadFileText(dir.file("parts.bin")), content);
}

// The names in the working folder, sorted.
std::vector<std::string> TransferFolderNames() {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(".")) {
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file that the runtime has mapped (a loaded plug-in, a library of the
// program) and that a transfer replaces, under its name in another case:
// until the transfer ends the old file stays as it was, and at its end the
// new one takes the name while the mapping keeps the old pages. A file cut
// under a mapping would fault the runtime at its next touch of them.
TEST_F(FileTransfer, AMappedFileIsReplacedWholeWhenTheTransferEnds) {
  const std::string old(3 * 4096 + 100, 'o');
  WriteFileText(dir.file("Fb_Mapped.so"), old);
  int fd = ::open("Fb_Mapped.so", O_RDONLY);
  ASSERT_GE(fd, 0);
  void* view = ::mmap(nullptr, old.size(), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(view, MAP_FAILED);
  // The mapping is read only while the file still holds its pages.
  auto mapped = [&] {
    struct stat st {};
    if (::stat("Fb_Mapped.so", &st) != 0 || static_cast<size_t>(st.st_size) < old.size()) return std::string("cut");
    return std::string(static_cast<const char*>(view), old.size());
  };
  ASSERT_EQ(Do(1, Create("FB_MAPPED.SO")), Reply(1, 0));
  EXPECT_EQ(ReadFileText(dir.file("Fb_Mapped.so")), old) << "opened in place";
  EXPECT_EQ(Do(2, {0x00, 0x03, 'n', 'e', 'w'}), Reply(2, 0));
  EXPECT_EQ(ReadFileText(dir.file("Fb_Mapped.so")), old) << "written in place";
  EXPECT_EQ(mapped(), old);
  uint32_t check = Crc32Code(reinterpret_cast<const uint8_t*>("new"), 3);
  EXPECT_EQ(Do(3), Reply(3, 0, {static_cast<uint8_t>(check >> 24), static_cast<uint8_t>(check >> 16),
                                static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check)}));
  EXPECT_EQ(ReadFileText(dir.file("Fb_Mapped.so")), "new");
  EXPECT_EQ(TransferFolderNames(), std::vector<std::string>{"Fb_Mapped.so"}) << "the name keeps its case";
  EXPECT_EQ(std::string(static_cast<const char*>(view), old.size()), old) << "the mapping keeps its pages";
  ::munmap(view, old.size());
}

// Ways a transfer over an existing file is cut short before its end: the
// old file stays whole and nothing of the new one is left in the folder.
// Each runs on a server of its own, which one of them closes.
TEST_F(FileTransfer, ATransferCutShortLeavesTheOldFileWhole) {
  using Request = std::function<Bytes(uint8_t, const Bytes&)>;
  struct Case {
    const char* what;
    std::function<void(std::unique_ptr<TaskServer>&, const Request&)> cut;
    std::vector<std::string> names;  // the folder afterwards
  };
  Bytes tooLong = {0x02, 0x58};
  tooLong.insert(tooLong.end(), 600, 'x');
  const Case cases[] = {
      {"another file opened",
       [](std::unique_ptr<TaskServer>&, const Request& request) {
         ASSERT_EQ(request(1, Create("other.bin")), Reply(1, 0));
         ASSERT_EQ(request(3, {}), Reply(3, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
       },
       {"keep.bin", "other.bin"}},
      {"a file opened for reading",
       [](std::unique_ptr<TaskServer>&, const Request& request) {
         ASSERT_EQ(request(4, Text0("keep.bin")).size(), 12u);
         ASSERT_EQ(request(6, {}).size(), 12u);
       },
       {"keep.bin"}},
      {"a delete",
       [](std::unique_ptr<TaskServer>&, const Request& request) {
         ASSERT_EQ(request(10, Text0("none.bin")), Reply(10, 7));
       },
       {"keep.bin"}},
      {"a piece that cannot be written (a full disk)",
       [&tooLong](std::unique_ptr<TaskServer>&, const Request& request) {
         FileSizeLimit limit(100);
         ASSERT_EQ(request(2, tooLong), Reply(2, 3));
       },
       {"keep.bin"}},
      {"the server closed (the runtime stopped)",
       [](std::unique_ptr<TaskServer>& server, const Request&) { server.reset(); }, {"keep.bin"}},
  };
  const std::string old(5000, 'k');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : TransferFolderNames()) std::remove(name.c_str());
    WriteFileText(dir.file("keep.bin"), old);
    auto server = std::make_unique<TaskServer>();
    WorkbenchClient client;
    ASSERT_TRUE(client.Connect(server->port(), 2000, server->AsPump()));
    Request request = [&](uint8_t sub, const Bytes& data) {
      return client.Request(Kind19(sub, data), 2000, server->AsPump());
    };
    ASSERT_EQ(request(1, Create("KEEP.BIN")), Reply(1, 0));
    ASSERT_EQ(request(2, {0x00, 0x02, 'n', 'e'}), Reply(2, 0));
    c.cut(server, request);
    if (server) {
      EXPECT_EQ(request(3, {}), Reply(3, 4)) << "the transfer has ended";
    }
    EXPECT_EQ(ReadFileText(dir.file("keep.bin")), old);
    EXPECT_EQ(TransferFolderNames(), c.names);
  }
}

TEST_F(FileTransfer, LongFileReadsInPiecesOf800Bytes) {
  std::string content(2000, 'q');
  WriteFileText(dir.file("big.txt"), content);
  EXPECT_EQ(Do(4, Text0("big.txt")), Reply(4, 0, {0, 0, 0x07, 0xD0}));
  size_t total = 0;
  for (size_t expect : {800u, 800u, 400u, 0u}) {
    Bytes r = Do(5);
    ASSERT_GE(r.size(), 10u);
    EXPECT_EQ(static_cast<size_t>(r[8] << 8 | r[9]), expect);
    EXPECT_EQ(r.size(), 10 + expect);
    total += expect;
  }
  EXPECT_EQ(total, content.size());
}

TEST_F(FileTransfer, RefusedNamesTouchNoFile) {
  ::mkdir("sub", 0755);
  WriteFileText(dir.file("sub/inner.txt"), "in");
  EXPECT_EQ(Do(1, Create("a/b")), Reply(1, 2));
  EXPECT_EQ(Do(1, Create("a\\b")), Reply(1, 2));
  EXPECT_EQ(Do(1, Create("..")), Reply(1, 2));
  EXPECT_FALSE(FileExists(dir.file("a")));
  // Reads with separators stay allowed; climbing out is refused.
  EXPECT_EQ(Do(4, Text0("SUB\\Inner.txt")), Reply(4, 0, {0, 0, 0, 2}));
  EXPECT_EQ(Do(4, Text0("..\\..\\etc\\passwd")), Reply(4, 5, {0, 0, 0, 0}));
  EXPECT_EQ(Do(4, Text0("sub")), Reply(4, 5, {0, 0, 0, 0}));  // a folder is no file
  // Deletes refuse separators too.
  EXPECT_EQ(Do(10, Text0("sub\\inner.txt")), Reply(10, 7));
  EXPECT_EQ(Do(10, Text0("sub/inner.txt")), Reply(10, 7));
  EXPECT_EQ(Do(10, Text0("sub")), Reply(10, 7));
  EXPECT_TRUE(FileExists(dir.file("sub/inner.txt")));
  // Lying lengths and names without their zero change nothing.
  ASSERT_EQ(Do(1, Create("keep.bin")), Reply(1, 0));
  EXPECT_EQ(Do(2, {0x00, 0x09, 'a', 'b'}), Reply(2, 1));
  EXPECT_EQ(Do(2, {0x00}), Reply(2, 1));
  EXPECT_EQ(Do(4, {'k', 'e', 'e', 'p'}), Reply(4, 1));
  EXPECT_EQ(Do(10, {'k', 'e', 'e', 'p'}), Reply(10, 1));
  EXPECT_EQ(Do(1, {0, 0, 0, 0, 'x'}), Reply(1, 1));
  EXPECT_EQ(Do(11), Reply(11, 1));
  EXPECT_EQ(c.Request({0x13}, 2000, t.AsPump()), Reply(0, 1));
  EXPECT_EQ(Do(3), Reply(3, 0, {0xFF, 0xFF, 0xFF, 0xFF}));  // still open, nothing folded in
  EXPECT_EQ(ReadFileText(dir.file("keep.bin")), "");
}

// A FIFO under the name is no file: neither written nor read (held open at
// both ends here, so that no open can wait on it).
TEST_F(FileTransfer, AFifoIsNoFile) {
  ASSERT_EQ(::mkfifo("pipe.bin", 0600), 0);
  int both = ::open("pipe.bin", O_RDWR | O_NONBLOCK);
  ASSERT_GE(both, 0);
  EXPECT_EQ(Do(1, Create("pipe.bin")), Reply(1, 2));
  EXPECT_EQ(Do(4, Text0("pipe.bin")), Reply(4, 5, {0, 0, 0, 0}));
  char byte;
  EXPECT_LT(::read(both, &byte, 1), 0);  // nothing went into it
  ::close(both);
}

TEST_F(FileTransfer, ListingSkipsFoldersAndDeleteRemoves) {
  ::mkdir("folder", 0755);
  WriteFileText(dir.file("one.txt"), "1");
  WriteFileText(dir.file("Two.TXT"), "2");
  EXPECT_EQ(Do(8), Reply(8, 10));
  EXPECT_EQ(Do(9), Reply(9, 9));
  EXPECT_EQ(Do(7), Reply(7, 0));
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) {
    Bytes r = Do(8);
    ASSERT_GE(r.size(), 9u);
    std::string name(r.begin() + 8, r.end() - 1);
    EXPECT_EQ(r.back(), 0);
    if (name.empty()) break;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Two.TXT", "one.txt"}));
  EXPECT_EQ(Do(9), Reply(9, 0));
  EXPECT_EQ(Do(10, Text0("TWO.txt")), Reply(10, 0));
  EXPECT_FALSE(FileExists(dir.file("Two.TXT")));
  EXPECT_EQ(Do(10, Text0("TWO.txt")), Reply(10, 7));
}

TEST_F(FileTransfer, ARequestWhileTheReplyIsPendingIsDropped) {
  CommClientSlot* slot = &t.server()->slots[0];
  ASSERT_TRUE(c.Send(Kind19(1, Create("x.bin"))));
  // The slot still has a reply to send: the request is dropped without effect.
  for (int k = 0; k < 50 && !(slot->flags & Z8CS_READY); ++k) {
    TransferTcpSlots(t.server()->slots, 0, 0);
    ::usleep(1000);
  }
  ASSERT_TRUE(slot->flags & Z8CS_READY);
  uint8_t filler[7] = {'Z', '8', 0, 3, 9, 9, 9};
  slot->flags |= Z8CS_REPLY;
  slot->replyLength = slot->replyProgress = 7;
  std::memcpy(slot->reply, filler, 7);
  uint16_t n = 0;
  EXPECT_EQ(GetPendingRequest(t.server(), &n), 0);
  EXPECT_FALSE(FileExists(dir.file("x.bin")));
  EXPECT_EQ(c.ReadFrame(2000, t.AsPump()), Bytes(filler, filler + 7));
}

}  // namespace

// The text-buffer functions as application code calls them: through the
// code check and a cycle, and by their handlers on a machine with a heap:
// STRINGs, byte arrays, files below a root folder of the test's own, the
// WSTRING functions, and TCP over loopback with a peer of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "block_app.h"
#include "block_call.h"
#include "growth.h"
#include "std_call.h"
#include "test_util.h"
#include "txb_app.h"
#include "z8/resources.h"
#include "z8/sockets.h"

namespace {

using namespace z8test;

// A machine with an arena (or none) and the functions called by name.
// DINTs 1.. hold handles, STRING 1 has capacity 255, 2 capacity 10, 3
// capacity 0.
struct Txb : TxbApp {
  explicit Txb(int32_t heap = 1 << 16) : TxbApp(heap) {}
  void call(const std::string& name, std::vector<uint16_t> words) const {
    ASSERT_EQ(Builtin(name)(Z8FB_EXECUTE, db(), nullptr, nullptr, words.data()), 1u) << name;
  }
  uint32_t d(uint16_t i) const { return z8_rd32(m.at(Z8T_VAR32, i)); }
  void setD(uint16_t i, uint32_t v) const { z8_wr32(m.at(Z8T_VAR32, i), v); }
  bool b(uint16_t i) const { return *m.at(Z8T_VAR8, i) != 0; }
  std::string s(uint16_t i) const { return GetString(m, i); }
  void setS(uint16_t i, const std::string& v) const { SetString(m, i, v); }
  // A new buffer holding `text`, its handle in DINT k.
  uint32_t make(uint16_t k, const std::string& text) const {
    setS(1, text);
    call("TXBNEWSTRING", {1, k});
    return d(k);
  }
};

// The argument lists pass the code check, and a call in a cycle works on
// the machine's heap.
TEST(TxbFunctions, CallsPassTheCodeCheckAndRunInACycle) {
  BlockAppSpec spec;
  spec.sections = [](CodeBuilder& b) { b.ext(18, 4096); };
  BuiltMachine m(BlockAppCode("TXBNEW", {1}, spec));
  ASSERT_NE(m.db, nullptr) << m.error;
  ASSERT_EQ(VmRunCycle(m.db, 10), 0u);
  EXPECT_EQ(Get(m, 'd', 1), 1);
  ASSERT_EQ(VmRunCycle(m.db, 20), 0u);
  EXPECT_EQ(Get(m, 'd', 1), 3);  // handle 2 is the first buffer's text
  EXPECT_EQ(VmStatus(m.db)->textBufferCount, 2u);

  spec.strings = {20};
  spec.before = {};
  BuiltMachine app(BlockAppCode("TXBAPPEND", {Z8TC_DINT, 1, 2, 3}, spec));
  ASSERT_NE(app.db, nullptr) << app.error;
  uint32_t h = TxbNew(app.db, 32, nullptr);
  Set(app, {'d', 1, static_cast<double>(h)});
  Set(app, {'d', 2, 42});
  ASSERT_EQ(VmRunCycle(app.db, 10), 0u);
  Set(app, {'d', 2, -7});
  ASSERT_EQ(VmRunCycle(app.db, 20), 0u);
  EXPECT_EQ(Get(app, 'b', 3), 1);
  char out[16];
  EXPECT_EQ(TxbGetData(app.db, h, out, sizeof out), 4u);
  EXPECT_STREQ(out, "42-7");
}

TEST(TxbFunctions, BuildAndReadThroughStrings) {
  Txb t;
  t.call("TXBNEW", {1});
  EXPECT_EQ(t.d(1), 1u);
  t.call("TXBGETLENGTH", {1, 2});
  EXPECT_EQ(t.d(2), 0u);
  t.setS(1, "first");
  t.call("TXBAPPENDLINE", {1, 1, 3});
  EXPECT_TRUE(t.b(3));
  t.setD(5, 123456);
  t.call("TXBAPPEND", {Z8TC_DINT, 1, 5, 3});
  t.setS(1, " and a line of twenty");
  t.call("TXBAPPEND", {Z8TC_STRING, 1, 1, 3});
  t.call("TXBAPPENDEOL", {1, 3});
  EXPECT_EQ(t.text(1), "first\r\n123456 and a line of twenty\r\n");

  struct Read {
    uint16_t string;  // 2: maximum 10, 3: maximum 0, 1: maximum 255
    std::string line;
    bool ok;
    uint32_t error;
  } reads[] = {
      {2, "first", true, 0},          {2, "123456 an", true, 5}, {3, "", true, 5},
      {1, "d a line of twenty", true, 0}, {1, "", false, 0},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.line);
    t.call("TXBGETLINE", {1, r.string, 4});
    EXPECT_EQ(t.s(r.string), r.line);
    EXPECT_EQ(t.b(4), r.ok);
    t.call("TXBLASTERROR", {6});
    EXPECT_EQ(t.d(6), r.error);
  }
  const Z8String* none = VmStringAt(t.db(), 3);
  EXPECT_EQ(none->maxLen, 0);
  EXPECT_EQ(none->text[0], 0);

  t.call("TXBREWIND", {1, 4});
  t.call("TXBGETSTRING", {1, 2});
  EXPECT_EQ(t.s(2), "first\r\n123");  // at most 10 characters
  t.setS(1, "replaced");
  t.call("TXBSETSTRING", {1, 1, 4});
  t.call("TXBGETSTRING", {1, 1});
  EXPECT_EQ(t.s(1), "replaced");
  t.call("TXBCLEAR", {1, 4});
  EXPECT_TRUE(t.b(4));
  EXPECT_EQ(t.text(1), "");

  t.make(7, "");
  EXPECT_EQ(t.descriptor(t.d(7)).capacity, 1u);
  t.make(8, "abc");
  t.call("TXBAPPENDTXB", {7, 8, 4});
  t.call("TXBAPPENDTXB", {7, 8, 4});
  EXPECT_EQ(t.text(t.d(7)), "abcabc");
  t.call("TXBCOPY", {8, 8, 4});
  EXPECT_FALSE(t.b(4));
  t.call("TXBCOPY", {1, 7, 4});
  EXPECT_TRUE(t.b(4));
  EXPECT_EQ(t.text(1), "abcabc");

  t.call("TXBMANAGER", {9, 10});
  EXPECT_TRUE(t.b(9));
  EXPECT_EQ(t.d(10), 3u);
  t.call("TXBFREE", {8, 9});
  EXPECT_TRUE(t.b(9));
  t.call("TXBFREE", {8, 9});
  EXPECT_FALSE(t.b(9));
  t.call("TXBLASTERROR", {6});
  EXPECT_EQ(t.d(6), 4u);
  t.call("TXBMANAGER", {9, 10});
  EXPECT_EQ(t.d(10), 2u);
}

TEST(TxbFunctions, WithoutAHeapNothingIsMade) {
  Txb t(0);
  t.setD(1, 99);
  t.call("TXBNEW", {1});
  EXPECT_EQ(t.d(1), 0u);
  t.call("TXBMANAGER", {2, 3});
  EXPECT_FALSE(t.b(2));
  EXPECT_EQ(t.d(3), 0u);
}

// Byte arrays are held against the bytes behind them.
TEST(TxbFunctions, ByteArraysStayWithinTheirTable) {
  Txb t;
  uint32_t h = t.make(1, "0123456789");
  uint8_t* var8 = t.m.at<uint8_t>(Z8T_VAR8, 0);
  t.call("TXBGETDATA", {1, 20, 8, 2});  // 8 bytes from BOOL 20: 7 characters and the zero
  EXPECT_TRUE(t.b(2));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(var8 + 20)), "0123456");
  t.call("TXBSETDATA", {1, 22, 3, 2});
  EXPECT_TRUE(t.b(2));
  EXPECT_EQ(t.text(h), "234");
  for (const char* name : {"TXBGETDATA", "TXBSETDATA"}) {
    SCOPED_TRACE(name);
    *t.m.at(Z8T_VAR8, 2) = 1;
    t.call(name, {1, 30, 8, 2});  // a few bytes of the table lie behind BOOL 30
    EXPECT_FALSE(t.b(2));
    EXPECT_EQ(t.text(h), "234");
  }
}

struct TxbRoot : ::testing::Test {
  TempDir dir{false};
  std::string oldRoot;
  Txb t;
  void SetUp() override {
    if (const char* r = std::getenv("CORVANE_ROOT")) oldRoot = r;
    setenv("CORVANE_ROOT", dir.path().c_str(), 1);
  }
  void TearDown() override {
    if (oldRoot.empty()) unsetenv("CORVANE_ROOT");
    else setenv("CORVANE_ROOT", oldRoot.c_str(), 1);
  }
};

TEST_F(TxbRoot, FilesByTheApplicationsPaths) {
  std::string content;
  for (int i = 0; i < 3000; ++i) content += static_cast<char>('A' + i % 26);
  WriteFileText(dir.file("In.txt"), content);
  t.setS(1, "C:\\in.txt");
  t.call("TXBREADFILE", {1, 2});
  ASSERT_NE(t.d(2), 0u);
  EXPECT_EQ(t.descriptor(t.d(2)).capacity, 3001u);
  t.setS(1, "C:\\copy.txt");
  t.call("TXBWRITEFILE", {2, 1, 3});
  EXPECT_TRUE(t.b(3));
  EXPECT_EQ(ReadFileText(dir.file("copy.txt")), content);

  WriteFileText(dir.file("empty.txt"), "");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const char* path : {"C:\\missing.txt", "C:\\empty.txt", "C:\\fifo", "C:\\..\\..\\etc\\hostname", ""}) {
    SCOPED_TRACE(path);
    t.setD(2, 77);
    t.setS(1, path);
    t.call("TXBREADFILE", {1, 2});
    EXPECT_EQ(t.d(2), 0u);
    EXPECT_EQ(t.error(), 6u);
  }
  uint32_t h = t.make(4, "x");
  for (const char* path : {"C:\\nofolder\\x.txt", "C:\\fifo", "C:\\..\\..\\x.txt"}) {
    SCOPED_TRACE(path);
    *t.m.at(Z8T_VAR8, 3) = 1;
    t.setS(1, path);
    t.call("TXBWRITEFILE", {4, 1, 3});
    EXPECT_FALSE(t.b(3));
    EXPECT_EQ(t.error(), 7u);
  }
  EXPECT_NE(h, 0u);
}

// Indexes 236 and 237: a WSTRING into a buffer and back.
TEST(TxbFunctions, WstringFunctions) {
  Txb t(1 << 17);
  void* w = z8_element(t.db(), Z8T_WSTRING_IDS, 1);
  ASSERT_TRUE(VmStringAssign(t.db(), w, u"h\u00e9llo", 5));
  uint32_t h = t.make(1, "");
  struct Case {
    uint8_t utf8;
    std::string bytes;
  } cases[] = {{1, "\x68\xC3\xA9\x6C\x6C\x6F"}, {0, "\x68\xE9\x6C\x6C\x6F"}};
  for (const Case& c : cases) {
    *t.m.at(Z8T_VAR8, 5) = c.utf8;
    ASSERT_EQ(CallStd(t.db(), 236, {6, 1, 1, 5}), 1);
    EXPECT_TRUE(t.b(6));
    EXPECT_EQ(t.text(h), c.bytes);
  }
  uint32_t& flags = t.status()->optionFlags;
  for (uint32_t n : {32001u, 32000u, 32001u}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(TxbSet(t.db(), h, std::string(n, 'q').data(), n));
    ASSERT_EQ(CallStd(t.db(), 237, {6, 1, 2, 5}), 1);
    EXPECT_EQ(t.b(6), n <= 32000);
    EXPECT_EQ((flags & Z8O_WSTRING_FAILED) != 0, n > 32000);
  }
  uint32_t len = 0;
  WstrText(t.db(), z8_element(t.db(), Z8T_WSTRING_IDS, 2), &len);
  EXPECT_EQ(len, 32000u);
}

// A TCP peer of the test's own on loopback; the application's socket (its
// handle in DINT 21) is one the socket functions gave out, connected to it.
struct LoopbackPeer {
  int listener = -1, peer = -1;
  int32_t app = -1;

  void Connect(const Txb& t) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    t.setS(1, "127.0.0.1");
    t.setD(20, ntohs(sa.sin_port));
    ASSERT_EQ(CallStd(t.db(), 153, {21, 1, 20}), 1);
    app = static_cast<int32_t>(t.d(21));
    ASSERT_NE(app, -1);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
      ASSERT_EQ(CallStd(t.db(), 154, {22, 21}), 1);
      up = t.b(22);
      if (!up) usleep(2000);
    }
    ASSERT_TRUE(up);
  }
  // The application's socket goes with the machine's resources.
  void Close(const Txb& t) {
    VmReleaseResources(t.db());
    if (peer >= 0) close(peer);
    if (listener >= 0) close(listener);
    peer = listener = -1;
  }
};

struct TxbTcp : ::testing::Test, LoopbackPeer {
  Txb t{1 << 16};

  void SetUp() override { Connect(t); }
  void TearDown() override { Close(t); }
  // Waits until the application's side has `n` bytes waiting.
  void Arrived(size_t n) const {
    for (int i = 0; i < 500; ++i) {
      int waiting = 0;
      if (ioctl(SocketFd(static_cast<uint32_t>(app)), FIONREAD, &waiting) == 0 && static_cast<size_t>(waiting) >= n)
        return;
      usleep(2000);
    }
  }
  std::string PeerReads(size_t n) const {
    std::string got;
    while (got.size() < n) {
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) break;
      char buf[4096];
      ssize_t r = read(peer, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
};

TEST_F(TxbTcp, ATextGoesOutWholeAndWhatArrivedComesInInOneCall) {
  t.make(2, "hello\r\n");
  t.call("TXBSENDTCP", {21, 2, 3});
  EXPECT_EQ(t.d(3), 7u);
  EXPECT_EQ(PeerReads(7), "hello\r\n");

  std::string burst;
  for (int i = 0; i < 600; ++i) burst += static_cast<char>('a' + i % 26);
  ASSERT_EQ(write(peer, burst.data(), burst.size()), 600);
  Arrived(600);
  t.call("TXBRCVTCP", {21, 2, 3});
  EXPECT_EQ(t.d(3), 600u);
  EXPECT_EQ(t.text(t.d(2)), burst);
  EXPECT_EQ(t.descriptor(t.d(2)).position, 0u);
  t.call("TXBRCVTCP", {21, 2, 3});  // nothing more waits: no wait, nothing
  EXPECT_EQ(t.d(3), 0u);

  // A zero byte cuts its piece's text; the count takes every byte.
  ASSERT_EQ(write(peer, "ab\0cd", 5), 5);
  Arrived(5);
  t.call("TXBRCVTCP", {21, 2, 3});
  EXPECT_EQ(t.d(3), 5u);
  EXPECT_EQ(t.text(t.d(2)), "ab");
}

TEST_F(TxbTcp, AHeapTooSmallStopsAtTheFirstPieceItCannotTake) {
  Txb small(400);
  auto* e = static_cast<Z8Resource*>(z8_element(small.db(), Z8T_RESOURCES, 1));
  *e = Z8Resource{static_cast<uint32_t>(app), 0, 1, Z8RES_SOCKET};
  small.setD(21, static_cast<uint32_t>(app));
  small.make(2, "");
  ASSERT_EQ(write(peer, std::string(600, 'z').data(), 600), 600);
  Arrived(600);
  small.call("TXBRCVTCP", {21, 2, 3});
  EXPECT_EQ(small.error(), 9u);
  uint32_t length = TxbLength(small.db(), small.d(2));
  EXPECT_GT(length, 0u);
  EXPECT_EQ(small.d(3), length);
  *e = Z8Resource{};
}

TEST_F(TxbTcp, WithoutARegisteredSocketOrABufferNothingIsWritten) {
  t.make(2, "text");
  t.setD(3, 0xABCD);
  for (int32_t s : {-1, 12345, static_cast<int32_t>(SocketFd(static_cast<uint32_t>(app)))}) {
    if (s == app) continue;
    t.setD(21 + 10, static_cast<uint32_t>(s));
    t.call("TXBSENDTCP", {31, 2, 3});
    t.call("TXBRCVTCP", {31, 2, 3});
    EXPECT_EQ(t.d(3), 0xABCDu);
  }
  t.setD(4, 999);
  t.call("TXBSENDTCP", {21, 4, 3});
  EXPECT_EQ(t.d(3), 0xABCDu);
  EXPECT_EQ(t.error(), 4u);
  EXPECT_EQ(t.text(t.d(2)), "text");
}

// One receive costs in proportion to the bytes it takes: a call that takes
// 255 KiB costs about 16 times one that takes 16 KiB (quadratic work would
// give 256), in block mode and in an arena, and takes every byte.
TEST(TxbTcpLoad, OneReceiveCostsInProportionToItsBytes) {
  for (int32_t heap : {-1, 2 << 20}) {
    SCOPED_TRACE(heap);
    Txb t(heap);
    LoopbackPeer tcp;
    ASSERT_NO_FATAL_FAILURE(tcp.Connect(t));
    const int peer = tcp.peer;
    // Room on both sides for a whole call's bytes at once.
    int fd = SocketFd(static_cast<uint32_t>(tcp.app));
    int room = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    // The peer sends n bytes, they arrive, one call takes them into a new
    // buffer: its time.
    auto receive = [&](unsigned n) {
      t.call("TXBFREE", {2, 4});
      t.make(2, "");
      std::string bytes(n, 'r');
      for (unsigned i = 0; i < n; i += 97) bytes[i] = static_cast<char>('a' + i % 26);
      size_t sent = 0;
      while (sent < n) {
        pollfd w{peer, POLLOUT, 0};
        if (poll(&w, 1, 5000) != 1) break;
        ssize_t k = send(peer, bytes.data() + sent, n - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (k <= 0) break;
        sent += static_cast<size_t>(k);
      }
      EXPECT_EQ(sent, n);
      for (int i = 0; i < 2500; ++i) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) == 0 && static_cast<unsigned>(waiting) >= n) break;
        usleep(2000);
      }
      double s = Seconds([&] { t.call("TXBRCVTCP", {21, 2, 3}); });
      EXPECT_EQ(t.d(3), n);
      EXPECT_EQ(t.error(), 0u);
      EXPECT_EQ(TxbLength(t.db(), t.d(2)), n);
      EXPECT_EQ(t.text(t.d(2)), bytes);
      return s;
    };
    receive(1000);
    if (TimingMeaningful()) {
      EXPECT_LT(SizeRatio(receive, 16 * 1024, 255 * 1024, 4), 40.0);
    }
    tcp.Close(t);
  }
}

}  // namespace

// The text-buffer functions as application code calls them: through the
// code check and a cycle, and by their handlers on a machine with a heap:
// STRINGs, byte arrays, files below a root folder of the test's own, the
// WSTRING functions, and TCP over loopback with a peer of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  int AppFd() const { return SocketFd(static_cast<uint32_t>(app)); }
  // Room on both sides for a whole call's bytes at once.
  void Widen() const {
    int room = 1 << 20;
    setsockopt(AppFd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  }
  // The peer sends `bytes`; answers how many it sent.
  size_t Send(const std::string& bytes) const {
    size_t sent = 0;
    while (sent < bytes.size()) {
      pollfd w{peer, POLLOUT, 0};
      if (poll(&w, 1, 5000) != 1) break;
      ssize_t k = send(peer, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (k <= 0) break;
      sent += static_cast<size_t>(k);
    }
    return sent;
  }
  // Bytes waiting on the application's side.
  size_t Waiting() const {
    int waiting = 0;
    return ioctl(AppFd(), FIONREAD, &waiting) == 0 ? static_cast<size_t>(waiting) : 0;
  }
  // Waits (5 s at most) until `n` bytes wait on the application's side.
  bool Arrived(size_t n) const {
    for (int i = 0; i < 2500; ++i) {
      if (Waiting() >= n) return true;
      usleep(2000);
    }
    return false;
  }
  // The application's socket goes with the machine's resources.
  void Close(const Txb& t) {
    VmReleaseResources(t.db());
    if (peer >= 0) close(peer);
    if (listener >= 0) close(listener);
    peer = listener = -1;
  }
};

// n bytes for a peer to send: letters at every 97th byte among 'r's.
std::string PeerBytes(size_t n) {
  std::string bytes(n, 'r');
  for (size_t i = 0; i < n; i += 97) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

struct TxbTcp : ::testing::Test, LoopbackPeer {
  Txb t{1 << 16};

  void SetUp() override { Connect(t); }
  void TearDown() override { Close(t); }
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
    tcp.Widen();
    // The peer sends n bytes, they arrive, one call takes them into a new
    // buffer: its time.
    auto receive = [&](unsigned n) {
      t.call("TXBFREE", {2, 4});
      t.make(2, "");
      std::string bytes = PeerBytes(n);
      EXPECT_EQ(tcp.Send(bytes), n);
      tcp.Arrived(n);
      double s = Seconds([&] { t.call("TXBRCVTCP", {21, 2, 3}); });
      EXPECT_EQ(t.d(3), n);
      EXPECT_EQ(t.error(), 0u);
      EXPECT_EQ(TxbLength(t.db(), t.d(2)), n);
      EXPECT_EQ(t.descriptor(t.d(2)).capacity, n + 1);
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

// What a child process may still allocate: its address space capped at
// what it has mapped and `margin` bytes more; without a margin, what the
// system allocator still holds free is taken up too, so that nothing more
// can be allocated at all. Lift() gives it all back.
class MemoryCap {
 public:
  bool Apply(uint64_t margin) {
    taken_.reserve(1 << 20);
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%ld", &pages) != 1) return false;
    std::fclose(statm);
    if (getrlimit(RLIMIT_AS, &old_) != 0) return false;
    rlimit cap = old_;
    cap.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + margin;
    if (setrlimit(RLIMIT_AS, &cap) != 0) return false;
    if (margin > 0) return true;
    for (size_t size = 1 << 16; size >= 16; size /= 2) {
      while (taken_.size() < taken_.capacity()) {
        void* p = std::malloc(size);
        if (!p) break;
        taken_.push_back(p);
      }
    }
    void* more = std::malloc(16);
    std::free(more);
    return more == nullptr;
  }
  void Lift() {
    setrlimit(RLIMIT_AS, &old_);
    for (void* p : taken_) std::free(p);
    taken_.clear();
  }

 private:
  std::vector<void*> taken_;
  rlimit old_{};
};

// Whether the buffer's text is `lead` bytes of 'q' and then `rest`, read in
// place (a text of many megabytes is not copied).
bool TextIs(const Txb& t, uint32_t h, size_t lead, const std::string& rest) {
  uint32_t size = 0;
  uint32_t data = t.descriptor(h).dataHandle;
  auto* p = static_cast<const char*>(HeapLockSized(t.db(), data, &size));
  bool same = p && strnlen(p, size) == lead + rest.size() &&
              std::all_of(p, p + lead, [](char c) { return c == 'q'; }) &&
              std::memcmp(p + lead, rest.data(), rest.size()) == 0;
  if (p) HeapUnlock(t.db(), data);
  return same;
}

// A receive takes from the socket only what its text can hold. Where the
// text cannot grow, the call ends with error 9 having taken at most one
// piece, every byte it counts in the text and the rest still on the
// socket; once memory is back, the next call takes the rest. In block
// mode, where only the system allocator knows whether a text can grow:
// TXBRCVTCP into a new text when nothing more can be allocated (the
// thread has received as much before, so it reads ahead at once), and the
// gathering append onto 16 MiB of text when the address space has room for
// 4 MiB more. Each runs in a child process whose address space is capped
// (the sanitizers' shadow memory does not suit the cap).
TEST(TxbTcpNoMemory, AReceiveTakesNothingItCannotAppend) {
  if (Sanitized()) GTEST_SKIP() << "a sanitizer's allocator cannot be limited this way";
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr size_t kSent = 100000;
  const std::string bytes = PeerBytes(kSent);
  struct Case {
    const char* name;
    size_t lead;  // bytes of the text before the call
    uint64_t margin;
  } cases[] = {{"TXBRCVTCP into a new text", 0, 0}, {"appended to 16 MiB", 16u << 20, 4u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Txb t(kBlockMode);
    LoopbackPeer tcp;
    ASSERT_NO_FATAL_FAILURE(tcp.Connect(t));
    tcp.Widen();
    const bool application = c.lead == 0;
    uint32_t h = 0;
    if (application) {
      t.call("TXBNEW", {2});
      h = t.d(2);
      TxbApp other(kBlockMode);
      size_t read = 0;
      TxbAppendPieces(other.db(), TxbNew(other.db(), 32, nullptr), 255, 1024, [&](char* into, uint32_t want) {
        size_t n = std::min<size_t>(want, kSent - read);
        std::memcpy(into, bytes.data() + read, n);
        read += n;
        return static_cast<uint32_t>(n);
      });
    } else {
      h = TxbNew(t.db(), 0, std::string(c.lead, 'q').c_str());
    }
    ASSERT_NE(h, 0u);
    ASSERT_EQ(tcp.Send(bytes), kSent);
    ASSERT_TRUE(tcp.Arrived(kSent));
    // One call; the bytes it counts. (The call's words are made first: the
    // test allocates nothing while memory is capped.)
    BlockHandler receiveTcp = Builtin("TXBRCVTCP");
    uint16_t words[] = {21, 2, 3};
    auto receive = [&]() -> size_t {
      if (application) {
        receiveTcp(Z8FB_EXECUTE, t.db(), nullptr, nullptr, words);
        return t.d(3);
      }
      return TxbAppendPieces(t.db(), h, 255, 1024, [&](char* into, uint32_t want) {
        uint8_t closed = 0;
        auto n = static_cast<uint16_t>(std::min<uint32_t>(want, UINT16_MAX));
        return ReceiveWithTimeout(static_cast<uint32_t>(tcp.app), n, reinterpret_cast<uint8_t*>(into), &closed);
      });
    };
    EXPECT_EXIT(
        {
          MemoryCap cap;
          if (!cap.Apply(c.margin)) {
            std::fprintf(stderr, "memory could not be capped\n");
            std::_Exit(3);
          }
          size_t taken = receive();
          uint32_t error = t.error();
          size_t left = tcp.Waiting();
          cap.Lift();
          std::string wrong;
          if (error != 9) wrong += " error " + std::to_string(error) + ";";
          if (taken > 255) wrong += " took " + std::to_string(taken) + ";";
          if (left != kSent - taken) wrong += " " + std::to_string(kSent - left) + " bytes gone from the socket;";
          if (!TextIs(t, h, c.lead, bytes.substr(0, taken))) wrong += " the text lacks what was taken;";
          size_t rest = receive();
          size_t kept = application ? 0 : taken;
          if (rest != kSent - taken || t.error() != 0 || !TextIs(t, h, c.lead, bytes.substr(taken - kept)))
            wrong += " the next call took " + std::to_string(rest) + " (error " + std::to_string(t.error()) + ");";
          std::fprintf(stderr, "%s\n", wrong.c_str());
          std::_Exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    tcp.Close(t);
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace

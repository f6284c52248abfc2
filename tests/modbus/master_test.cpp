// The master blocks against a scripted peer (exact bytes and faults), a
// libmodbus server and a pseudo-terminal line.
#include <sys/socket.h>
#include <unistd.h>

#include "../../stdlib/src/blocks/modbus_blocks.h"
#include "modbus_peer.h"
#include "modbus_rig.h"
#include "pty_pair.h"
#include "z8/codefile.h"
#include "z8/modbus_server.h"
#include "z8/sockets.h"

namespace {

using namespace z8test;
using B = std::vector<uint8_t>;

// Variables of the master's inputs and outputs.
enum : uint16_t {
  // Each type has its own table, so equal numbers do not collide: kEnable is BOOL 1 while kSlave
  // is DINT 1.
  kEnable = 1, kSend = 2, kConnected = 3, kDone = 4,      // BOOL
  kSlave = 1, kFunction = 2, kReadAddr = 3, kReadQty = 4,  // DINT
  kWriteAddr = 5, kWriteQty = 6, kPort = 7, kError = 8,
  kTimeout = 1,                                            // TIME
  kHost = 1,                                               // STRING
  // Starting at 10 keeps the BOOL array clear of the four BOOL inputs and outputs above.
  kWords = 10, kBits = 10                                  // arrays from INT 10 and BOOL 10
};

// Calls the master block directly, without a program: SetUp builds the machine and the operand
// words, Request fills the input variables, and each Step is one execution of the block on the
// instance m. Results are read back from the output variables or from m itself.
struct Master : ::testing::Test {
  ModbusRig rig;
  ModbusMaster m{};
  // The first word counts the operands that follow, 17 for TCP and 16 for RTU; the block is handed
  // words + 1, past that count.
  uint16_t words[18] = {};

  void SetUp() override {
    CodeBuilder b = MinimalApp();
    // 160 INTs leave room for an array of 150 from INT 10, so a test can ask for more registers
    // than a frame allows without leaving the table.
    b.table(kCount8, 40).table(kCount16, 160).table(kCount32, 16).table(kCountTime, 2).table(kCountString, 2);
    b.stringMax({20, 20, 20});
    rig.Start(b);
    // Set explicitly, as a zero-filled instance need not mean that no connection is open.
    m.socket = Z8_NO_SOCKET;
    rig.setVar<uint32_t>(Z8T_TIME, kTimeout, 500);
    rig.setStr(kHost, "127.0.0.1");
    rig.setVar<int32_t>(Z8T_VAR32, kSlave, 1);
    Args(Z8TC_INT, kWords, 8);
  }
  // Runs before the fixture's members are destroyed, so the machine still exists when the block
  // ends its instance.
  void TearDown() override { MbMasterTcp(Z8FB_END_INSTANCE, rig.db(), nullptr, &m, words + 1); }

  // Lays out the operands in the order the block expects. The serial form has no port word, so
  // everything after kHost moves up by one: an RTU layout must go with Step(true), a TCP layout
  // with Step(false).
  void Args(uint8_t type, uint16_t array, uint16_t size, bool rtu = false) {
    const uint16_t tcp[] = {17, type, kEnable, kSend, kSlave, kFunction, kReadAddr, kReadQty, kWriteAddr,
                            kWriteQty, array, size, kTimeout, kHost, kPort, kConnected, kDone, kError};
    const uint16_t serial[] = {16, type, kEnable, kSend, kSlave, kFunction, kReadAddr, kReadQty, kWriteAddr,
                               kWriteQty, array, size, kTimeout, kHost, kConnected, kDone, kError};
    std::memcpy(words, rtu ? serial : tcp, rtu ? sizeof serial : sizeof tcp);
  }
  // Sets inputs only; nothing is sent before Trigger. Addresses count from 1 here and from 0 in
  // the frame, so 100 travels as 0x63. The write defaults of 1 keep the unused inputs of a read
  // within range.
  void Request(int32_t fn, int32_t readAddr, int32_t readQty, int32_t writeAddr = 1, int32_t writeQty = 1) {
    rig.setVar<int32_t>(Z8T_VAR32, kFunction, fn);
    rig.setVar<int32_t>(Z8T_VAR32, kReadAddr, readAddr);
    rig.setVar<int32_t>(Z8T_VAR32, kReadQty, readQty);
    rig.setVar<int32_t>(Z8T_VAR32, kWriteAddr, writeAddr);
    rig.setVar<int32_t>(Z8T_VAR32, kWriteQty, writeQty);
  }
  // One execution of the block. The VM clock does not move here, so a test that wants a time-out
  // must advance the clock itself.
  void Step(bool rtu = false) { (rtu ? MbMasterRtu : MbMasterTcp)(Z8FB_EXECUTE, rig.db(), nullptr, &m, words + 1); }
  // Connecting can take several executions, so the block is stepped with a real millisecond
  // between tries, up to 200 times.
  void Connect(uint16_t port) {
    rig.setVar<int32_t>(Z8T_VAR32, kPort, port);
    rig.setVar<uint8_t>(Z8T_VAR8, kEnable, 1);
    for (int i = 0; i < 200 && !rig.var<uint8_t>(Z8T_VAR8, kConnected); ++i) {
      Step();
      usleep(1000);
    }
    ASSERT_EQ(rig.var<uint8_t>(Z8T_VAR8, kConnected), 1);
  }
  // A rising edge of send.
  void Trigger(bool rtu = false) {
    // Send stays TRUE after a trigger. Without a step at FALSE first, the block would see no new
    // edge and a second Trigger would do nothing.
    rig.setVar<uint8_t>(Z8T_VAR8, kSend, 0);
    Step(rtu);
    rig.setVar<uint8_t>(Z8T_VAR8, kSend, 1);
    Step(rtu);
  }
  bool StepUntilDone(int max = 500) {
    for (int i = 0; i < max; ++i) {
      Step();
      // m.done says that the transfer ended, well or badly; the output read by done() is TRUE only
      // after success. A reply refused with 202 ends this loop, yet done() stays false.
      if (m.done) return true;
      usleep(1000);
    }
    return false;
  }
  int32_t error() const { return rig.var<int32_t>(Z8T_VAR32, kError); }
  bool done() const { return rig.var<uint8_t>(Z8T_VAR8, kDone) != 0; }
};

TEST_F(Master, ExactFramesRepliesAndDone) {
  ScriptedTcpPeer peer;
  Connect(peer.port());
  // Accepting after Connect works because the system completes the handshake for a listening
  // socket before the peer accepts.
  ASSERT_TRUE(peer.Accept());
  Request(3, 1, 4);
  Trigger();
  // Transaction 1, protocol 0, six bytes to follow, unit 1, function 3, address 0 for input 1,
  // quantity 4.
  EXPECT_EQ(peer.Read(12), (B{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x04}));
  // The length 0x0B is 11: unit, function, byte count and 8 data bytes.
  peer.Write({0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x03, 0x08, 0, 1, 0, 2, 0, 3, 0xFF, 0xFF});
  ASSERT_TRUE(StepUntilDone());
  EXPECT_TRUE(done());
  EXPECT_EQ(error(), 0);
  EXPECT_EQ(rig.var<uint16_t>(Z8T_VAR16, kWords), 1);
  EXPECT_EQ(rig.var<int16_t>(Z8T_VAR16, kWords + 3), -1);
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_TRUE(done());  // until the next send edge

  // Writes: function 16 of three registers, then 6.
  rig.setVar<uint16_t>(Z8T_VAR16, kWords, 0x0A0B);
  Request(16, 1, 1, 100, 3);
  Trigger();
  EXPECT_FALSE(done());
  // Only the first word was set above; 2 and 3 are left from the read before. The length 0x0D is
  // 13: seven bytes up to the byte count and six of data.
  EXPECT_EQ(peer.Read(19), (B{0x00, 0x02, 0x00, 0x00, 0x00, 0x0D, 0x01, 0x10, 0x00, 0x63, 0x00, 0x03, 0x06, 0x0A,
                              0x0B, 0x00, 0x02, 0x00, 0x03}));
  peer.Write({0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x10, 0x00, 0x63, 0x00, 0x03});
  ASSERT_TRUE(StepUntilDone());
  EXPECT_EQ(error(), 0);

  // A reply whose byte count does not fit the request: 202. An exception: its code.
  Request(3, 1, 2);
  Trigger();
  EXPECT_EQ(peer.Read(12).size(), 12u);
  // Two registers were asked for, so 4 data bytes would fit; this reply is well formed in itself
  // but carries 6.
  peer.Write({0x00, 0x03, 0x00, 0x00, 0x00, 0x09, 0x01, 0x03, 0x06, 0, 1, 0, 2, 0, 3});
  ASSERT_TRUE(StepUntilDone());
  EXPECT_EQ(error(), 202);
  EXPECT_FALSE(done());
  Trigger();
  EXPECT_EQ(peer.Read(12).size(), 12u);
  // 0x83 is function 3 with the top bit set, which marks an exception; the byte after it is the
  // code that the error output shows.
  peer.Write({0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x01, 0x83, 0x02});
  ASSERT_TRUE(StepUntilDone());
  EXPECT_EQ(error(), 2);

  // Silence: 128 once the time-out passed on the VM clock.
  Trigger();
  EXPECT_EQ(peer.Read(12).size(), 12u);
  // The time-out input is 500 ms, so 501 is just past it.
  VmStatus(rig.db())->clock += 501;
  Step();
  EXPECT_EQ(error(), 128);

  // The transaction id never spells "Z8".
  m.transaction = 0x5A37;
  Trigger();
  B next = peer.Read(12);
  ASSERT_EQ(next.size(), 12u);
  EXPECT_EQ(next[0] << 8 | next[1], 1);
}

// A peer that stopped reading until the connection had no send room left:
// the request waits and goes out once the peer reads again.
// A reply must carry exactly the elements asked for: one that says done with
// fewer would leave the rest of the array with its old values. Nothing is
// copied from a reply that answers 202.
TEST(MasterReply, ByteCountMustMatchTheQuantity) {
  // The expected byte count is twice the quantity for registers and the quantity divided by 8,
  // rounded up, for bits: 10 coils need 2 bytes, so both 1 and 3 are refused.
  struct Case {
    const char* what;
    uint8_t type;
    int32_t function, quantity;
    B reply;  // unit, function, byte count, data
    uint8_t error;
  } cases[] = {
      {"4 registers", Z8TC_INT, 3, 4, {1, 3, 8, 0, 1, 0, 2, 0, 3, 0, 4}, 0},
      {"3 of 4 registers", Z8TC_INT, 3, 4, {1, 3, 6, 0, 1, 0, 2, 0, 3}, 202},
      {"1 of 4 input registers", Z8TC_UINT, 4, 4, {1, 4, 2, 0, 1}, 202},
      {"5 of 4 registers", Z8TC_INT, 3, 4, {1, 3, 10, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5}, 202},
      {"half a register", Z8TC_INT, 3, 1, {1, 3, 1, 7}, 202},
      {"4 registers of a read-write", Z8TC_INT, 23, 4, {1, 23, 8, 0, 1, 0, 2, 0, 3, 0, 4}, 0},
      {"3 of 4 registers of a read-write", Z8TC_INT, 23, 4, {1, 23, 6, 0, 1, 0, 2, 0, 3}, 202},
      {"10 coils in 2 bytes", Z8TC_BOOL, 1, 10, {1, 1, 2, 0xFF, 0x03}, 0},
      {"10 coils in 1 byte", Z8TC_BOOL, 1, 10, {1, 1, 1, 0xFF}, 202},
      {"10 inputs in 3 bytes", Z8TC_BOOL, 2, 10, {1, 2, 3, 0xFF, 0x03, 0}, 202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t array[16];
    // A filler that no reply here contains, so an untouched byte can be told from a copied one.
    std::memset(array, 0xEE, sizeof array);
    ModbusMasterRequest r{};
    r.dataType = c.type;
    r.function = c.function;
    r.readQuantity = c.quantity;
    // Both sizes describe the same 16 bytes. Even five registers would fit, so the refusal comes
    // from the byte count and not from a full array.
    r.arraySize = c.type == Z8TC_BOOL ? 16 : 8;
    r.array = array;
    r.arrayBytes = sizeof array;
    EXPECT_EQ(ParseMasterReply(r, c.reply.data(), c.reply.size(), false), c.error);
    if (c.error != 0) {
      for (uint8_t b : array) ASSERT_EQ(b, 0xEE) << "nothing is copied";
    } else {
      EXPECT_NE(array[0], 0xEE);
    }
  }
}

TEST_F(Master, ARequestThatFindsNoSendRoomGoesOutLater) {
  ScriptedTcpPeer peer;
  Connect(peer.port());
  ASSERT_TRUE(peer.Accept());
  const int fd = SocketFd(m.socket);
  const int room = 4096;
  // A small send buffer fills after less junk.
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
  const B junk(4096, 0xEE);
  size_t filled = 0;
  for (int i = 0; i < 10000; ++i) {
    // Sends past the block on its own socket. MSG_DONTWAIT turns a full buffer into an error that
    // ends the loop instead of blocking the test.
    ssize_t n = ::send(fd, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  Request(3, 1, 4);
  Trigger();
  // Neither done nor failed: the request is still pending.
  EXPECT_FALSE(done());
  EXPECT_EQ(error(), 0);
  // The junk lies ahead of the request in the stream, so exactly that many bytes must be read
  // before the frame can be compared.
  ASSERT_EQ(peer.Read(filled, 5000).size(), filled);
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_EQ(peer.Read(12), (B{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x04}));
  peer.Write({0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x03, 0x08, 0, 1, 0, 2, 0, 3, 0, 4});
  ASSERT_TRUE(StepUntilDone());
  EXPECT_EQ(error(), 0);
  EXPECT_EQ(rig.var<uint16_t>(Z8T_VAR16, kWords + 3), 4);
}

// Counters of the instance that lie outside the frame buffer (instance data
// is outside input once saved) end the transfer as failed; nothing is read
// or written past the frame, and the connection stays.
TEST_F(Master, CountersOutsideTheFrameFailTheTransfer) {
  ScriptedTcpPeer peer;
  Connect(peer.port());
  ASSERT_TRUE(peer.Accept());
  // Each row breaks one bound: more moved than the frame holds (9473 of 12, 300 of 262) or a frame
  // length of 1000, beyond the buffer.
  struct Row {
    const char* what;
    uint8_t state;
    uint16_t moved, frameLength;
  } rows[] = {
      {"sending past the frame", 3, 9473, 12},
      {"a frame longer than its buffer", 3, 0, 1000},
      {"waiting with more than the frame", 4, 300, 262},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    m.state = row.state;
    m.moved = row.moved;
    m.frameLength = row.frameLength;
    // A fresh send time keeps the time-out out of play, so the error must be 130 and not 128.
    m.sendTime = VmStatus(rig.db())->clock;
    Step();
    // Back in state 2 the instance keeps its connection, which the next row uses again.
    EXPECT_EQ(m.state, 2);
    EXPECT_EQ(error(), 130);
    EXPECT_LE(m.moved, m.frameLength);
    EXPECT_LE(m.frameLength, sizeof m.frame);
    EXPECT_TRUE(peer.Read(1, 20).empty());
  }
}

TEST_F(Master, RequestErrorsSendNothing) {
  ScriptedTcpPeer peer;
  Connect(peer.port());
  ASSERT_TRUE(peer.Accept());
  // Each row has one reason to fail. The 126 registers get an array of 150, so only the quantity
  // limit refuses them; the array of 400 from INT 10 leaves its table of 160 although just 8
  // elements are asked for.
  struct Case {
    const char* what;
    int32_t slave, fn, readAddr, readQty, writeAddr, writeQty;
    uint8_t type;
    uint16_t size;
    int32_t error;
  } cases[] = {
      {"slave 256", 256, 3, 1, 1, 1, 1, Z8TC_INT, 8, 200},
      {"address 0", 1, 3, 0, 1, 1, 1, Z8TC_INT, 8, 201},
      {"address 65537", 1, 6, 1, 1, 65537, 1, Z8TC_INT, 8, 201},
      {"registers into BOOLs", 1, 3, 1, 1, 1, 1, Z8TC_BOOL, 8, 203},
      {"more than the array", 1, 3, 1, 9, 1, 1, Z8TC_INT, 8, 204},
      {"126 registers", 1, 3, 1, 126, 1, 1, Z8TC_INT, 150, 204},
      {"121 registers written", 1, 16, 1, 1, 1, 121, Z8TC_INT, 150, 204},
      {"an array past its table", 1, 3, 1, 8, 1, 1, Z8TC_INT, 400, 204},
      {"function 9", 1, 9, 1, 1, 1, 1, Z8TC_INT, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Args(c.type, c.type == Z8TC_BOOL ? kBits : kWords, c.size);
    rig.setVar<int32_t>(Z8T_VAR32, kSlave, c.slave);
    Request(c.fn, c.readAddr, c.readQty, c.writeAddr, c.writeQty);
    Trigger();
    // The inputs are checked in the step that sees the edge, so the error is there without waiting
    // for a reply.
    EXPECT_EQ(error(), c.error);
    EXPECT_TRUE(peer.Read(1, 20).empty());
  }
  // Function 23 with 121 registers written passes the check.
  Args(Z8TC_INT, kWords, 150);
  rig.setVar<int32_t>(Z8T_VAR32, kSlave, 1);
  // The same 121 registers that function 16 refused above: the limit on written registers depends
  // on the function.
  Request(23, 1, 2, 1, 121);
  Trigger();
  EXPECT_EQ(error(), 0);
}

TEST_F(Master, AgainstLibmodbus) {
  auto server = LibmodbusServer::NewTcp();
  server->setCoil(5, 1);
  Connect(server->port());
  Args(Z8TC_BOOL, kBits, 8);
  // Address 5 is coil 4 on the wire, so coils 4 to 6 are read and the one set in the server
  // arrives as the second element.
  Request(1, 5, 3);
  Trigger();
  ASSERT_TRUE(StepUntilDone());
  EXPECT_EQ(error(), 0);
  EXPECT_EQ(rig.var<uint8_t>(Z8T_VAR8, kBits), 0);
  EXPECT_EQ(rig.var<uint8_t>(Z8T_VAR8, kBits + 1), 1);

  rig.setVar<uint8_t>(Z8T_VAR8, kBits, 1);
  Request(5, 1, 1, 10, 1);
  Trigger();
  ASSERT_TRUE(StepUntilDone());
  EXPECT_EQ(error(), 0);
  EXPECT_EQ(server->coil(9), 1);
}

TEST_F(Master, RtuBroadcastIsDoneAtOnce) {
  PtyPair line(12);
  // In the serial layout this string holds the line settings, and its COM12 must match the number
  // given to PtyPair.
  rig.setStr(kHost, "COM12:9600,n,8,1");
  Args(Z8TC_INT, kWords, 8, true);
  // Unit 0 addresses every slave and none of them answers, so the block has no reply to wait for
  // and is done once the frame is out.
  rig.setVar<int32_t>(Z8T_VAR32, kSlave, 0);
  rig.setVar<uint16_t>(Z8T_VAR16, kWords, 7);
  rig.setVar<uint8_t>(Z8T_VAR8, kEnable, 1);
  Step(true);
  ASSERT_EQ(rig.var<uint8_t>(Z8T_VAR8, kConnected), 1);
  Request(6, 1, 1, 2, 1);
  Trigger(true);
  EXPECT_TRUE(done());
  EXPECT_EQ(error(), 0);
  B frame = {0x00, 0x06, 0x00, 0x01, 0x00, 0x07};
  // The sum covers the six bytes before it and is sent low byte first.
  uint16_t crc = Crc16(frame.data(), 6);
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  EXPECT_EQ(line.Read(8), frame);
  // The RTU block opened the line, so it ends the instance here, before TearDown calls the TCP
  // block on it.
  MbMasterRtu(Z8FB_END_INSTANCE, rig.db(), nullptr, &m, words + 1);
}

}  // namespace

// The Modbus client against scripted peers: the exact bytes it sends on each
// carrier, how it frames and checks replies, and how it meets faults.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "modbus_peer.h"
#include "modbus_rig.h"
#include "pty_pair.h"

namespace {

using namespace z8test;
using B = std::vector<uint8_t>;

// Runs the Modbus client cycle by cycle against scripted peers on TCP, UDP and serial lines,
// comparing raw request bytes and then answering with good or faulty replies. A test builds a list
// of connections, requests and copy items, starts a rig with it, and cycles until a state or
// counter shows the outcome. Connection state 5 marks a request awaiting its reply, and state 7 a
// fault. Expected error numbers separate silence (128), a bad checksum (129), other failures (130)
// and a disabled connection (131).
constexpr uint16_t kRead = 3;

// A TCP connection to the peer with one cyclic read of holding registers
// 0x10 and 0x11 into DINT 1 (first register high word).
ModbusListBuilder OneRead(uint16_t port, uint16_t tries = 3, uint16_t flags = 0) {
  // Two registers fill the 4-byte buffer exactly, and the item copies them as one value: reply
  // data 12 34 56 78 becomes 0x12345678.
  return ModbusListBuilder()
      .connection(1, port, flags, "127.0.0.1")
      .request(1, 1, 1, 1, kRead, 0x10, 2, 4, 100, tries, 500)
      .item(1, 0, 2, 0xFFFF, Z8TC_DINT, 1, 0)
      .statistics(1, 1);
}

// The peer is declared first, so its port exists before any list is built, and it outlives the rig
// on destruction. Each test starts the rig itself because the lists differ.
struct TcpClient : ::testing::Test {
  ScriptedTcpPeer peer;
  ModbusRig rig;

  // Runs cycles until a request went out, and reads it.
  B NextRequest(size_t n = 12) {
    // State 5 holds until the request ends, so a second call during the same wait would pass at
    // once without a new request. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value; callers check the size instead.
    EXPECT_TRUE(rig.CycleUntil([&] { return rig.connection(0)->state == 5; }));
    return peer.Read(n);
  }
};

TEST_F(TcpClient, FirstRequestReplyAndTransactionWrap) {
  rig.Start(ModbusApp(OneRead(peer.port())));
  ASSERT_TRUE(peer.Accept());
  // Transaction 1, protocol 0, six bytes to follow, then unit 1, function 3, address 0x0010 and
  // count 2: twelve bytes, the default length NextRequest reads.
  EXPECT_EQ(NextRequest(), (B{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x10, 0x00, 0x02}));
  peer.Write({0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78});
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->goodCount == 1; }));
  EXPECT_EQ(rig.var<uint32_t>(Z8T_VAR32, 1), 0x12345678u);
  EXPECT_EQ(rig.request(0)->state, 0);
  EXPECT_EQ(rig.statistics(0)->requestCount, 1u);

  // Transaction 2000 is followed by 1.
  rig.connection(0)->transaction = 1999;
  // The field holds the number last used, so 1999 makes this request 2000, which is 0x07D0 on the
  // wire and in the reply below.
  B second = NextRequest();
  ASSERT_EQ(second.size(), 12u);
  EXPECT_EQ(second[0] << 8 | second[1], 2000);
  peer.Write({0x07, 0xD0, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0, 0, 0, 1});
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->goodCount == 2; }));
  B third = NextRequest();
  ASSERT_EQ(third.size(), 12u);
  EXPECT_EQ(third[0] << 8 | third[1], 1);
}

TEST_F(TcpClient, RepliesThatAreNotTheAnswer) {
  // With one try a bad reply fails the request at once, so each case raises failedCount by exactly
  // one.
  rig.Start(ModbusApp(OneRead(peer.port(), 1)));
  ASSERT_TRUE(peer.Accept());
  struct Case {
    const char* what;
    B reply;
    // An exception reply hands its own code through, here 2, while replies that do not fit the
    // request all give 130.
    uint16_t error;
  } cases[] = {
      {"an exception", {0x01, 0x83, 0x02}, 2},
      {"another unit", {0x02, 0x03, 0x04, 0, 0, 0, 1}, 130},
      {"another function", {0x01, 0x04, 0x04, 0, 0, 0, 1}, 130},
      {"a byte count beyond what came", {0x01, 0x03, 0x09, 0, 0, 0, 1}, 130},
      {"fewer registers than asked for", {0x01, 0x03, 0x02, 0x12, 0x34}, 130},
      {"more registers than asked for", {0x01, 0x03, 0x06, 0, 0, 0, 1, 0, 0}, 130},
  };
  uint16_t failed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    B sent = NextRequest();
    ASSERT_EQ(sent.size(), 12u);
    // The header echoes the transaction just sent and gives the true body length, so only the body
    // can be the cause of the failure.
    B reply = {sent[0], sent[1], 0, 0, 0, static_cast<uint8_t>(c.reply.size())};
    reply.insert(reply.end(), c.reply.begin(), c.reply.end());
    peer.Write(reply);
    ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->failedCount == failed + 1; }));
    ++failed;
    EXPECT_EQ(rig.request(0)->lastError, c.error);
    EXPECT_EQ(rig.request(0)->state, 7);
    EXPECT_EQ(rig.statistics(0)->lastError, c.error);
    EXPECT_EQ(rig.var<uint32_t>(Z8T_VAR32, 1), 0u);  // nothing copied
  }
  EXPECT_EQ(rig.statistics(0)->errorCount, 6u);
}

TEST_F(TcpClient, DiscardedHeadersAndForeignTransactionsKeepWaiting) {
  rig.Start(ModbusApp(OneRead(peer.port())));
  ASSERT_TRUE(peer.Accept());
  B sent = NextRequest();
  ASSERT_EQ(sent.size(), 12u);
  // A header announcing 257 bytes, then a reply of another transaction:
  // both are dropped, and the right reply still counts.
  peer.Write({0x00, 0x01, 0x00, 0x00, 0x01, 0x01});
  // Only the six header bytes before this frame are dropped, so the client must still find the
  // frame boundary here. Its value 9 would reach the variable if the transaction number went
  // unchecked.
  peer.Write({0x00, 0x09, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0, 0, 0, 9});
  peer.Write({0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0, 0, 0, 5});
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->goodCount == 1; }));
  EXPECT_EQ(rig.var<uint32_t>(Z8T_VAR32, 1), 5u);
  EXPECT_EQ(rig.request(0)->failedCount, 0);
}

TEST_F(TcpClient, SilenceRetriesThenFails) {
  rig.Start(ModbusApp(OneRead(peer.port(), 3)));
  ASSERT_TRUE(peer.Accept());
  // Tries = 3: the request goes out three times, then fails with 128.
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(NextRequest().size(), 12u);
    // Leaving state 5 first makes the next NextRequest wait for a new transmission instead of
    // seeing the same one again.
    EXPECT_TRUE(rig.CycleUntil([&] { return rig.connection(0)->state != 5; }));
  }
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->failedCount == 1; }));
  EXPECT_EQ(rig.request(0)->lastError, 128);
  EXPECT_EQ(rig.request(0)->retryCount, 0);

  // Counters wrap from 65535 to 1.
  rig.request(0)->goodCount = 65535;
  B sent = NextRequest();
  ASSERT_EQ(sent.size(), 12u);
  // The transaction is copied from the request because the three earlier sends have moved the
  // counter on.
  peer.Write({sent[0], sent[1], 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0, 0, 0, 1});
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->lastError == 0 && rig.request(0)->state == 0; }));
  EXPECT_EQ(rig.request(0)->goodCount, 1);
}

TEST_F(TcpClient, TriesZeroCountsAsOne) {
  rig.Start(ModbusApp(OneRead(peer.port(), 0)));
  ASSERT_TRUE(peer.Accept());
  // Zero tries must still put the request on the wire once before it fails.
  EXPECT_EQ(NextRequest().size(), 12u);
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->failedCount == 1; }));
  EXPECT_EQ(rig.request(0)->lastError, 128);
}

TEST_F(TcpClient, ResetMidReplyAndRefusedConnect) {
  rig.Start(ModbusApp(OneRead(peer.port(), 1, Z8MBC_RECONNECT)));
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(NextRequest().size(), 12u);
  // Three bytes are half a header, so the reset strikes inside a frame and gives 130, not the 128
  // of plain silence.
  peer.Write({0x00, 0x01, 0x00});
  peer.Reset();
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->lastError == 130; }));
  // The reconnect flag opens again at once.
  rig.Cycle();
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(NextRequest().size(), 12u);

  // A port nobody listens on: the refused connect gives 130.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address asks the kernel for any free port. The number is read back and the socket
  // closed, which leaves a port without a listener.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  ModbusRig refused;
  refused.Start(ModbusApp(OneRead(ntohs(a.sin_port))));
  ASSERT_TRUE(refused.CycleUntil([&] { return refused.connection(0)->state == 7; }));
  EXPECT_EQ(refused.connection(0)->error, 130);
  // The request takes over the error of the connection it could not use.
  EXPECT_EQ(refused.request(0)->lastError, 130);
}

TEST_F(TcpClient, EnableVariable) {
  ModbusListBuilder list = OneRead(peer.port(), 3, Z8MBC_ENABLE_VAR);
  // This item makes VAR8 1 the enable variable. It is still 0 on the first cycle, so the
  // connection reports 131 and the peer sees no connect.
  list.item(1, 0, 0, 0, Z8TC_BOOL, 1, 21);
  rig.Start(ModbusApp(list));
  rig.Cycle();
  EXPECT_EQ(rig.connection(0)->state, 7);
  EXPECT_EQ(rig.connection(0)->error, 131);
  EXPECT_FALSE(peer.Accept(100));

  rig.setVar<uint8_t>(Z8T_VAR8, 1, 1);
  rig.Cycle();
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(NextRequest().size(), 12u);

  rig.setVar<uint8_t>(Z8T_VAR8, 1, 0);
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.connection(0)->state == 7; }));
  EXPECT_EQ(rig.connection(0)->error, 131);
  // The request just sent was left unanswered, and switching the connection off ends it with 131
  // instead of letting it time out with 128.
  EXPECT_EQ(rig.request(0)->lastError, 131);
}

TEST(UdpClient, DropsForeignDatagrams) {
  ScriptedUdpPeer peer;
  ModbusRig rig;
  // The item has 0x8002 where OneRead has 2, which swaps the word order: registers 0x0001 and
  // 0x0002 read as 0x00020001.
  rig.Start(ModbusApp(ModbusListBuilder()
                          .connection(1, peer.port(), 0, "UDP:127.0.0.1")
                          .request(1, 1, 1, 1, kRead, 0x10, 2, 4)
                          .item(1, 0, 0x8002, 0xFFFF, Z8TC_DINT, 1, 0)));
  rig.Cycle();
  B sent;
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.connection(0)->state == 5; }));
  sent = peer.Receive();
  EXPECT_EQ(sent, (B{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x10, 0x00, 0x02}));
  B good = {0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02};
  B other = good;
  other[1] = 0x02;
  // Each stray datagram is wrong in one respect only: this one has the right bytes from another
  // sender, the next the right sender with transaction 2.
  peer.AnswerFromElsewhere(good);
  peer.Answer(other);
  for (int i = 0; i < 5; ++i) rig.Cycle();
  EXPECT_EQ(rig.request(0)->goodCount, 0);
  peer.Answer(good);
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->goodCount == 1; }));
  EXPECT_EQ(rig.var<uint32_t>(Z8T_VAR32, 1), 0x00020001u);  // first register low word
}

TEST(UdpClient, UnresolvedHostSendsNothing) {
  ModbusRig rig;
  rig.Start(ModbusApp(ModbusListBuilder()
                          .connection(1, 502, 0, "UDP:no-such-host.invalid")
                          .request(1, 1, 1, 1, kRead, 0, 1, 2)));
  // One cycle must be enough to reach the fault state; the test grants no more for the name to be
  // answered.
  rig.Cycle();
  EXPECT_EQ(rig.connection(0)->state, 7);
  EXPECT_EQ(rig.connection(0)->error, 130);
}

TEST(SerialClient, RtuFramesBroadcastAndBadSums) {
  // The number 7 matches COM7 in the connection text, and the line must exist before the rig opens
  // it.
  PtyPair line(7);
  ModbusRig rig;
  rig.Start(ModbusApp(ModbusListBuilder()
                          .connection(1, 0, Z8MBC_SERIAL, "COM7:9600,n,8,1")
                          .request(1, 1, 1, 1, kRead, 0, 1, 2, 1000, 1)
                          .request(2, 1, 0, 0, 6, 5, 1, 2)
                          .item(1, 0, 0, 0xFFFF, Z8TC_INT, 1, 0)
                          .item(2, 0, 0, 0xFFFF, Z8TC_BOOL, 2, 3)));
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.connection(0)->state == 5; }));
  // The last two bytes are the CRC over the first six, low byte first.
  EXPECT_EQ(line.Read(8), (B{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
  line.Write({0x01, 0x03, 0x02, 0x12, 0x34, 0xB5, 0x33});
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->goodCount == 1; }));
  EXPECT_EQ(rig.var<uint16_t>(Z8T_VAR16, 1), 0x1234);

  // A broadcast (unit 0) completes without a reply.
  rig.setVar<uint8_t>(Z8T_VAR8, 2, 1);
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(1)->goodCount == 1; }, 200));
  // The variable triggers the second request, so it is cleared once the broadcast has been
  // counted.
  rig.setVar<uint8_t>(Z8T_VAR8, 2, 0);
  EXPECT_EQ(line.Read(8), (B{0x00, 0x06, 0x00, 0x05, 0x00, 0x00, 0x98, 0x1A}));

  // A wrong sum gives 129.
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.connection(0)->state == 5 && rig.connection(0)->currentRequest == 0; }));
  line.Drain();
  // The last byte is 0x34 where the good reply had 0x33, so nothing but the checksum is wrong.
  line.Write({0x01, 0x03, 0x02, 0x12, 0x34, 0xB5, 0x34});
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->failedCount == 1; }));
  EXPECT_EQ(rig.request(0)->lastError, 129);
}

TEST(SerialClient, AsciiFramesSkipNoise) {
  PtyPair line(8);
  ModbusRig rig;
  rig.Start(ModbusApp(ModbusListBuilder()
                          .connection(1, 0, Z8MBC_SERIAL, "ASCII:COM8:9600,n,8,1")
                          .request(1, 1, 1, 1, kRead, 0, 1, 2)
                          .item(1, 0, 0, 0xFFFF, Z8TC_INT, 1, 0)));
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.connection(0)->state == 5; }));
  // The closing FB is the checksum: the bytes add up to 0x05, and 0x100 - 0x05 is 0xFB.
  std::string text = ":010300000001FB\r\n";
  EXPECT_EQ(line.Read(text.size()), B(text.begin(), text.end()));
  // The stray line end before the colon and the spaces between the bytes must be skipped. The sum
  // covers the data alone: 01 + 03 + 02 + 12 + 34 is 0x4C, and 0x100 - 0x4C is 0xB4.
  std::string reply = "\r\n:01 03 02 12 34 B4\r\n";
  line.Write(B(reply.begin(), reply.end()));
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->goodCount == 1; }));
  EXPECT_EQ(rig.var<uint16_t>(Z8T_VAR16, 1), 0x1234);
}

TEST_F(TcpClient, VendorFunctionStaysInItsBuffer) {
  rig.Start(ModbusApp(ModbusListBuilder()
                          .connection(1, peer.port(), 0, "127.0.0.1")
                          .request(1, 1, 1, 1, 101, 7, 0, 8)
                          .request(2, 1, 1, 0, kRead, 0, 1, 4)));
  ASSERT_TRUE(peer.Accept());
  // A marker in the second request's buffer shows whether the long reply to the first spills over.
  std::memset(rig.data(1), 0x5A, 4);
  B sent = NextRequest(13);
  EXPECT_EQ(sent, (B{0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x65, 0x00, 0x07, 0xFF, 0x01, 0x00}));
  B reply = {0x00, 0x01, 0x00, 0x00, 0x00, 2 + 96, 0x01, 0x65};
  for (int i = 0; i < 96; ++i) reply.push_back(static_cast<uint8_t>(i + 1));
  peer.Write(reply);
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->goodCount == 1; }));
  // Of the 96 data bytes only six are kept, and the last two bytes of the 8-byte buffer stay 0.
  EXPECT_EQ(B(rig.data(0), rig.data(0) + 8), (B{1, 2, 3, 4, 5, 6, 0, 0}));
  EXPECT_EQ(B(rig.data(1), rig.data(1) + 4), (B{0x5A, 0x5A, 0x5A, 0x5A}));
}

// A read whose list gives it no buffer still counts its reply and copies
// nothing.
TEST_F(TcpClient, AReadWithoutABufferCountsItsReply) {
  // The final 0 is the buffer size, while the request still asks for 8 coils, which the peer
  // answers with the single byte 0xA5.
  rig.Start(ModbusApp(ModbusListBuilder().connection(1, peer.port(), 0, "127.0.0.1").request(1, 1, 1, 1, 1, 0, 8, 0)));
  ASSERT_TRUE(peer.Accept());
  B sent = NextRequest();
  ASSERT_EQ(sent.size(), 12u);
  peer.Write({sent[0], sent[1], 0x00, 0x00, 0x00, 0x04, 0x01, 0x01, 0x01, 0xA5});
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->goodCount == 1; }));
  EXPECT_EQ(rig.request(0)->failedCount, 0);
}

TEST(ModbusListBuild, OversizedWritesAreListFaults) {
  struct Case {
    uint16_t fc, quantity, size;
    bool builds;
  } cases[] = {
      {16, 123, 246, true}, {16, 124, 248, false}, {16, 10, 19, false},
      {15, 1968, 246, true}, {15, 1969, 247, false}, {15, 9, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fc << " " << c.quantity << " " << c.size);
    Bytes image = ModbusApp(ModbusListBuilder()
                                .connection(1, 502, 0, "127.0.0.1")
                                .request(1, 1, 1, 0, c.fc, 0, c.quantity, c.size))
                      .build();
    uint16_t error = 0;
    Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{image.data(), image.size()}, &error);
    // The list is checked while the machine is created, so a bad size shows as a null machine
    // before any cycle runs.
    EXPECT_EQ(db != nullptr, c.builds) << error;
    if (db) VmReleaseMachine(db);
  }
}

}  // namespace

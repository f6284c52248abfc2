// The Modbus server core and the slave blocks: requests of outside masters
// against the application's slave images, through the core directly, through
// libmodbus clients over TCP and RTU, and through the RTU scanner byte by byte.
#include <modbus.h>

#include <atomic>
#include <memory>
#include <thread>

#include "../../stdlib/src/blocks/modbus_blocks.h"
#include "modbus_peer.h"
#include "modbus_rig.h"
#include "pty_pair.h"
#include "registry_builder.h"
#include "workbench_client.h"
#include "z8/codefile.h"
#include "z8/modbus_server.h"
#include "z8/registry.h"
#include "z8/vmcycle.h"

namespace {

using namespace z8test;
using B = std::vector<uint8_t>;

// Slave definition "S1" (default unit 5): 2000 coils from 0, 130 holding
// registers from 0 (register 1 into INT 1 each cycle where a master wrote),
// 16 discrete inputs, 10 input registers from 100. "S2" (unit 7): 8 holding
// registers.
ModbusListBuilder Slaves() {
  return ModbusListBuilder()
      .connection(1, 5, Z8MBC_SLAVE, "S1")
      .request(1, 1, 0, 0, 1, 0, 2000, 250)
      .request(2, 1, 0, 0, 3, 0, 130, 260)
      .request(3, 1, 0, 0, 2, 0, 16, 2)
      .request(4, 1, 0, 0, 4, 100, 10, 20)
      .item(2, 1, 0, 0xFFFF, Z8TC_INT, 1, 0)
      .connection(2, 7, Z8MBC_SLAVE, "S2")
      .request(5, 2, 0, 0, 3, 0, 8, 16);
}

B Cat(B a, const B& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

B Crc(B f) {
  uint16_t c = Crc16(f.data(), static_cast<uint16_t>(f.size()));
  f.push_back(static_cast<uint8_t>(c));
  f.push_back(static_cast<uint8_t>(c >> 8));
  return f;
}

struct ServerCore : ::testing::Test {
  ModbusRig rig;
  void SetUp() override { rig.Start(ModbusApp(Slaves())); }
  B Serve(const B& pdu, const char* name = "", uint8_t unit = 0) {
    B request = {0x12, 0x34, 0x00, 0x00, 0x00, static_cast<uint8_t>(pdu.size())};
    request.insert(request.end(), pdu.begin(), pdu.end());
    uint8_t reply[Z8_MODBUS_REPLY_MAX];
    uint16_t n = ServeModbusFrame(rig.db(), request.data(), request.size(), reply, true, unit, name);
    if (n == 0) return {};
    EXPECT_EQ(reply[0], 0x12);
    EXPECT_EQ(reply[4] << 8 | reply[5], n - 6);
    return B(reply + 6, reply + n);
  }
};

TEST_F(ServerCore, RequestsAndTheirAnswers) {
  struct Case {
    const char* what;
    B request, reply;
  } cases[] = {
      {"2000 coils", {5, 1, 0, 0, 0x07, 0xD0}, {}},
      {"2001 coils", {5, 1, 0, 0, 0x07, 0xD1}, {5, 0x81, 2}},
      {"125 registers", {5, 3, 0, 0, 0, 125}, {}},
      {"126 registers", {5, 3, 0, 0, 0, 126}, {5, 0x83, 2}},
      {"a range past the image", {5, 3, 0, 128, 0, 3}, {5, 0x83, 2}},
      {"input registers", {5, 4, 0, 100, 0, 2}, {5, 4, 4, 0, 0, 0, 0}},
      {"discrete inputs", {5, 2, 0, 3, 0, 4}, {5, 2, 1, 0}},
      {"no image", {5, 4, 0, 0, 0, 1}, {5, 0x84, 2}},
      {"coil 0x1234", {5, 5, 0, 9, 0x12, 0x34}, {5, 5, 0, 9, 0x12, 0x34}},
      {"register", {5, 6, 0, 1, 0xBE, 0xEF}, {5, 6, 0, 1, 0xBE, 0xEF}},
      {"two registers", {5, 16, 0, 2, 0, 2, 4, 0, 1, 0, 2}, {5, 16, 0, 2, 0, 2}},
      {"a byte count that lies", {5, 16, 0, 2, 0, 2, 6, 0, 1, 0, 2, 0, 3}, {5, 0x90, 2}},
      {"bytes missing", {5, 16, 0, 2, 0, 2, 4, 0, 1}, {5, 0x90, 2}},
      {"124 registers written", {5, 16, 0, 0, 0, 124, 248}, {5, 0x90, 2}},
      {"ten coils", {5, 15, 0, 20, 0, 10, 2, 0xFF, 0x03}, {5, 15, 0, 20, 0, 10}},
      {"diagnostics echo", {5, 8, 0, 0, 0xA5, 0x5A}, {5, 8, 0, 0, 0xA5, 0x5A}},
      {"diagnostics other", {5, 8, 0, 1, 0, 0}, {5, 0x88, 1}},
      {"report slave id", {5, 17}, {5, 17, 1, 0xFF}},
      {"function 7", {5, 7, 0, 0, 0, 0}, {5, 0x87, 1}},
      {"function 65", {5, 65, 0, 0, 0, 0}, {5, 0xC1, 1}},
      {"another unit", {6, 3, 0, 0, 0, 1}, {}},
      {"too short", {5, 3, 0, 0}, {}},
      {"device identification", {5, 43, 14, 1, 0}, {}},
      {"extra word", {5, 43, 14, 4, 128}, {5, 43, 14, 4, 0x83, 0, 0, 1, 128, 2, 0, 0}},
      {"another object", {5, 43, 14, 4, 3}, {5, 0xAB, 14, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    B got = Serve(c.request);
    if (!c.reply.empty() || std::string(c.what) == "another unit" || std::string(c.what) == "too short") {
      EXPECT_EQ(got, c.reply);
    }
  }
  EXPECT_EQ(Serve({5, 1, 0, 0, 0x07, 0xD0}).size(), 3u + 250u);
  EXPECT_EQ(Serve({5, 3, 0, 0, 0, 125}).size(), 3u + 250u);
  // Writes landed in the images, with their marks.
  EXPECT_EQ(rig.data(0)[1] & 0x02, 0x02);  // coil 9
  EXPECT_EQ(z8_rd16(rig.data(1) + 2), 0xBEEF);
  EXPECT_EQ(z8_rd16(rig.data(1) + 4), 1);
  EXPECT_EQ(rig.data(0)[2], 0xF0);          // coils 20-23 of 0xFF
  EXPECT_EQ(rig.data(0)[3], 0x3F);
  // Device identification: the defaults, objects 0 to 2.
  B id = Serve({5, 43, 14, 1, 0});
  B head = {5, 43, 14, 1, 1, 0, 0, 3, 0, 18};
  ASSERT_GE(id.size(), head.size());
  EXPECT_EQ(B(id.begin(), id.begin() + 10), head);
  std::string texts(id.begin() + 10, id.end());
  EXPECT_NE(texts.find("Veldora AUTOMATION"), std::string::npos);
  EXPECT_NE(texts.find("12.0.230310"), std::string::npos);
}

TEST_F(ServerCore, SlavesByNameUnitsAndHistory) {
  EXPECT_EQ(Serve({7, 6, 0, 3, 0, 9}, "S2"), (B{7, 6, 0, 3, 0, 9}));
  EXPECT_EQ(z8_rd16(rig.data(4) + 6), 9);
  EXPECT_TRUE(Serve({7, 6, 0, 3, 0, 9}, "S3").empty());
  EXPECT_TRUE(Serve({5, 6, 0, 3, 0, 9}, "S2").empty());  // S2 answers unit 7 only
  EXPECT_EQ(Serve({9, 6, 0, 3, 0, 1}, "S2", 9), (B{9, 6, 0, 3, 0, 1}));
  // Unit 0 with a header is served and answered.
  EXPECT_EQ(Serve({0, 3, 0, 3, 0, 1}, "S2"), (B{0, 3, 2, 0, 1}));

  // MBSLAVELASTREQ: the newest entry, popped one by one; -1 for no slave.
  Serve({5, 3, 0, 10, 0, 4});
  Serve({5, 6, 0, 11, 0, 1});
  rig.setStr(1, "S1");
  rig.setVar<uint8_t>(Z8T_VAR8, 1, 1);  // pop
  uint16_t args[] = {5, 1, 1, 1, 2, 3};
  auto last = [&] {
    MbSlaveLastReq(Z8FB_EXECUTE, rig.db(), nullptr, nullptr, args + 1);
    return std::vector<int32_t>{rig.var<int32_t>(Z8T_VAR32, 1), rig.var<int32_t>(Z8T_VAR32, 2),
                                rig.var<int32_t>(Z8T_VAR32, 3)};
  };
  EXPECT_EQ(last(), (std::vector<int32_t>{6, 11, 1}));
  EXPECT_EQ(last(), (std::vector<int32_t>{3, 10, 4}));
  EXPECT_EQ(last(), (std::vector<int32_t>{0, 0, 0}));
  rig.setStr(1, "nobody");
  EXPECT_EQ(last()[0], -1);
}

TEST_F(ServerCore, WrittenRegistersReachTheVariableAndOthersFollowIt) {
  rig.setVar<int16_t>(Z8T_VAR16, 1, 42);
  rig.Cycle();
  // Not written by a master: the image shows the variable.
  EXPECT_EQ(Serve({5, 3, 0, 1, 0, 1}), (B{5, 3, 2, 0, 42}));
  Serve({5, 6, 0, 1, 0x01, 0x00});
  rig.Cycle();
  EXPECT_EQ(rig.var<int16_t>(Z8T_VAR16, 1), 256);
  EXPECT_EQ(rig.data(1)[260 + 2], 0);  // marks last one cycle
}

// ---- The RTU scanner ------------------------------------------------------------------

struct RtuScanner : ServerCore {
  ModbusRtuLink link{};
  B Feed(const B& bytes, uint8_t unit = 5) {
    for (uint8_t b : bytes) ModbusRtuSlaveTake(rig.db(), &link, &b, 1, unit, "");
    B out(link.send, link.send + link.sendLength);
    link.sendLength = 0;
    return out;
  }
};

TEST_F(RtuScanner, OwnFramesOthersAndNoise) {
  EXPECT_EQ(Feed(Crc({5, 3, 0, 0, 0, 1})), Crc({5, 3, 2, 0, 0}));
  EXPECT_EQ(link.framesForUnit, 1u);
  EXPECT_EQ(link.normalReplies, 1u);
  // Another unit's write of two registers and that unit's 8-byte reply pass
  // by: no reply, no CRC error.
  EXPECT_TRUE(Feed(Crc({6, 16, 0, 1, 0, 2, 4, 0, 1, 0, 2})).empty());
  EXPECT_TRUE(Feed(Crc({6, 16, 0, 1, 0, 2})).empty());
  // Another unit's read and its 9-byte reply.
  EXPECT_TRUE(Feed(Crc({6, 3, 0, 0, 0, 2})).empty());
  EXPECT_TRUE(Feed(Crc({6, 3, 4, 0, 1, 0, 2})).empty());
  EXPECT_EQ(link.crcErrors, 0u);
  // A broadcast write is served without a reply.
  EXPECT_TRUE(Feed(Crc({0, 6, 0, 7, 0x12, 0x34})).empty());
  EXPECT_EQ(z8_rd16(rig.data(1) + 14), 0x1234);
  EXPECT_EQ(link.broadcasts, 1u);
  // A bad sum for this unit is counted and nothing is sent; noise before a
  // frame is skipped.
  B bad = Crc({5, 3, 0, 0, 0, 1});
  bad.back() ^= 1;
  EXPECT_TRUE(Feed(bad).empty());
  EXPECT_EQ(link.crcErrors, 1u);
  EXPECT_EQ(Feed(Cat({0xFF, 0x00, 0x99}, Crc({5, 6, 0, 8, 0, 1}))), Crc({5, 6, 0, 8, 0, 1}));
  EXPECT_EQ(link.exceptionReplies, 0u);
  EXPECT_EQ(Feed(Crc({5, 4, 0, 0, 0, 1})), Crc({5, 0x84, 2}));
  EXPECT_EQ(link.exceptionReplies, 1u);
  EXPECT_EQ(link.goodFrames, 6u);  // requests with a right sum; replies of others are not counted
}

// A link whose counters no scan could have left (instance data is outside
// input once saved) starts over within its buffers and serves the next frame.
TEST_F(RtuScanner, CountersPastTheBuffersStartOver) {
  struct Row {
    const char* what;
    uint16_t received, scan, sendLength, sent;
  } rows[] = {
      {"received past the buffer", 700, 0, 0, 0},
      {"scan past what came", 10, 300, 0, 0},
      {"a reply longer than its buffer", 0, 0, 400, 0},
      {"more sent than the reply holds", 0, 0, 10, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::unique_ptr<ModbusRtuLink> stale(new ModbusRtuLink{});
    stale->received = row.received;
    stale->scan = row.scan;
    stale->sendLength = row.sendLength;
    stale->sent = row.sent;
    const uint8_t none = 0;
    ModbusRtuSlaveTake(rig.db(), stale.get(), &none, 0, 5, "");
    EXPECT_LE(stale->received, sizeof stale->receive);
    EXPECT_LE(stale->scan, stale->received);
    link = *stale;
    EXPECT_EQ(Feed(Crc({5, 3, 0, 0, 0, 1})), Crc({5, 3, 2, 0, 0}));
  }
}

// ---- libmodbus clients against the slave blocks ----------------------------------

// An application whose program calls MBSLAVETCP (enable BOOL 2, port DINT 10,
// out open BOOL 3, out client count DINT 11) every cycle.
CodeBuilder TcpSlaveApp() {
  CodeBuilder b = ModbusApp(Slaves());
  // A built-in block's instance names the block's own number.
  SetClassList(b, {{53, 0, "MBSLAVETCP"}});
  SetInstances(b, {{1, 53, 0}});
  b.program({287, 1, 4, 2, 10, 3, 11, 68});
  return b;
}

struct TcpSlaveBlock : ::testing::Test {
  ModbusRig rig;
  std::atomic<bool> stop{false};
  std::thread cycler;
  uint16_t port = 0;

  void SetUp() override {
    rig.Start(TcpSlaveApp());
    // A free port: bind one, learn it, let it go.
    ScriptedTcpPeer probe;
    port = probe.port();
    probe.CloseListener();
    rig.setVar<uint8_t>(Z8T_VAR8, 2, 1);
    rig.setVar<int32_t>(Z8T_VAR32, 10, port);
  }
  // One cycle of the application, the block's server polled inside it.
  void Cycle() {
    rig.clock = (rig.clock + 1) % 86400000u;
    VmRunCycle(rig.db(), rig.clock);
    ExchangeListCycle(rig.db());
  }
  void Run() {
    cycler = std::thread([this] {
      for (int i = 0; i < 20000 && !stop; ++i) {
        Cycle();
        usleep(200);
      }
    });
  }
  void Stop() {
    stop = true;
    if (cycler.joinable()) cycler.join();
  }
  void TearDown() override { Stop(); }
};

TEST_F(TcpSlaveBlock, LibmodbusClientReadsAndWrites) {
  Run();
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_slave(ctx, 5);
  modbus_set_response_timeout(ctx, 2, 0);
  int connected = -1;
  for (int i = 0; i < 200 && connected != 0; ++i) {
    connected = modbus_connect(ctx);
    if (connected != 0) usleep(5000);
  }
  ASSERT_EQ(connected, 0);
  uint8_t bits[2001];
  uint16_t regs[126];
  EXPECT_EQ(modbus_read_bits(ctx, 0, 2000, bits), 2000);
  EXPECT_EQ(modbus_read_bits(ctx, 0, 2001, bits), -1);  // libmodbus refuses it before sending
  EXPECT_EQ(modbus_read_registers(ctx, 0, 125, regs), 125);
  EXPECT_EQ(modbus_read_registers(ctx, 4, 124, regs), 124);
  EXPECT_EQ(modbus_write_register(ctx, 1, 777), 1);
  uint8_t id[64];
  EXPECT_EQ(modbus_report_slave_id(ctx, sizeof id, id), 1);
  EXPECT_EQ(id[0], 0xFF);
  // Function 5 with the value 0x1234 sets the coil.
  uint8_t raw[] = {5, 5, 0, 33, 0x12, 0x34};
  uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
  ASSERT_GT(modbus_send_raw_request(ctx, raw, sizeof raw), 0);
  EXPECT_GT(modbus_receive_confirmation(ctx, rsp), 0);
  EXPECT_EQ(modbus_read_bits(ctx, 33, 1, bits), 1);
  EXPECT_EQ(bits[0], 1);
  // 126 registers, sent raw: exception 2.
  uint8_t tooMany[] = {5, 3, 0, 0, 0, 126};
  ASSERT_GT(modbus_send_raw_request(ctx, tooMany, sizeof tooMany), 0);
  ASSERT_EQ(modbus_receive_confirmation(ctx, rsp), 9);
  EXPECT_EQ(rsp[7], 0x83);
  EXPECT_EQ(rsp[8], 2);
  modbus_close(ctx);
  modbus_free(ctx);
  Stop();
  EXPECT_EQ(rig.var<int16_t>(Z8T_VAR16, 1), 777);
  EXPECT_EQ(rig.var<uint8_t>(Z8T_VAR8, 3), 1);
}

TEST_F(TcpSlaveBlock, ClientCountAndEnable) {
  Run();
  ScriptedTcpPeer unused;
  std::vector<modbus_t*> clients;
  for (int k = 0; k < 3; ++k) {
    modbus_t* c = modbus_new_tcp("127.0.0.1", port);
    for (int i = 0; i < 200 && modbus_connect(c) != 0; ++i) usleep(5000);
    clients.push_back(c);
  }
  for (int i = 0; i < 400 && rig.var<int32_t>(Z8T_VAR32, 11) != 3; ++i) usleep(5000);
  EXPECT_EQ(rig.var<int32_t>(Z8T_VAR32, 11), 3);
  modbus_close(clients.back());
  modbus_free(clients.back());
  clients.pop_back();
  for (int i = 0; i < 400 && rig.var<int32_t>(Z8T_VAR32, 11) != 2; ++i) usleep(5000);
  EXPECT_EQ(rig.var<int32_t>(Z8T_VAR32, 11), 2);
  // Enable FALSE closes the port.
  rig.setVar<uint8_t>(Z8T_VAR8, 2, 0);
  for (int i = 0; i < 400 && rig.var<uint8_t>(Z8T_VAR8, 3) != 0; ++i) usleep(5000);
  EXPECT_EQ(rig.var<uint8_t>(Z8T_VAR8, 3), 0);
  modbus_t* late = modbus_new_tcp("127.0.0.1", port);
  EXPECT_NE(modbus_connect(late), 0);
  modbus_free(late);
  for (modbus_t* c : clients) {
    modbus_close(c);
    modbus_free(c);
  }
}

// Requests written back to back wait whole in the socket: a cycle takes up
// to ten of them, each in one poll, and answers them in order.
TEST_F(TcpSlaveBlock, RequestsWrittenBackToBackAreServedTenPerCycleInOrder) {
  auto cycle = [this] { Cycle(); };
  cycle();  // opens the port
  WorkbenchClient c;
  ASSERT_TRUE(c.Connect(port, 2000, cycle));
  constexpr uint8_t kRequests = 25;
  constexpr size_t kReply = 11;  // header, function, byte count, one register
  B all;
  for (uint8_t id = 1; id <= kRequests; ++id) all = Cat(all, {0, id, 0, 0, 0, 6, 5, 3, 0, 0, 0, 1});
  ASSERT_TRUE(c.SendRaw(all));
  B replies;
  for (size_t n = 1; n <= 3; ++n) {
    cycle();
    replies = Cat(replies, c.ReadRaw(kRequests * kReply, 50));
    EXPECT_LE(replies.size(), 10 * n * kReply) << "cycle " << n;
  }
  ASSERT_EQ(replies.size(), kRequests * kReply);
  for (uint8_t id = 1; id <= kRequests; ++id) {
    EXPECT_EQ(B(replies.begin() + (id - 1) * kReply, replies.begin() + id * kReply),
              (B{0, id, 0, 0, 0, 5, 5, 3, 2, 0, 0}))
        << int(id);
  }
}

// A client that keeps its requests queued gets no more than its turn: one
// written after them on another connection is answered within two cycles.
TEST_F(TcpSlaveBlock, APipeliningClientDoesNotHoldOffAnother) {
  auto cycle = [this] { Cycle(); };
  cycle();  // opens the port
  WorkbenchClient busy, other;
  ASSERT_TRUE(busy.Connect(port, 2000, cycle));
  ASSERT_TRUE(other.Connect(port, 2000, cycle));
  constexpr int kQueued = 200;
  constexpr size_t kReply = 11;
  B queued;
  for (int id = 0; id < kQueued; ++id) {
    queued = Cat(queued, {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0, 0, 6, 5, 3, 0, 0, 0, 1});
  }
  ASSERT_TRUE(busy.SendRaw(queued));
  cycle();
  ASSERT_TRUE(other.SendRaw({0x12, 0x34, 0, 0, 0, 6, 5, 3, 0, 0, 0, 1}));
  usleep(2000);  // on its way through loopback
  cycle();
  cycle();
  EXPECT_EQ(other.ReadRaw(kReply, 50), (B{0x12, 0x34, 0, 0, 0, 5, 5, 3, 2, 0, 0}));
  // The queued ones are all answered, in order.
  B replies;
  for (int k = 0; k < 100 && replies.size() < kQueued * kReply; ++k) {
    cycle();
    replies = Cat(replies, busy.ReadRaw(kQueued * kReply - replies.size(), 5));
  }
  ASSERT_EQ(replies.size(), kQueued * kReply);
  for (int id = 0; id < kQueued; ++id) {
    EXPECT_EQ(replies[id * kReply] << 8 | replies[id * kReply + 1], id);
  }
}

TEST(RtuSlaveBlock, LibmodbusClientOnAPseudoTerminal) {
  PtyPair line(11);
  ModbusRig rig;
  rig.Start(ModbusApp(Slaves()));
  rig.setStr(1, "COM11:9600,n,8,1");
  rig.setStr(2, "S1");
  rig.setVar<uint8_t>(Z8T_VAR8, 1, 1);   // enable
  rig.setVar<int32_t>(Z8T_VAR32, 1, 5);  // unit
  // enable, settings, unit, name, out open, six counters
  uint16_t args[] = {11, 1, 1, 1, 2, 2, 2, 3, 4, 5, 6, 7};
  static ModbusRtuLink link;
  std::memset(&link, 0, sizeof link);
  std::atomic<bool> stop{false};
  std::thread cycler([&] {
    for (int i = 0; i < 20000 && !stop; ++i) {
      MbSlaveRtuExd(Z8FB_EXECUTE, rig.db(), nullptr, &link, args + 1);
      usleep(200);
    }
  });
  modbus_t* ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
  modbus_set_socket(ctx, line.master());
  modbus_set_slave(ctx, 5);
  modbus_set_response_timeout(ctx, 2, 0);
  uint16_t regs[4];
  EXPECT_EQ(modbus_write_register(ctx, 3, 4321), 1);
  EXPECT_EQ(modbus_read_registers(ctx, 3, 1, regs), 1);
  EXPECT_EQ(regs[0], 4321);
  stop = true;
  cycler.join();
  modbus_set_socket(ctx, -1);
  modbus_free(ctx);
  EXPECT_EQ(rig.var<uint8_t>(Z8T_VAR8, 2), 1);  // open
  EXPECT_EQ(rig.var<int32_t>(Z8T_VAR32, 2), 2);  // frames for this unit
  EXPECT_EQ(rig.var<int32_t>(Z8T_VAR32, 5), 2);  // normal replies
  MbSlaveRtuExd(Z8FB_END_INSTANCE, rig.db(), nullptr, &link, args + 1);
}

}  // namespace

// The Modbus client connections opened and closed around a task's run, and
// the Modbus device identification.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "code_builder.h"
#include "vm_sections.h"
#include "z8/taskstartstop.h"
#include "z8/vmbuild.h"

namespace {

using namespace z8test;

// The hooks receive only the database and the connection, so they report through this global.
// Entries keep the order of the calls, and the tests compare that order too.
std::vector<std::pair<char, uint16_t>> g_transport;  // 'o' open / 'c' close, connection port

// Reads the port from bytes 6 and 7 of the list record that the connection refers to. It returns 0
// for a record that cannot be resolved, and also for the slave definition, whose port is 0.
uint16_t Port(Z8STR_DBTABLE* db, const ModbusConnection* c) {
  auto* rec = static_cast<const uint8_t*>(z8_resolve_n(db, c->record, 8));
  return rec ? z8_rd16(rec + 6) : 0;
}
void Open(Z8STR_DBTABLE* db, ModbusConnection* c) { g_transport.emplace_back('o', Port(db, c)); }
void Close(Z8STR_DBTABLE* db, ModbusConnection* c) { g_transport.emplace_back('c', Port(db, c)); }

// Gives each test a database with one plain connection, one with the enable flag, one slave
// definition and one with the reconnect flag. conn points into db, so it is valid only until
// TearDown.
struct ModbusStartStop : ::testing::Test {
  Z8STR_DBTABLE* db = nullptr;
  ModbusConnection* conn = nullptr;  // four connections

  void SetUp() override {
    CodeBuilder b = MinimalApp();
    b.extSection(2, ModbusListBuilder()
                        .connection(1, 502, 0, "10.1.1.1")
                        .connection(2, 503, Z8MBC_ENABLE_VAR, "10.1.1.2")
                        .connection(3, 0, Z8MBC_SLAVE | Z8MBC_ENABLE_VAR, "SLAVE")
                        .connection(4, 504, Z8MBC_RECONNECT, "10.1.1.4")
                        .request(1, 1, 1, 1, 3, 0, 2, 4)
                        .request(2, 1, 1, 1, 3, 2, 2, 4)
                        .request(3, 4, 1, 1, 3, 0, 2, 4)
                        .build());
    image_ = b.build();
    uint16_t error = 0;
    db = VmCreateMachine(CodeImage{image_.data(), image_.size()}, &error);
    ASSERT_NE(db, nullptr) << error;
    ModbusAreaHeader* h = ModbusArea(db);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->connectionCount, 4);
    conn = static_cast<ModbusConnection*>(z8_resolve_n(db, h->firstConnection, 4 * sizeof(ModbusConnection)));
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(Port(db, &conn[3]), 504);
    // The machine is created before the hooks are installed and the log is emptied here, so the
    // log holds only calls made by the test itself.
    g_transport.clear();
    ModbusTransportHooks hooks{Open, Close};
    ModbusSetTransportHooks(&hooks);
  }
  // The hooks and the device identification live outside the database and would carry over into
  // the next test. Null texts bring the default identification back.
  void TearDown() override {
    ModbusSetTransportHooks(nullptr);
    SetModbusDeviceId(nullptr, nullptr, nullptr, nullptr, 0);
    VmReleaseMachine(db);
  }

  // CodeImage only points at these bytes, so they are kept for as long as the fixture.
  Bytes image_;
};

TEST_F(ModbusStartStop, OpenSkipsSlavesAndDisabledConnections) {
  // These values are planted to tell a reset from an untouched field: opening must clear the first
  // and leave the slave's 0x55 alone.
  conn[0].currentRequest = 1;
  conn[2].state = 0x55;
  SetModbusDeviceId("Me", "P", "R", nullptr, 0);
  EXPECT_EQ(ModbusClientOpen(db), 0);
  EXPECT_EQ(g_transport, (std::vector<std::pair<char, uint16_t>>{{'o', 502}, {'o', 504}}));
  EXPECT_EQ(conn[0].currentRequest, 0);
  // This connection has the enable flag, but the list has no enable item for it, so it counts as
  // disabled. One 32-bit read covers both fields: 0x0007 in the low half and 0x0083, which is 131,
  // in the high half.
  EXPECT_EQ(z8_rd32(&conn[1].state), 0x830007u);  // state 7, error 131
  EXPECT_EQ(conn[2].state, 0x55);                  // slave definition untouched
  EXPECT_EQ(conn[2].error, 0);
  EXPECT_EQ(conn[3].state, 0);
  // Opening also puts the identification back to its defaults, so a text set before it is lost.
  EXPECT_EQ(std::string(GetModbusDeviceId().vendor), "Veldora AUTOMATION");

  g_transport.clear();
  SetModbusDeviceId("Me", "P", "R", nullptr, 0);
  ModbusClientClose(db);
  // Closing calls the hook for 503 as well, although that connection was never opened. Only the
  // slave is left out.
  EXPECT_EQ(g_transport, (std::vector<std::pair<char, uint16_t>>{{'c', 502}, {'c', 503}, {'c', 504}}));
  EXPECT_EQ(std::string(GetModbusDeviceId().product), "Z8");
}

TEST_F(ModbusStartStop, WithoutAreaOrTransport) {
  ModbusSetTransportHooks(nullptr);
  EXPECT_EQ(ModbusClientOpen(db), 0);
  // The disabled state is set by the open call itself and does not depend on a hook being present.
  EXPECT_EQ(z8_rd32(&conn[1].state), 0x830007u);
  ModbusClientClose(db);
  EXPECT_TRUE(g_transport.empty());

  uint16_t error = 0;
  // This image has no Modbus list, and opening still reports success with nothing to do.
  Bytes plain = MinimalApp().build();
  Z8STR_DBTABLE* none = VmCreateMachine(CodeImage{plain.data(), plain.size()}, &error);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(ModbusClientOpen(none), 0);
  ModbusClientClose(none);
  VmReleaseMachine(none);
}

// The cases share one global identification and run in order. The last one follows real texts, so
// it shows that an empty text selects the default and does not keep the previous value.
TEST(ModbusDeviceId, TextsAreCutAndDefaulted) {
  const std::string s51(51, 'a'), s52 = s51 + "b";
  struct Case {
    const char* what;
    const char* in[3];
    std::string out[3];
  } cases[] = {
      {"defaults", {nullptr, "", nullptr}, {"Veldora AUTOMATION", "Z8", "12.0.230310"}},
      {"given", {"ACME", "PLC-7", "1.2"}, {"ACME", "PLC-7", "1.2"}},
      {"cut to 51", {s52.c_str(), s51.c_str(), "x"}, {s51, s51, "x"}},
      {"empty again", {"", "", ""}, {"Veldora AUTOMATION", "Z8", "12.0.230310"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(SetModbusDeviceId(c.in[0], c.in[1], c.in[2], nullptr, 0));
    ModbusDeviceId id = GetModbusDeviceId();
    EXPECT_EQ(id.vendor, c.out[0]);
    EXPECT_EQ(id.product, c.out[1]);
    EXPECT_EQ(id.revision, c.out[2]);
  }
}

TEST(ModbusDeviceId, ExtraWords) {
  // Copies all 8 words, so that each check also covers the words a call left alone.
  auto words = [] {
    ModbusDeviceId id = GetModbusDeviceId();
    return std::vector<uint16_t>(id.words, id.words + 8);
  };
  const uint16_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Each call builds on the words left by the one before, so the order of these steps matters.
  SetModbusDeviceId("", "", "", ten, 10);  // more than 8 are ignored
  EXPECT_EQ(words(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  const uint16_t two[2] = {0xA, 0xB};
  SetModbusDeviceId("", "", "", two, 2);  // the rest stay
  EXPECT_EQ(words(), (std::vector<uint16_t>{0xA, 0xB, 3, 4, 5, 6, 7, 8}));
  SetModbusDeviceId("", "", "", two, 0);  // none: all cleared
  EXPECT_EQ(words(), std::vector<uint16_t>(8, 0));
  SetModbusDeviceId("", "", "", ten, 3);
  // Three words are set first so that there is something to clear. A null pointer clears all 8,
  // whatever the count says.
  SetModbusDeviceId("", "", "", nullptr, 5);
  EXPECT_EQ(words(), std::vector<uint16_t>(8, 0));
}

}  // namespace

// The Modbus client against libmodbus servers: what it reads lands in the
// variables, what it writes lands in the server's mapping.
#include <cmath>

#include "modbus_peer.h"
#include "modbus_rig.h"
#include "pty_pair.h"

namespace {

using namespace z8test;

// Copies the float's bit pattern and returns one 16-bit half of it, since a REAL takes two
// registers. 2.5f is 0x40200000, so high gives 0x4020 and low gives 0x0000.
uint16_t Bits(float f, bool high) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return static_cast<uint16_t>(high ? u >> 16 : u);
}

TEST(LibmodbusPeer, ReadsFillVariablesOfEveryClass) {
  auto server = LibmodbusServer::NewTcp();
  server->setHolding(0, 0x1234);                 // INT
  server->setHolding(1, 0x1122);                 // DINT, first register high
  server->setHolding(2, 0x3344);
  server->setHolding(3, 0x5566);                 // DINT, first register low
  server->setHolding(4, 0x7788);
  server->setHolding(5, Bits(2.5f, true));       // REAL
  server->setHolding(6, Bits(2.5f, false));
  double d = -1.25;
  uint64_t db;
  std::memcpy(&db, &d, 8);
  // The highest word goes first: -1.25 is 0xBFF4000000000000, so k = 0 shifts by 48 and register 7
  // gets 0xBFF4, while registers 8 to 10 get 0.
  for (int k = 0; k < 4; ++k) server->setHolding(7 + k, static_cast<uint16_t>(db >> (48 - 16 * k)));
  // Two characters share a register, the first in the high byte, so this one holds 0x4869. The odd
  // third character leaves a zero low byte in register 12.
  server->setHolding(11, ('H' << 8) | 'i');       // STRING "Hi!"
  server->setHolding(12, ('!' << 8) | 0);
  server->setHolding(13, 0xABCD);                // masked: low byte
  server->setInput(2, 0xFFFE);                   // INT -2 from input registers
  server->setCoil(3, 1);
  server->setDiscrete(1, 1);

  ModbusRig rig;
  // A request gives its function, start address, quantity and bytes: 14 registers take 28. An
  // item's second number counts from the start of its request, so offset 0 of request 2 is input
  // register 2. The third number sets how registers combine: 2 takes a DINT or REAL high word
  // first, 0x8002 takes a DINT low word first, and 4 goes with the LREAL.
  rig.Start(ModbusApp(ModbusListBuilder()
                          .connection(1, server->port(), 0, "127.0.0.1")
                          .request(1, 1, 1, 1, 3, 0, 14, 28)
                          .request(2, 1, 1, 1, 4, 2, 1, 2)
                          .request(3, 1, 1, 1, 1, 0, 8, 1)
                          .request(4, 1, 1, 1, 2, 0, 8, 1)
                          .item(1, 0, 0, 0xFFFF, Z8TC_INT, 1, 0)
                          .item(1, 1, 2, 0xFFFF, Z8TC_DINT, 1, 0)
                          .item(1, 3, 0x8002, 0xFFFF, Z8TC_DINT, 2, 0)
                          .item(1, 5, 2, 0xFFFF, Z8TC_REAL, 9, 0)
                          .item(1, 7, 4, 0xFFFF, Z8TC_LREAL, 1, 0)
                          .item(1, 11, 0, 0xFFFF, Z8TC_STRING, 1, 19)
                          .item(1, 13, 0, 0x00FF, Z8TC_INT, 2, 0)
                          .scaledItem(1, 0, 0, 0xFFFF, Z8TC_REAL, 10, 0, 2.0f, 4.0f)
                          .item(2, 0, 0, 0xFFFF, Z8TC_INT, 3, 0)
                          .item(3, 3, 0, 0, Z8TC_BOOL, 1, 0)
                          .item(4, 1, 0, 0, Z8TC_BOOL, 2, 0)));
  // The list numbers requests from 1, the rig from 0. CycleUntil asks after the exchange walk of
  // each cycle, and a request that never succeeds ends the test here, before variables that were
  // not filled are compared.
  ASSERT_TRUE(rig.CycleUntil([&] {
    for (unsigned r = 0; r < 4; ++r) {
      if (rig.request(r)->goodCount == 0) return false;
    }
    return true;
  }));
  EXPECT_EQ(rig.var<uint16_t>(Z8T_VAR16, 1), 0x1234);
  EXPECT_EQ(rig.var<uint32_t>(Z8T_VAR32, 1), 0x11223344u);
  // Registers 3 and 4 hold 0x5566 and 0x7788; with the low word first, the second register becomes
  // the upper half.
  EXPECT_EQ(rig.var<uint32_t>(Z8T_VAR32, 2), 0x77885566u);
  EXPECT_EQ(rig.var<float>(Z8T_VAR32, 9), 2.5f);
  EXPECT_EQ(rig.var<double>(Z8T_VAR64, 1), -1.25);
  EXPECT_EQ(rig.str(1), "Hi!");
  EXPECT_EQ(rig.var<uint16_t>(Z8T_VAR16, 2), 0x00CD);
  // Scaling on a read takes off the offset 4 and divides by the factor 2: 0x1234 is 4660, which
  // gives 2328. INT 1 gets the same register unscaled.
  EXPECT_EQ(rig.var<float>(Z8T_VAR32, 10), (0x1234 - 4.0f) / 2.0f);
  EXPECT_EQ(rig.var<int16_t>(Z8T_VAR16, 3), -2);
  EXPECT_EQ(rig.var<uint8_t>(Z8T_VAR8, 1), 1);
  EXPECT_EQ(rig.var<uint8_t>(Z8T_VAR8, 2), 1);
}

TEST(LibmodbusPeer, WritesLandInTheMapping) {
  auto server = LibmodbusServer::NewTcp();
  ModbusRig rig;
  // The last number of an item sets the direction: 1 writes where 0 read, and the STRING uses 20
  // where reading used 19. Request 2 packs three variables into six registers: the DINT at 30 and
  // 31, the REAL at 32 and 33, the STRING at 34 and 35.
  rig.Start(ModbusApp(ModbusListBuilder()
                          .connection(1, server->port(), 0, "127.0.0.1")
                          .request(1, 1, 1, 1, 6, 20, 1, 2)
                          .request(2, 1, 1, 1, 16, 30, 6, 12)
                          .request(3, 1, 1, 1, 5, 40, 1, 1)
                          .request(4, 1, 1, 1, 15, 50, 10, 2)
                          .item(1, 0, 0, 0xFFFF, Z8TC_INT, 1, 1)
                          .item(2, 0, 2, 0xFFFF, Z8TC_DINT, 1, 1)
                          .item(2, 2, 2, 0xFFFF, Z8TC_REAL, 9, 1)
                          .item(2, 4, 0, 0xFFFF, Z8TC_STRING, 1, 20)
                          .item(3, 0, 0, 0, Z8TC_BOOL, 1, 1)
                          .item(4, 0, 0, 0, Z8TC_BOOL, 2, 1)
                          .item(4, 9, 0, 0, Z8TC_BOOL, 3, 1)));
  rig.setVar<int16_t>(Z8T_VAR16, 1, -3);
  rig.setVar<uint32_t>(Z8T_VAR32, 1, 0xCAFEBABE);
  rig.setVar<float>(Z8T_VAR32, 9, 1.5f);
  rig.setStr(1, "ABC");
  rig.setVar<uint8_t>(Z8T_VAR8, 1, 1);
  rig.setVar<uint8_t>(Z8T_VAR8, 2, 1);
  rig.setVar<uint8_t>(Z8T_VAR8, 3, 1);
  // A cycle runs the client step before the exchange walk, so a frame can leave before the
  // variables reach the request's data. Waiting for a second good reply covers a frame built after
  // that walk.
  ASSERT_TRUE(rig.CycleUntil([&] {
    for (unsigned r = 0; r < 4; ++r) {
      if (rig.request(r)->goodCount < 2) return false;  // the first frame may precede the exchange
    }
    return true;
  }));
  EXPECT_EQ(server->holding(20), 0xFFFD);
  EXPECT_EQ(server->holding(30), 0xCAFE);
  EXPECT_EQ(server->holding(31), 0xBABE);
  EXPECT_EQ(server->holding(32), Bits(1.5f, true));
  EXPECT_EQ(server->holding(33), Bits(1.5f, false));
  EXPECT_EQ(server->holding(34), ('A' << 8) | 'B');
  EXPECT_EQ(server->holding(35), ('C' << 8));
  EXPECT_EQ(server->coil(40), 1);
  EXPECT_EQ(server->coil(50), 1);
  // No item feeds coil 51, so it is sent as 0. Coil 59 is offset 9 of the request, which lies in
  // its second data byte.
  EXPECT_EQ(server->coil(51), 0);
  EXPECT_EQ(server->coil(59), 1);
}

TEST(LibmodbusPeer, TriggersResetsAndExceptions) {
  auto server = LibmodbusServer::NewTcp();
  server->setHolding(3, 77);
  ModbusRig rig;
  // Requests 1 and 2 carry 0 where request 3 carries 1, and so wait for their trigger items of
  // kinds 3 and 5. Kind 6 brings the count of good replies into a variable, kind 2 the last error,
  // and kind 16 the request count of the statistics.
  rig.Start(ModbusApp(ModbusListBuilder()
                          .connection(1, server->port(), 0, "127.0.0.1")
                          .request(1, 1, 1, 0, 3, 3, 1, 2)     // sent while BOOL 1 is TRUE
                          .request(2, 1, 1, 0, 3, 3, 1, 2)     // sent once per rising BOOL 2
                          .request(3, 1, 1, 1, 3, 300, 1, 2, 100, 1)  // beyond the mapping
                          .item(1, 0, 0, 0, Z8TC_BOOL, 1, 3)
                          .item(1, 0, 0, 0xFFFF, Z8TC_INT, 1, 0)
                          .item(2, 0, 0, 0, Z8TC_BOOL, 2, 5)
                          .item(2, 0, 0, 0xFFFF, Z8TC_INT, 2, 6)
                          .item(2, 0, 0, 0, Z8TC_BOOL, 3, 8)
                          .item(3, 0, 0, 0xFFFF, Z8TC_INT, 4, 2)
                          .item(3, 0, 0, 0, Z8TC_BOOL, 4, 18)
                          .item(3, 0, 0, 0xFFFF, Z8TC_DINT, 3, 16)
                          .statistics(1, 1)));
  // Both triggers are still FALSE, so many cycles must leave both counts at 0; the exact counts
  // checked below depend on that.
  for (int i = 0; i < 30; ++i) rig.Cycle();
  EXPECT_EQ(rig.request(0)->goodCount, 0);
  EXPECT_EQ(rig.request(1)->goodCount, 0);

  rig.setVar<uint8_t>(Z8T_VAR8, 1, 1);
  // Two good replies show that a level trigger repeats the request for as long as the variable
  // stays TRUE.
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->goodCount >= 2; }));
  EXPECT_EQ(rig.var<uint16_t>(Z8T_VAR16, 1), 77);
  rig.setVar<uint8_t>(Z8T_VAR8, 1, 0);

  rig.setVar<uint8_t>(Z8T_VAR8, 2, 1);
  // The test does not lower BOOL 2 itself: the exchange does so, and the 30 cycles after it would
  // expose a second send.
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.var<uint8_t>(Z8T_VAR8, 2) == 0; }));
  for (int i = 0; i < 30; ++i) rig.Cycle();
  EXPECT_EQ(rig.request(1)->goodCount, 1);  // once, and the trigger cleared
  EXPECT_EQ(rig.var<uint16_t>(Z8T_VAR16, 2), 1);

  rig.setVar<uint8_t>(Z8T_VAR8, 3, 1);  // kind 8: counts cleared, variable back to FALSE
  rig.Cycle();
  EXPECT_EQ(rig.request(1)->goodCount, 0);
  EXPECT_EQ(rig.var<uint8_t>(Z8T_VAR8, 3), 0);

  // libmodbus answers an address beyond its mapping with exception 2.
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(2)->failedCount > 0; }));
  EXPECT_EQ(rig.request(2)->lastError, 2);
  // One more cycle gives the exchange a walk after the failure, which carries the error into INT
  // 4.
  rig.Cycle();
  EXPECT_EQ(rig.var<uint16_t>(Z8T_VAR16, 4), 2);
  EXPECT_GT(rig.var<uint32_t>(Z8T_VAR32, 3), 0u);  // statistics: requests counted
  rig.setVar<uint8_t>(Z8T_VAR8, 4, 1);             // kind 18: statistics reset
  rig.Cycle();
  rig.setVar<uint8_t>(Z8T_VAR8, 4, 0);
  // The exchange walk comes last in a cycle, so no client step has counted a new request since the
  // reset.
  EXPECT_EQ(rig.statistics(0)->requestCount, 0u);
  EXPECT_EQ(rig.statistics(0)->lastError, 0);
}

TEST(LibmodbusPeer, RtuOnAPseudoTerminal) {
  // The 9 here and COM9 in the connection text must agree, for that is how the client reaches this
  // line; the server holds the other end.
  PtyPair line(9);
  auto server = LibmodbusServer::NewRtu(line.master());
  server->setHolding(4, 0x0102);
  ModbusRig rig;
  rig.Start(ModbusApp(ModbusListBuilder()
                          .connection(1, 0, Z8MBC_SERIAL, "COM9:9600,n,8,1")
                          .request(1, 1, 1, 1, 3, 4, 1, 2)
                          .request(2, 1, 1, 1, 16, 8, 2, 4)
                          .item(1, 0, 0, 0xFFFF, Z8TC_INT, 1, 0)
                          .item(2, 0, 2, 0xFFFF, Z8TC_DINT, 1, 1)));
  rig.setVar<uint32_t>(Z8T_VAR32, 1, 0x00050006);
  ASSERT_TRUE(rig.CycleUntil([&] { return rig.request(0)->goodCount > 0 && rig.request(1)->goodCount > 0; }));
  EXPECT_EQ(rig.var<uint16_t>(Z8T_VAR16, 1), 0x0102);
  // The DINT 0x00050006 goes out high word first: 5 to register 8 and 6 to register 9.
  EXPECT_EQ(server->holding(8), 5);
  EXPECT_EQ(server->holding(9), 6);
}

}  // namespace

/*
 * Builds code images in memory, with consumer link lists in extension sections 5 and 6 or a Modbus
 * list in section 2, and checks what the kernel derives from them. Counting and sizing work on the
 * bare image. The remaining checks need the database that VmCreateMachine makes from it, which is
 * released at the end of the test. The link test also offers changed lists to a live database, as
 * an online change would.
 */
#include <gtest/gtest.h>

#include "code_builder.h"
#include "vm_sections.h"
#include "z8/consumer.h"
#include "z8/database.h"
#include "z8/modbus_client.h"
#include "z8/vmbuild.h"

namespace {

using namespace z8test;

// Link k starts at item k * itemsPerLink, so the links divide the item list into consecutive runs
// without gaps. WithLinks(2, 2) gives two links that start at items 0 and 2.
CodeBuilder WithLinks(int links, int itemsPerLink) {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 4);
  std::vector<LinkRecord> l;
  std::vector<ItemRecord> it;
  for (int k = 0; k < links; ++k) {
    l.push_back({static_cast<uint16_t>(9001 + k), 0, static_cast<uint16_t>(k * itemsPerLink),
                 static_cast<uint16_t>(itemsPerLink), "127.0.0.1"});
    for (int i = 0; i < itemsPerLink; ++i) it.push_back({Z8TC_BOOL, 2, static_cast<uint16_t>(i + 1), 0});
  }
  b.extSection(5, ConsumerLinkList(l)).extSection(6, ConsumedItemList(it));
  return b;
}

TEST(ConsumerLinkSetup, CountsAndTheOnlineChangeCheck) {
  Bytes two = WithLinks(2, 2).build();
  CodeImage code2{two.data(), two.size()};
  uint32_t links = 0, items = 0;
  ASSERT_TRUE(CountConsumerRecords(code2, &links, &items));
  EXPECT_EQ(links, 2u);
  EXPECT_EQ(items, 4u);

  // Without extension word 6 neither list is taken.
  CodeBuilder half = MinimalApp();
  half.extSection(5, ConsumerLinkList({{1, 0, 0, 0, "h"}}));
  Bytes h = half.build();
  // The outputs still hold 2 and 4 from the call above, so a sum of 0 shows that both are
  // overwritten.
  ASSERT_TRUE(CountConsumerRecords(CodeImage{h.data(), h.size()}, &links, &items));
  EXPECT_EQ(links + items, 0u);

  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(code2, &error);
  ASSERT_NE(db, nullptr);
  Bytes three = WithLinks(3, 1).build();
  Bytes more = WithLinks(2, 3).build();
  Bytes one = WithLinks(1, 4).build();
  // The database was made for 2 links and 4 items, and neither count may grow: 3 links fail, and
  // so do 2 links with 6 items. One link with 4 items fits.
  EXPECT_EQ(CheckConsumerLinks(CodeImage{three.data(), three.size()}, db), 1);
  EXPECT_EQ(CheckConsumerLinks(CodeImage{more.data(), more.size()}, db), 1);
  EXPECT_EQ(CheckConsumerLinks(CodeImage{one.data(), one.size()}, db), 0);
  // The first link started with 2 items, so 4 shows that an accepted list is also taken over into
  // the database.
  EXPECT_EQ(static_cast<ConsumerLink*>(z8_element(db, Z8T_CONSUMER_LINKS, 0))->itemCount, 4);
  VmReleaseMachine(db);
}

// The expected sizes are 40 bytes, plus 384 for a connection, 44 for a request and the request's
// data, rounded up to a multiple of 8. The first request case gives 473 and so 480.
TEST(ModbusAreaSetup, SizeRules) {
  struct Case {
    const char* what;
    ModbusListBuilder list;
    uint32_t size;
  } cases[] = {
      {"empty list", ModbusListBuilder(), 40},
      {"minimum size wins", ModbusListBuilder(4000), 4000},
      {"connection and request", ModbusListBuilder().connection(1, 502, 0, "h").request(1, 1, 1, 1, 3, 0, 2, 5),
       (40 + 384 + 44 + 5 + 7) & ~7u},
      {"served registers keep marks", ModbusListBuilder().connection(1, 0, Z8MBC_SLAVE, "S").request(1, 1, 1, 0, 3, 0, 2, 6),
       (40 + 384 + 44 + 12 + 7) & ~7u},
      {"served inputs have none", ModbusListBuilder().connection(1, 0, Z8MBC_SLAVE, "S").request(1, 1, 1, 0, 4, 0, 2, 6),
       (40 + 384 + 44 + 6 + 7) & ~7u},
      {"statistics and items", ModbusListBuilder().statistics(1, 1).item(1, 0, 0, 0, 2, 1, 0), 96},  // 92 rounded up
      {"unknown kinds are skipped", ModbusListBuilder().raw({6, 0, 9, 0, 0, 0}), 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes list = c.list.build();
    uint32_t size = 0;
    ASSERT_TRUE(GetModbusAreaSize(CodeImage{list.data(), list.size()}, 0, &size));
    EXPECT_EQ(size, c.size);
  }
  Bytes cut = ModbusListBuilder().connection(1, 502, 0, "host").build();
  cut.resize(20);  // the host text loses its zero
  uint32_t size = 0;
  // A text without its end makes the whole call fail, while an unknown kind above is only skipped.
  EXPECT_FALSE(GetModbusAreaSize(CodeImage{cut.data(), cut.size()}, 0, &size));
}

TEST(ModbusAreaSetup, EnableVariableAndBitItems) {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 3);
  b.extSection(2, ModbusListBuilder()
                      .connection(1, 502, Z8MBC_ENABLE_VAR, "10.1.1.1")
                      .connection(2, 1502, 0, "10.1.1.2")
                      .request(1, 1, 1, 1, 1, 0, 16, 2)
                      .request(2, 2, 1, 1, 1, 0, 16, 2)
                      .item(1, 11, 0, 0, Z8TC_BOOL, 2, 0)
                      .item(1, 0, 0, 0, Z8TC_BOOL, 1, Z8_MODBUS_ENABLE_KIND)
                      .item(2, 0, 0, 0, Z8TC_BOOL, 3, Z8_MODBUS_ENABLE_KIND)  // connection without the flag
                      .build());
  Bytes image = b.build();
  uint16_t error = 0;
  Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{image.data(), image.size()}, &error);
  ASSERT_NE(db, nullptr);
  ModbusAreaHeader* h = ModbusArea(db);
  // The header holds offsets into the database, so each array is resolved for its full length
  // before it is indexed.
  auto* c = static_cast<ModbusConnection*>(z8_resolve_n(db, h->firstConnection, 2 * sizeof(ModbusConnection)));
  auto* it = static_cast<ModbusExchangeItem*>(z8_resolve_n(db, h->firstExchange, 3 * sizeof(ModbusExchangeItem)));
  uint32_t var8 = db[Z8T_VAR8].data;
  EXPECT_EQ(it[0].bitAccess, 1);
  EXPECT_EQ(it[0].byteOffset, 1);
  // Item position 11 splits into byte 11 / 8 = 1 and bit 11 % 8 = 3.
  EXPECT_EQ(it[0].mask, 1 << 3);
  EXPECT_EQ(it[0].varClass, Z8MV_8);
  // The enable item names variable 1, which is added directly to the start of the table. An offset
  // of 0 means no enable variable.
  EXPECT_EQ(c[0].enable, var8 + 1);
  EXPECT_EQ(c[1].enable, 0u);
  VmReleaseMachine(db);
}

}  // namespace

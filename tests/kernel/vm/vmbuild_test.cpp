/*
 * Builds machines from small images put together with CodeBuilder and checks the tables, addresses
 * and error numbers that come out. The good cases go through Machine, which holds the image, the
 * database and the error of one build, and read elements back through VM addresses. Where sizing
 * and filling have to be seen apart, tests call VmGetDbSizes, VmCreateDatabase and VmBuild in that
 * order and then release the database themselves. The last part damages offsets, lists and single
 * bytes of an image and expects either a whole machine or a null database with an error number.
 */
#include "z8/vmbuild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "built_machine.h"
#include "code_builder.h"
#include "z8/heap.h"
#include "vm_sections.h"
#include "z8/consumer.h"
#include "z8/database.h"
#include "z8/modbus_client.h"
#include "z8/symbols.h"
#include "z8/wstring.h"

namespace {

using namespace z8test;

// A built machine with the views these tests read.
struct Machine : BuiltMachine {
  using BuiltMachine::BuiltMachine;
  // Gives the descriptor of table n (sizes, data address, used end), not its contents; at, addr
  // and u32 reach the elements.
  const Z8STR_DBTABLE& t(unsigned n) const { return db[n]; }
  // VM address of element i of a table.
  uint32_t addr(unsigned table, uint32_t i) const { return db[table].data + i * db[table].elementSize; }
  // Reads the first four bytes of element i, whatever the element size. For the 8-byte entries of
  // Z8T_SPECIAL_PROGRAMS that is the first of two addresses.
  uint32_t u32(unsigned table, uint32_t i) const { return z8_rd32(at(table, i)); }
  Z8VmStatus* status() const { return VmStatus(db); }
  VmExecRecord* exec() const { return VmExec(db); }
};

CodeBuilder Minimal() { return MinimalApp(); }

using FullApp = SampleApp;

// Sizing alone, before any database exists. A row describes its table in one of two ways: a raw
// byte count with element size 1 and capacity 0, or a raw size of 0 with element size times
// capacity.
TEST(VmGetDbSizes, DescriptorsOfAFullApplication) {
  FullApp app;
  Bytes image = app.b.build();
  Z8STR_DBTABLE d[Z8_TABLE_COUNT];
  ASSERT_EQ(VmGetDbSizes(CodeImage{image.data(), image.size()}, d), 0);
  struct Expect {
    unsigned table;
    uint32_t raw;
    uint16_t element, capacity;
  } expect[] = {
      {Z8T_STATUS, 0, 252, 1},          {Z8T_ERRORS, 128, 1, 0},        {Z8T_PENDING_CODE, 0, 1, 65000},
      {Z8T_EXEC, 136 + 1024, 1, 0},     {Z8T_PROGRAMS, 0, 24, 8},       {Z8T_LOCKS, 0, 1, 8},
      {Z8T_VAR8, 0, 1, 5},              {Z8T_VAR16, 0, 2, 4},           {Z8T_VAR32, 0, 4, 8},
      {Z8T_VAR64, 0, 8, 3},             {Z8T_TIME, 0, 4, 4},            {Z8T_TIMERS, 0, 8, 4},
      {Z8T_INSTANCES, 0, 20, 1},        {Z8T_BOUND_CLASSES, 0, 12, 1},  {Z8T_STRING_PTRS, 0, 4, 4},
      {Z8T_STRING_STORE, 13 + 3, 1, 0}, {Z8T_RESOURCES, 0, 12, 128},    {Z8T_RECORDS12, 0, 12, 2},
      {Z8T_INTERP, 0, 4, 6},            {Z8T_MISSING, 0, 16, 16},       {Z8T_SYMBOLS, 0, 40, 10},
      {Z8T_SYMBOL_HEADS, 0, 4, 49},     {Z8T_REFERENCES, 0, 4, 4},      {Z8T_TRACE, 0, 960, 1},
      {Z8T_SPECIAL_PROGRAMS, 0, 8, 8},  {Z8T_CALL_STACK, 0, 4, 3 * 17}, {Z8T_MODBUS, 1088, 1, 0},
      {Z8T_EVENTS, 0, 60, 1024},        {Z8T_CONSUMER_LINKS, 0, 65056, 2}, {Z8T_CONSUMED_ITEMS, 0, 32, 4},
      {Z8T_STRUCT, 64, 1, 0},           {Z8T_WSTRING_IDS, 0, 4, 1},
  };
  // Two rows show how sizes come about. A STRING takes its maximum length plus 3 bytes, so maxima
  // of 10 and 0 give 13 + 3 = 16. The call stack holds 3 x 17 frames: the live stack and one save
  // area for each of the two kind-0 programs.
  for (const Expect& e : expect) {
    SCOPED_TRACE(e.table);
    EXPECT_EQ(d[e.table].rawSize, e.raw);
    EXPECT_EQ(d[e.table].elementSize, e.element);
    EXPECT_EQ(d[e.table].capacity, e.capacity);
  }
  // Tables this application has no use for must take no space at all.
  for (unsigned t : {23u, 31u, 36u, 37u, 38u, 40u}) EXPECT_EQ(z8_table_bytes(&d[t]), 0u) << t;
}

TEST(VmBuild, StatusHeaderAndExecutionRecord) {
  FullApp app;
  Machine m(app.b);
  ASSERT_EQ(m.error, 0);
  ASSERT_NE(m.db, nullptr);
  const Z8VmStatus* st = m.status();
  EXPECT_STREQ(st->appName, "PLANT");
  EXPECT_EQ(st->cycleTime, 20000u);
  const uint32_t identity[5] = {0x33, 0x11, 0x66, 0x22, 0x77};
  // The five values differ from each other and are not in rising order, so a mixed-up index in the
  // builder shows in the position that fails.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(st->identity[i], identity[i]) << i;
  EXPECT_EQ(st->statusWord, 0x8400 | Z8S_RUN | Z8S_STRUCT);
  EXPECT_EQ(st->optionFlags, Z8O_STEP_SKIPS_IO | Z8O_LOGICAL_SHR | Z8O_EXT21_BIT0 | Z8O_EXT21_BIT1);
  EXPECT_EQ(st->stackDepth, 16);  // 0 in the code
  EXPECT_EQ(st->csvSeparator, ';');
  EXPECT_EQ(st->csvDecimal, '.');
  EXPECT_EQ(st->errorCount, 0);
  // The resource table counts as fully used from the start: its used end equals its capacity of
  // 128.
  EXPECT_EQ(m.t(Z8T_RESOURCES).usedEnd, 128);
  EXPECT_EQ(m.t(Z8T_RESOURCES).changeStart, 128);

  const VmExecRecord* x = m.exec();
  EXPECT_EQ(x->magic, 0x0800002Au);
  EXPECT_EQ(x->code, z8_make_addr(Z8_REGION_CODE, 0));
  // The code is used in place: its address resolves to the very bytes of m.image, so the image
  // buffer has to stay alive and unmoved as long as the database is used.
  EXPECT_EQ(z8_resolve(m.db, x->code), m.image.data());
  EXPECT_EQ(x->appWord9, 0x44u);
  EXPECT_EQ(x->appWord10, 0x55u);
  EXPECT_EQ(x->initEntry7, 0u);
  EXPECT_EQ(x->extWord1, 0x99u);
  EXPECT_EQ(x->structWord1, 0xAAu);
  EXPECT_EQ(x->stdCaller, Z8_STD_CALLER_INDEX);
  EXPECT_EQ(x->listFlag, 1u);
  EXPECT_EQ(x->listFirst, z8_make_addr(Z8_REGION_CODE, app.extList + 4));
  EXPECT_EQ(x->wstrCount, 1u);
  EXPECT_EQ(x->wstrOne, 1u);
  EXPECT_NE(z8_resolve_n(m.db, x->wstrSlots, 16), nullptr);
  // The table holds the 136-byte record and then 1024 bytes of heap, 1160 in all. The heap address
  // points 24 bytes before that end, at offset 1136, and not at the first heap byte.
  EXPECT_EQ(x->heap, m.t(Z8T_EXEC).data + 136 + 1024 - 24);
  EXPECT_EQ(x->database, z8_make_addr(Z8_REGION_DB, 0));

  // Retained ranges.
  EXPECT_EQ(x->retainSignature, 0xABCDu);
  // A range is kept as a start address and a length in bytes, not elements: two 8-bit variables
  // from index 1 are 2 bytes, three 32-bit ones from index 2 are 12.
  EXPECT_EQ(x->retain[Z8R_8].addr, m.addr(Z8T_VAR8, 1));
  EXPECT_EQ(x->retain[Z8R_8].bytes, 2u);
  EXPECT_EQ(x->retain[Z8R_32].addr, m.addr(Z8T_VAR32, 2));
  EXPECT_EQ(x->retain[Z8R_32].bytes, 12u);
  // A type without retained variables has a length of 0.
  EXPECT_EQ(x->retain[Z8R_16].bytes, 0u);
  EXPECT_EQ(x->retain[Z8R_STRING].addr, m.t(Z8T_STRING_STORE).data);
  // The STRING range covers the whole store, both strings with their length fields, hence 13 + 3
  // bytes.
  EXPECT_EQ(x->retain[Z8R_STRING].bytes, 16u);
  EXPECT_EQ(x->retain[Z8R_STRUCT].addr, m.t(Z8T_STRUCT).data + 8);
  EXPECT_EQ(x->retain[Z8R_STRUCT].bytes, 8u);
  EXPECT_NE(x->retainLayout, 0u);
}

// Follows the contents of the code into the tables. Variables, programs and STRINGs are numbered
// from 1, so four programs give a used end of 5, one past the last index.
TEST(VmBuild, ProgramsStringsAndInitialValues) {
  FullApp app;
  Machine m(app.b);
  ASSERT_EQ(m.error, 0);

  // Programs: entries 1..4; kind-0 programs get call-stack bases 17 and 34
  // (the live stack and every slot hold depth + 1 = 17 frames).
  EXPECT_EQ(m.t(Z8T_PROGRAMS).usedEnd, 5);
  struct P {
    uint16_t kind, flags, slot;
    uint32_t length;
    uint16_t firstWord;
  } progs[] = {{0, Z8PF_ACTIVE, 17, 6, kOpNothing},
               {1, Z8PF_INIT_PENDING, 0, 2, kOpReturn},
               {0, Z8PF_ACTIVE, 34, 4, kOpNothing},
               {2, 0, 0, 2, kOpReturn}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Element 0 stays out of the comparison; the row with index i belongs to program i + 1.
    const auto* p = m.at<Z8ProgramEntry>(Z8T_PROGRAMS, i + 1);
    EXPECT_EQ(p->kind, progs[i].kind);
    EXPECT_EQ(p->flags, progs[i].flags);
    EXPECT_EQ(p->saveSlot, progs[i].slot);
    EXPECT_EQ(p->length, progs[i].length);
    // Resolving with the full length also checks that the whole program lies inside its region,
    // not just its first word.
    const auto* code = static_cast<const uint8_t*>(z8_resolve_n(m.db, p->code, p->length));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(z8_rd16(code), progs[i].firstWord);
  }

  // Used ends and change starts from the count array.
  EXPECT_EQ(m.t(Z8T_VAR8).usedEnd, 4);
  EXPECT_EQ(m.t(Z8T_VAR32).usedEnd, 5);
  EXPECT_EQ(m.t(Z8T_VAR32).changeStart, 5);
  EXPECT_EQ(m.t(Z8T_TIME).usedEnd, 3);
  EXPECT_EQ(m.t(Z8T_STRING_PTRS).usedEnd, 3);

  // STRINGs placed one after another with their maximum lengths.
  EXPECT_EQ(m.u32(Z8T_STRING_PTRS, 1), m.t(Z8T_STRING_STORE).data);
  // The second string begins right behind the 10 + 3 bytes of the first.
  EXPECT_EQ(m.u32(Z8T_STRING_PTRS, 2), m.t(Z8T_STRING_STORE).data + 13);
  // An element without a string keeps the null address 0.
  EXPECT_EQ(m.u32(Z8T_STRING_PTRS, 3), 0u);
  const auto* s1 = static_cast<const Z8String*>(z8_resolve_n(m.db, m.u32(Z8T_STRING_PTRS, 1), 13));
  EXPECT_EQ(s1->maxLen, 10);
  EXPECT_EQ(s1->len, 5);
  EXPECT_EQ(std::string(s1->text), "hello");
  const auto* s2 = static_cast<const Z8String*>(z8_resolve_n(m.db, m.u32(Z8T_STRING_PTRS, 2), 3));
  // Even a maximum length of 0 takes 3 bytes, so that the text still has its terminating zero.
  EXPECT_EQ(s2->maxLen, 0);
  EXPECT_EQ(s2->len, 0);
  EXPECT_EQ(s2->text[0], 0);

  EXPECT_EQ(*m.at(Z8T_VAR8, 1), 1);
  EXPECT_EQ(*m.at(Z8T_VAR8, 3), 0xAB);
  // Index 4 is at the used end but below the capacity of 5: the element exists and keeps its zero.
  EXPECT_EQ(*m.at(Z8T_VAR8, 4), 0);
  EXPECT_EQ(z8_rd16(m.at(Z8T_VAR16, 2)), 0x1234);
  EXPECT_EQ(m.u32(Z8T_VAR32, 1), 0xDEADBEEFu);
  float r;
  // Copying the bytes reads the 32-bit element as a float without an aliasing cast. The exact
  // comparison below works because 1.5 has an exact binary form.
  std::memcpy(&r, m.at(Z8T_VAR32, 4), 4);
  EXPECT_EQ(r, 1.5f);
  EXPECT_EQ(z8_rd64(m.at(Z8T_VAR64, 1)), 0x0102030405060708ull);
  EXPECT_EQ(m.u32(Z8T_TIME, 2), 5000u);
  const uint8_t* area = static_cast<const uint8_t*>(z8_resolve(m.db, m.t(Z8T_STRUCT).data));
  // The initial value begins at offset 8. Bytes 7 and 11 on either side must still be zero, which
  // shows that the copy keeps to its own length.
  EXPECT_EQ(area[7], 0);
  EXPECT_EQ(area[8], 1);
  EXPECT_EQ(area[10], 3);
  EXPECT_EQ(area[11], 0);

  // Variable references and special programs.
  EXPECT_EQ(m.t(Z8T_REFERENCES).usedEnd, 3);
  EXPECT_EQ(m.u32(Z8T_REFERENCES, 1), m.addr(Z8T_VAR32, 3));
  // A reference to a STRING leads to the string in the store, not to its element in the pointer
  // table.
  EXPECT_EQ(m.u32(Z8T_REFERENCES, 2), m.t(Z8T_STRING_STORE).data);
  EXPECT_EQ(m.u32(Z8T_REFERENCES, 3), m.addr(Z8T_VAR16, 2));
  // Special programs are numbered from 0, so the used end is simply their count.
  EXPECT_EQ(m.t(Z8T_SPECIAL_PROGRAMS).usedEnd, 1);
  EXPECT_STREQ(static_cast<const char*>(z8_resolve_n(m.db, m.u32(Z8T_SPECIAL_PROGRAMS, 0), 4)), "@@B");
  // The second address of the entry, 4 bytes in, leads to a list of 16-bit program numbers ended
  // by 0; this one names program 2 alone.
  const auto* list = static_cast<const uint8_t*>(z8_resolve_n(m.db, z8_rd32(m.at(Z8T_SPECIAL_PROGRAMS, 0) + 4), 4));
  EXPECT_EQ(z8_rd16(list), 2);
  EXPECT_EQ(z8_rd16(list + 2), 0);
}

// Symbol entries count from 0 and hold ready addresses. The lock element has the index of the
// variable within its own table, so FLAG (8-bit variable 1) and TEXT (STRING 1) share lock element
// 1.
TEST(VmBuild, SymbolTable) {
  SampleApp app;
  Machine m(app.b);
  ASSERT_EQ(m.error, 0);
  EXPECT_EQ(m.t(Z8T_SYMBOLS).usedEnd, 3);
  struct S {
    const char* name;
    uint32_t data;
    uint32_t lock;
  } symbols[] = {
      {"FLAG", m.addr(Z8T_VAR8, 1), m.addr(Z8T_LOCKS, 1)},
      {"COUNTER", m.addr(Z8T_VAR32, 3), m.addr(Z8T_LOCKS, 3)},
      {"TEXT", m.t(Z8T_STRING_STORE).data, m.addr(Z8T_LOCKS, 1)},
  };
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(symbols[i].name);
    const auto* e = m.at<Z8SymbolEntry>(Z8T_SYMBOLS, i);
    EXPECT_EQ(e->data, symbols[i].data);
    EXPECT_EQ(e->lock, symbols[i].lock);
    // The name begins 16 bytes into the symbol record. Eight bytes are just enough for the longest
    // one here, COUNTER with its zero.
    EXPECT_STREQ(static_cast<const char*>(z8_resolve_n(m.db, e->record + 16, 8)), symbols[i].name);
  }
  uint16_t type = 0;
  // The lookup ignores case: the lower-case name finds COUNTER, and the type comes back through
  // the last argument.
  EXPECT_EQ(FindVariableByName(m.db, m.code(), "counter", &type), m.addr(Z8T_VAR32, 3));
  EXPECT_EQ(type, Z8TC_DINT);
}

// The area is one block: header, connections, statistics, requests, exchange items, then the
// request data. Here the fixed part is 40 + 2 x 384 + 28 + 2 x 44 + 3 x 24 = 996 bytes, and
// fixedEnd is the address behind it.
TEST(VmBuild, ModbusAreaFromTheList) {
  FullApp app;
  Machine m(app.b);
  ASSERT_EQ(m.error, 0);
  const ModbusAreaHeader* h = ModbusArea(m.db);
  ASSERT_NE(h, nullptr);
  const uint32_t base = m.t(Z8T_MODBUS).data;
  EXPECT_EQ(h->totalSize, 1088u);
  EXPECT_EQ(h->connectionCount, 2);
  EXPECT_EQ(h->requestCount, 2);  // the request without its connection is left out
  EXPECT_EQ(h->statisticsCount, 1);
  EXPECT_EQ(h->exchangeCount, 3u);  // the item without its request is left out
  EXPECT_EQ(h->firstConnection, base + 40);
  // The default slave is the second connection, the one whose flags are checked as Z8MBC_SLAVE
  // below.
  EXPECT_EQ(h->defaultSlave, base + 40 + 384);
  EXPECT_EQ(h->firstStatistics, base + 40 + 2 * 384);
  EXPECT_EQ(h->firstRequest, base + 40 + 2 * 384 + 28);
  EXPECT_EQ(h->firstExchange, h->firstRequest + 2 * 44);
  EXPECT_EQ(h->fixedEnd, h->firstExchange + 3 * 24);

  auto* c = static_cast<ModbusConnection*>(z8_resolve_n(m.db, h->firstConnection, 2 * sizeof(ModbusConnection)));
  EXPECT_EQ(c[0].requestCount, 1);
  EXPECT_EQ(c[0].firstRequest, h->firstRequest);
  EXPECT_EQ(c[0].statisticsCount, 1);
  EXPECT_EQ(c[0].socket, Z8_MODBUS_NO_SOCKET);
  EXPECT_EQ(c[0].transport, 0);
  EXPECT_EQ(c[1].flags, Z8MBC_SLAVE);
  EXPECT_EQ(c[1].firstRequest, h->firstRequest + 44);
  const auto* rec = static_cast<const uint8_t*>(z8_resolve_n(m.db, c[0].record, 16));
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + 14), "127.0.0.1");

  auto* q = static_cast<ModbusRequest*>(z8_resolve_n(m.db, h->firstRequest, 2 * sizeof(ModbusRequest)));
  EXPECT_EQ(q[0].connection, h->firstConnection);
  EXPECT_EQ(q[0].statistics, h->firstStatistics);
  EXPECT_EQ(q[0].data, h->fixedEnd);
  EXPECT_EQ(q[0].dataSize, 8);
  // A request on the client connection starts out pending and without a reply; the one on the
  // slave connection starts with both marks at 0, since it is served and not sent.
  EXPECT_EQ(q[0].pending, 1);
  EXPECT_EQ(q[0].noReplyYet, 1);
  EXPECT_EQ(q[1].onSlave, 1);
  EXPECT_EQ(q[1].noReplyYet, 0);
  EXPECT_EQ(q[1].pending, 0);
  EXPECT_EQ(q[1].statistics, 0u);      // no statistics for unit 7
  EXPECT_EQ(q[1].data, h->fixedEnd + 8);  // served registers: data and marks, 2 x 4 bytes
  EXPECT_NE(z8_resolve_n(m.db, q[1].data, 8), nullptr);

  auto* it = static_cast<ModbusExchangeItem*>(z8_resolve_n(m.db, h->firstExchange, 3 * sizeof(ModbusExchangeItem)));
  EXPECT_EQ(it[0].request, h->firstRequest);
  EXPECT_EQ(it[0].variable, m.addr(Z8T_VAR32, 2));
  EXPECT_EQ(it[0].varClass, Z8MV_32);
  // Offsets into the request data are in bytes and a register has two, so offset 2 is the second
  // register and offset 4 the third.
  EXPECT_EQ(it[0].byteOffset, 2);
  EXPECT_EQ(it[0].mask, 0xFFFF);
  EXPECT_EQ(it[0].lockFlag, m.addr(Z8T_LOCKS, 2));
  EXPECT_EQ(it[1].kind, 1);
  EXPECT_EQ(it[1].byteOffset, 4);
  EXPECT_EQ(it[1].variable, m.addr(Z8T_VAR32, 4));
  EXPECT_EQ(it[2].request, h->firstRequest + 44);
  EXPECT_EQ(it[2].variable, m.t(Z8T_STRUCT).data + 8);
  EXPECT_EQ(it[2].varClass, Z8MV_STRUCT);
  // A variable in the structured area has no lock element, unlike those in the numbered tables, so
  // the address is 0.
  EXPECT_EQ(it[2].lockFlag, 0u);
  EXPECT_EQ(it[2].mask, 0x00FF);
}

// Both links take their items from one shared table: the first owns items 0 and 1, the second 2
// and 3. As a pair, each also points at the first item of the other.
TEST(VmBuild, ConsumerLinksAndItems) {
  FullApp app;
  Machine m(app.b);
  ASSERT_EQ(m.error, 0);
  EXPECT_EQ(m.t(Z8T_CONSUMER_LINKS).usedEnd, 2);
  EXPECT_EQ(m.t(Z8T_CONSUMED_ITEMS).changeStart, 4);
  const auto* a = m.at<ConsumerLink>(Z8T_CONSUMER_LINKS, 0);
  const auto* b = m.at<ConsumerLink>(Z8T_CONSUMER_LINKS, 1);
  EXPECT_EQ(a->firstItem, m.addr(Z8T_CONSUMED_ITEMS, 0));
  EXPECT_EQ(a->partnerItems, m.addr(Z8T_CONSUMED_ITEMS, 2));
  EXPECT_EQ(b->firstItem, m.addr(Z8T_CONSUMED_ITEMS, 2));
  EXPECT_EQ(b->partnerItems, m.addr(Z8T_CONSUMED_ITEMS, 0));
  EXPECT_EQ(a->itemCount, 2);
  EXPECT_EQ(a->parameter, 0x1111u);
  EXPECT_EQ(b->parameter, 0x2222u);
  EXPECT_EQ(a->socket, Z8_LINK_NO_SOCKET);
  EXPECT_EQ(a->state, Z8LS_CLOSED);
  const uint8_t ack[14] = {'Z', '8', 0, 10, 18, 0x45, 0, 0, 0, 0, 0, 0, 0xFD, 0xE8};
  // The acknowledgement is already filled in by the build; the comparison covers its first 14
  // bytes.
  EXPECT_EQ(std::memcmp(a->ack, ack, 14), 0);
  const auto* rec = static_cast<const uint8_t*>(z8_resolve_n(m.db, b->codeRecord, 20));
  EXPECT_EQ(z8_rd16(rec + 2), 9002);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + 10), "10.0.0.2");

  const auto* i0 = m.at<ConsumedItem>(Z8T_CONSUMED_ITEMS, 0);
  EXPECT_EQ(i0->address, m.addr(Z8T_VAR8, 1));
  // Variables of different types with one index share a lock byte, so the mask tells which type is
  // meant.
  EXPECT_EQ(i0->lockMask, Z8LOCK_8);
  EXPECT_EQ(i0->lockByte, m.addr(Z8T_LOCKS, 1));
  EXPECT_EQ(i0->kind, Z8CK_STATUS);
  const auto* i1 = m.at<ConsumedItem>(Z8T_CONSUMED_ITEMS, 1);
  EXPECT_EQ(i1->address, m.addr(Z8T_VAR32, 3));
  EXPECT_EQ(i1->lockMask, Z8LOCK_32);
  EXPECT_EQ(i1->identifier, 5);
  EXPECT_EQ(i0->runtimeBytes, 0u);  // its symbol has no run-time bytes
  // Item 1 and symbol 1 (COUNTER) name the same variable, 32-bit number 3. That is how the item
  // comes to the run-time bytes, 24 bytes into the 40-byte symbol entry.
  EXPECT_EQ(i1->runtimeBytes, m.addr(Z8T_SYMBOLS, 1) + 24);
  const auto* i3 = m.at<ConsumedItem>(Z8T_CONSUMED_ITEMS, 3);
  // An item in the structured area is found by its byte offset; index and lock mask stay 0.
  EXPECT_EQ(i3->structOffset, 16u);
  EXPECT_EQ(i3->index, 0);
  EXPECT_EQ(i3->address, m.t(Z8T_STRUCT).data + 16);
  EXPECT_EQ(i3->lockMask, 0);
}

TEST(VmBuild, HeapOfTheBuiltMachineSurvivesAReload) {
  FullApp app;
  Machine m(app.b);
  ASSERT_EQ(m.error, 0);
  uint32_t h = HandleHeapAlloc(m.db, 12);
  ASSERT_NE(h, 0u);
  // Eight bytes take in the terminating zero, which the string comparison on the copy relies on.
  std::memcpy(HeapLock(m.db, h), "persist", 8);
  HeapUnlock(m.db, h);
  // The saved image, loaded again at another address.
  uint32_t size = VmDatabaseSize(m.db);
  Z8STR_DBTABLE* copy = VmAllocDatabase(size);
  std::memcpy(copy, m.db, size);
  // The heap of the copy is relocated before its first use. The handle from the original machine
  // must then still be valid, as it is part of the saved state and not a host pointer.
  EXPECT_EQ(HeapRelocate(copy, VmHeapSize(m.code())), 0);
  EXPECT_STREQ(static_cast<const char*>(HeapLock(copy, h)), "persist");
  // This block came from VmAllocDatabase and not from VmCreateDatabase, so it is given back as
  // plain database memory.
  VmFreeDatabase(copy);
}

// Extension word 18 sets the heap size. With -1 no heap lies in the execution table, which shrinks
// to its 136-byte record, and the heap address is in a region of its own.
TEST(VmBuild, BlockModeHeapAndStartStopped) {
  CodeBuilder b = Minimal();
  b.ext(18, static_cast<uint32_t>(-1)).startStopped(true);
  Machine m(b);
  ASSERT_EQ(m.error, 0);
  EXPECT_EQ(m.t(Z8T_EXEC).rawSize, 136u);
  EXPECT_EQ(z8_addr_region(m.exec()->heap), static_cast<unsigned>(Z8_REGION_HEAP));
  EXPECT_NE(HandleHeapAlloc(m.db, 100), 0u);  // released with the machine
  // Neither Z8S_RUN nor Z8S_STRUCT is set: the machine starts stopped and has no structured area.
  EXPECT_EQ(m.status()->statusWord, 0x8400);
  EXPECT_EQ(m.status()->optionFlags, Z8O_SHORT_EXT);
}

// ---- Build errors -----------------------------------------------------------

struct ErrorCase {
  const char* what;
  uint16_t error;
  // Applied to a fresh minimal builder before the image is made, so one case cannot affect the
  // next.
  std::function<void(CodeBuilder&)> change;
};

TEST(VmBuild, ErrorNumbersOfBadCodes) {
  // In the used-end cases a table made for three variables has elements 0 to 3, so a used end of 5
  // lies beyond it. TIME is stricter: 4, equal to the capacity, is refused as well. The error
  // number tells which table was wrong.
  const ErrorCase cases[] = {
      {"format nibble", 2, [](CodeBuilder& b) { b.format(2); }},
      {"magic", 3, [](CodeBuilder& b) { b.magic("Z8RTX"); }},
      {"version", 4, [](CodeBuilder& b) { b.version("1.2"); }},
      {"no symbol section", 1, [](CodeBuilder& b) { b.headerWord(Z8H_SYMBOLS, 0); }},
      {"symbol word 7", 1,
       [](CodeBuilder& b) {
         Bytes s = SymbolHead(4);
         // Byte 15 is part of word 7, which takes up bytes 14 and 15 of the section head.
         s[15] = 0x40;
         b.section(Z8H_SYMBOLS, s);
       }},
      {"program runs past its end", 1, [](CodeBuilder& b) { b.program({kOpNothing}); }},
      {"too many programs", 1, [](CodeBuilder& b) { b.program({1}).program({2}).programCount(1); }},
      {"reference of a bad type", 1, [](CodeBuilder& b) { b.table(kCount8, 2).count(40, 2).reference(14, 1); }},
      {"reference outside its table", 1, [](CodeBuilder& b) { b.table(kCount32, 2).count(40, 2).reference(2, 9); }},
      {"8-bit used end", 9, [](CodeBuilder& b) { b.table(kCount8, 3).count(1, 5); }},
      {"16-bit used end", 10, [](CodeBuilder& b) { b.table(kCount16, 3).count(7, 5); }},
      {"32-bit used end", 11, [](CodeBuilder& b) { b.table(kCount32, 3).count(13, 5); }},
      {"64-bit used end", 19, [](CodeBuilder& b) { b.table(kCount64, 3).count(19, 5); }},
      {"TIME used end at the capacity", 13, [](CodeBuilder& b) { b.table(kCountTime, 3).count(25, 4); }},
      {"no TIME count", 13, [](CodeBuilder& b) { b.count(kCountTime, 0); }},
      {"STRING used end", 20, [](CodeBuilder& b) { b.table(kCountString, 3).count(31, 5); }},
      {"reference table used end", 34, [](CodeBuilder& b) { b.count(40, 2).count(41, 3); }},
      {"more references than the table", 34,
       [](CodeBuilder& b) { b.table(kCount8, 4).count(40, 1).reference(1, 1).reference(1, 2); }},
      {"nine special programs", 36,
       [](CodeBuilder& b) {
         // The special programs need an existing program 1 to name; otherwise the build would stop
         // with error 1 and never reach the table limit.
         b.program({1});
         for (int i = 0; i < 9; ++i) b.special("P" + std::to_string(i), {1, 0});
       }},
      {"special program names a missing program", 1, [](CodeBuilder& b) { b.special("@@B", {3, 0}); }},
      {"WSTRING used end", 78, [](CodeBuilder& b) { b.extWords(29).table(kCountWString, 2).count(49, 4); }},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b = Minimal();
    c.change(b);
    Machine m(b);
    EXPECT_EQ(m.error, c.error);
    // A failed build hands out no partly filled database.
    EXPECT_EQ(m.db, nullptr);
  }
}

// WSTRING initial values {index, count, UTF-16 words}; a retained WSTRING
// gets a retained slot from its first value on.
Bytes WstringInits(const std::vector<std::pair<uint16_t, std::u16string>>& inits) {
  Bytes r;
  for (const auto& [index, text] : inits) {
    Put16(r, index);
    // The count is in UTF-16 code units, not bytes or characters; a character outside the basic
    // plane would count as two.
    Put16(r, static_cast<uint16_t>(text.size()));
    for (char16_t c : text) Put16(r, static_cast<uint16_t>(c));
  }
  // Index 0 ends the list, which is possible because WSTRINGs are numbered from 1.
  Put16(r, 0);
  return r;
}

TEST(VmBuild, WstringInitialValues) {
  CodeBuilder b = Minimal();
  b.extWords(29).table(kCountWString, 3);
  // Entry 9 names no WSTRING of this table of three. It is passed over and the build still
  // succeeds.
  b.initEntry(11, b.append(WstringInits({{1, u"H\u00e9"}, {3, u"xyz"}, {9, u"beyond"}})));
  // The retained range is WSTRING 3 alone, so the walk over retained slots below has exactly one
  // stop.
  b.initEntry(9, b.append(RetainLayout({{51, 3}, {50, 1}}, 7)));
  Machine m(b);
  ASSERT_EQ(m.error, 0);
  uint32_t len = 0;
  const char16_t* t1 = WstrText(m.db, m.at(Z8T_WSTRING_IDS, 1), &len);
  EXPECT_EQ(std::u16string(t1, len), u"H\u00e9");
  const char16_t* t3 = WstrText(m.db, m.at(Z8T_WSTRING_IDS, 3), &len);
  EXPECT_EQ(std::u16string(t3, len), u"xyz");
  EXPECT_EQ(m.u32(Z8T_WSTRING_IDS, 2), 0u);  // no value, no slot
  uint32_t i = WstrFirstRetained(m.db);
  ASSERT_NE(i, 0u);
  // Returns the slot at i and moves i on to the next retained one; 0 means there are no more.
  WstrSlot* slot = WstrNextRetained(m.db, &i);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->id, m.u32(Z8T_WSTRING_IDS, 3));
  EXPECT_EQ(i, 0u);  // index 1 is not retained
}

TEST(VmBuild, WstringInitialValuesOutsideTheCodeFail) {
  CodeBuilder b = Minimal();
  b.extWords(29).table(kCountWString, 1);
  Bytes r;
  Put16(r, 1);
  // Unlike an index beyond the table, a text that runs out of the image fails the whole build,
  // since the end of the list cannot be found any more.
  Put16(r, 5000);  // more words than the image holds
  b.initEntry(11, b.append(r));
  Machine m(b);
  EXPECT_EQ(m.error, 1);
  EXPECT_EQ(m.db, nullptr);
}

// The limit from the good side: eight fit, and a ninth gives error 36 in the table of bad codes.
TEST(VmBuild, EightSpecialProgramsBuild) {
  CodeBuilder b = Minimal();
  b.program({kOpReturn});
  for (int i = 0; i < 8; ++i) b.special("P" + std::to_string(i), {1, 0});
  Machine m(b);
  ASSERT_EQ(m.error, 0);
  EXPECT_EQ(m.t(Z8T_SPECIAL_PROGRAMS).usedEnd, 8);
}

// Tables sized from one code and filled from another, as when a saved image
// meets a changed code.
uint16_t BuildInto(const CodeBuilder& sizedFrom, const CodeBuilder& builtFrom) {
  Bytes a = sizedFrom.build(), b = builtFrom.build();
  Z8STR_DBTABLE d[Z8_TABLE_COUNT];
  EXPECT_EQ(VmGetDbSizes(CodeImage{a.data(), a.size()}, d), 0);
  Z8STR_DBTABLE* db = VmCreateDatabase(d);
  // VmBuild returns the error and leaves the database with the caller, so it has to be released
  // after a failure too.
  uint16_t e = VmBuild(CodeImage{b.data(), b.size()}, db);
  VmReleaseMachine(db);
  return e;
}

TEST(VmBuild, ErrorNumbersAgainstTablesOfAnotherCode) {
  CodeBuilder small = Minimal();
  small.table(kCountString, 2).stringMax({4, 4});
  CodeBuilder big = Minimal();
  big.table(kCountString, 2).stringMax({40, 4});
  // Both codes have two STRINGs, so the pointer tables agree and only the store differs: 43 + 7 =
  // 50 bytes are needed and (4 + 3) x 2 = 14 are there. The other way round, 14 bytes fit into 50.
  EXPECT_EQ(BuildInto(small, big), 20);  // STRING storage overflow
  EXPECT_EQ(BuildInto(big, small), 0);

  CodeBuilder noHeap = Minimal();
  CodeBuilder heap = Minimal();
  heap.ext(18, 512);
  // The target was sized without room for the 512-byte heap that the second code asks for.
  EXPECT_EQ(BuildInto(noHeap, heap), 71);

  CodeBuilder fewPrograms = Minimal();
  fewPrograms.program({1});
  CodeBuilder morePrograms = Minimal();
  morePrograms.program({1}).program({2});
  EXPECT_EQ(BuildInto(fewPrograms, morePrograms), 1);
}

TEST(VmBuild, SlotTableIsMadeBeforeALaterFailure) {
  CodeBuilder b = Minimal();
  b.table(kCount8, 3).count(1, 5);
  Bytes image = b.build();
  CodeImage code{image.data(), image.size()};
  Z8STR_DBTABLE d[Z8_TABLE_COUNT];
  ASSERT_EQ(VmGetDbSizes(code, d), 0);
  Z8STR_DBTABLE* db = VmCreateDatabase(d);
  // The build stops at the 8-bit used end, but the WSTRING slot table has been allocated by then.
  // Its address must already be in the execution record, or the release could not find it.
  EXPECT_EQ(VmBuild(code, db), 9);
  EXPECT_NE(z8_resolve_n(db, VmExec(db)->wstrSlots, 16), nullptr);
  VmReleaseMachine(db);  // frees it (checked by the sanitizer build)
}

// ---- Untrusted images --------------------------------------------------------

TEST(VmBuildUntrusted, SectionOffsetsOutsideTheImage) {
  for (unsigned w : {2u, 3u, 5u, 6u, 7u, 8u, 9u, 10u, 12u, 14u, 16u}) {
    SCOPED_TRACE(w);
    // A new application for each word, so that just one offset is wrong at a time. Which error
    // comes back depends on the section, so only a non-zero value is asked for.
    FullApp app;
    app.b.headerWord(w, 0x0FFFFFF0u);
    Machine m(app.b);
    EXPECT_EQ(m.db, nullptr);
    EXPECT_NE(m.error, 0);
  }
}

TEST(VmBuildUntrusted, ExtensionOffsetsOutsideTheImage) {
  for (unsigned w : {2u, 5u, 6u, 9u, 15u, 24u}) {
    SCOPED_TRACE(w);
    FullApp app;
    app.b.ext(w, 0x0FFFFFF0u);
    Machine m(app.b);
    EXPECT_EQ(m.db, nullptr);
    // Offsets in the extension, in contrast to the header words, all give the same error 1.
    EXPECT_EQ(m.error, 1);
  }
}

TEST(VmBuildUntrusted, ListsThatLeaveTheirTables) {
  // These lists can be read, but an entry reaches past what it refers to. In the first, three
  // bytes at offset 14 would end at 17 in an area of 16.
  const ErrorCase cases[] = {
      {"structured value beyond the area", 1,
       [](CodeBuilder& b) { b.extSection(9, StructSection(16, 0, {{14, {1, 2, 3}}})); }},
      {"retained range beyond its table", 1,
       [](CodeBuilder& b) { b.table(kCount8, 2).initEntry(9, b.append(RetainLayout({{33, 2}, {32, 5}}, 1))); }},
      {"consumer items beyond table 34", 1,
       [](CodeBuilder& b) {
         // The link claims three items while the list holds one.
         b.extSection(5, ConsumerLinkList({{9001, 0, 1, 3, "h"}}));
         b.extSection(6, ConsumedItemList({{Z8TC_BOOL, 2, 1, 0}}));
       }},
      {"pair partner beyond table 34", 1,
       [](CodeBuilder& b) {
         // The only link says it is the first of a pair, so the items of its partner would have to
         // follow the single one there is.
         b.extSection(5, ConsumerLinkList({{9001, Z8CL_PAIR_FIRST, 0, 1, "h"}}));
         b.extSection(6, ConsumedItemList({{Z8TC_BOOL, 2, 1, 0}}));
       }},
      {"Modbus register outside the request data", 1,
       [](CodeBuilder& b) {
         // Register 2 would begin at byte 4, but the request has two registers, numbers 0 and 1,
         // in 4 bytes of data.
         b.table(kCount32, 2).extSection(
             2, ModbusListBuilder().connection(1, 502, 0, "h").request(1, 1, 1, 1, 3, 0, 2, 4).item(1, 2, 0, 0xFFFF, 2, 1, 0).build());
       }},
      {"Modbus variable outside its table", 1,
       [](CodeBuilder& b) {
         b.table(kCount32, 2).extSection(
             2, ModbusListBuilder().connection(1, 502, 0, "h").request(1, 1, 1, 1, 3, 0, 2, 4).item(1, 0, 0, 0xFFFF, 2, 9, 0).build());
       }},
      {"Modbus record shorter than its fields", 1,
       [](CodeBuilder& b) {
         // The record gives its length as 8 bytes, and exactly 8 are written, too few for the
         // fields of its type.
         Bytes r;
         Put16(r, 8);
         Put16(r, 2);
         Put32(r, 0);
         b.extSection(2, ModbusListBuilder().raw(r).build());
       }},
      {"program code outside the image", 1,
       [](CodeBuilder& b) {
         Bytes list;
         Put32(list, 0x100);
         Put32(list, 0x0FFFFFFF);
         Put32(list, 0);
         Put32(list, 0);
         b.section(Z8H_PROGRAM_LIST, list);
       }},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBuilder b = Minimal();
    c.change(b);
    Machine m(b);
    EXPECT_EQ(m.error, c.error);
    EXPECT_EQ(m.db, nullptr);
  }
}

// Every prefix and every single-byte change of a full image either builds or
// fails cleanly (the sanitizer build checks the reads and the releases).
TEST(VmBuildUntrusted, TruncatedAndChangedImages) {
  FullApp app;
  const Bytes image = app.b.build(false);
  size_t built = 0;
  // Lengths grow in steps of three, starting with the empty image.
  for (size_t n = 0; n < image.size(); n += 3) {
    uint16_t e = 0;
    Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{image.data(), n}, &e);
    built += db != nullptr;
    // The rule for callers: the database is null exactly when the error is non-zero.
    EXPECT_EQ(db == nullptr, e != 0);
    // Also called with null after a failure, so the release has to accept that.
    VmReleaseMachine(db);
  }
  EXPECT_EQ(built, 0u);  // the last sections are missing in every prefix
  Bytes changed = image;
  for (size_t i = 0; i < image.size(); ++i) {
    for (uint8_t v : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x80}}) {
      changed[i] = v;
      uint16_t e = 0;
      Z8STR_DBTABLE* db = VmCreateMachine(CodeImage{changed.data(), changed.size()}, &e);
      // Either outcome is right here: a changed byte may be plain data or may already have had the
      // new value. What counts is that database and error agree.
      EXPECT_EQ(db == nullptr, e != 0);
      VmReleaseMachine(db);
    }
    // Put back before moving on, so that each image differs from the good one in a single byte at
    // most.
    changed[i] = image[i];
  }
}

}  // namespace

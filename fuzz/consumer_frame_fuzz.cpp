// Arbitrary event frames through a consumer link of a builder-made
// consumer: every record kind, lengths and counts that lie, values of every
// type into items of every type, a redundant pair.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "built_machine.h"
#include "vm_sections.h"
#include "z8/consumer.h"

namespace {

using namespace z8test;

// Built once at start-up and kept for the whole run, so variables and link fields changed by one
// input are still there for the next.
BuiltMachine* g_machine;

CodeBuilder Consumer() {
  CodeBuilder b = MinimalApp();
  b.table(kCount8, 8).table(kCount16, 4).table(kCount32, 16).table(kCount64, 4).table(kCountString, 2);
  // Seven extension words, 0 to 6, are needed because the sections filled below are 5 and 6.
  b.stringMax({4, 40}).extWords(7);
  std::vector<ItemRecord> items = {{Z8TC_DINT, Z8CK_STATUS, 1, 0},   {Z8TC_BOOL, 6 + 16, 1, 0},
                                   {Z8TC_UDINT, Z8CK_QUALITY, 2, 0}, {Z8TC_DINT, Z8CK_VALUE, 3, 1},
                                   {Z8TC_REAL, Z8CK_VALUE, 4, 1},    {Z8TC_STRING, Z8CK_VALUE, 1, 2},
                                   {Z8TC_STRING, Z8CK_VALUE, 2, 2},  {Z8TC_LREAL, Z8CK_VALUE, 1, 3},
                                   {Z8TC_INT, Z8CK_VALUE, 1, 4},     {Z8TC_UDINT, Z8CK_TIME, 5, 5},
                                   {Z8TC_UDINT, Z8CK_DATE, 6, 5},    {Z8TC_SINT, Z8CK_VALUE, 2, 6}};
  std::vector<ItemRecord> all = items;
  // The list is doubled so that each link has its own twelve entries: 0-11 for the first, 12-23
  // for the second, both naming the same variables.
  all.insert(all.end(), items.begin(), items.end());
  b.extSection(5, ConsumerLinkList({{9001, Z8CL_PAIR_FIRST, 0, 12, "127.0.0.1"},
                                    {9002, Z8CL_PAIR_SECOND, 12, 12, "127.0.0.1"}}));
  b.extSection(6, ConsumedItemList(all));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = new BuiltMachine(Consumer());
  // A machine without tables ends the run here, before any input uses them.
  if (!g_machine->db) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The low bit of the first byte picks the half of the pair: 6 gives link 0, 7 link 1.
  ConsumerLink* link = g_machine->at<ConsumerLink>(Z8T_CONSUMER_LINKS, data[0] & 1);
  size_t n = size - 1 < Z8_LINK_RECEIVE_SIZE ? size - 1 : Z8_LINK_RECEIVE_SIZE;
  std::memcpy(link->receive, data + 1, n);
  // Equal counts present the frame as completely received, whatever lengths its own bytes claim.
  link->expected = static_cast<uint16_t>(n);
  link->received = static_cast<uint16_t>(n);
  link->state = Z8LS_RECEIVING;
  (void)ApplyEventFrame(g_machine->db, link);
  return 0;
}

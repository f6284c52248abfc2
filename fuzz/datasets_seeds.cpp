// Writes the seed corpus of the data-set fuzz target into the folder given
// as the first argument: a data set whose entries go to plain variables, to
// the structured area and through references (to value tables, to a STRING
// record and to the execution record), and a text table, each seed loading
// another set column or text id.
#include <cstdio>
#include <string>
#include <vector>

#include "code_builder.h"
#include "test_util.h"
#include "z8/database.h"

namespace {

using z8test::Bytes;
using z8test::Put16;
using z8test::Put32;
constexpr uint32_t kRestAt = 128 + 4 * 17;  // where the input's image bytes start

uint32_t Here(const Bytes& rest) { return kRestAt + static_cast<uint32_t>(rest.size()); }

Bytes Seed(uint32_t column, uint32_t textId) {
  Bytes rest;
  // Entries {u16 type, u16 index, u32 structured offset, two columns}.
  struct Entry {
    uint16_t type, index;
    uint32_t structOff;
    Bytes values;
  };
  Bytes d2, t2, b2, l2, s2 = {3, 'a', 'b', 'c', 2, 'x', 'y'};
  for (uint32_t v : {11u, 22u}) {
    Put32(d2, v);
    Put32(t2, v * 1000);
  }
  b2 = {1, 0};
  for (int i = 0; i < 16; ++i) l2.push_back(static_cast<uint8_t>(i + 1));
  const Entry entries[] = {
      {Z8TC_DINT, 10, 0, d2},
      {Z8TC_TIME, 2, 0, t2},
      {Z8TC_BOOL, 5, 0, b2},
      {Z8TC_LREAL, 3, 0, l2},
      {Z8TC_STRING, 2, 0, s2},
      {Z8TC_STRING, 3, 0, s2},
      {Z8TC_DINT, 0, 8, d2},
      {Z8TC_STRING, 0, 32, s2},
      {Z8TC_DINT | Z8TC_REF_FLAG, 0, 0, d2},
      {Z8TC_STRING | Z8TC_REF_FLAG, 1, 0, s2},
      {Z8TC_DINT | Z8TC_REF_FLAG, 2, 0, d2},
      {Z8TC_LINT | Z8TC_REF_FLAG, 3, 0, l2},
      {Z8TC_REF_FLAG, 0, 0, d2},
  };
  std::vector<uint32_t> at;
  for (const Entry& e : entries) {
    at.push_back(Here(rest));
    Put16(rest, e.type);
    Put16(rest, e.index);
    Put32(rest, e.structOff);
    rest.insert(rest.end(), e.values.begin(), e.values.end());
  }
  uint32_t set = Here(rest);
  Put16(rest, static_cast<uint16_t>(at.size()));
  Put16(rest, 2);
  for (uint32_t a : at) Put32(rest, a);
  uint32_t sets = Here(rest);
  Put16(rest, 0);
  Put16(rest, 1);
  Put32(rest, set);
  // Text table 1: ids 10 to 12, id 12 without a text.
  uint32_t table = Here(rest);
  size_t head = rest.size();
  for (uint32_t v : {10u, 12u, 0u, 0u, 0u}) Put32(rest, v);
  z8_wr32(rest.data() + head + 8, Here(rest) - table);
  rest.push_back(3);
  z8test::PutText(rest, "ten", false);
  z8_wr32(rest.data() + head + 12, Here(rest) - table);
  rest.push_back(6);
  z8test::PutText(rest, "eleven", false);
  uint32_t texts = Here(rest);
  Put16(rest, 0);
  Put16(rest, 1);
  Put32(rest, table);

  Bytes in;
  for (uint32_t v : {0u, column, 1u, textId, sets, texts, texts}) Put32(in, v);
  // References 0 to 3: a DINT, the record of STRING 2, the execution
  // record, a 64-bit value.
  const std::pair<uint8_t, uint32_t> refs[] = {{Z8T_VAR32, 4 * 20}, {Z8T_STRING_STORE, 3}, {Z8T_EXEC, 0}, {Z8T_VAR64, 8}};
  for (const auto& [t, off] : refs) {
    in.push_back(t);
    Put32(in, off);
  }
  in.insert(in.end(), rest.begin(), rest.end());
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const std::pair<uint32_t, uint32_t> seeds[] = {{0, 10}, {1, 11}, {2, 12}};
  for (const auto& [column, id] : seeds) {
    z8test::WriteFileBytes(std::string(argv[1]) + "/set_" + std::to_string(column), Seed(column, id));
  }
  return 0;
}

/*
 * Builds a large application image and the requests and event frames that go with it. spread and
 * identifier choose the variables and items, and build, WatchList and ValueFrame share them, so
 * all of them refer to entries that exist in the image. A frame is made in order: EventFrameHead,
 * then the records, then CloseFrame, which fills in the length and the count.
 */
#include "large_app.h"

#include <string>
#include <vector>

#include "symbol_builder.h"
#include "vm_sections.h"
#include "z8/consumer.h"
#include "z8/database.h"

namespace z8test {

namespace {

void PutBe16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void PutBe32(Bytes& b, uint32_t v) {
  PutBe16(b, static_cast<uint16_t>(v >> 16));
  PutBe16(b, static_cast<uint16_t>(v));
}

}  // namespace

uint16_t LargeApp::spread(unsigned k, unsigned count) const {
  // For k below count the result stays within 1 to symbols: with 1000 symbols and a count of 4 it
  // gives 1, 251, 501 and 751. The product is taken in 64 bits so that it cannot wrap, and a count
  // of 0 is taken as 1.
  return static_cast<uint16_t>(1 + static_cast<uint64_t>(k) * symbols / (count ? count : 1));
}

uint16_t LargeApp::identifier(unsigned k, unsigned count) const {
  return static_cast<uint16_t>(1 + static_cast<uint64_t>(k) * consumed / (count ? count : 1));
}

CodeBuilder LargeApp::build() const {
  CodeBuilder b = MinimalApp();
  b.appExec(0x44, 0x55);  // a code that may be changed online
  b.table(kCount32, static_cast<uint16_t>(symbols)).extWords(7);
  SymbolSection s;
  s.runtimeData();
  for (unsigned i = 1; i <= symbols; ++i) {
    s.add({.name = "V" + std::to_string(i), .type = Z8TC_DINT, .index = static_cast<uint16_t>(i)});
  }
  b.section(16, s.build());
  if (produced) {
    std::vector<ProducedRecord> list;
    for (unsigned k = 0; k < produced; ++k) {
      list.push_back({Z8TC_DINT, spread(k, produced), static_cast<uint16_t>(k + 1)});
    }
    b.extSection(4, ProducedVariableList(list));
  }
  if (consumed) {
    // The status item comes first, which is why the link below is given consumed + 1 items.
    std::vector<ItemRecord> items = {{Z8TC_DINT, Z8CK_STATUS, 1, 0}};
    for (unsigned k = 0; k < consumed; ++k) {
      items.push_back({Z8TC_DINT, Z8CK_VALUE, spread(k, consumed), static_cast<uint16_t>(k + 1)});
    }
    // Port 9 (discard) on the loopback: nothing of the tests listens there.
    b.extSection(5, ConsumerLinkList({{9, 0, 0, static_cast<uint16_t>(consumed + 1), "127.0.0.1"}}));
    b.extSection(6, ConsumedItemList(items));
  }
  return b;
}

Bytes WatchList(const LargeApp& app, unsigned count) {
  // The count travels in one byte, so it must be at most 255 to match the entries that follow.
  Bytes d = {static_cast<uint8_t>(count)};
  for (unsigned k = 0; k < count; ++k) {
    d.push_back(Z8TC_DINT);
    PutBe16(d, app.spread(k, count));
    PutBe16(d, 1);  // client 1
    d.push_back(0);  // no dead bands
  }
  return d;
}

Bytes EventFrameHead() { return {'Z', '8', 0, 0, 18, 0}; }

void PutDintRecord(Bytes& frame, uint16_t identifier, uint32_t date, uint32_t time, int32_t value, bool status) {
  // The third byte is the data length: identifier 2, type 1, index 2 and value 4 make 9, and the
  // two status words bring it to 17.
  frame.insert(frame.end(), {4, 255, static_cast<uint8_t>(status ? 17 : 9), 0});
  PutBe32(frame, date);
  PutBe32(frame, time);
  PutBe16(frame, identifier);
  frame.push_back(Z8TC_DINT);
  PutBe16(frame, 1);
  PutBe32(frame, static_cast<uint32_t>(value));
  if (status) {
    PutBe32(frame, 0x11);
    PutBe32(frame, 0x22);
  }
}

void PutWithdrawal(Bytes& frame) { frame.insert(frame.end(), {1, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }

void CloseFrame(Bytes& frame, uint8_t records) {
  // The length leaves out the first 4 bytes: a frame with one withdrawal has 6 + 12 = 18 bytes and
  // length 14.
  uint16_t length = static_cast<uint16_t>(frame.size() - 4);
  frame[2] = static_cast<uint8_t>(length >> 8);
  frame[3] = static_cast<uint8_t>(length);
  frame[5] = records;
}

Bytes ValueFrame(const LargeApp& app, unsigned count, int32_t base) {
  Bytes f = EventFrameHead();
  for (unsigned k = 0; k < count; ++k) {
    PutDintRecord(f, app.identifier(k, count), 0x07EA0C0Cu, 1000 + k, base + static_cast<int32_t>(k), true);
  }
  CloseFrame(f, static_cast<uint8_t>(count));
  return f;
}

}  // namespace z8test

// An application of many variables, for the steps that look a variable up
// once per item (watch lists, produced variables, consumed items, online
// change): `symbols` DINTs (indices 1 to symbols), each with a symbol "V<i>"
// that has run-time bytes; `produced` of them produced as public variables;
// one consumer link (to a port where nothing listens) whose first item is
// its status and whose `consumed` value items follow with identifiers 1 to
// consumed. Produced and consumed variables are spread evenly over the
// whole table, so that a lookup that walks the symbols pays for their
// number.
#pragma once

#include <cstdint>

#include "code_builder.h"

namespace z8test {

struct LargeApp {
  unsigned symbols = 1000;  // at most 65534
  unsigned consumed = 0;    // at most 65534
  unsigned produced = 0;

  CodeBuilder build() const;
  // The DINT index of the k-th of `count` variables spread over the symbols.
  uint16_t spread(unsigned k, unsigned count) const;
  // The identifier of the k-th of `count` value records spread over the
  // consumed items.
  uint16_t identifier(unsigned k, unsigned count) const;
};

// Data of a watch-list request (SubscribeVariableList): `count` DINTs
// spread over the symbols, for client 1, without dead bands.
Bytes WatchList(const LargeApp& app, unsigned count);

// Event frames as a producer sends them: "Z8", the length, 18, the record
// count, then records. A frame with no records yet; a DINT value record
// (class 4, code 255, variable index 1) with or without its 8 status bytes;
// a withdrawal (class 1, code 9); the length and count set from what the
// frame holds.
Bytes EventFrameHead();
void PutDintRecord(Bytes& frame, uint16_t identifier, uint32_t date, uint32_t time, int32_t value, bool status);
void PutWithdrawal(Bytes& frame);
void CloseFrame(Bytes& frame, uint8_t records);

// An event frame of `count` (at most 255) DINT value records, each with its
// 8 status bytes, for identifiers spread over the consumed items; record k
// carries the value k + `base`.
Bytes ValueFrame(const LargeApp& app, unsigned count, int32_t base = 1000);

}  // namespace z8test

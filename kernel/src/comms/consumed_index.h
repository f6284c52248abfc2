// The orders of table 34 that a consumer link reads once per received value
// and once per link change, kept beside the database (data/side_tables.h)
// from the moment the items are resolved, so that neither walks the link's
// items: a link of 20,000 items costs a value record what one of 1,000 does.
#pragma once

#include <cstdint>

#include "z8/consumer.h"
#include "z8/database.h"

// Kinds 2 and 6 + 16 x b show the link's status; no value is written to them.
constexpr uint8_t kStatusBitsKind = 6;
inline bool IsStatusKind(uint8_t kind) { return kind == Z8CK_STATUS || (kind & 0x0F) == kStatusBitsKind; }

// Takes the orders of table 34's items as they stand now (after
// ResolveConsumedItems gave them their variables), in place of those taken
// before.
void KeepConsumedOrder(Z8STR_DBTABLE* db);
// Forgets them (the items are being filled anew): until they are taken
// again no value or quality reaches an item.
void DropConsumedOrder(Z8STR_DBTABLE* db);

// The items of a link (element numbers [first, first + count) of table 34)
// that a value of `identifier` reaches: those of that identifier before the
// link's first item of a greater one, leaving out status items and items
// without a variable. `from` and `to` bound their keys (identifier << 16 |
// element number), ascending; false (nothing) without the orders or for a
// range they do not cover.
struct ConsumedMatches {
  const uint32_t* from = nullptr;
  const uint32_t* to = nullptr;
};
bool ConsumedItemsOf(const Z8STR_DBTABLE* db, uint32_t first, uint32_t count, uint16_t identifier,
                     ConsumedMatches* out);

// The quality items (kind 3) with a variable among element numbers
// [first, first + count), ascending; false without the orders.
struct QualityItems {
  const uint16_t* from = nullptr;
  const uint16_t* to = nullptr;
};
bool QualityItemsOf(const Z8STR_DBTABLE* db, uint32_t first, uint32_t count, QualityItems* out);

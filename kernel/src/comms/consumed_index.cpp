#include "comms/consumed_index.h"

#include <algorithm>
#include <vector>

#include "data/side_tables.h"

namespace {

// The element number of table 34 at which a value of `identifier` stops:
// the first in [a, b) whose identifier exceeds it, or b. Climbs the tree of
// maxima to the right from leaf a, then descends to the leftmost leaf above
// the identifier: O(log n).
uint32_t FirstAbove(const VmSideTables& s, uint32_t a, uint32_t b, uint16_t identifier) {
  if (a >= b) return b;
  const std::vector<uint16_t>& max = s.consumedMaxima;
  uint32_t i = a + s.consumedLeaves;
  while (max[i] <= identifier) {
    while (i & 1) i >>= 1;  // a right child: its parent's right part is covered
    if (i == 0) return b;   // past the root: nothing to the right
    ++i;
  }
  while (i < s.consumedLeaves) {
    i <<= 1;
    if (max[i] <= identifier) ++i;
  }
  return std::min(i - s.consumedLeaves, b);
}

}  // namespace

void DropConsumedOrder(Z8STR_DBTABLE* db) {
  if (VmSideTables* s = VmSide(db)) {
    s->consumedCount = 0;
    s->consumedLeaves = 0;
    s->consumedMaxima.clear();
    s->consumedById.clear();
    s->qualityItems.clear();
  }
}

void KeepConsumedOrder(Z8STR_DBTABLE* db) {
  DropConsumedOrder(db);
  VmSideTables* s = VmSideMake(db);
  const Z8STR_DBTABLE& t = db[Z8T_CONSUMED_ITEMS];
  if (!s || t.elementSize != sizeof(ConsumedItem)) return;
  uint32_t n = std::min<uint32_t>(t.usedEnd, t.capacity);
  uint32_t leaves = 1;
  while (leaves < n) leaves <<= 1;
  std::vector<uint16_t> max(2u * leaves, 0);
  std::vector<uint32_t> byId;
  std::vector<uint16_t> quality;
  byId.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    auto* item = static_cast<const ConsumedItem*>(z8_element(db, Z8T_CONSUMED_ITEMS, i));
    if (!item) return;
    // Every item ends a walk for the identifiers below its own; only items
    // with a variable take values or the quality.
    max[leaves + i] = item->identifier;
    if (item->address == 0) continue;
    if (!IsStatusKind(item->kind)) byId.push_back(static_cast<uint32_t>(item->identifier) << 16 | i);
    if (item->kind == Z8CK_QUALITY) quality.push_back(static_cast<uint16_t>(i));
  }
  for (uint32_t i = leaves; i-- > 1;) max[i] = std::max(max[2 * i], max[2 * i + 1]);
  std::sort(byId.begin(), byId.end());
  s->consumedCount = n;
  s->consumedLeaves = leaves;
  s->consumedMaxima = std::move(max);
  s->consumedById = std::move(byId);
  s->qualityItems = std::move(quality);
}

bool ConsumedItemsOf(const Z8STR_DBTABLE* db, uint32_t first, uint32_t count, uint16_t identifier,
                     ConsumedMatches* out) {
  const VmSideTables* s = VmSide(db);
  if (!s || s->consumedLeaves == 0 || static_cast<uint64_t>(first) + count > s->consumedCount) return false;
  uint32_t stop = FirstAbove(*s, first, first + count, identifier);
  const std::vector<uint32_t>& by = s->consumedById;
  uint32_t key = static_cast<uint32_t>(identifier) << 16;
  out->from = by.data() + (std::lower_bound(by.begin(), by.end(), key | first) - by.begin());
  out->to = by.data() + (std::lower_bound(by.begin(), by.end(), key | stop) - by.begin());
  return true;
}

bool QualityItemsOf(const Z8STR_DBTABLE* db, uint32_t first, uint32_t count, QualityItems* out) {
  const VmSideTables* s = VmSide(db);
  if (!s || static_cast<uint64_t>(first) + count > s->consumedCount) return false;
  const std::vector<uint16_t>& q = s->qualityItems;
  auto from = std::lower_bound(q.begin(), q.end(), first);
  auto to = std::lower_bound(from, q.end(), first + count);
  out->from = q.data() + (from - q.begin());
  out->to = q.data() + (to - q.begin());
  return true;
}

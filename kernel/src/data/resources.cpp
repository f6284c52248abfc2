/*
 * Keeps one release handler per resource kind, shared by all databases, and runs them over a
 * database's resource table.
 */
#include "z8/resources.h"

#include <atomic>

namespace {

std::atomic<Z8ResourceRelease> g_release[kResourceKinds];

}  // namespace

void VmSetResourceRelease(uint16_t kind, Z8ResourceRelease release) {
  if (kind < kResourceKinds) g_release[kind] = release;
}

void VmReleaseResources(Z8STR_DBTABLE* db) {
  if (!db || db[Z8T_RESOURCES].elementSize != sizeof(Z8Resource)) return;
  for (uint32_t i = 0; i < db[Z8T_RESOURCES].capacity; ++i) {
    auto* e = VmElement<Z8Resource>(db, Z8T_RESOURCES, i);
    if (!e) break;
    if (e->tag == 0) continue;
    if (e->kind < kResourceKinds) {
      // The record is still filled when its handler runs; it is reset afterwards, even without a
      // handler.
      if (Z8ResourceRelease release = g_release[e->kind].load()) release(db, e);
    }
    *e = Z8Resource{};
  }
}

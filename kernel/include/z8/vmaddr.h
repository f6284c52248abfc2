// VM addresses: the 32-bit pointers that the application database stores.
//
// Every pointer field of a database record is a VM address of its task:
// 0 is null; otherwise the high 4 bits name a region and the low 28 bits
// are a byte offset into it. Region 1 is the database block itself (the
// descriptor array at offset 0), region 2 the running code image; others are
// added where the kernel needs them (see Z8Region).
//
// The database allocation carries, just before the descriptor array, a small
// hidden header with the region bases, so that anyone holding the database
// pointer can resolve any VM address of that task. The header is not part of
// the saved image, so a saved block is valid again at any address.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Z8Addr;

enum Z8Region {
  Z8_REGION_NONE = 0,
  Z8_REGION_DB = 1,       // the database block: descriptors, then the tables
  Z8_REGION_CODE = 2,     // the running application code image
  Z8_REGION_UPDATE = 3,   // the update image during an online change
  Z8_REGION_WSTR = 4,     // the WSTRING slot array
  Z8_REGION_HEAP = 5,     // a separately allocated handle-heap header
  Z8_REGION_AUX = 6,      // side tables of the kernel (size 0: no VM address reaches them)
  Z8_REGION_REGISTRY = 7, // the block registry's class names (process-wide, read-only)
  Z8_REGION_COUNT = 16
};

#define Z8_ADDR_REGION_SHIFT 28u
#define Z8_ADDR_OFFSET_MASK 0x0FFFFFFFu
#define Z8_REGION_MAGIC 0x48523858u /* "X8RH" */

typedef struct Z8RegionEntry {
  uint8_t* base;
  uint64_t size;
} Z8RegionEntry;

typedef struct Z8RegionHeader {
  uint32_t magic;
  uint32_t hostFlags;  // host-side state of the machine (Z8HOST_*), zero at allocation
  Z8RegionEntry region[Z8_REGION_COUNT];
} Z8RegionHeader;

// The header sits immediately before the descriptor array; its size keeps
// the array 8-byte aligned.
#define Z8_REGION_HEADER_SIZE ((uint32_t)sizeof(Z8RegionHeader))

static inline Z8RegionHeader* z8_regions(const void* db) {
  return (Z8RegionHeader*)((uint8_t*)(uintptr_t)db - sizeof(Z8RegionHeader));
}

static inline Z8Addr z8_make_addr(unsigned region, uint32_t offset) {
  return ((uint32_t)(region & 0xFu) << Z8_ADDR_REGION_SHIFT) | (offset & Z8_ADDR_OFFSET_MASK);
}

static inline unsigned z8_addr_region(Z8Addr a) { return a >> Z8_ADDR_REGION_SHIFT; }
static inline uint32_t z8_addr_offset(Z8Addr a) { return a & Z8_ADDR_OFFSET_MASK; }

// Host pointer to n bytes at VM address a, or null when a is 0, names an
// unset region, or the n bytes do not lie wholly inside the region.
static inline void* z8_resolve_n(const void* db, Z8Addr a, uint64_t n) {
  if (a == 0 || db == NULL) return NULL;
  const Z8RegionEntry* r = &z8_regions(db)->region[z8_addr_region(a)];
  uint64_t off = z8_addr_offset(a);
  if (r->base == NULL || off > r->size || n > r->size - off) return NULL;
  return r->base + off;
}

// Host pointer at VM address a (at least one byte must lie in the region).
static inline void* z8_resolve(const void* db, Z8Addr a) { return z8_resolve_n(db, a, 1); }

// VM address of host pointer p inside the given region, or 0 when p lies
// outside it (one past the end counts as inside).
static inline Z8Addr z8_addr_of(const void* db, unsigned region, const void* p) {
  if (db == NULL || p == NULL || region == 0 || region >= Z8_REGION_COUNT) return 0;
  const Z8RegionEntry* r = &z8_regions(db)->region[region];
  const uint8_t* q = (const uint8_t*)p;
  if (r->base == NULL || q < r->base || (uint64_t)(q - r->base) > r->size) return 0;
  return z8_make_addr(region, (uint32_t)(q - r->base));
}

// Find which region holds p and answer its VM address (0 when none does).
static inline Z8Addr z8_addr_any(const void* db, const void* p) {
  for (unsigned i = 1; i < Z8_REGION_COUNT; ++i) {
    Z8Addr a = z8_addr_of(db, i, p);
    if (a != 0) return a;
  }
  return 0;
}

static inline void z8_set_region(const void* db, unsigned region, void* base, uint64_t size) {
  if (region == 0 || region >= Z8_REGION_COUNT) return;
  Z8RegionEntry* r = &z8_regions(db)->region[region];
  r->base = (uint8_t*)base;
  r->size = base ? size : 0;
}

// Little-endian loads and stores at unaligned host addresses.
static inline uint16_t z8_rd16(const void* p) { uint16_t v; memcpy(&v, p, 2); return v; }
static inline uint32_t z8_rd32(const void* p) { uint32_t v; memcpy(&v, p, 4); return v; }
static inline uint64_t z8_rd64(const void* p) { uint64_t v; memcpy(&v, p, 8); return v; }
static inline void z8_wr16(void* p, uint16_t v) { memcpy(p, &v, 2); }
static inline void z8_wr32(void* p, uint32_t v) { memcpy(p, &v, 4); }
static inline void z8_wr64(void* p, uint64_t v) { memcpy(p, &v, 8); }

#ifdef __cplusplus
}
#endif

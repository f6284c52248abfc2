/* A driver plug-in for the bus-driver tests. The entry is exported under
   DRV_ENTRY; with DRV_WITH_TRACE the plug-in takes the runtime's trace
   function; DRV_OPEN_RESULT is its answer to open. */
#include <stdio.h>
#include <string.h>

#include "test_plugins.h"
#include "z8/z8plugin.h"

#define EXPORT __attribute__((visibility("default")))

#ifndef DRV_OPEN_RESULT
#define DRV_OPEN_RESULT 0
#endif

/* Two steps are needed because # does not expand its argument. STR(DRV_ENTRY) gives the name that
   the build chose, while STR2(DRV_ENTRY) would give the text "DRV_ENTRY". */
#define STR2(x) #x
#define STR(x) STR2(x)

static TestDriverLog g_log;
/* Stays null unless the plug-in is built with DRV_WITH_TRACE and the host passes its function in;
   Trace is then silent. */
static TracePrintFunction g_trace;

EXPORT TestDriverLog* TestDriver_Log(void) { return &g_log; }

#ifdef DRV_WITH_TRACE
EXPORT TracePrintFunction SetTracePrintFunction(TracePrintFunction function) {
  g_trace = function;
  return function;
}
#endif

static void Trace(const char* text) {
  if (g_trace) g_trace(text);
}

/* The answer to both the size and the place command. Unknown kinds get 0, the same as a subgroup. */
static uint32_t SizeOf(uint16_t kind) {
  switch (kind) {
    case Z8ITEM_CONFIG: return TEST_DRIVER_SIZE_CONFIG;
    case Z8ITEM_GROUP: return TEST_DRIVER_SIZE_GROUP;
    case Z8ITEM_SUBGROUP: return TEST_DRIVER_SIZE_SUBGROUP;
    case Z8ITEM_VARIABLE: return TEST_DRIVER_SIZE_VARIABLE;
    default: return 0;
  }
}

/* Walks the tree below a node through the VM addresses it holds. */
static void Walk(Z8STR_DBTABLE* db, Z8Addr node, int depth) {
  /* The guard ends a sibling chain that loops after 1000 nodes, and the depth test limits the walk
     to five levels, 0 to 4. An address that gives no node ends its chain. */
  for (int guard = 0; node != 0 && guard < 1000; ++guard) {
    Z8DriverNode* n = z8_node(db, node);
    if (!n) return;
    const uint8_t* item = z8_item(db, n->item);
    if (item) {
      uint16_t kind = z8_rd16(item + Z8_ITEM_KIND);
      /* openNodes has five entries, so a larger kind is left uncounted, though its children are
         still walked. */
      if (kind < 5) g_log.openNodes[kind]++;
      if (kind == Z8ITEM_VARIABLE) g_log.openTypeSum += item[Z8_ITEM_TYPE];
    }
    if (depth < 4) Walk(db, n->firstChild, depth + 1);
    node = n->nextSibling;
  }
}

EXPORT uint32_t DRV_ENTRY(uint16_t command, uint16_t version, Z8STR_DBTABLE* db, uint16_t kind, void* area,
                          uint32_t arg, const char** text) {
  /* A full log only stops the recording; the command below is still answered. */
  if (g_log.count < TEST_LOG_MAX) {
    TestDriverCall* c = &g_log.calls[g_log.count++];
    c->command = command;
    c->version = version;
    c->kind = kind;
    c->db = db;
    c->area = area;
    c->arg = arg;
    c->text = text;
  }
  switch (command) {
    case Z8DRV_SIZE:
      return SizeOf(kind);
    case Z8DRV_PLACE:
      /* Marks the first private byte with the item's kind. A subgroup asks for 0 bytes, so nothing
         may be written for it. */
      if (SizeOf(kind) && area) *(uint8_t*)area = (uint8_t)kind;
      return SizeOf(kind);
    case Z8DRV_OPEN: {
      /* Cleared on each open, so the counts describe the last tree and do not add up over several
         opens. */
      memset(g_log.openNodes, 0, sizeof(g_log.openNodes));
      g_log.openTypeSum = 0;
      /* The area is a host pointer, but Walk follows VM addresses, so the node that owns the area
         is found and turned back into one. Without a node the address is 0 and nothing is counted. */
      Z8DriverNode* root = z8_node_of(area);
      Walk(db, root ? z8_addr_of(db, Z8_REGION_DB, root) : 0, 0);
      char line[96];
      /* The version packs major, minor and patch into 4, 8 and 4 bits: 0x1010 prints as 1.1.0. */
      snprintf(line, sizeof(line), STR(DRV_ENTRY) " open %u.%u.%u", version >> 12, (version >> 4) & 0xFF,
               version & 0xF);
      Trace(line);
      return DRV_OPEN_RESULT;
    }
    case Z8DRV_TEXT:
      /* The text is a literal inside the library; the caller must not free it or use it after
         unloading. */
      if (text) *text = STR(DRV_ENTRY) " test driver 1.0";
      return 0;
    default:
      return 0;
  }
}

// What every module driver shares: the installed-module check, the board's
// variable nodes and the status channels.
#include <cstring>

#include "hovkit/hovkit.h"
#include "kernel_vars.h"
#include "slot_io.h"

namespace slotio {

// A wrong module still counts as present: with "2710" expected and "2715" found, `present` is
// true, `installed` is "2715" and `status` is 1. A match does not touch `status`.
bool ModuleSlot::Check(const char* const* expected, size_t count) {
  char name[kModuleNameSize] = {};
  Hovkit_GetModuleName(slot, name);
  // Forces an end to the text, so a name has at most 255 characters.
  name[kModuleNameSize - 1] = 0;
  installed = name;
  present = true;
  for (size_t i = 0; i < count; ++i) {
    if (installed == expected[i]) return true;
  }
  if (installed.empty() || installed == "Invalid slot") {
    present = false;
    // TraceCheckFailure chooses its message by whether this name is empty, so the "Invalid slot"
    // text must not remain.
    installed.clear();
  }
  status = 1;
  return false;
}

void ModuleSlot::TraceCheckFailure(const char* requirement) const {
  if (!installed.empty()) {
    DriverTracePrintf(
        "[PAC IO] ERROR: Slot %d module model does not match. Requirement module card = %s, Detect installed module "
        "cards = %s",
        slot + SlotOffset(), requirement, installed.c_str());
  } else {
    DriverTracePrintf("[PAC IO] ERROR: Slot %d There are no module cards.", slot + SlotOffset());
  }
}

// Channels keep VM addresses, so the record is looked up and checked again at each use; callers
// skip a channel for which this answers null.
const uint8_t* ChannelItem(const Z8STR_DBTABLE* db, uint32_t item) {
  const uint8_t* p = z8_item(db, item);
  if (!p || z8_rd16(p + Z8_ITEM_KIND) != Z8ITEM_VARIABLE || z8_rd16(p + Z8_ITEM_LENGTH) < Z8_ITEM_DATA_WIDE) {
    return nullptr;
  }
  return p;
}

void ForEachVariable(Z8STR_DBTABLE* db, BoardDefinition* board,
                     void (*take)(void* context, uint32_t item, uint32_t code), void* context) {
  Z8DriverNode* node = z8_node_of(board);
  // Node headers hold VM addresses made by the kernel; the walk is bounded
  // all the same, so that no chain can hold it.
  Z8Addr at = node ? node->firstChild : 0;
  for (uint32_t guard = 0; at != 0 && guard < 0x10000; ++guard) {
    const Z8Addr cur = at;
    Z8DriverNode* v = z8_node(db, cur);
    if (!v) break;
    // The link is taken before the checks, so that skipping an unusable variable still moves the
    // walk on. A node that does not resolve ends it instead.
    at = v->nextSibling;
    const uint8_t* item = ChannelItem(db, v->item);
    // The private memory lies directly behind the node header.
    auto* data = static_cast<VariableNodeData*>(z8_resolve_n(db, cur + sizeof(Z8DriverNode), sizeof(VariableNodeData)));
    // A variable's definition data: two 16-byte texts, the channel code
    // and the parameter text.
    if (!item || !data || z8_rd16(item + Z8_ITEM_LENGTH) < Z8_ITEM_DATA_WIDE + kVarParamsAt) continue;
    const uint8_t* def = item + Z8_ITEM_DATA_WIDE;
    std::memcpy(data->texts, def, sizeof(data->texts));
    data->channel = z8_rd32(def + kVarChannelAt);
    // The parameter text follows 32 bytes of texts and the 4-byte channel code, hence offset 36.
    // Its VM address is stored, not a host pointer.
    data->params = v->item + Z8_ITEM_DATA_WIDE + kVarParamsAt;
    take(context, v->item, data->channel);
  }
}

void ServeStatusChannels(Z8STR_DBTABLE* db, const ModuleSlot& m, const std::vector<Channel>& list) {
  for (const Channel& c : list) {
    const uint8_t* item = ChannelItem(db, c.item);
    if (!item) continue;
    KernelVariable v;
    switch (c.channel) {
      case kStatusPresent: {
        const uint8_t present = m.present ? 1 : 0;
        // The source is given as BOOL and converted to the variable's own type, so the variable
        // need not be a BOOL. The lock is tested here because the conversion does not look at it.
        if (ResolveKernelVariable(db, item, &v) && !v.locked) ConvertKernelValue(v.p, &present, v.type, Z8TC_BOOL);
        break;
      }
      case kStatusName:
        // The cast keeps the full length, as Check leaves at most 255 characters. WriteKernelText
        // tests type and lock.
        WriteKernelText(db, item, m.installed.c_str(), static_cast<uint8_t>(m.installed.size()));
        break;
      case kStatusCode: {
        const uint32_t status = static_cast<uint32_t>(m.status);
        if (ResolveKernelVariable(db, item, &v) && !v.locked) ConvertKernelValue(v.p, &status, v.type, Z8TC_UDINT);
        break;
      }
      default: break;
    }
  }
}

}  // namespace slotio

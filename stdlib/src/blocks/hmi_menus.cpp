// HMI menus: menu trees built as XML documents (every menu and item a node
// "MNU" whose content is its title; a menu's "ID" is "M", an item's its
// number), and the HMIMENU block that shows one menu of a tree and moves
// through it with four buttons: previous, next, enter and back.
//
// The block's view (title, entry list, entries) is rebuilt only when the
// root changes, on entering a submenu and on going back. Its instance comes
// back from ".hot" images: a count, a selection or a text beyond its room is
// clamped before use.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "block_args.h"
#include "blocks.h"
#include "z8/valueconv.h"
#include "z8std/xml.h"

namespace z8std {
namespace {

constexpr char kMenuNode[] = "MNU";
constexpr char kIdAttribute[] = "ID";
constexpr char kMenuId[] = "M";
constexpr uint32_t kEntries = 32;
constexpr uint32_t kTextRoom = 256;   // title and list: 255 characters and a zero
constexpr uint32_t kEntryTitle = 128;  // an entry's title: 127 characters and a zero
constexpr uint32_t kIdRoom = 128;

// A menu node: a new root (parent 0) or the parent's new last child, with
// its title and "ID". A title or "ID" that cannot be set still gives the node.
uint32_t NewMenuNode(FbArgs& a, uint32_t parent, const std::string& title, const char* id) {
  uint32_t node = parent ? XmlAddChild(a.db(), parent, kMenuNode) : XmlNewNode(a.db(), kMenuNode);
  if (node) {
    XmlSetContent(a.db(), node, title.data(), title.size());
    XmlSetAttribute(a.db(), node, kIdAttribute, id);
  }
  return node;
}

void NewMenu(FbArgs& a) { a.setU32(2, NewMenuNode(a, a.u32(0), TextArg(a, 1), kMenuId)); }

void NewMenuItem(FbArgs& a) {
  uint32_t menu = a.u32(0);
  uint32_t node = 0;
  if (menu != 0) {
    char id[16];
    std::snprintf(id, sizeof id, "%" PRId32, a.dint(2));
    node = NewMenuNode(a, menu, TextArg(a, 1), id);
  }
  a.setU32(3, node);
}

void RenameMenu(FbArgs& a) {
  std::string title = TextArg(a, 1);
  a.setBool(2, XmlSetContent(a.db(), a.u32(0), title.data(), title.size()));
}

// The menu block. Inputs: previous, next, enter, back, root; outputs: item
// number, selection (1-based), title, list.
struct HmiMenu {
  struct Instance {
    uint8_t previous[4];  // the four buttons of the last execution
    uint32_t current;     // the menu shown
    uint32_t root;        // the root last given
    uint32_t entries[kEntries];
    uint32_t count;
    uint32_t selection;  // 0-based
    char title[kTextRoom];
    char list[kTextRoom];
  };
  static_assert(sizeof(Instance) == 660);
  static_assert(offsetof(Instance, entries) == 12);
  static_assert(offsetof(Instance, title) == 148);
  static constexpr uint32_t kNumber = 0;
  enum Button { kPrevious, kNext, kEnter, kBack };

  static void Command(uint16_t, const Z8VmStatus&, Instance&) {}

  // The entry's "ID" (empty when it has none).
  static std::string IdOf(Z8STR_DBTABLE* db, uint32_t node) {
    char id[kIdRoom];
    return XmlGetAttribute(db, node, kIdAttribute, id, sizeof id) ? id : "";
  }

  static void Rebuild(Z8STR_DBTABLE* db, Instance& r) {
    char title[kTextRoom];
    if (XmlGetContent(db, r.current, title, sizeof title)) std::memcpy(r.title, title, sizeof title);
    r.selection = 0;
    r.count = 0;
    std::string list;
    for (uint32_t c = XmlFirstChild(db, r.current, nullptr); c && r.count < kEntries;
         c = XmlNextChild(db, r.current, c, nullptr)) {
      r.entries[r.count++] = c;
      char entry[kEntryTitle];
      if (!XmlGetContent(db, c, entry, sizeof entry)) entry[0] = 0;
      if (!list.empty() && list.size() < kTextRoom - 1) list += '|';
      if (list.size() + std::strlen(entry) <= kTextRoom - 1) list += entry;
    }
    std::memset(r.list, 0, sizeof r.list);
    std::memcpy(r.list, list.data(), list.size());
  }

  static void Execute(FbArgs& a, Instance& r) {
    Z8STR_DBTABLE* db = a.db();
    r.count = std::min(r.count, kEntries);
    r.selection = r.count ? std::min(r.selection, r.count - 1) : 0;
    r.title[kTextRoom - 1] = 0;
    r.list[kTextRoom - 1] = 0;
    bool in[4], rising[4];
    for (unsigned k = 0; k < 4; ++k) {
      in[k] = a.boolean(k);
      rising[k] = in[k] && !r.previous[k];
    }
    a.outDint(5, 0);
    uint32_t root = a.u32(4);
    bool rebuild = false;
    if (r.current == 0 || root != r.root) {
      r.root = root;
      r.current = root;
      rebuild = true;
    } else if (rising[kEnter]) {
      if (r.count > 0 && IdOf(db, r.entries[r.selection]) == kMenuId) {
        r.current = r.entries[r.selection];
        rebuild = true;
      }
    } else if (rising[kBack] && r.current != r.root) {
      if (uint32_t parent = XmlGetParent(db, r.current)) {
        r.current = parent;
        rebuild = true;
      }
    }
    if (rebuild) {
      Rebuild(db, r);
    } else if (r.count > 0 && rising[kPrevious]) {
      r.selection = r.selection == 0 ? r.count - 1 : r.selection - 1;
    } else if (r.count > 0 && rising[kNext]) {
      r.selection = r.selection + 1 >= r.count ? 0 : r.selection + 1;
    } else if (rising[kEnter] && r.count > 0) {
      std::string id = IdOf(db, r.entries[r.selection]);
      if (!id.empty() && id != kMenuId) a.outDint(5, Z8Atoi(id.c_str()));
    }
    for (unsigned k = 0; k < 4; ++k) r.previous[k] = in[k] ? 1 : 0;
    a.outDint(6, static_cast<int32_t>(r.selection + 1));
    a.outText(7, r.title, static_cast<uint32_t>(strnlen(r.title, kTextRoom)));
    a.outText(8, r.list, static_cast<uint32_t>(strnlen(r.list, kTextRoom)));
  }
};

}  // namespace

#define Z8_HMI_FUNCTION(name, fn) \
  Z8_BUILTIN(name) { return (void)classData, (void)instanceData, NamedFunctionOf<&fn>(command, db, args); }

Z8_HMI_FUNCTION(HmiNewMenuFn, NewMenu)
Z8_HMI_FUNCTION(HmiNewMenuItemFn, NewMenuItem)
Z8_HMI_FUNCTION(HmiRenameMenuFn, RenameMenu)

Z8_BUILTIN(HmiMenuBlock) {
  return BlockHandlerOf<HmiMenu>(command, db, classData, instanceData, args);
}

}  // namespace z8std

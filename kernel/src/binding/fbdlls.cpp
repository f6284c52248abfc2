// Loading of the block plug-ins ("Fb_*" libraries of the plug-in folder).
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/paths.h"
#include "plugin_users.h"
#include "registry_names.h"
#include "platform/log.h"
#include "z8/registry.h"

using namespace z8plug;

MissingDllList g_missingDllList;

namespace {

// Guards g_folder alone; the missing-plug-in list has its own lock below, so the two are not taken
// together.
std::mutex g_folderMutex;
std::mutex g_missingMutex;  // the missing-plug-in list
std::string g_folder;
// Handles of the accepted plug-ins, kept so that FreeFbDlls can unload them. No lock of its own
// guards this list.
std::vector<void*> g_modules;

// A plug-in that answers names forever is cut off here.
constexpr int32_t kNameCallMax = 4096;

// UTF-8 file name into one of the list's wide slots (invalid bytes are
// taken as they are).
void StoreWide(char16_t* out, size_t cap, const std::string& s) {
  size_t o = 0;
  // One slot stays reserved for the closing zero, so a long name is cut and still ends properly.
  for (size_t i = 0; i < s.size() && o + 1 < cap;) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    // The lead byte gives the top bits and each following byte adds six: C3 A9 starts as 3 and
    // becomes (3 << 6) | 0x29 = 0xE9.
    uint32_t cp = n == 4 ? (c & 0x07u) : n == 3 ? (c & 0x0Fu) : n == 2 ? (c & 0x1Fu) : c;
    bool valid = n > 1 && i + n <= s.size();
    for (size_t k = 1; valid && k < n; ++k) {
      auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Only the one bad byte is consumed, so the byte after it gets its own chance to start a
    // character.
    if (!valid) {
      cp = c;
      n = 1;
    }
    if (cp >= 0x10000) {
      // A surrogate pair is written whole or not at all: U+1F600 needs the two units D83D DE00,
      // and the name ends here when only one fits.
      if (o + 2 >= cap) break;
      cp -= 0x10000;
      out[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(cp);
    }
    i += n;
  }
  out[o] = 0;
}

void AddMissingDll(const std::string& file) {
  std::lock_guard<std::mutex> lock(g_missingMutex);
  // The first 19 failures are kept.
  if (g_missingDllList.count >= 19) return;
  StoreWide(g_missingDllList.names[g_missingDllList.count], 50, file);
  g_missingDllList.count++;
}

}  // namespace

// Copies under the list's lock, so a caller passing g_missingDllList cannot see a count whose name
// is still being written.
MissingDllList CopyMissingDllList(const MissingDllList& list) {
  std::lock_guard<std::mutex> lock(g_missingMutex);
  return list;
}

void ClearMissingDllList() {
  std::lock_guard<std::mutex> lock(g_missingMutex);
  g_missingDllList = MissingDllList{};
}

void SetPluginFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  g_folder = folder ? folder : "";
}

// Returns a copy, since the folder may be changed once the lock is released. An empty setting
// means the program's own folder.
std::string PluginFolder() {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  return g_folder.empty() ? platform::ProgramFolder() : g_folder;
}

// Returns 1 only when at least one name was added. New names go behind those already registered,
// so a second call without FreeFbDlls in between appends.
int LoadFbDlls() {
  const std::string folder = PluginFolder();
  const std::vector<std::string> files = platform::FindLibraries(folder);
  if (files.empty()) {
    LogPrintf(1, "No function block DLL found.\n");
    return 0;
  }
  RegistryNames& names = Names();
  PluginBlock* blocks = PluginBlocks();
  unsigned& count = PluginBlockCount();
  const unsigned before = count;
  for (const std::string& file : files) {
    if (file.compare(0, 3, "Fb_") != 0) continue;
    void* module = platform::LoadLibrary(folder + "/" + file);
    if (!module) {
      // Why, for whoever watches the program's output (a file cut short, a
      // library it needs that is missing); the log names the file.
      StderrPrintf("%s\n", platform::LibraryError().c_str());
      LogPrintf(1, "*** Error***  Failed to load DLL: %s\n", file.c_str());
      AddMissingDll(file);
      continue;
    }
    auto isValid = reinterpret_cast<FbDllIsValidProc>(platform::GetProcAddress(module, "FbDll_IsValid"));
    auto getName =
        reinterpret_cast<FbDllGetBlockNameProc>(platform::GetProcAddress(module, "FbDll_GetBlockName"));
    // Only the low byte of the validity answer counts: 0x100 reads as no, 0x101 as yes.
    if (!isValid || (isValid() & 0xFFu) == 0 || !getName) {
      platform::FreeLibrary(module);
      LogPrintf(1, "Corvane *** Error***  Failed to access runtime APIs inside DLL:\n%30s\t %s", "",
                file.c_str());
      continue;
    }
    g_modules.push_back(module);
    // Names are asked for from 1 upwards: null ends the list, while an empty name is skipped and
    // the next number is tried.
    for (int32_t n = 1; n <= kNameCallMax && count < kFbPluginNameMax; ++n) {
      const char* name = getName(n);
      if (!name) break;
      if (!*name) continue;
      char* slot = names.plugin[count];
      StoreName(slot, name);
      blocks[count].module = module;
      // May be null when the library exports no such symbol. The name still takes its slot, and
      // FbRegistryWalk passes over it.
      blocks[count].handler = reinterpret_cast<BlockHandler>(platform::GetProcAddress(module, slot));
      ++count;
    }
  }
  return count > before ? 1 : 0;
}

namespace z8plug {

namespace {
std::mutex g_usersMutex;
std::set<const Z8STR_DBTABLE*> g_users;
}  // namespace

// Machines are held in a set, so repeated calls for one machine count once and a single FbUseEnd
// releases it.
void FbUseBegin(const Z8STR_DBTABLE* db) {
  std::lock_guard<std::mutex> lock(g_usersMutex);
  g_users.insert(db);
}

void FbUseEnd(const Z8STR_DBTABLE* db) {
  std::lock_guard<std::mutex> lock(g_usersMutex);
  g_users.erase(db);
}

}  // namespace z8plug

bool FreeFbDlls() {
  // Held to the end, so that no machine can register as a user while the plug-ins are being
  // unloaded.
  std::lock_guard<std::mutex> users(g_usersMutex);
  if (!g_users.empty()) return false;
  RegistryNames& names = Names();
  PluginBlock* blocks = PluginBlocks();
  unsigned& count = PluginBlockCount();
  for (unsigned i = 0; i < count; ++i) {
    std::memset(names.plugin[i], 0, kFbNameLength);
    blocks[i] = PluginBlock{};
  }
  count = 0;
  // Tags are withdrawn before the libraries go, so that FbHandlerOf yields null instead of an
  // address in unmapped code.
  ResetHandlerTags();
  for (void* m : g_modules) platform::FreeLibrary(m);
  g_modules.clear();
  return true;
}

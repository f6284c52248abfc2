#include "z8/retain.h"


#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "z8/wstring.h"

namespace {

// The kinds whose bytes the file holds, in file order.
constexpr Z8RetainKind kByteRanges[] = {Z8R_8, Z8R_16, Z8R_32, Z8R_64, Z8R_TIME, Z8R_STRING, Z8R_STRUCT};

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t w[4];
  z8_wr32(w, v);
  b.insert(b.end(), w, w + 4);
}

// Host address of a retained range, or null when it does not lie in the
// machine.
uint8_t* RangeAt(const Z8STR_DBTABLE* db, const Z8RetainRange& r) {
  return static_cast<uint8_t*>(z8_resolve_n(db, r.addr, r.bytes));
}

// The maximum lengths of the STRING records that make up the retained STRING
// range, one after another.
std::vector<std::pair<uint32_t, uint8_t>> StringMaxima(const uint8_t* range, uint32_t bytes) {
  std::vector<std::pair<uint32_t, uint8_t>> out;
  for (uint32_t at = 0; at < bytes && bytes - at >= Z8_STRING_SIZE(0);) {
    uint8_t max = range[at];
    if (Z8_STRING_SIZE(max) > bytes - at) break;
    out.emplace_back(at, max);
    at += Z8_STRING_SIZE(max);
  }
  return out;
}

// Whether p lies in the retained range r (as the slot table marks its
// retained WSTRINGs).
bool InRange(const Z8STR_DBTABLE* db, const Z8RetainRange& r, const void* p) {
  const uint8_t* w = r.bytes ? RangeAt(db, r) : nullptr;
  const auto* b = static_cast<const uint8_t*>(p);
  return w && b && b >= w && b < w + r.bytes;
}

// The identifier a WSTRING record's place names, or null. Only a retained
// WSTRING may be named: any other place would have the file write a
// variable that is not retained, or one that is no WSTRING at all.
void* WstringPlace(Z8STR_DBTABLE* db, uint32_t place) {
  const VmExecRecord* ex = VmExec(db);
  if (!ex) return nullptr;
  if (place & Z8_RETAIN_STRUCT_PLACE) {
    uint32_t off = place & ~Z8_RETAIN_STRUCT_PLACE;
    const Z8STR_DBTABLE& s = db[Z8T_STRUCT];
    if (off % 4 != 0 || static_cast<uint64_t>(off) + 4 > s.rawSize) return nullptr;
    void* var = z8_resolve_n(db, s.data + off, 4);
    return InRange(db, ex->retain[Z8R_STRUCT], var) ? var : nullptr;
  }
  const Z8STR_DBTABLE& t = db[Z8T_WSTRING_IDS];
  if (place % 4 != 0 || t.elementSize != 4 || place / 4 >= t.usedEnd) return nullptr;
  void* var = z8_element(db, Z8T_WSTRING_IDS, place / 4);
  return InRange(db, ex->retain[Z8R_WSTRING], var) ? var : nullptr;
}

// One WSTRING record of the file: the identifier it names and its
// characters (UTF-16, little-endian) in the file.
struct WstringRecord {
  uint32_t place;
  void* var;
  uint32_t len;
  size_t chars;
};

// Reads the WSTRING list from `pos`. The list ends at a place of 0 (true),
// at the end of the file or at the first record whose place is not a
// retained WSTRING, or whose length is over 32000 characters or over the
// bytes left (false; the records before it are kept in `out`).
bool ReadWstringList(Z8STR_DBTABLE* db, const std::vector<uint8_t>& file, size_t pos, std::vector<WstringRecord>* out) {
  while (file.size() - pos >= 4) {
    uint32_t place = z8_rd32(file.data() + pos);
    if (place == 0) return true;
    if (file.size() - pos < 8) return false;
    uint32_t len = z8_rd32(file.data() + pos + 4);
    size_t left = file.size() - pos - 8;
    void* var = WstringPlace(db, place);
    if (!var || len > Z8_WSTRING_MAX || len > left / 2) return false;
    out->push_back(WstringRecord{place, var, len, pos + 8});
    pos += 8 + 2ull * len;
  }
  return false;
}

int LoadImage(Z8STR_DBTABLE* db, const std::vector<uint8_t>& file, bool wholeOrNothing) {
  VmExecRecord* ex = db ? VmExec(db) : nullptr;
  if (!ex) return 1;
  if (file.size() < 4 || z8_rd32(file.data()) != ex->retainSignature) return 1;
  // Everything is checked before anything is written.
  uint64_t need = 4;
  uint8_t* at[Z8R_COUNT] = {};
  for (Z8RetainKind k : kByteRanges) {
    const Z8RetainRange& r = ex->retain[k];
    if (r.bytes == 0) continue;
    at[k] = RangeAt(db, r);
    if (!at[k]) return 1;
    need += r.bytes;
  }
  if (file.size() < need) return 1;
  const bool hasList = ex->retain[Z8R_WSTRING].bytes != 0 || ex->retain[Z8R_STRUCT].bytes != 0;
  std::vector<WstringRecord> records;
  if (hasList && !ReadWstringList(db, file, static_cast<size_t>(need), &records) && wholeOrNothing) return 1;

  // A STRING keeps its maximum length whatever the file says; its length
  // and terminator are made to fit it.
  std::vector<std::pair<uint32_t, uint8_t>> maxima;
  if (at[Z8R_STRING]) maxima = StringMaxima(at[Z8R_STRING], ex->retain[Z8R_STRING].bytes);
  // The file's structured bytes carry the identifiers of the machine that
  // saved them, which may name other slots here: the identifiers this
  // machine keeps in the area are put back after the copy.
  std::vector<std::pair<uint32_t, uint32_t>> ownStruct;  // offset, identifier
  if (at[Z8R_STRUCT]) {
    for (uint32_t i = WstrFirstRetained(db); i != 0;) {
      const WstrSlot* s = WstrNextRetained(db, &i);
      if (!s || !(s->flags & Z8WS_STRUCT)) continue;
      if (void* var = WstringPlace(db, s->position | Z8_RETAIN_STRUCT_PLACE)) ownStruct.emplace_back(s->position, z8_rd32(var));
    }
  }
  size_t pos = 4;
  for (Z8RetainKind k : kByteRanges) {
    if (!at[k]) continue;
    std::memcpy(at[k], file.data() + pos, ex->retain[k].bytes);
    pos += ex->retain[k].bytes;
  }
  for (const auto& [off, id] : ownStruct) z8_wr32(WstringPlace(db, off | Z8_RETAIN_STRUCT_PLACE), id);
  for (const auto& [off, max] : maxima) {
    auto* s = reinterpret_cast<Z8String*>(at[Z8R_STRING] + off);
    s->maxLen = max;
    if (s->len > max) s->len = max;
    s->text[s->len] = 0;
  }

  std::unordered_set<uint32_t> ownPlaces;
  for (const auto& own : ownStruct) ownPlaces.insert(own.first);
  std::u16string text;
  for (const WstringRecord& r : records) {
    text.resize(r.len);
    for (uint32_t i = 0; i < r.len; ++i) text[i] = static_cast<char16_t>(z8_rd16(file.data() + r.chars + 2ull * i));
    // The variable's own slot when it has one, else a new one.
    bool own = !(r.place & Z8_RETAIN_STRUCT_PLACE) || ownPlaces.count(r.place & ~Z8_RETAIN_STRUCT_PLACE) != 0;
    uint32_t slot = 0;
    if (!own || !WstrGetSlot(db, r.var, &slot)) {
      z8_wr32(r.var, 0);
      if (!WstrGetSlot(db, r.var, &slot)) continue;  // no slot to be had: the characters are skipped
    }
    WstrSetSlotText(db, slot, text.data(), r.len);
  }
  return 0;
}

// The most bytes an image of this machine can take: the signature, the
// ranges and, with a WSTRING list, a record of the longest text for every
// retained place and every slot, and the list's closing 0. A longer file is
// none of its images and is not read.
uint64_t LongestImage(const Z8STR_DBTABLE* db) {
  const VmExecRecord* ex = VmExec(db);
  if (!ex) return 0;
  uint64_t bytes = 4;
  for (Z8RetainKind k : kByteRanges) bytes += ex->retain[k].bytes;
  const uint64_t wstrings = ex->retain[Z8R_WSTRING].bytes, structured = ex->retain[Z8R_STRUCT].bytes;
  if (wstrings != 0 || structured != 0) {
    uint64_t records = (wstrings + structured) / 4 + WstrCapacity(db);
    bytes += records * (8 + 2ull * Z8_WSTRING_MAX) + 4;
  }
  return bytes;
}

int LoadFile(Z8STR_DBTABLE* db, const char* path, bool wholeOrNothing) {
  std::vector<uint8_t> file;
  if (!db || !path || !VmExec(db) || !platform::ReadRegularFile(path, &file, LongestImage(db))) return 1;
  return LoadImage(db, file, wholeOrNothing);
}

}  // namespace

int LoadRetainFile(Z8STR_DBTABLE* db, const char* path) { return LoadFile(db, path, false); }

int LoadRetainImage(Z8STR_DBTABLE* db, const uint8_t* data, size_t size) {
  if (!data && size) return 1;
  return LoadImage(db, std::vector<uint8_t>(data, data + size), false);
}

int LoadVariableImage(Z8STR_DBTABLE* db, const char* path) { return LoadFile(db, path, true); }

int LoadVariableImageBytes(Z8STR_DBTABLE* db, const uint8_t* data, size_t size) {
  if (!data && size) return 1;
  return LoadImage(db, std::vector<uint8_t>(data, data + size), true);
}

namespace {

// Writes the image whole; without retained values the retain file is
// removed, while a variable image is still written (its signature alone).
int SaveImage(Z8STR_DBTABLE* db, const char* path, bool removeWhenEmpty) {
  VmExecRecord* ex = db ? VmExec(db) : nullptr;
  if (!ex || !path || !*path) return 1;
  bool any = false;
  for (const Z8RetainRange& r : ex->retain) any = any || r.bytes != 0;
  if (!any && removeWhenEmpty) {
    if (std::remove(path) != 0 && errno != ENOENT) return 1;
    return 0;
  }
  std::vector<uint8_t> out;
  Put32(out, ex->retainSignature);
  for (Z8RetainKind k : kByteRanges) {
    const Z8RetainRange& r = ex->retain[k];
    if (r.bytes == 0) continue;
    const uint8_t* p = RangeAt(db, r);
    if (!p) return 1;
    out.insert(out.end(), p, p + r.bytes);
  }
  if (ex->retain[Z8R_WSTRING].bytes != 0 || ex->retain[Z8R_STRUCT].bytes != 0) {
    uint32_t i = WstrFirstRetained(db);
    while (i != 0) {
      uint32_t slotIndex = i - 1;
      const WstrSlot* s = WstrNextRetained(db, &i);
      if (!s) break;
      uint32_t len = 0;
      const char16_t* t = WstrSlotText(db, slotIndex, &len);
      uint32_t n = 0;
      while (n < len && t[n] != 0) ++n;
      Put32(out, s->position | ((s->flags & Z8WS_STRUCT) ? Z8_RETAIN_STRUCT_PLACE : 0));
      Put32(out, n);
      for (uint32_t c = 0; c < n; ++c) {
        out.push_back(static_cast<uint8_t>(t[c]));
        out.push_back(static_cast<uint8_t>(t[c] >> 8));
      }
    }
    Put32(out, 0);
  }
  return platform::SaveFileAtomic(path, out.data(), out.size()) ? 0 : 1;
}

}  // namespace

int SaveRetainFile(Z8STR_DBTABLE* db, const char* path) { return SaveImage(db, path, true); }

int SaveVariableImage(Z8STR_DBTABLE* db, const char* path) { return SaveImage(db, path, false); }

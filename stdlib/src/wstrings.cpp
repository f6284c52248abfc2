// WSTRING functions: length, parts, concatenation, insert, delete, replace,
// find, and the conversions to and from 8-bit text and text buffers. Texts
// are read and written through the kernel's WSTRING storage; concatenation,
// insert, replace and the text from a buffer report a cut or refused text
// in the WSTRING failure flag.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "stdlib_internal.h"
#include "z8std/txb.h"

namespace z8std {
namespace {

std::u16string WideOf(Z8STR_DBTABLE* db, void* var) {
  if (!var) return {};
  uint32_t n = 0;
  const char16_t* p = WstrText(db, var, &n);
  return std::u16string(p, n);
}

void Assign(Z8STR_DBTABLE* db, void* var, const char16_t* p, size_t n) {
  if (var) VmStringAssign(db, var, p, static_cast<uint32_t>(n));
}

// Cleared when the last concatenation, insert or replace kept the whole
// text, set when it did not.
void Report(const StdArgs& a, int whole) {
  uint32_t& f = a.status()->optionFlags;
  f = whole ? (f & ~static_cast<uint32_t>(Z8O_WSTRING_FAILED)) : (f | Z8O_WSTRING_FAILED);
}

uint32_t WLength(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setU32(0, static_cast<uint32_t>(WideOf(db, a.wvar(1)).size()));
  return 1;
}

uint32_t WLeft(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::u16string s = WideOf(db, a.wvar(1));
  int32_t n = a.dint(2);
  Assign(db, a.wvar(0), s.data(), n < 0 ? 0 : std::min<size_t>(static_cast<uint32_t>(n), s.size()));
  return 1;
}

uint32_t WRight(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::u16string s = WideOf(db, a.wvar(1));
  int32_t n = a.dint(2);
  size_t k = n < 0 ? 0 : std::min<size_t>(static_cast<uint32_t>(n), s.size());
  Assign(db, a.wvar(0), s.data() + (s.size() - k), k);
  return 1;
}

// Only a part wholly inside the text; anything else gives the empty text.
uint32_t WMid(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::u16string s = WideOf(db, a.wvar(1));
  int64_t l = a.dint(2), p = a.dint(3), len = static_cast<int64_t>(s.size());
  bool inside = p >= 1 && p <= len && l >= 0 && p - 1 + l <= len;
  Assign(db, a.wvar(0), s.data() + (inside ? p - 1 : 0), inside ? static_cast<size_t>(l) : 0);
  return 1;
}

uint32_t WConcat(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Report(a, a.wvar(0) && WstrConcat(db, a.wvar(0), a.wvar(1), a.wvar(2)));
  return 1;
}

uint32_t WInsert(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Report(a, a.wvar(0) && WstrInsert(db, a.wvar(0), a.wvar(1), a.dint(3), a.wvar(2)));
  return 1;
}

uint32_t WDelete(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  if (a.wvar(0)) WstrDelete(db, a.wvar(0), a.wvar(1), a.dint(3), a.dint(2));
  return 1;
}

uint32_t WReplace(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Report(a, a.wvar(0) && WstrReplace(db, a.wvar(0), a.wvar(1), a.dint(4), a.wvar(2), a.dint(3)));
  return 1;
}

// 1 when b is empty or a has no text, 0 when b is absent or longer.
uint32_t WFind(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  std::u16string s = WideOf(db, a.wvar(1)), b = WideOf(db, a.wvar(2));
  int32_t r = 1;
  if (!b.empty() && !s.empty()) {
    size_t at = s.find(b);
    r = at == std::u16string::npos ? 0 : static_cast<int32_t>(at) + 1;
  }
  a.setDint(0, r);
  return 1;
}

unsigned PageOf(bool utf8) { return utf8 ? platform::kCodePageUtf8 : platform::kCodePageAnsi; }

// To 8-bit text, up to the first zero character; a STRING too short for
// the text keeps what fits, never half a UTF-8 character.
uint32_t WToString(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  Z8String* r = a.str(0);
  if (!r) return 1;
  std::u16string s = WideOf(db, a.wvar(1));
  bool utf8 = a.boolean(2);
  std::string bytes = platform::WideToBytes(PageOf(utf8), s.c_str(), std::char_traits<char16_t>::length(s.c_str()));
  size_t n = utf8 ? platform::Utf8WholeCharacters(bytes.data(), bytes.size(), r->maxLen)
                  : std::min<size_t>(bytes.size(), r->maxLen);
  SetText(r, bytes.data(), static_cast<uint32_t>(n));
  return 1;
}

// From 8-bit text, up to the first zero byte.
uint32_t StringToW(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  StrText t = TextOf(a.str(1));
  std::u16string s = platform::BytesToWide(PageOf(a.boolean(2)), t.p, strnlen(t.p, t.n));
  Assign(db, a.wvar(0), s.data(), s.size());
  return 1;
}

// The WSTRING into a text buffer; the result says whether it was stored.
uint32_t WToTxb(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  a.setBool(0, WstrToTxb(db, a.wvar(1), a.u32(2), a.boolean(3)));
  return 1;
}

// A text buffer into the WSTRING; a text too long for a WSTRING sets the
// failure flag.
uint32_t TxbToW(Z8STR_DBTABLE* db, const uint16_t* w) {
  StdArgs a(db, w);
  bool ok = WstrFromTxb(db, a.wvar(2), a.u32(1), a.boolean(3));
  Report(a, ok);
  a.setBool(0, ok);
  return 1;
}

constexpr StdRow kRows[] = {
    {225, &WLength, "dw"},
    {226, &WLeft, "wwd"},
    {228, &WRight, "wwd"},
    {227, &WMid, "wwdd"},
    {229, &WConcat, "www"},
    {230, &WInsert, "wwwd"},
    {231, &WDelete, "wwdd"},
    {233, &WReplace, "wwwdd"},
    {232, &WFind, "dww"},
    {234, &WToString, "swb"},
    {235, &StringToW, "wsb"},
    {236, &WToTxb, "bwdb"},
    {237, &TxbToW, "bdwb"},
};

}  // namespace

extern const StdRowList kWstringFunctions = {kRows, sizeof(kRows) / sizeof(kRows[0])};

}  // namespace z8std

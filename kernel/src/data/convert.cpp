// Conversions that need the application database: variables found by type
// and index. The value rules themselves live in the value-conversion library.
#include "z8/convert.h"

#include <cstring>

#include "z8/wstring.h"

// Returns null for a type without a variable table, an index that has no element, or a missing
// database, so callers need one check for all of these.
void* VmVariableAt(const Z8STR_DBTABLE* db, uint16_t type, uint32_t index) {
  if (!db) return nullptr;
  if (type == Z8TC_STRING) return VmStringAt(db, index);
  if (!Z8IsNumericType(type) && type != Z8TC_WSTRING) return nullptr;
  int t = VmTypeTable(static_cast<uint8_t>(type));
  if (t < 0) return nullptr;
  void* p = z8_element(db, static_cast<unsigned>(t), index);
  // The element must hold the whole value (a table of another element size
  // than the type's is refused).
  if (p && db[t].elementSize < (type == Z8TC_WSTRING ? 4u : Z8ValueSize(static_cast<uint8_t>(type)))) return nullptr;
  return p;
}

// The operands are four 16-bit words: destination index, source index, destination type, source
// type. If a type is not numeric or string, or a variable is not found, nothing is written.
void VmConvertVariable(Z8STR_DBTABLE* db, const void* operands) {
  if (!db || !operands) return;
  const auto* w = static_cast<const uint8_t*>(operands);
  uint16_t dIndex = z8_rd16(w), sIndex = z8_rd16(w + 2);
  uint16_t dType = z8_rd16(w + 4), sType = z8_rd16(w + 6);
  bool dOk = Z8IsNumericType(dType) || dType == Z8TC_STRING;
  bool sOk = Z8IsNumericType(sType) || sType == Z8TC_STRING;
  if (!dOk || !sOk) return;
  void* dst = VmVariableAt(db, dType, dIndex);
  const void* src = VmVariableAt(db, sType, sIndex);
  if (!dst || !src) return;
  // Narrowing to 8 bits comes after the type checks, so an out-of-range type is not cut down to a
  // valid one.
  auto d8 = static_cast<uint8_t>(dType), s8 = static_cast<uint8_t>(sType);
  if (dType == Z8TC_STRING) {
    auto* ds = static_cast<Z8String*>(dst);
    if (sType == Z8TC_STRING) {
      const auto* ss = static_cast<const Z8String*>(src);
      // Copying a string onto itself would change nothing; other copies go through a local buffer.
      if (ss == ds) return;
      char buf[256];
      size_t n = Z8StringChars(ss, buf);
      z8_string_assign(ds, buf, static_cast<uint32_t>(n));
      return;
    }
    char buf[64];
    size_t n = Z8ValueToStringText(src, s8, buf, sizeof(buf));
    z8_string_assign(ds, buf, static_cast<uint32_t>(n));
    return;
  }
  // The destination is numeric from here on, as string destinations have returned above.
  if (sType == Z8TC_STRING) {
    Z8StringToValue(dst, d8, static_cast<const Z8String*>(src));
    return;
  }
  Z8ConvertVmValue(dst, src, d8, s8);
}

// A variable that is not found is passed on as null, so ValueToText decides what the text becomes.
void VarToText(const Z8STR_DBTABLE* db, uint16_t type, uint16_t index, char* text, size_t size) {
  ValueToText(VmVariableAt(db, type, index), type, text, size);
}

void VarFromText(Z8STR_DBTABLE* db, uint16_t type, uint16_t index, const char* text) {
  ValueFromText(VmVariableAt(db, type, index), type, text);
}

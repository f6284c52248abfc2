/*
 * Finds optional parts of a code image through offsets in its header words, where a zero offset
 * means the part is absent, and checks that they lie inside the image.
 */
#include "z8/codesections.h"

bool ReadCodeExtension(const CodeImage& code, CodeExtension* ext) {
  *ext = CodeExtension{};
  // Only the address is kept, so the image must outlive the extension.
  ext->code = &code;
  uint32_t off = code.word(Z8H_EXTENSION);
  if (off == 0) return true;
  bool ok = true;
  uint32_t count = code.u32(off, &ok);
  // The product is 64 bits wide, so a huge count fails the bounds check instead of wrapping to a
  // small size.
  if (!ok || count == 0 || !code.has(off, 4ull * count)) return false;
  ext->offset = off;
  ext->count = count;
  return true;
}

bool ReadCount(const CodeImage& code, unsigned pos, uint16_t* v) {
  uint32_t off = code.word(Z8H_COUNTS);
  *v = 0;
  if (off == 0) return true;
  bool ok = true;
  *v = code.u16(off + 2ull * pos, &ok);
  return ok;
}

uint32_t AppRecordOffset(const CodeImage& code) {
  uint32_t off = code.word(Z8H_APP);
  return off != 0 && code.has(off, 44) ? off : 0;
}

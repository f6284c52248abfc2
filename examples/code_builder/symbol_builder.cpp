/*
 * Lays out symbols and type descriptions as the bytes of a code image. Symbols are gathered first
 * and written by a const build, which can therefore be repeated. Type descriptions go straight
 * into one buffer, and the offset each call returns is what later structures and arrays store to
 * refer to them. Values that depend on what follows are written as 0 and patched afterwards.
 */
#include "symbol_builder.h"

namespace z8test {

namespace {

void Set16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

uint16_t SymbolSection::capacityValue() const {
  // The flag decides, not the value, so an explicit capacity of 0 is kept.
  return hasCapacity_ ? capacity_ : static_cast<uint16_t>(symbols_.size());
}

Bytes SymbolSection::build(std::vector<uint32_t>* recordOffsets) const {
  Bytes b;
  Put16(b, 16);  // first record right behind the head
  Put16(b, capacityValue());
  Put16(b, hasCount_ ? count_ : static_cast<uint16_t>(symbols_.size()));
  Put16(b, runtime_ ? 0x0200 : 0);
  Put32(b, signature_);
  Put16(b, 0);
  Put16(b, marker_);
  if (recordOffsets) recordOffsets->clear();
  for (size_t i = 0; i < symbols_.size(); ++i) {
    const SymbolDef& s = symbols_[i];
    size_t at = b.size();
    if (recordOffsets) recordOffsets->push_back(static_cast<uint32_t>(at));
    uint16_t flags = static_cast<uint16_t>(s.flags | (s.ext ? 0x0100 : 0));
    Put16(b, 0);  // next, set below
    Put16(b, s.type);
    Put16(b, s.index);
    Put16(b, s.dim);
    Put16(b, s.attr);
    Put16(b, 0);  // extension offset, set below
    Put16(b, s.parent);
    Put16(b, flags);
    PutText(b, s.name);
    Pad(b, 4);
    // Counted from the record's start and taken behind the name: it points at the extension, or at
    // the text when there is none.
    if (s.ext || s.text) Set16(b, at + 10, static_cast<uint16_t>(b.size() - at));
    if (s.ext) {
      Put32(b, s.ext0);
      Put32(b, s.ext1);
    }
    if (s.textAt != 0) {
      Set16(b, at + 10, s.textAt);
    } else if (s.text) {
      PutText(b, *s.text);
      Pad(b, 4);
    }
    // Distance to the next record; the last one keeps 0, which ends the chain.
    if (i + 1 < symbols_.size()) Set16(b, at, static_cast<uint16_t>(b.size() - at));
  }
  return b;
}

uint32_t TypeSection::elementary(uint16_t type, uint16_t attr) {
  uint32_t at = static_cast<uint32_t>(b_.size());
  Put16(b_, 1);
  Put16(b_, type);
  Put16(b_, attr);
  Pad(b_, 2);
  return at;
}

uint32_t TypeSection::structure(const std::string& name, const std::vector<Field>& members, uint16_t kind) {
  uint32_t at = static_cast<uint32_t>(b_.size());
  Put16(b_, kind);
  Put16(b_, static_cast<uint16_t>(members.size()));
  PutText(b_, name);
  for (const Field& m : members) {
    PutText(b_, m.name);
    if (m.wide) {
      Put16(b_, 16);
      Put32(b_, m.offset);
    } else {
      Put16(b_, 6);
      Put16(b_, static_cast<uint16_t>(m.offset));
    }
    Put32(b_, m.desc);
  }
  Pad(b_, 2);
  return at;
}

uint32_t TypeSection::array(const std::vector<uint32_t>& dims, uint32_t elemSize, uint32_t elemDesc, bool wide) {
  uint32_t at = static_cast<uint32_t>(b_.size());
  // The kind carries the number of dimensions: two give 3, or 13 when wide. The element size is
  // 32-bit either way.
  Put16(b_, static_cast<uint16_t>((wide ? 11 : 1) + dims.size()));
  for (uint32_t d : dims) {
    if (wide) Put32(b_, d);
    else Put16(b_, static_cast<uint16_t>(d));
  }
  Put32(b_, elemSize);
  Put32(b_, elemDesc);
  return at;
}

uint32_t TypeSection::raw(const Bytes& bytes) {
  uint32_t at = static_cast<uint32_t>(b_.size());
  b_.insert(b_.end(), bytes.begin(), bytes.end());
  return at;
}

Bytes TypeSection::build() const {
  Bytes b = b_;
  uint32_t n = static_cast<uint32_t>(b.size());
  // The size counts its own word, so a section without descriptions says 4.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(n >> (8 * i));
  return b;
}

}  // namespace z8test

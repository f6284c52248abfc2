/*
 * Turns the settings gathered by the chained setters into one binary image: a 128-byte header, the
 * sections, and optionally a CRC over everything before it. Bytes given to `append` go into
 * `body_` at once, so their offsets are already final when the caller gets them. `build` works on
 * a copy of `body_`, places the collected data behind it and notes each section's offset in a map
 * of header words, which is written out last. It changes no member, so it can be called again
 * after more setters.
 */
#include "code_builder.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "z8/codefile.h"

namespace z8test {

void Put8(Bytes& b, uint8_t v) { b.push_back(v); }
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
void Put64(Bytes& b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}
void PutText(Bytes& b, const std::string& s, bool zero) {
  b.insert(b.end(), s.begin(), s.end());
  if (zero) b.push_back(0);
}
// `align` must not be 0. Alignment is counted from the start of `b`; for section bodies this
// equals alignment in the image up to 128, because the header in front is 128 bytes long.
void Pad(Bytes& b, size_t align) {
  while (b.size() % align) b.push_back(0);
}

// The CRC is taken before Put32 grows the buffer, so it covers all earlier bytes but not itself.
// Nothing may be appended or patched afterwards.
void AddTrailer(Bytes& b) { Put32(b, Crc32Code(b.data(), b.size())); }

namespace {

constexpr uint32_t kHeaderBytes = CodeBuilder::kHeaderWords * 4;

// Overwrites four bytes in place, low byte first; `b` must already hold at least `at + 4` bytes.
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// 52 zeroed entries reach past the last table base, 48, whose three values take positions 48 to
// 50.
CodeBuilder::CodeBuilder() : counts_(52, 0) {}

CodeBuilder& CodeBuilder::count(unsigned pos, uint16_t v) {
  if (pos >= counts_.size()) counts_.resize(pos + 1, 0);
  counts_[pos] = v;
  return *this;
}

// Index 0 takes a slot too, hence the extra 1: vars 3 and spare 2 store 6, 3, 3. The sum must fit
// in 16 bits.
CodeBuilder& CodeBuilder::table(CountBase base, uint16_t vars, uint16_t spare) {
  count(base, static_cast<uint16_t>(vars + 1 + spare));
  count(base + 1, vars);  // used end - 1
  count(base + 2, vars);  // change start - 1
  return *this;
}

// The size is split over two entries, low half first: 0x00012345 stores 0x2345 at 46 and 1 at 47.
CodeBuilder& CodeBuilder::stringStorage(uint32_t bytes) {
  count(46, static_cast<uint16_t>(bytes));
  count(47, static_cast<uint16_t>(bytes >> 16));
  return *this;
}

// The initial values sit in maps, so a second call for an index replaces the first, and `build`
// emits them in ascending index order whatever the call order.
CodeBuilder& CodeBuilder::init8(uint16_t i, uint8_t v) { init8_[i] = v; return *this; }
CodeBuilder& CodeBuilder::init16(uint16_t i, uint16_t v) { init16_[i] = v; return *this; }
CodeBuilder& CodeBuilder::init32(uint16_t i, uint32_t v) { init32_[i] = v; return *this; }
// Keeps the bit pattern instead of converting the number, so 1.0f is stored as 0x3F800000. It
// shares `init32_`, so init32 and initReal on one index replace each other.
CodeBuilder& CodeBuilder::initReal(uint16_t i, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return init32(i, u);
}
CodeBuilder& CodeBuilder::init64(uint16_t i, uint64_t v) { init64_[i] = v; return *this; }
CodeBuilder& CodeBuilder::initLreal(uint16_t i, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  return init64(i, u);
}
CodeBuilder& CodeBuilder::initTime(uint16_t i, uint32_t ms) { initTime_[i] = ms; return *this; }
CodeBuilder& CodeBuilder::initString(uint16_t i, const std::string& s) { initString_[i] = s; return *this; }

CodeBuilder& CodeBuilder::program(const Words& code, uint32_t kind) {
  programs_.push_back({code, kind});
  return *this;
}

CodeBuilder& CodeBuilder::special(const std::string& name, const Words& code) {
  specials_.push_back({name, code});
  return *this;
}

CodeBuilder& CodeBuilder::reference(uint16_t type, uint16_t index) {
  references_.push_back({type, index});
  return *this;
}

CodeBuilder& CodeBuilder::ext(unsigned n, uint32_t v) {
  // `build` writes the section's size into word 0, so a value set here would be lost.
  if (n == 0) throw std::invalid_argument("extension word 0 is the count");
  // Setting word 7 of an empty section makes 8 words, with 0 to 6 left at zero.
  if (ext_.size() < n + 1) ext_.resize(n + 1, 0);
  ext_[n] = v;
  return *this;
}

CodeBuilder& CodeBuilder::extWords(unsigned count) {
  if (ext_.size() < count) ext_.resize(count, 0);
  return *this;
}

// Padding goes in front of the new bytes, so the returned offset is the aligned one: with 5 bytes
// in `body_` and align 4, three zeros are added and the result is 128 + 8 = 136.
uint32_t CodeBuilder::append(const Bytes& b, size_t align) {
  Pad(body_, align);
  uint32_t off = kHeaderBytes + static_cast<uint32_t>(body_.size());
  body_.insert(body_.end(), b.begin(), b.end());
  return off;
}

Bytes CodeBuilder::build(bool withTrailer) const {
  Bytes body = body_;
  std::map<unsigned, uint32_t> header;
  auto place = [&](const Bytes& b) {
    Pad(body, 4);
    uint32_t off = kHeaderBytes + static_cast<uint32_t>(body.size());
    body.insert(body.end(), b.begin(), b.end());
    return off;
  };

  // Identification: "Z8RTI" and its zero, the version at byte 16.
  {
    Bytes id(20, 0);
    // Copying at most 15 bytes keeps byte 15 zero, so the text is always terminated; the limit of
    // 3 for the version does the same for byte 19.
    std::memcpy(id.data(), magic_.data(), std::min<size_t>(magic_.size(), 15));
    for (size_t i = 0; i < version_.size() && i < 3; ++i) id[16 + i] = static_cast<uint8_t>(version_[i]);
    header[1] = place(id);
  }
  // Application record (44 bytes), with the identity word placed in front of
  // the offset that byte 28 gives.
  {
    Bytes idw;
    Put32(idw, appIdentityWord_);
    Put32(idw, 0);
    uint32_t idOff = place(idw) + 4;
    Bytes app(44, 0);
    std::memcpy(app.data(), appName_.data(), std::min<size_t>(appName_.size(), 15));
    Set32(app, 16, app16_);
    Set32(app, 20, app20_);
    Set32(app, 24, cycleTime_);
    Set32(app, 28, idOff);
    app[32] = startStopped_ ? 1 : 0;
    app[34] = static_cast<uint8_t>(app34_);
    app[35] = static_cast<uint8_t>(app34_ >> 8);
    Set32(app, 36, app36_);
    Set32(app, 40, app40_);
    header[2] = place(app);
  }
  // Count array.
  {
    Bytes c;
    for (uint16_t v : counts_) Put16(c, v);
    header[8] = place(c);
  }
  // Initial-value section: twelve u32 entries, most of them offsets.
  {
    std::map<unsigned, uint32_t> entry = initEntry_;
    // An entry set through `initEntry` wins, even with value 0, and the values collected for that
    // position are then not written.
    auto list = [&](unsigned pos, const Bytes& recs) {
      if (entry.count(pos) == 0) entry[pos] = place(recs);
    };
    Bytes r;
    // Each 8-bit value is widened to 16 bits, giving 4-byte records. A record with index 0 closes
    // the list, which is why real indices start at 1.
    for (auto [i, v] : init8_) { Put16(r, i); Put16(r, v); }
    Put16(r, 0); Put16(r, 0);
    list(0, r);
    r.clear();
    for (auto [i, v] : init16_) { Put16(r, i); Put16(r, v); }
    Put16(r, 0); Put16(r, 0);
    list(1, r);
    r.clear();
    // The zero after the index keeps the 32-bit value on a 4-byte boundary.
    for (auto [i, v] : init32_) { Put16(r, i); Put16(r, 0); Put32(r, v); }
    Put16(r, 0); Put16(r, 0); Put32(r, 0);
    list(2, r);
    r.clear();
    for (auto [i, v] : init64_) { Put16(r, i); Put16(r, 0); Put32(r, static_cast<uint32_t>(v)); Put32(r, static_cast<uint32_t>(v >> 32)); }
    Put16(r, 0); Put16(r, 0); Put32(r, 0); Put32(r, 0);
    list(3, r);
    r.clear();
    for (auto [i, v] : initTime_) { Put16(r, i); Put16(r, 0); Put32(r, v); }
    Put16(r, 0); Put16(r, 0); Put32(r, 0);
    list(4, r);
    r.clear();
    for (const auto& [i, s] : initString_) {
      Put16(r, i);
      // The length is one byte, so a text may have at most 255 characters. Padding keeps the next
      // index on an even offset: "ABC" takes 2 + 1 + 3 + 1 = 7 bytes and is padded to 8.
      Put8(r, static_cast<uint8_t>(s.size()));
      PutText(r, s);
      Pad(r, 2);
    }
    Put16(r, 0);
    list(5, r);
    r.clear();
    // No index is stored; the first byte belongs to index 1, the next to 2. A 0 ends the list, so
    // a maximum length of 0 would cut it short.
    for (uint8_t m : stringMax_) Put8(r, m);
    Put8(r, 0);
    list(6, r);
    Bytes sec;
    for (unsigned pos = 0; pos < 12; ++pos) Put32(sec, entry.count(pos) ? entry.at(pos) : 0);
    header[9] = place(sec);
  }
  // Programs: code first, then the information and the list.
  {
    Bytes list;
    for (const Program& p : programs_) {
      Bytes code;
      for (uint16_t w : p.code) Put16(code, w);
      uint32_t off = place(code);
      Put32(list, off);
      Put32(list, static_cast<uint32_t>(p.code.size() * 2));
      Put32(list, p.kind);
    }
    Put32(list, 0); Put32(list, 0); Put32(list, 0);
    header[14] = place(list);
    Bytes info;
    // The override changes only the stated number; the list above still holds every program.
    Put16(info, hasProgramCountOverride_ ? programCountOverride_ : static_cast<uint16_t>(programs_.size()));
    Put16(info, stackDepth_);
    header[12] = place(info);
  }
  // Named special programs: {u16 next (from this record), u16 code (from
  // this record), name and zero}, the code behind the name, a final 0 word.
  if (!specials_.empty()) {
    Bytes s;
    for (const Special& sp : specials_) {
      size_t start = s.size();
      size_t nameEnd = 4 + sp.name.size() + 1;
      // Rounds up to an even offset for the 16-bit code. "@@B" ends at 4 + 3 + 1 = 8, so its code
      // starts at 8, and two code words put `next` at 12; a four-letter name ends at 9 and its
      // code starts at 10.
      size_t codeAt = (nameEnd + 1) & ~size_t{1};
      size_t next = codeAt + sp.code.size() * 2;
      Put16(s, static_cast<uint16_t>(next));
      Put16(s, static_cast<uint16_t>(codeAt));
      PutText(s, sp.name);
      while (s.size() - start < codeAt) s.push_back(0);
      for (uint16_t w : sp.code) Put16(s, w);
    }
    Put16(s, 0);
    Put16(s, 0);
    header[5] = place(s);
  }
  if (!references_.empty()) {
    Bytes r;
    for (auto [t, i] : references_) { Put16(r, t); Put16(r, i); }
    Put16(r, 0); Put16(r, 0);
    header[6] = place(r);
  }
  if (hasInstanceCount_) {
    Bytes r;
    Put16(r, instanceCount_);
    header[7] = place(r);
  }
  if (!ext_.empty()) {
    Bytes e;
    // The count includes this word itself, so the loop starts at 1.
    Put32(e, static_cast<uint32_t>(ext_.size()));
    for (size_t i = 1; i < ext_.size(); ++i) Put32(e, ext_[i]);
    header[10] = place(e);
  }
  header[0] = format_;
  header[15] = identity15_;
  // Applied last, so `headerWord` and `section` replace any word computed above, including format
  // and identity.
  for (auto [w, v] : headerOverride_) header[w] = v;

  Bytes out(kHeaderBytes, 0);
  for (auto [w, v] : header) {
    // Words of 32 and above are dropped, since they would land outside the header.
    if (w < kHeaderWords) Set32(out, w * 4, v);
  }
  out.insert(out.end(), body.begin(), body.end());
  if (withTrailer) AddTrailer(out);
  return out;
}

void CodeBuilder::writeFile(const std::string& path) const {
  Bytes b = build();
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers opening and
  // writing.
  if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace z8test

// Writes application code images from readable C++, so that a test states
// its application in a few lines.
//
// Layout: a header of kHeaderWords u32 words, then every section in the
// order it is appended. `append` places bytes at once and answers their
// absolute offset, so sections that point at each other can be laid out by
// hand; the named helpers collect their data and are emitted by `build`.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace z8test {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// Little-endian byte writers.
void Put8(Bytes& b, uint8_t v);
void Put16(Bytes& b, uint16_t v);
void Put32(Bytes& b, uint32_t v);
void Put64(Bytes& b, uint64_t v);
void PutText(Bytes& b, const std::string& s, bool zero = true);
void Pad(Bytes& b, size_t align);

// Count-array positions of the value tables (capacity, used end - 1, change start - 1).
enum CountBase : unsigned {
  kCount8 = 0,
  kCount16 = 6,
  kCount32 = 12,
  kCount64 = 18,
  kCountTime = 24,
  kCountString = 30,
  kCountWString = 48
};

class CodeBuilder {
 public:
  static constexpr unsigned kHeaderWords = 32;

  CodeBuilder();

  // Identification and header.
  CodeBuilder& format(uint32_t w) { format_ = w; return *this; }
  CodeBuilder& magic(const std::string& m) { magic_ = m; return *this; }
  CodeBuilder& version(const std::string& v) { version_ = v; return *this; }  // "1.0", "1.1"
  CodeBuilder& headerWord(unsigned w, uint32_t v) { headerOverride_[w] = v; return *this; }

  // Application record.
  CodeBuilder& appName(const std::string& n) { appName_ = n; return *this; }
  CodeBuilder& cycleTime(uint32_t us) { cycleTime_ = us; return *this; }
  CodeBuilder& startStopped(bool s) { startStopped_ = s; return *this; }
  CodeBuilder& appWords(uint32_t at16, uint32_t at20, uint16_t at34) {
    app16_ = at16; app20_ = at20; app34_ = at34; return *this;
  }
  CodeBuilder& appExec(uint32_t at36, uint32_t at40) { app36_ = at36; app40_ = at40; return *this; }
  CodeBuilder& appIdentityWord(uint32_t v) { appIdentityWord_ = v; return *this; }
  CodeBuilder& identityWord(uint32_t v) { identity15_ = v; return *this; }

  // Count array.
  CodeBuilder& count(unsigned pos, uint16_t v);
  // A value table with `vars` variables (indices 1..vars): capacity vars + 1 + spare.
  CodeBuilder& table(CountBase base, uint16_t vars, uint16_t spare = 0);
  CodeBuilder& stringStorage(uint32_t bytes);

  // Initial values (index >= 1).
  CodeBuilder& init8(uint16_t i, uint8_t v);
  CodeBuilder& init16(uint16_t i, uint16_t v);
  CodeBuilder& init32(uint16_t i, uint32_t v);
  CodeBuilder& initReal(uint16_t i, float v);
  CodeBuilder& init64(uint16_t i, uint64_t v);
  CodeBuilder& initLreal(uint16_t i, double v);
  CodeBuilder& initTime(uint16_t i, uint32_t ms);
  CodeBuilder& initString(uint16_t i, const std::string& s);
  // STRING maximum lengths for indices 1..n.
  CodeBuilder& stringMax(const std::vector<uint8_t>& maxLens) { stringMax_ = maxLens; return *this; }
  CodeBuilder& flagWord(uint32_t f) { initEntry_[10] = f; return *this; }
  // Raw initial-value section entry (an offset from `append`, or a value).
  CodeBuilder& initEntry(unsigned pos, uint32_t v) { initEntry_[pos] = v; return *this; }

  // Programs: code as 16-bit words, numbered from 1 in the order given.
  CodeBuilder& program(const Words& code, uint32_t kind = 0);
  uint16_t programs() const { return static_cast<uint16_t>(programs_.size()); }
  CodeBuilder& stackDepth(uint16_t d) { stackDepth_ = d; return *this; }
  CodeBuilder& programCount(uint16_t n) { programCountOverride_ = n; hasProgramCountOverride_ = true; return *this; }
  // A named special program ("@@B", "@@E").
  CodeBuilder& special(const std::string& name, const Words& code);
  CodeBuilder& reference(uint16_t type, uint16_t index);
  CodeBuilder& instanceCount(uint16_t n) { instanceCount_ = n; hasInstanceCount_ = true; return *this; }

  // Extension section: word n := v (the section grows to hold it).
  CodeBuilder& ext(unsigned n, uint32_t v);
  CodeBuilder& extWords(unsigned count);  // word 0, at least this many words

  // Places bytes now and answers their offset in the image.
  uint32_t append(const Bytes& b, size_t align = 4);
  // Places bytes and stores their offset in header word w.
  CodeBuilder& section(unsigned w, const Bytes& b) { headerOverride_[w] = append(b); return *this; }
  // Places bytes and stores their offset in extension word n.
  CodeBuilder& extSection(unsigned n, const Bytes& b) { return ext(n, append(b)); }

  // The image with its CRC-32 trailer (or without it).
  Bytes build(bool withTrailer = true) const;
  // Writes build() to `path`.
  void writeFile(const std::string& path) const;

 private:
  struct Program {
    Words code;
    uint32_t kind;
  };
  struct Special {
    std::string name;
    Words code;
  };

  Bytes body_;  // bytes after the header, appended in order
  uint32_t format_ = 1;
  std::string magic_ = "Z8RTI";
  std::string version_ = "1.1";
  std::map<unsigned, uint32_t> headerOverride_;
  std::string appName_ = "TEST";
  uint32_t cycleTime_ = 10000;
  bool startStopped_ = false;
  uint32_t app16_ = 0, app20_ = 0, app36_ = 0, app40_ = 0, appIdentityWord_ = 0, identity15_ = 0;
  uint16_t app34_ = 0;
  std::vector<uint16_t> counts_;
  std::map<uint16_t, uint8_t> init8_;
  std::map<uint16_t, uint16_t> init16_;
  std::map<uint16_t, uint32_t> init32_, initTime_;
  std::map<uint16_t, uint64_t> init64_;
  std::map<uint16_t, std::string> initString_;
  std::vector<uint8_t> stringMax_;
  std::map<unsigned, uint32_t> initEntry_;
  std::vector<Program> programs_;
  std::vector<Special> specials_;
  std::vector<std::pair<uint16_t, uint16_t>> references_;
  uint16_t stackDepth_ = 0;
  uint16_t programCountOverride_ = 0;
  bool hasProgramCountOverride_ = false;
  uint16_t instanceCount_ = 0;
  bool hasInstanceCount_ = false;
  std::vector<uint32_t> ext_;
};

// Appends the CRC-32 trailer of code files to `b`.
void AddTrailer(Bytes& b);

}  // namespace z8test

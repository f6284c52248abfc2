// The bounded XML loader. The pre-scan walks the text exactly as TinyXML's
// parser walks it (byte by byte, the way it reads a document whose encoding
// it takes as given), so that the deepest nesting it finds is the deepest
// the parser will descend: it must not be fooled by a quote, an entity, a
// comment or a section that the parser reads differently.
#include "bounded_xml.h"

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/regular_file.h"

namespace zorvex {
namespace {

// The parser may step up to three bytes past the end of an unterminated
// comment, section or quoted value before it sees the end; the text carries
// zero bytes there.
constexpr size_t kPadding = 8;

// The parser's own character classes (they follow the C library's, bytes
// from 127 up count as letters).
bool White(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r'; }
bool NameStart(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u < 127 ? std::isalpha(u) != 0 : true) || c == '_';
}
bool NameChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u < 127 ? std::isalnum(u) != 0 : true) || c == '_' || c == '-' || c == '.' || c == ':';
}

const char* SkipWhite(const char* p) {
  while (*p && White(*p)) ++p;
  return p;
}

bool Starts(const char* p, const char* word) { return std::strncmp(p, word, std::strlen(word)) == 0; }

bool StartsNoCase(const char* p, const char* word) {
  for (; *word; ++p, ++word) {
    if (!*p || std::tolower(static_cast<unsigned char>(*p)) != *word) return false;
  }
  return true;
}

// Where the scan stands when the parser would go on; null where it stops
// (the end of the text, or an error: neither lets it descend further).
using At = const char*;

// An entity at '&': numeric ones run to the next ';' when every character
// back to the 'x' (or '#') is a digit, whatever lies between.
At Entity(At p) {
  if (p[1] == '#' && p[2]) {
    bool hex = p[2] == 'x';
    if (hex && !p[3]) return nullptr;
    const char* end = std::strchr(p + (hex ? 3 : 2), ';');
    if (!end) return nullptr;
    for (const char* q = end - 1; *q != (hex ? 'x' : '#'); --q) {
      bool digit = *q >= '0' && *q <= '9';
      if (hex) digit = digit || (*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F');
      if (!digit) return nullptr;
    }
    return end + 1;
  }
  for (const char* named : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
    if (Starts(p, named)) return p + std::strlen(named);
  }
  return p + 1;
}

// Characters up to `end`, through entities; returns the stop at `end`.
At TextUntil(At p, char end) {
  while (*p && *p != end) {
    p = *p == '&' ? Entity(p) : p + 1;
    if (!p) return nullptr;
  }
  return p;
}

// name = value, the value quoted (through entities) or bare.
At Attribute(At p) {
  if (!NameStart(*p)) return nullptr;
  while (*p && NameChar(*p)) ++p;
  if (!*p) return nullptr;
  p = SkipWhite(p);
  if (*p != '=') return nullptr;
  p = SkipWhite(p + 1);
  if (!*p) return nullptr;
  if (*p == '"' || *p == '\'') {
    p = TextUntil(p + 1, *p);
    return p && *p ? p + 1 : nullptr;
  }
  for (; *p && !White(*p) && *p != '/' && *p != '>'; ++p) {
    if (*p == '"' || *p == '\'') return nullptr;
  }
  return p;
}

enum class Scan { Ok, TooDeep, TooManyAttributes, Refused };

// After "<?xml": up to the first '>' outside the values of its version,
// encoding and standalone attributes. `*refused` for a declaration that
// ends in blanks, which some builds of the parser answer with an abort.
At Declaration(At p, bool* refused) {
  while (*p) {
    if (*p == '>') return p + 1;
    p = SkipWhite(p);
    if (!*p) {
      *refused = true;
      return nullptr;
    }
    if (StartsNoCase(p, "version") || StartsNoCase(p, "encoding") || StartsNoCase(p, "standalone")) {
      p = Attribute(p);
      if (!p) return nullptr;
    } else {
      while (*p && *p != '>' && !White(*p)) ++p;
    }
  }
  return nullptr;
}

Scan Prescan(const char* p, uint32_t limit, uint32_t attributeLimit) {
  // The open elements: where each name starts, and its length.
  std::vector<std::pair<const char*, size_t>> open;
  open.reserve(limit);
  for (;;) {
    p = SkipWhite(p);
    if (!*p) return Scan::Ok;
    if (*p != '<') {
      if (open.empty()) return Scan::Ok;  // the document holds nodes only
      p = TextUntil(p, '<');
      if (!p || !*p) return Scan::Ok;
      continue;
    }
    if (!open.empty() && p[1] == '/') {
      // Only the open element's own end tag closes it: its name to the
      // letter, blanks allowed before the '>'.
      auto [name, len] = open.back();
      if (std::strncmp(p + 2, name, len) != 0) return Scan::Ok;
      p = SkipWhite(p + 2 + len);
      if (*p != '>') return Scan::Ok;
      ++p;
      open.pop_back();
      continue;
    }
    if (StartsNoCase(p, "<?xml")) {
      bool refused = false;
      p = Declaration(p + 5, &refused);
      if (refused) return Scan::Refused;
    } else if (Starts(p, "<!--")) {
      p = std::strstr(p + 4, "-->");
      if (p) p += 3;
    } else if (Starts(p, "<![CDATA[")) {
      p = std::strstr(p + 9, "]]>");
      if (p) p += 3;
    } else if (Starts(p, "<!") || !NameStart(p[1])) {
      p = std::strchr(p + 1, '>');
      if (p) ++p;
    } else {
      if (open.size() >= limit) return Scan::TooDeep;
      const char* name = p + 1;
      for (p = name; *p && NameChar(*p);) ++p;
      size_t len = static_cast<size_t>(p - name);
      for (uint32_t attributes = 0;; ++attributes) {
        if (!*p) return Scan::Ok;
        p = SkipWhite(p);
        if (!*p) return Scan::Ok;
        if (*p == '/') {
          p = p[1] == '>' ? p + 2 : nullptr;  // an empty element
          break;
        }
        if (*p == '>') {
          open.emplace_back(name, len);
          ++p;
          break;
        }
        // The parser checks each attribute against those before it.
        if (attributes == attributeLimit) return Scan::TooManyAttributes;
        p = Attribute(p);
        if (!p) return Scan::Ok;
      }
    }
    if (!p) return Scan::Ok;
  }
}

}  // namespace

XmlLoad ParseBoundedXml(const uint8_t* data, size_t size, TiXmlDocument* doc) {
  doc->Clear();
  doc->ClearError();
  if (size > kXmlMaxBytes) return XmlLoad::Unreadable;
  static const uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
  if (size >= 3 && std::memcmp(data, kByteOrderMark, 3) == 0) {
    data += 3;
    size -= 3;
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  text.append(kPadding, '\0');
  switch (Prescan(text.c_str(), kXmlMaxDepth, kXmlMaxAttributes)) {
    case Scan::TooDeep:
      return XmlLoad::TooDeep;
    case Scan::TooManyAttributes:
      return XmlLoad::TooManyAttributes;
    case Scan::Refused:
      return XmlLoad::Malformed;
    case Scan::Ok:
      break;
  }
  // Byte by byte, as the pre-scan read it: the names here are plain ASCII.
  doc->Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
  return doc->Error() ? XmlLoad::Malformed : XmlLoad::Ok;
}

XmlLoad LoadBoundedXml(const std::string& path, TiXmlDocument* doc) {
  std::string mapped = platform::MapWindowsPath(path);
  std::vector<uint8_t> bytes;
  if (mapped.empty() || !platform::ReadRegularFile(mapped, &bytes, kXmlMaxBytes)) return XmlLoad::Unreadable;
  return ParseBoundedXml(bytes.data(), bytes.size(), doc);
}

}  // namespace zorvex

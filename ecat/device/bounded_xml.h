// The one way the device library reads an XML file: the name mapped as the
// system names files, the file read whole (at most 1 MiB), its nesting
// checked before the parser sees it, then TinyXML parsing from memory.
//
// TinyXML descends once per nested element, so a file of some 50,000 nested
// elements would overflow the stack; a pre-scan that reads the bytes as
// TinyXML does (quotes, entities, comments, CDATA, declarations) refuses
// nesting deeper than 16 levels, and an element of more attributes than
// kXmlMaxAttributes, first. Each caller turns a failure into its own code.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvex {

constexpr uint64_t kXmlMaxBytes = 1u << 20;
constexpr uint32_t kXmlMaxDepth = 16;
// The parser checks each attribute of an element against all before it: an
// element holds at most this many, so that no file costs the square of its size.
constexpr uint32_t kXmlMaxAttributes = 256;

enum class XmlLoad {
  Ok,
  Unreadable,         // missing, no regular file, unreadable, or above kXmlMaxBytes
  TooDeep,            // elements nested deeper than kXmlMaxDepth
  TooManyAttributes,  // an element with more than kXmlMaxAttributes attributes
  Malformed,          // the parser refused it
};

// Reads the file `path` ("C:\..." below the root folder, or relative to the
// working folder) into `doc`.
XmlLoad LoadBoundedXml(const std::string& path, TiXmlDocument* doc);

// The same for bytes in memory (a UTF-8 byte-order mark at the start is
// skipped; the text ends at its first zero byte, as the parser reads it).
XmlLoad ParseBoundedXml(const uint8_t* data, size_t size, TiXmlDocument* doc);

}  // namespace zorvex

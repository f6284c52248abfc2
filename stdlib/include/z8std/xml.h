// XML documents in the task's handle heap: element nodes, their attributes
// and every text are heap blocks that name each other by handle, so that a
// compaction between two operations, or a hot restart, moves nothing the
// application holds. A document is the handle of its root node.
//
// Every operation looks blocks up by handle at each step and reads them
// within their real sizes (a tree may come back from an edited ".hot"
// image). Each leaves its code in the status record's last XML error; a
// handle that names no heap block at all sets the last text-buffer error
// to 4 instead. Without a heap they answer 0 or false at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "z8/database.h"

// A text: its capacity (the characters and the zero byte), then the text.
struct XmlString {
  uint32_t capacity;
};
static_assert(sizeof(XmlString) == 4);

struct XmlAttribute {
  uint32_t next;   // the node's next attribute, 0 at the end
  uint32_t name;   // XmlString
  uint32_t value;  // XmlString, 0 for an empty value
};
static_assert(sizeof(XmlAttribute) == 12);
static_assert(offsetof(XmlAttribute, value) == 8);

struct XmlNode {
  uint32_t magic;           // Z8_XML_NODE_MAGIC
  uint32_t name;            // XmlString of the tag name
  uint32_t content;         // XmlString of the text, 0 for none
  uint32_t firstChild;      // 0 for none
  uint32_t parent;          // 0 for a root
  uint32_t nextSibling;     // 0 at the end
  uint32_t firstAttribute;  // XmlAttribute, 0 for none
};
static_assert(sizeof(XmlNode) == 28);
static_assert(offsetof(XmlNode, content) == 8);
static_assert(offsetof(XmlNode, parent) == 16);
static_assert(offsetof(XmlNode, firstAttribute) == 24);

#define Z8_XML_NODE_MAGIC 0x4C4D58u  // "XML" and a zero byte in memory order

// The last XML error.
enum : uint32_t {
  Z8XML_OK = 0,
  Z8XML_NOT_A_NODE = 4,     // a heap block but no node, or not a child of that parent
  Z8XML_NO_MEMORY = 5,      // the heap has no room
  Z8XML_NO_TEXT = 6,        // the text buffer has no data
  Z8XML_MALFORMED = 7,      // not one well-formed element (or too deep, or too long)
  Z8XML_OPEN_FAILED = 8,    // the file cannot be opened
  Z8XML_WRITE_FAILED = 9,   // the file cannot be written
  Z8XML_CANNOT_WALK = 100,  // the tree cannot be walked (a broken or looping link)
};

// Bounds of the parser: tokens (names, values, pieces of content) of at
// most 511 characters, 256 levels of nesting, 16 MiB of input.
constexpr uint32_t kXmlTokenMax = 511;
constexpr uint32_t kXmlDepthMax = 256;
constexpr uint32_t kXmlInputMax = 16u << 20;
// A node's content stops growing at this many characters.
constexpr uint32_t kXmlContentMax = 65534;

// The declaration every written document starts with.
extern const char kXmlDeclaration[];

// Tree operations.
uint32_t XmlNewNode(Z8STR_DBTABLE* db, const char* name);
uint32_t XmlAddChild(Z8STR_DBTABLE* db, uint32_t parent, const char* name);
// Detaches the node from its parent and frees it with its subtree.
bool XmlFreeDoc(Z8STR_DBTABLE* db, uint32_t node);
// At most size - 1 characters and a zero byte; size 0 fails.
bool XmlGetTagName(Z8STR_DBTABLE* db, uint32_t node, char* buffer, uint32_t size);
bool XmlSetContent(Z8STR_DBTABLE* db, uint32_t node, const char* text, size_t n);
bool XmlGetContent(Z8STR_DBTABLE* db, uint32_t node, char* buffer, uint32_t size);
// A new text buffer holding the content (capacity 32 when there is none).
uint32_t XmlGetContentTxb(Z8STR_DBTABLE* db, uint32_t node);
// The first child, or with a non-empty name the first child of that name.
uint32_t XmlFirstChild(Z8STR_DBTABLE* db, uint32_t node, const char* name);
uint32_t XmlNextChild(Z8STR_DBTABLE* db, uint32_t parent, uint32_t node, const char* name);
uint32_t XmlGetParent(Z8STR_DBTABLE* db, uint32_t node);
bool XmlSetAttribute(Z8STR_DBTABLE* db, uint32_t node, const char* name, const char* value);
// False with an empty buffer when there is no such attribute.
bool XmlGetAttribute(Z8STR_DBTABLE* db, uint32_t node, const char* name, char* buffer, uint32_t size);

// Parsing: the root node, or 0 with the error.
uint32_t XmlParseTxb(Z8STR_DBTABLE* db, uint32_t textBuffer);
uint32_t XmlParseFile(Z8STR_DBTABLE* db, const std::string& path);
// Writing: the declaration and the node, without added white space.
bool XmlWriteTxb(Z8STR_DBTABLE* db, uint32_t node, uint32_t textBuffer);
bool XmlWriteFile(Z8STR_DBTABLE* db, uint32_t node, const std::string& path);

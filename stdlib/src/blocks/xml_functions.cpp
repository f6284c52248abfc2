// The XML functions of application code: documents made, freed, walked,
// read and changed; parsed from and written to files and text buffers; and
// any variable read or written by its name as text. The work is the
// document model's (z8std/xml.h); these read the call's words and write its
// outputs.
//
// Node and text-buffer handles are DINTs; outputs come last. A type-code
// word (a constant of the call) gives the type of the value word after it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "../app_path.h"
#include "block_args.h"
#include "blocks.h"
#include "z8/convert.h"
#include "z8/heap.h"
#include "z8/symbols.h"
#include "z8/valueconv.h"
#include "z8std/text.h"
#include "z8std/txb.h"
#include "z8std/xml.h"

namespace z8std {
namespace {

// Room for a value read as text before it is parsed into a variable.
constexpr uint32_t kValueText = 128;
// Room for a tag name compared with a STRING.
constexpr uint32_t kTagName = 256;

uint32_t Node(const FbArgs& a, unsigned k) { return a.u32(k); }

// A STRING output := the zero-terminated text (cut to its capacity).
void SetString(Z8String* s, const char* text) { SetText(s, text, static_cast<uint32_t>(std::strlen(text))); }

// The text of the value word k of type `type`: a STRING's characters, or
// the value formatted as text.
std::string ValueText(const FbArgs& a, uint16_t type, unsigned k) {
  if (type == Z8TC_STRING) return TextArg(a, k);
  char text[Z8_VALUE_TEXT_SIZE];
  VarToText(a.db(), type, a.word(k), text, sizeof text);
  return text;
}

void Manager(FbArgs& a) {
  a.setBool(0, VmHandleHeap(a.db()) != nullptr);
  a.setU32(1, a.status()->xmlNodeCount);
  a.setU32(2, a.status()->xmlNodeCount);
}

void LastError(FbArgs& a) { a.setU32(0, a.status()->lastXmlError); }

void NewDoc(FbArgs& a) { a.setU32(1, XmlNewNode(a.db(), TextArg(a, 0).c_str())); }

void FreeDoc(FbArgs& a) { a.setBool(1, XmlFreeDoc(a.db(), Node(a, 0))); }

void GetTagName(FbArgs& a) {
  Z8String* s = a.str(1);
  if (!s) return;
  char name[256];
  if (!XmlGetTagName(a.db(), Node(a, 0), name, s->maxLen + 1u)) name[0] = 0;
  SetString(s, name);
}

void CheckTagName(FbArgs& a) {
  char name[kTagName];
  bool same = XmlGetTagName(a.db(), Node(a, 0), name, sizeof name) && StrCmpNoCase(name, TextArg(a, 1).c_str()) == 0;
  a.setBool(2, same);
}

// Words: type, node, value, result.
void SetTagCont(FbArgs& a) {
  std::string text = ValueText(a, a.word(0), 2);
  a.setBool(3, XmlSetContent(a.db(), Node(a, 1), text.data(), text.size()));
}

// Words: type, node, value (out), result. A STRING takes at most its
// maximum length less one character.
void GetTagCont(FbArgs& a) {
  uint16_t type = a.word(0);
  bool ok = false;
  if (type == Z8TC_STRING) {
    Z8String* s = VmStringAt(a.db(), a.word(2));
    char text[256];
    ok = s && XmlGetContent(a.db(), Node(a, 1), text, s->maxLen);
    if (s) SetString(s, ok ? text : "");
  } else {
    char text[kValueText];
    ok = XmlGetContent(a.db(), Node(a, 1), text, sizeof text);
    if (ok) VarFromText(a.db(), type, a.word(2), text);
  }
  a.setBool(3, ok);
}

// The content := the text buffer's text, copied while it is pinned.
void SetTagContT(FbArgs& a) {
  bool ok = false;
  if (VmHandleHeap(a.db())) {
    std::string text;
    bool has = false;
    if (TxbDataHandle(a.db(), a.u32(1)) != 0) {
      TxbTextView view(a.db(), a.u32(1));
      has = view.ok();
      if (has) text.assign(view.data(), view.size());
    }
    if (has) {
      ok = XmlSetContent(a.db(), Node(a, 0), text.data(), text.size());
    } else {
      a.status()->lastTextBufferError = Z8TXB_READ_FAILED;
    }
  }
  a.setBool(2, ok);
}

void GetTagContT(FbArgs& a) { a.setU32(1, XmlGetContentTxb(a.db(), Node(a, 0))); }

void AddChild(FbArgs& a) { a.setU32(2, XmlAddChild(a.db(), Node(a, 0), TextArg(a, 1).c_str())); }

void FirstChild(FbArgs& a) { a.setU32(2, XmlFirstChild(a.db(), Node(a, 0), TextArg(a, 1).c_str())); }

void NextChild(FbArgs& a) { a.setU32(3, XmlNextChild(a.db(), Node(a, 0), Node(a, 1), TextArg(a, 2).c_str())); }

void GetParent(FbArgs& a) { a.setU32(1, XmlGetParent(a.db(), Node(a, 0))); }

// Words: type, node, attribute name, value (out), result.
void GetTagAttrib(FbArgs& a) {
  uint16_t type = a.word(0);
  std::string name = TextArg(a, 2);
  bool ok = false;
  if (type == Z8TC_STRING) {
    Z8String* s = VmStringAt(a.db(), a.word(3));
    char text[256];
    ok = s && XmlGetAttribute(a.db(), Node(a, 1), name.c_str(), text, s->maxLen);
    if (s) SetString(s, ok ? text : "");
  } else {
    char text[kValueText];
    ok = XmlGetAttribute(a.db(), Node(a, 1), name.c_str(), text, sizeof text);
    if (ok) VarFromText(a.db(), type, a.word(3), text);
  }
  a.setBool(4, ok);
}

// Words: type, node, attribute name, value, result.
void SetTagAttrib(FbArgs& a) {
  std::string value = ValueText(a, a.word(0), 3);
  a.setBool(4, XmlSetAttribute(a.db(), Node(a, 1), TextArg(a, 2).c_str(), value.c_str()));
}

void ParseDocFile(FbArgs& a) { a.setU32(1, XmlParseFile(a.db(), PathOf(a.str(0)))); }

void ParseDocTxb(FbArgs& a) { a.setU32(1, XmlParseTxb(a.db(), a.u32(0))); }

void WriteDocFile(FbArgs& a) { a.setBool(2, XmlWriteFile(a.db(), Node(a, 0), PathOf(a.str(1)))); }

void WriteDocTxb(FbArgs& a) { a.setBool(2, XmlWriteTxb(a.db(), Node(a, 0), a.u32(1))); }

// A STRING record at VM address `at`, whole within its region; null if not.
Z8String* StringAt(Z8STR_DBTABLE* db, Z8Addr at) {
  auto* head = static_cast<Z8String*>(z8_resolve_n(db, at, 2));
  return head && z8_resolve_n(db, at, Z8_STRING_SIZE(head->maxLen)) ? head : nullptr;
}

// Words: variable name, (a word not read), result STRING.
void GetSybValue(FbArgs& a) {
  Z8String* out = a.str(2);
  if (!out) return;
  SetText(out, "", 0);
  std::string name = TextArg(a, 0);
  uint16_t type = 0;
  Z8Addr at = name.empty() ? 0 : FindVariableByName(a.db(), VmRunningCode(a.db()), name.c_str(), &type);
  if (at == 0) return;
  type &= 0x7F;
  if (type == Z8TC_STRING) {
    if (Z8String* s = StringAt(a.db(), at)) {
      StrText t = TextOf(s);
      SetText(out, t.p, t.n);
    }
  } else if (type == Z8TC_REC12) {
    if (const auto* b = static_cast<const uint8_t*>(z8_resolve_n(a.db(), at, 1))) SetString(out, *b ? "1" : "0");
  } else if (type < Z8TC_USER) {
    const void* value = z8_resolve_n(a.db(), at, std::max(1u, Z8ValueSize(static_cast<uint8_t>(type))));
    char text[Z8_VALUE_TEXT_SIZE];
    ValueToText(value, type, text, sizeof text);
    SetString(out, text);
  }
}

// Words: variable name, text, (a word not read), result DINT.
void SetSybValue(FbArgs& a) {
  a.setDint(3, 1);
  std::string name = TextArg(a, 0);
  uint16_t type = 0;
  Z8Addr at = name.empty() ? 0 : FindVariableByName(a.db(), VmRunningCode(a.db()), name.c_str(), &type);
  type &= 0x7F;
  if (at == 0 || type >= Z8TC_USER) {
    a.setDint(3, 0);
    return;
  }
  StrText src = TextOf(a.str(1));
  if (type == Z8TC_STRING) {
    Z8String* s = StringAt(a.db(), at);
    if (s) SetText(s, src.p, static_cast<uint32_t>(strnlen(src.p, src.n)));
    else a.setDint(3, 0);
    return;
  }
  void* value = z8_resolve_n(a.db(), at, std::max(1u, Z8ValueSize(static_cast<uint8_t>(type))));
  if (!value) {
    a.setDint(3, 0);
    return;
  }
  std::string text(src.p, strnlen(src.p, src.n));
  ValueFromText(value, type, text.c_str());
}

}  // namespace

#define Z8_XML_FUNCTION(name, fn) \
  Z8_BUILTIN(name) { return (void)classData, (void)instanceData, NamedFunctionOf<&fn>(command, db, args); }

Z8_XML_FUNCTION(XmlManagerFn, Manager)
Z8_XML_FUNCTION(XmlLastErrorFn, LastError)
Z8_XML_FUNCTION(XmlNewDocFn, NewDoc)
Z8_XML_FUNCTION(XmlFreeDocFn, FreeDoc)
Z8_XML_FUNCTION(XmlGetTagNameFn, GetTagName)
Z8_XML_FUNCTION(XmlCheckTagNameFn, CheckTagName)
Z8_XML_FUNCTION(XmlSetTagContFn, SetTagCont)
Z8_XML_FUNCTION(XmlGetTagContFn, GetTagCont)
Z8_XML_FUNCTION(XmlSetTagContTFn, SetTagContT)
Z8_XML_FUNCTION(XmlGetTagContTFn, GetTagContT)
Z8_XML_FUNCTION(XmlAddChildFn, AddChild)
Z8_XML_FUNCTION(XmlFirstChildFn, FirstChild)
Z8_XML_FUNCTION(XmlNextChildFn, NextChild)
Z8_XML_FUNCTION(XmlGetParentFn, GetParent)
Z8_XML_FUNCTION(XmlGetTagAttribFn, GetTagAttrib)
Z8_XML_FUNCTION(XmlSetTagAttribFn, SetTagAttrib)
Z8_XML_FUNCTION(XmlParseDocFileFn, ParseDocFile)
Z8_XML_FUNCTION(XmlParseDocTxbFn, ParseDocTxb)
Z8_XML_FUNCTION(XmlWriteDocFileFn, WriteDocFile)
Z8_XML_FUNCTION(XmlWriteDocTxbFn, WriteDocTxb)
Z8_XML_FUNCTION(XmlGetSybValueFn, GetSybValue)
Z8_XML_FUNCTION(XmlSetSybValueFn, SetSybValue)

}  // namespace z8std

// TinyXML as an independent peer: it reads the documents we write to the
// same tree, and we read its compact output to the same tree. A tree is
// compared through one canonical text made from TinyXML's side by the rules
// our writer follows (five escapes, "/>" for an empty element, no content
// for a parent).
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "txb_app.h"
#include "z8std/xml.h"

namespace {

using namespace z8test;

// Works in one pass over the input, so the ampersands it adds are not escaped again: A & <B>
// becomes A &amp; &lt;B&gt;.
std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The canonical text of a TinyXML element.
std::string Canon(const TiXmlElement* e) {
  std::string out = "<" + Escaped(e->ValueStr());
  for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    out += " " + Escaped(a->NameTStr()) + "=\"" + Escaped(a->ValueStr()) + "\"";
  }
  // Text and child elements are gathered apart, so where text stood between children is lost;
  // comments are neither kind and leave no trace.
  std::string text, children;
  for (const TiXmlNode* c = e->FirstChild(); c; c = c->NextSibling()) {
    if (const TiXmlElement* ce = c->ToElement()) children += Canon(ce);
    if (const TiXmlText* t = c->ToText()) text += t->ValueStr();
  }
  if (!children.empty()) return out + ">" + children + "</" + Escaped(e->ValueStr()) + ">";
  // The FirstChild test keeps "/>" for an element with no nodes at all; one that holds just a
  // comment or an empty text gets an open and a close tag.
  if (text.empty() && !e->FirstChild()) return out + "/>";
  return out + ">" + Escaped(text) + "</" + Escaped(e->ValueStr()) + ">";
}

struct Peer : TxbApp {
  // The whitespace setting is static, shared by all TinyXML documents in the process, so a Peer
  // must exist before Parse runs or runs of blanks in text would be collapsed.
  Peer() : TxbApp(1 << 20) { TiXmlBase::SetCondenseWhiteSpace(false); }
  std::string write(uint32_t node) const {
    uint32_t t = TxbNew(db(), 32, nullptr);
    // The text is copied out before the buffer is freed.
    std::string out = XmlWriteTxb(db(), node, t) ? text(t) : "<failed>";
    TxbFree(db(), t);
    return out;
  }
  // The tree outlives the text buffer it was parsed from; 0 means the parse failed.
  uint32_t parse(const std::string& s) const {
    uint32_t t = TxbNew(db(), 0, s.c_str());
    uint32_t r = XmlParseTxb(db(), t);
    TxbFree(db(), t);
    return r;
  }
};

TEST(XmlPeer, TinyXmlReadsOurDocumentsToTheSameTree) {
  Peer p;
  Z8STR_DBTABLE* db = p.db();
  uint32_t root = XmlNewNode(db, "plant");
  XmlSetAttribute(db, root, "name", "Line \"A\" & <B>");
  XmlSetAttribute(db, root, "id", "it's 7");
  for (int i = 0; i < 5; ++i) {
    uint32_t c = XmlAddChild(db, root, "unit");
    XmlSetAttribute(db, c, "n", std::to_string(i).c_str());
    std::string content = "value " + std::to_string(i * 11) + " < " + std::to_string(i + 100);
    XmlSetContent(db, c, content.c_str(), content.size());
    // Units 1 and 3 become parents, so their content, such as "value 33 < 103", must be missing
    // from the output.
    if (i % 2) XmlAddChild(db, XmlAddChild(db, c, "deep"), "er");
  }
  std::string ours = p.write(root);
  TiXmlDocument doc;
  doc.Parse(ours.c_str());
  ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
  ASSERT_NE(doc.RootElement(), nullptr);
  // Canon starts at the root element, so the declaration is put in front by hand.
  EXPECT_EQ(kDecl + Canon(doc.RootElement()), ours);
  const TiXmlDeclaration* decl = doc.FirstChild()->ToDeclaration();
  ASSERT_NE(decl, nullptr);
  EXPECT_STREQ(decl->Standalone(), "yes");
}

TEST(XmlPeer, WeReadTinyXmlsCompactOutputToTheSameTree) {
  TiXmlDocument doc;
  // LinkEndChild hands ownership to the parent, so nothing here is deleted by hand.
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  auto* root = new TiXmlElement("Config");
  doc.LinkEndChild(root);
  root->SetAttribute("version", "2 & more <x>");
  root->SetAttribute("path", "C:\\data's");
  for (int i = 0; i < 4; ++i) {
    auto* item = new TiXmlElement("Item");
    item->SetAttribute("index", i);
    item->LinkEndChild(new TiXmlText("text " + std::to_string(i) + " & <more>"));
    root->LinkEndChild(item);
    if (i == 2) {
      auto* empty = new TiXmlElement("Empty");
      empty->SetAttribute("flag", "yes");
      // Item 2 now has a child element, so its text is left out on both sides.
      item->LinkEndChild(empty);
    }
  }
  root->LinkEndChild(new TiXmlComment(" a comment "));
  root->LinkEndChild(new TiXmlElement("Last"));
  std::string compact;
  // Streaming prints without indentation, which would otherwise come back as extra text.
  compact << doc;
  Peer p;
  uint32_t ours = p.parse(compact);
  ASSERT_NE(ours, 0u) << compact;
  EXPECT_EQ(p.write(ours), kDecl + Canon(root));
  // Config, four Items, Empty and Last make 7; the comment adds no node.
  EXPECT_EQ(VmStatus(p.db())->xmlNodeCount, 7u);
}

}  // namespace

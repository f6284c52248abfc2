// The XML and HMI functions as application code calls them: through the
// code check and a cycle, and by their handlers on a machine with a heap and
// named variables; files below a root folder of the test's own; the menu
// block's buttons, its limits and an instance that an edited ".hot" image
// left out of range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block_app.h"
#include "block_call.h"
#include "growth.h"
#include "symbol_builder.h"
#include "test_util.h"
#include "txb_app.h"
#include "z8std/xml.h"

namespace {

using namespace z8test;

// DINTs 1.. hold handles; STRING 1 has capacity 255, 2 capacity 10, 3
// capacity 1, 4 and 5 capacity 255. Named variables: R (REAL, DINT slot 20), D
// (DINT 21), S (STRING 4), B (BOOL 8-bit 20), L (LREAL 64-bit 2).
CodeBuilder XmlAppCode(int32_t heap) {
  CodeBuilder b = TxbAppCode(heap, {255, 10, 1, 255, 255});
  b.section(Z8H_SYMBOLS, SymbolSection()
                             .add({"R", Z8TC_REAL, 20})
                             .add({"D", Z8TC_DINT, 21})
                             .add({"S", Z8TC_STRING, 4, 1, 255})
                             .add({"B", Z8TC_BOOL, 20})
                             .add({"L", Z8TC_LREAL, 2})
                             .build());
  return b;
}

struct Xml {
  BuiltMachine m;
  explicit Xml(int32_t heap = 1 << 16) : m(XmlAppCode(heap)) {}
  Z8STR_DBTABLE* db() const { return m.db; }
  Z8VmStatus* status() const { return VmStatus(m.db); }
  void call(const std::string& name, std::vector<uint16_t> words) const {
    ASSERT_EQ(Builtin(name)(Z8FB_EXECUTE, db(), nullptr, nullptr, words.data()), 1u) << name;
  }
  uint32_t d(uint16_t i) const { return z8_rd32(m.at(Z8T_VAR32, i)); }
  void setD(uint16_t i, uint32_t v) const { z8_wr32(m.at(Z8T_VAR32, i), v); }
  bool b(uint16_t i) const { return *m.at(Z8T_VAR8, i) != 0; }
  void setB(uint16_t i, bool v) const { *m.at(Z8T_VAR8, i) = v ? 1 : 0; }
  float r(uint16_t i) const {
    float f;
    std::memcpy(&f, m.at(Z8T_VAR32, i), 4);
    return f;
  }
  std::string s(uint16_t i) const { return GetString(m, i); }
  void setS(uint16_t i, const std::string& v) const { SetString(m, i, v); }
  // The document below `node` as written to a text buffer.
  std::string doc(uint32_t node) const {
    uint32_t t = TxbNew(db(), 32, nullptr);
    std::string out;
    if (XmlWriteTxb(db(), node, t)) {
      out.resize(TxbLength(db(), t) + 1);
      out.resize(TxbGetData(db(), t, out.data(), static_cast<uint32_t>(out.size())));
    }
    TxbFree(db(), t);
    return out;
  }
};

// The argument lists pass the code check, and a call in a cycle works on
// the machine's heap.
TEST(XmlFunctions, CallsPassTheCodeCheckAndRunInACycle) {
  BlockAppSpec spec;
  spec.strings = {20};
  spec.sections = [](CodeBuilder& b) { b.ext(18, 4096); };
  BuiltMachine m(BlockAppCode("XMLNEWDOC", {1, 1}, spec));
  ASSERT_NE(m.db, nullptr) << m.error;
  SetString(m, 1, "root");
  ASSERT_EQ(VmRunCycle(m.db, 10), 0u);
  uint32_t first = static_cast<uint32_t>(Get(m, 'd', 1));
  EXPECT_NE(first, 0u);
  ASSERT_EQ(VmRunCycle(m.db, 20), 0u);
  EXPECT_EQ(VmStatus(m.db)->xmlNodeCount, 2u);
  char name[8];
  EXPECT_TRUE(XmlGetTagName(m.db, first, name, sizeof name));
  EXPECT_STREQ(name, "root");

  // The menu block keeps its 660 bytes between cycles.
  EXPECT_EQ(Builtin("HMIMENU")(Z8FB_INSTANCE_SIZE, nullptr, nullptr, nullptr, nullptr), 660u);
  spec.strings = {40, 40};
  BuiltMachine menu(BlockAppCode("HMIMENU", {1, 2, 3, 4, 1, 2, 3, 1, 2}, spec));
  ASSERT_NE(menu.db, nullptr) << menu.error;
  uint32_t root = XmlNewNode(menu.db, "MNU");
  XmlSetContent(menu.db, root, "Main", 4);
  for (const char* t : {"One", "Two"}) {
    uint32_t item = XmlAddChild(menu.db, root, "MNU");
    XmlSetContent(menu.db, item, t, std::strlen(t));
  }
  Set(menu, {'d', 1, static_cast<double>(root)});
  ASSERT_EQ(VmRunCycle(menu.db, 10), 0u);
  EXPECT_EQ(GetString(menu, 1), "Main");
  EXPECT_EQ(GetString(menu, 2), "One|Two");
  Set(menu, {'b', 2, 1});  // next
  ASSERT_EQ(VmRunCycle(menu.db, 20), 0u);
  EXPECT_EQ(Get(menu, 'd', 3), 2);
}

TEST(XmlFunctions, DocumentsAreBuiltWalkedReadAndWritten) {
  Xml x;
  x.setS(1, "plant");
  x.call("XMLNEWDOC", {1, 1});
  uint32_t root = x.d(1);
  ASSERT_NE(root, 0u);
  x.setS(1, "unit");
  x.call("XMLADDCHILD", {1, 1, 2});
  x.call("XMLADDCHILD", {1, 1, 3});
  x.setS(1, "other");
  x.call("XMLADDCHILD", {1, 1, 4});
  // Contents and attributes of STRINGs and of values formatted as text.
  x.setD(10, static_cast<uint32_t>(-42));
  x.call("XMLSETTAGCONT", {Z8TC_DINT, 2, 10, 1});
  EXPECT_TRUE(x.b(1));
  x.setS(4, "a<b");
  x.call("XMLSETTAGCONT", {Z8TC_STRING, 3, 4, 1});
  x.setS(1, "id");
  x.call("XMLSETTAGATTRIB", {Z8TC_DINT, 2, 1, 10, 2});
  EXPECT_TRUE(x.b(2));
  x.call("XMLSETTAGATTRIB", {Z8TC_STRING, 3, 1, 4, 2});
  EXPECT_EQ(x.doc(root),
            kDecl + "<plant><unit id=\"-42\">-42</unit><unit id=\"a&lt;b\">a&lt;b</unit><other/></plant>");
  // Reading back into a DINT and into STRINGs.
  x.call("XMLGETTAGATTRIB", {Z8TC_DINT, 2, 1, 11, 3});
  EXPECT_TRUE(x.b(3));
  EXPECT_EQ(static_cast<int32_t>(x.d(11)), -42);
  x.setS(1, "missing");
  x.setS(4, "keep?");
  x.call("XMLGETTAGATTRIB", {Z8TC_STRING, 2, 1, 4, 3});
  EXPECT_FALSE(x.b(3));
  EXPECT_EQ(x.s(4), "");
  x.call("XMLGETTAGCONT", {Z8TC_DINT, 2, 12, 3});
  EXPECT_EQ(static_cast<int32_t>(x.d(12)), -42);
  // Walking: the first child of any name, the next by name, the parent.
  x.setS(1, "");
  x.call("XMLFIRSTCHILD", {1, 1, 5});
  EXPECT_EQ(x.d(5), x.d(2));
  x.setS(1, "OTHER");
  x.call("XMLNEXTCHILD", {1, 5, 1, 6});
  EXPECT_EQ(x.d(6), x.d(4));
  x.call("XMLGETPARENT", {6, 7});
  EXPECT_EQ(x.d(7), root);
  x.setS(1, "Plant");
  x.call("XMLCHECKTAGNAME", {1, 1, 4});
  EXPECT_TRUE(x.b(4));
  x.call("XMLCHECKTAGNAME", {2, 1, 4});
  EXPECT_FALSE(x.b(4));
  x.call("XMLMANAGER", {5, 13, 14});
  EXPECT_TRUE(x.b(5));
  EXPECT_EQ(x.d(13), 4u);
  EXPECT_EQ(x.d(14), 4u);

  // STRINGs of maximum length 10: a content of 20 characters gives 9, a tag
  // name of 20 gives 10.
  std::string twenty = "abcdefghijklmnopqrst";
  x.setS(1, twenty);
  x.call("XMLADDCHILD", {1, 1, 8});
  x.call("XMLSETTAGCONT", {Z8TC_STRING, 8, 1, 1});
  x.call("XMLGETTAGCONT", {Z8TC_STRING, 8, 2, 3});
  EXPECT_EQ(x.s(2), twenty.substr(0, 9));
  x.call("XMLGETTAGNAME", {8, 2});
  EXPECT_EQ(x.s(2), twenty.substr(0, 10));
  x.call("XMLGETTAGNAME", {8, 3});  // a STRING of capacity 1
  EXPECT_EQ(x.s(3), "a");
  x.call("XMLGETTAGCONT", {Z8TC_STRING, 8, 3, 1});  // no room for a character
  EXPECT_EQ(x.s(3), "");

  // Content to and from text buffers.
  uint32_t t = TxbNew(x.db(), 0, "from a buffer");
  x.setD(15, t);
  x.call("XMLSETTAGCONTT", {4, 15, 1});
  EXPECT_TRUE(x.b(1));
  x.call("XMLGETTAGCONTT", {4, 16});
  char out[32];
  TxbGetData(x.db(), x.d(16), out, sizeof out);
  EXPECT_STREQ(out, "from a buffer");
  x.setD(15, root);  // a node is no text buffer
  x.call("XMLSETTAGCONTT", {4, 15, 1});
  EXPECT_FALSE(x.b(1));
  EXPECT_EQ(x.status()->lastTextBufferError, 6u);

  // Freeing a branch; HMIDELMENU shares the handler.
  x.call("XMLFREEDOC", {2, 1});
  EXPECT_TRUE(x.b(1));
  EXPECT_EQ(x.status()->xmlNodeCount, 4u);
  x.call("XMLFREEDOC", {2, 1});
  EXPECT_FALSE(x.b(1));
  EXPECT_EQ(x.status()->lastTextBufferError, 4u);
  x.call("XMLLASTERROR", {17});
  EXPECT_EQ(x.d(17), 0u);
  x.call("HMIDELMENU", {1, 1});
  EXPECT_TRUE(x.b(1));
  EXPECT_EQ(x.status()->xmlNodeCount, 0u);
}

TEST(XmlFunctions, DocumentsParseAndWriteThroughBuffersAndFilesBelowTheRoot) {
  TempDir dir;
  std::string oldRoot = getenv("CORVANE_ROOT") ? getenv("CORVANE_ROOT") : "";
  setenv("CORVANE_ROOT", dir.path().c_str(), 1);
  {
    Xml x;
    x.setD(1, TxbNew(x.db(), 0, "<?xml version=\"1.0\"?><!-- c --><a><b/></a>"));
    x.call("XMLPARSEDOCTXB", {1, 2});
    ASSERT_NE(x.d(2), 0u);
    x.setS(1, "C:\\out.xml");
    x.call("XMLWRITEDOCFILE", {2, 1, 1});
    EXPECT_TRUE(x.b(1));
    EXPECT_EQ(ReadFileText(dir.file("out.xml")), kDecl + "<a><b/></a>");
    x.call("XMLPARSEDOCFILE", {1, 3});
    ASSERT_NE(x.d(3), 0u);
    x.setD(4, TxbNew(x.db(), 0, std::string(200, 'x').c_str()));
    x.call("XMLWRITEDOCTXB", {3, 4, 1});
    EXPECT_TRUE(x.b(1));
    char out[64];
    EXPECT_EQ(TxbGetData(x.db(), x.d(4), out, sizeof out), 49u);
    x.setS(1, "C:\\missing.xml");
    x.call("XMLPARSEDOCFILE", {1, 3});
    EXPECT_EQ(x.d(3), 0u);
    x.call("XMLLASTERROR", {5});
    EXPECT_EQ(x.d(5), 8u);
    x.setS(1, "/etc/passwd");  // outside the root: refused
    x.call("XMLPARSEDOCFILE", {1, 3});
    EXPECT_EQ(x.d(3), 0u);
  }
  // Without a heap every function fails at once.
  {
    Xml none(0);
    none.setS(1, "n");
    none.call("XMLNEWDOC", {1, 1});
    EXPECT_EQ(none.d(1), 0u);
    none.call("XMLMANAGER", {5, 2, 3});
    EXPECT_FALSE(none.b(5));
    none.call("XMLPARSEDOCFILE", {1, 3});
    EXPECT_EQ(none.d(3), 0u);
  }
  if (oldRoot.empty()) unsetenv("CORVANE_ROOT");
  else setenv("CORVANE_ROOT", oldRoot.c_str(), 1);
}

TEST(XmlFunctions, VariablesAreReadAndWrittenByNameAsText) {
  Xml x;
  x.status()->lastXmlError = 55;
  x.setS(1, "R");
  x.setS(2, "1.5");
  x.call("XMLSETSYBVALUE", {1, 2, 0, 1});
  EXPECT_EQ(x.d(1), 1u);
  EXPECT_FLOAT_EQ(x.r(20), 1.5f);
  x.setS(1, "NOPE");
  x.call("XMLSETSYBVALUE", {1, 2, 0, 1});
  EXPECT_EQ(x.d(1), 0u);

  x.setD(21, static_cast<uint32_t>(-7));
  x.setS(1, "D");
  x.setS(4, "old");
  x.call("XMLGETSYBVALUE", {1, 0, 4});
  EXPECT_EQ(x.s(4), "-7");
  x.setS(1, "B");
  x.setB(20, true);
  x.call("XMLGETSYBVALUE", {1, 0, 4});
  EXPECT_EQ(x.s(4), "1");
  x.setS(1, "NOPE");
  x.call("XMLGETSYBVALUE", {1, 0, 4});
  EXPECT_EQ(x.s(4), "");

  // A STRING variable: copied up to the target's maximum length.
  x.setS(1, "S");
  x.setS(2, "0123456789");
  x.call("XMLSETSYBVALUE", {1, 2, 0, 1});
  EXPECT_EQ(x.d(1), 1u);
  EXPECT_EQ(x.s(4), "0123456789");
  x.call("XMLGETSYBVALUE", {1, 0, 2});
  EXPECT_EQ(x.s(2), "0123456789");
  x.setS(1, "L");
  x.setS(2, "2.25");
  x.call("XMLSETSYBVALUE", {1, 2, 0, 1});
  x.call("XMLGETSYBVALUE", {1, 0, 4});
  EXPECT_EQ(x.s(4), "2.25");
  EXPECT_EQ(x.status()->lastXmlError, 55u);  // these never touch the XML error
}

// The menu block called as the interpreter calls it.
struct Menu {
  Xml x;
  BlockHandler h = Builtin("HMIMENU");
  std::vector<uint8_t> instance = std::vector<uint8_t>(660);
  // Words: previous, next, enter, back (BOOLs 1-4), root (DINT 1), item
  // number (DINT 2), selection (DINT 3), title (STRING 1), list (STRING 4).
  void run(bool prev = false, bool next = false, bool enter = false, bool back = false) {
    x.setB(1, prev);
    x.setB(2, next);
    x.setB(3, enter);
    x.setB(4, back);
    std::vector<uint16_t> w{1, 2, 3, 4, 1, 2, 3, 1, 4};
    ASSERT_EQ(h(Z8FB_EXECUTE, x.db(), nullptr, instance.data(), w.data()), 1u);
  }
  // A press: one execution with the button, one without.
  void press(int button) {
    run(button == 0, button == 1, button == 2, button == 3);
    item = static_cast<int32_t>(x.d(2));
    run();
  }
  uint32_t selection() const { return x.d(3); }
  std::string title() const { return x.s(1); }
  std::string list() const { return x.s(4); }
  int32_t item = 0;

  uint32_t newMenu(uint32_t parent, const std::string& title) {
    x.setD(10, parent);
    x.setS(1, title);
    x.call("HMINEWMENU", {10, 1, 11});
    return x.d(11);
  }
  uint32_t newItem(uint32_t menu, const std::string& title, int32_t number) {
    x.setD(10, menu);
    x.setS(1, title);
    x.setD(12, static_cast<uint32_t>(number));
    x.call("HMINEWMENUITEM", {10, 1, 12, 11});
    return x.d(11);
  }
};

TEST(HmiMenus, MenuTreesAreXmlDocuments) {
  Menu m;
  uint32_t main = m.newMenu(0, "Main");
  EXPECT_EQ(m.x.doc(main), kDecl + "<MNU ID=\"M\">Main</MNU>");
  uint32_t sub = m.newMenu(main, "Sub");
  m.newItem(sub, "Minus", -5);
  m.newItem(main, "Twelve", 12);
  // A menu's title is its content, which a node with children does not write.
  EXPECT_EQ(m.x.doc(main), kDecl +
                               "<MNU ID=\"M\"><MNU ID=\"M\"><MNU ID=\"-5\">Minus</MNU></MNU>"
                               "<MNU ID=\"12\">Twelve</MNU></MNU>");
  m.x.setD(10, sub);
  m.x.setS(1, "Renamed");
  m.x.call("HMIRENAMEMENU", {10, 1, 5});
  EXPECT_TRUE(m.x.b(5));
  char title[16];
  EXPECT_TRUE(XmlGetContent(m.x.db(), sub, title, sizeof title));
  EXPECT_STREQ(title, "Renamed");
  EXPECT_EQ(m.newItem(0, "orphan", 1), 0u);
}

TEST(HmiMenus, ButtonsMoveSelectEnterAndGoBack) {
  Menu m;
  uint32_t main = m.newMenu(0, "Main");
  m.newItem(main, "A", 1);
  uint32_t sub = m.newMenu(main, "Sub");
  m.newItem(main, "Twelve", 12);
  m.newItem(sub, "X", 7);
  m.newItem(sub, "Y", 8);
  m.x.setD(1, main);
  m.run();
  EXPECT_EQ(m.title(), "Main");
  EXPECT_EQ(m.list(), "A|Sub|Twelve");
  EXPECT_EQ(m.selection(), 1u);
  m.press(0);  // previous from the first: the last
  EXPECT_EQ(m.selection(), 3u);
  m.press(1);  // next from the last: the first
  EXPECT_EQ(m.selection(), 1u);
  m.press(3);  // back at the root does nothing
  EXPECT_EQ(m.title(), "Main");
  m.press(0);
  m.press(2);  // enter on item 12: 12 for that one execution
  EXPECT_EQ(m.item, 12);
  EXPECT_EQ(static_cast<int32_t>(m.x.d(2)), 0);
  // Enter held over several executions acts once.
  m.run(false, false, true);
  EXPECT_EQ(static_cast<int32_t>(m.x.d(2)), 12);
  m.run(false, false, true);
  m.run(false, false, true);
  EXPECT_EQ(static_cast<int32_t>(m.x.d(2)), 0);
  m.run();
  m.press(0);  // on Sub
  m.press(2);  // enter a submenu
  EXPECT_EQ(m.title(), "Sub");
  EXPECT_EQ(m.list(), "X|Y");
  EXPECT_EQ(m.item, 0);
  m.press(1);
  EXPECT_EQ(m.selection(), 2u);
  m.press(3);  // back: the parent, on its first entry
  EXPECT_EQ(m.title(), "Main");
  EXPECT_EQ(m.selection(), 1u);
  // A new root rebuilds at once; root 0 gives an empty list, the title kept.
  uint32_t other = m.newMenu(0, "Other");
  m.x.setD(1, other);
  m.run();
  EXPECT_EQ(m.title(), "Other");
  EXPECT_EQ(m.list(), "");
  m.x.setD(1, 0);
  m.run();
  EXPECT_EQ(m.title(), "Other");
  EXPECT_EQ(m.selection(), 1u);
  m.press(2);  // nothing to enter
  EXPECT_EQ(m.item, 0);
}

TEST(HmiMenus, AtMostThirtyTwoEntriesAndAListOfAtMost255Characters) {
  Menu m;
  uint32_t main = m.newMenu(0, std::string(300, 'T'));
  for (int i = 0; i < 40; ++i) m.newItem(main, std::string(20, static_cast<char>('a' + i % 26)), i);
  m.x.setD(1, main);
  m.run();
  EXPECT_EQ(m.title(), std::string(255, 'T'));
  // Twelve titles of 20 and their separators make 251; no further title
  // fits, and separators are added while the list is shorter than 255.
  std::string want;
  for (int i = 0; i < 12; ++i) want += (i ? "|" : "") + std::string(20, static_cast<char>('a' + i));
  EXPECT_EQ(m.list(), want + "||||");
  m.press(0);
  EXPECT_EQ(m.selection(), 32u);
  m.press(2);
  EXPECT_EQ(m.item, 31);
}

// The code check holds each of the menu block's nine words against its own
// table: the selection is a DINT of the 32-bit table, the list a STRING.
TEST(HmiMenus, TheCodeCheckHoldsEachWordAgainstItsOwnTable) {
  BlockAppSpec spec;
  spec.strings = {40, 40};
  // A selection DINT whose index lies beyond the STRING table is sound.
  BuiltMachine good(BlockAppCode("HMIMENU", {1, 2, 3, 4, 1, 2, 20, 1, 2}, spec));
  EXPECT_NE(good.db, nullptr) << good.error;
  // A list beyond the STRING table is not.
  BuiltMachine bad(BlockAppCode("HMIMENU", {1, 2, 3, 4, 1, 2, 3, 1, 30}, spec));
  EXPECT_EQ(bad.db, nullptr);
}

// An instance from an edited image: a count and selection beyond 32,
// texts without their zero byte, entries that are no nodes.
TEST(HmiMenus, AnInstanceOutOfRangeIsClamped) {
  Menu m;
  uint32_t main = m.newMenu(0, "Main");
  m.newItem(main, "A", 3);
  m.x.setD(1, main);
  m.run();
  std::memset(m.instance.data() + 12, 0x7F, 660 - 12);
  uint32_t big = 1000;
  std::memcpy(m.instance.data() + 140, &big, 4);
  std::memcpy(m.instance.data() + 144, &big, 4);
  m.press(1);
  EXPECT_EQ(m.selection(), 1u);
  EXPECT_EQ(m.title().size(), 255u);
  m.press(2);
  EXPECT_EQ(m.item, 0);
}

// Appending a child costs the same beside 10 children or 100,000: 200
// appends beside 80,000 children cost about what they cost beside 5,000,
// through XMLADDCHILD and through HMINEWMENUITEM.
TEST(XmlFunctions, AppendingAChildCostsTheSameBesideManyChildren) {
  struct Case {
    const char* name;
    std::vector<uint16_t> words;  // the parent in DINT 1, the new node out in DINT 2
  } cases[] = {{"XMLADDCHILD", {1, 1, 2}}, {"HMINEWMENUITEM", {1, 1, 5, 2}}};
  Xml small(16 << 20), large(16 << 20);
  auto parent = [](const Xml& x, unsigned n) {
    std::string text = "<MNU>";
    for (unsigned i = 0; i < n; ++i) text += "<MNU/>";
    uint32_t t = TxbNew(x.db(), 0, (text + "</MNU>").c_str());
    uint32_t root = XmlParseTxb(x.db(), t);
    TxbFree(x.db(), t);
    while (HeapCompact(x.db(), 1 << 20) > 0) {  // the text's room given back before the timing
    }
    x.setD(1, root);
    x.setS(1, "MNU");
    x.setD(5, 7);
    return root;
  };
  uint32_t roots[] = {parent(small, 5000), parent(large, 80000)};
  ASSERT_NE(roots[0], 0u);
  ASSERT_NE(roots[1], 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 200 appends (the list grows by 200 children a run: by little).
    auto seconds = [&](unsigned n) {
      const Xml& x = n == 5000 ? small : large;
      std::vector<uint32_t> made;
      double s = Seconds([&] {
        for (int i = 0; i < 200; ++i) {
          x.call(c.name, c.words);
          made.push_back(x.d(2));
        }
      });
      EXPECT_EQ(XmlGetParent(x.db(), made.back()), x.d(1));
      EXPECT_EQ(XmlNextChild(x.db(), x.d(1), made.front(), nullptr), made[1]);
      EXPECT_EQ(XmlNextChild(x.db(), x.d(1), made.back(), nullptr), 0u);
      return s;
    };
    uint32_t nodes = small.status()->xmlNodeCount;
    seconds(5000);
    EXPECT_EQ(small.status()->xmlNodeCount, nodes + 200);
    if (!TimingMeaningful()) continue;
    EXPECT_LT(SizeRatio(seconds, 5000, 80000), 4.0);
  }
}

// Children appended to several parents in turn, with children freed and
// the heap compacted between, land where the rule says: at the end of their
// own parent's list, whichever node was made or freed last.
TEST(XmlFunctions, ChildrenAlwaysLandAtTheEndOfTheirOwnParent) {
  std::mt19937 rng(5);
  Xml x(1 << 20);
  std::vector<uint32_t> parents;
  std::vector<std::vector<uint32_t>> lists(4);
  for (int i = 0; i < 4; ++i) parents.push_back(XmlNewNode(x.db(), "p"));
  for (int op = 0; op < 3000; ++op) {
    size_t p = rng() % parents.size();
    std::vector<uint32_t>& list = lists[p];
    uint32_t pick = rng() % 10;
    if (pick < 6) {
      uint32_t c = XmlAddChild(x.db(), parents[p], "c");
      ASSERT_NE(c, 0u);
      list.push_back(c);
    } else if (pick < 9 && !list.empty()) {
      // Mostly the last child, which is what a stale end would name.
      size_t k = rng() % 3 ? list.size() - 1 : rng() % list.size();
      ASSERT_TRUE(XmlFreeDoc(x.db(), list[k]));
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
      while (HeapCompact(x.db(), 1000) > 0) {
      }
    }
    if (op % 50 == 0 || op > 2950) {
      for (size_t q = 0; q < parents.size(); ++q) {
        std::vector<uint32_t> walked;
        for (uint32_t c = XmlFirstChild(x.db(), parents[q], ""); c != 0 && walked.size() <= lists[q].size();
             c = XmlNextChild(x.db(), parents[q], c, "")) {
          walked.push_back(c);
        }
        ASSERT_EQ(walked, lists[q]) << "parent " << q << " after operation " << op;
      }
    }
  }
}

}  // namespace

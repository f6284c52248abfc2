// XML documents in both heap modes: the parser's grammar and limits, the
// writer's exact bytes to text buffers and files, tree edits, handles that
// name no node, trees that an edited ".hot" image bent into loops, and
// handles that hold across compaction and a hot restart in a new process.
#include "z8std/xml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "growth.h"
#include "test_util.h"
#include "txb_app.h"
#include "z8/change.h"
#include "z8/vmbuild.h"

namespace {

using namespace z8test;

constexpr int32_t kArena = 1 << 20;

struct Doc : TxbApp {
  explicit Doc(int32_t heap = kArena) : TxbApp(heap) {}
  uint32_t xmlError() const { return status()->lastXmlError; }
  uint32_t nodes() const { return status()->xmlNodeCount; }

  uint32_t parse(const std::string& text) const {
    uint32_t t = TxbNew(db(), 0, text.c_str());
    uint32_t root = XmlParseTxb(db(), t);
    uint32_t e = xmlError();
    TxbFree(db(), t);
    status()->lastXmlError = e;
    return root;
  }
  // The document as written to a fresh text buffer ("<failed>" when not).
  std::string write(uint32_t node) const {
    uint32_t t = TxbNew(db(), 32, nullptr);
    std::string out = XmlWriteTxb(db(), node, t) ? text(t) : "<failed>";
    TxbFree(db(), t);
    return out;
  }
  std::string name(uint32_t node) const {
    char b[600];
    return XmlGetTagName(db(), node, b, sizeof b) ? b : "<none>";
  }
  std::string content(uint32_t node) const {
    std::vector<char> b(70000);
    return XmlGetContent(db(), node, b.data(), static_cast<uint32_t>(b.size())) ? b.data() : "<none>";
  }
  std::string attribute(uint32_t node, const char* n) const {
    char b[600];
    return XmlGetAttribute(db(), node, n, b, sizeof b) ? b : "<none>";
  }
  // Bytes in use once every freed block is reclaimed.
  uint32_t settledBytes() const {
    while (HeapCompact(db(), 1000) > 0) {
    }
    HandleHeap* h = VmHandleHeap(db());
    return h->mode ? 0 : h->used + 8 * h->handleCount;
  }
};

std::string Decl(const std::string& body) { return "<?xml version=\"1.0\" standalone=\"yes\"?>" + body; }

std::string Nested(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "<n>";
    close += "</n>";
  }
  return open + close;
}

TEST(XmlParse, ElementsAttributesAndContentFollowTheGrammar) {
  for (int32_t heap : {kArena, kBlockMode}) {
    SCOPED_TRACE(heap);
    Doc d(heap);
    uint32_t a = d.parse("<a x=\"1\">hi</A>");
    ASSERT_NE(a, 0u);
    EXPECT_EQ(d.xmlError(), 0u);
    EXPECT_EQ(d.name(a), "a");
    EXPECT_EQ(d.attribute(a, "X"), "1");
    EXPECT_EQ(d.content(a), "hi");
    EXPECT_EQ(d.nodes(), 1u);

    uint32_t b = d.parse(" <?xml version=\"1.0\"?>\n<!DOCTYPE r><!-- c -->< r a = \"&lt;&quot;&apos;\" b=\"\" >"
                         "t1<c/>t2<!-- gone -->lost<d>x &amp; y</d >t3</R>");
    ASSERT_NE(b, 0u) << d.xmlError();
    EXPECT_EQ(d.attribute(b, "a"), "<\"'");
    EXPECT_EQ(d.attribute(b, "b"), "");
    EXPECT_EQ(d.content(b), "t1t2t3");  // the text after a comment is skipped
    uint32_t c = XmlFirstChild(d.db(), b, "");
    uint32_t dd = XmlNextChild(d.db(), b, c, nullptr);
    EXPECT_EQ(d.name(c), "c");
    EXPECT_EQ(d.content(dd), "x & y");
    EXPECT_EQ(XmlNextChild(d.db(), b, dd, nullptr), 0u);
    EXPECT_EQ(XmlFirstChild(d.db(), b, "D"), dd);
    EXPECT_EQ(XmlGetParent(d.db(), dd), b);
    EXPECT_EQ(d.nodes(), 4u);
    // A malformed entity in content keeps its raw characters.
    uint32_t e = d.parse("<e>a&b c&nbsp;d&toolongname;</e>");
    EXPECT_EQ(d.content(e), "a&b c&nbsp;d&toolongname;");
    // A name given again, in any case, replaces the first value in place.
    uint32_t f = d.parse("<f x=\"1\" y=\"2\" X=\"3\" z=\"4\" y=\"5\"/>");
    EXPECT_EQ(d.write(f), Decl("<f x=\"3\" y=\"5\" z=\"4\"/>"));
  }
}

TEST(XmlParse, WhatIsNoWellFormedElementGivesSevenAndLeavesNothing) {
  std::string n511(511, 'n'), n512(512, 'n');
  const std::vector<std::string> bad = {
      "",
      "plain text",
      "<a x='1'/>",
      "<a x=1/>",
      "<a x=\"1\"",
      "<a>",
      "<a>text",
      "<a></b>",
      "<a><b></a>",
      "<a><b c/a>",
      "</a>",
      "<a/ >",
      "<a x=\"&bad;\"/>",
      "<a&foo;/>",
      "<" + n512 + "/>",
      "<a x=\"" + n512 + "\"/>",
      "<a " + n512 + "=\"1\"/>",
      Nested(257),
      std::string(100000, '<') + "a>",
  };
  for (int32_t heap : {kArena, kBlockMode}) {
    Doc d(heap);
    uint32_t keep = d.parse("<keep/>");
    uint32_t before = d.settledBytes();
    for (const std::string& text : bad) {
      SCOPED_TRACE(text.substr(0, 40));
      d.status()->lastXmlError = 0;
      EXPECT_EQ(d.parse(text), 0u);
      EXPECT_EQ(d.xmlError(), 7u);
      EXPECT_EQ(d.nodes(), 1u);
      EXPECT_EQ(d.settledBytes(), before);
    }
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<n>";
    EXPECT_EQ(d.parse(deep), 0u);
    EXPECT_EQ(d.xmlError(), 7u);
    EXPECT_EQ(d.nodes(), 1u);
    // The limits themselves pass.
    for (const std::string& good : {"<" + n511 + "/>", "<a x=\"" + n511 + "\"/>", Nested(256)}) {
      uint32_t r = d.parse(good);
      EXPECT_NE(r, 0u) << good.substr(0, 20);
      EXPECT_TRUE(XmlFreeDoc(d.db(), r));
    }
    EXPECT_EQ(d.nodes(), 1u);
    EXPECT_EQ(d.write(keep), Decl("<keep/>"));
  }
}

TEST(XmlParse, TextBuffersWithoutDataAndMissingFilesHaveTheirOwnCodes) {
  Doc d;
  EXPECT_EQ(XmlParseTxb(d.db(), 0), 0u);
  EXPECT_EQ(d.xmlError(), 6u);
  uint32_t node = XmlNewNode(d.db(), "n");
  EXPECT_EQ(XmlParseTxb(d.db(), node), 0u);
  EXPECT_EQ(d.xmlError(), 6u);
  TempDir dir;
  EXPECT_EQ(XmlParseFile(d.db(), dir.file("missing.xml")), 0u);
  EXPECT_EQ(d.xmlError(), 8u);
  EXPECT_EQ(XmlParseFile(d.db(), dir.path()), 0u);  // a folder is no file
  EXPECT_EQ(d.xmlError(), 8u);
  WriteFileText(dir.file("a.xml"), "<!-- f --><f k=\"v\"><g>1</g></f>");
  uint32_t f = XmlParseFile(d.db(), dir.file("a.xml"));
  ASSERT_NE(f, 0u);
  EXPECT_EQ(d.write(f), Decl("<f k=\"v\"><g>1</g></f>"));
}

// Input beyond 16 MiB is refused whole, even where the element would close.
TEST(XmlParse, ReadsAtMostSixteenMebibytes) {
  Doc d(kBlockMode);
  TempDir dir;
  std::string filler(kXmlInputMax - 8, ' ');
  WriteFileText(dir.file("fits.xml"), "<a>" + filler + "</a>");
  WriteFileText(dir.file("over.xml"), "<a>" + filler + "   </a>");
  uint32_t a = XmlParseFile(d.db(), dir.file("fits.xml"));
  ASSERT_NE(a, 0u);
  // Pieces of 511 that would carry the content past 65534 characters are
  // dropped; the last, short piece still fits.
  EXPECT_EQ(d.content(a).size(), 128u * 511 + (kXmlInputMax - 8) % 511);
  EXPECT_EQ(XmlParseFile(d.db(), dir.file("over.xml")), 0u);
  EXPECT_EQ(d.xmlError(), 7u);
  EXPECT_EQ(d.nodes(), 1u);
}

// A block-mode heap has no room limit, and an arena may be large, so the
// 16 MiB input cap alone bounds a parse: its time must grow about linearly
// with the elements and attributes it makes (quadratic growth would give 16).
TEST(XmlParse, TimeGrowsLinearlyWithTheElementsAndAttributes) {
  if (!TimingMeaningful()) GTEST_SKIP() << "timings only in an optimised build";
  // The first parse, freed, leaves the allocator as warm for either size.
  auto timed = [](int32_t heap, const std::string& text, uint32_t* root) {
    Doc d(heap);
    uint32_t t = TxbNew(d.db(), 0, text.c_str());
    XmlFreeDoc(d.db(), XmlParseTxb(d.db(), t));
    d.settledBytes();
    double s = Seconds([&] { *root = XmlParseTxb(d.db(), t); });
    EXPECT_NE(*root, 0u);
    return s;
  };
  for (int32_t heap : {kBlockMode, int32_t{32 << 20}}) {
    SCOPED_TRACE(heap);
    EXPECT_LT(GrowthRatio(
                  [&](unsigned n) {
                    std::string text = "<r>";
                    for (unsigned i = 0; i < n; ++i) text += "<c a=\"1\" b=\"2\"/>";
                    uint32_t root = 0;
                    return timed(heap, text + "</r>", &root);
                  },
                  4000),
              10.0);
    // And so with the attributes of one element.
    EXPECT_LT(GrowthRatio(
                  [&](unsigned n) {
                    std::string text = "<r";
                    for (unsigned i = 0; i < n; ++i) text += " a" + std::to_string(i) + "=\"\"";
                    uint32_t root = 0;
                    return timed(heap, text + "/>", &root);
                  },
                  2000),
              10.0);
  }
}

// A parse needs about the room of the tree it builds, however long the
// texts between the tags: one element of 60,000 characters, a tree of
// 60 KB whose root's text lies between its children, and an indented tree
// of 256 KB all parse in a 1 MiB arena that also holds their text, whole.
TEST(XmlParse, LongTextsAndLargeTreesNeedOnlyTheRoomOfTheirTree) {
  struct Case {
    const char* what;
    std::string text;     // the document
    std::string content;  // the root's text
    std::string written;  // the document written back
    uint32_t treeAtLeast;
  };
  std::vector<Case> cases;
  {
    std::string long60(60000, ' ');
    for (size_t i = 0; i < long60.size(); ++i) long60[i] = static_cast<char>('a' + i % 26);
    cases.push_back({"one long text", "<t>" + long60 + "</t>", long60, Decl("<t>" + long60 + "</t>"), 60000});
  }
  {
    Case c{"text between children", "<r>", "", Decl("<r>"), 60000};
    for (int i = 0; i < 1200; ++i) {
      std::string between = "line " + std::to_string(i) + " &amp; more\n";
      std::string value = "value " + std::to_string(i);
      c.text += between + "<c n=\"" + std::to_string(i) + "\">" + value + "</c>";
      c.content += "line " + std::to_string(i) + " & more\n";
      c.written += "<c n=\"" + std::to_string(i) + "\">" + value + "</c>";
    }
    c.text += "end</r>";
    c.content += "end";
    c.written += "</r>";
    cases.push_back(c);
  }
  {
    Case c{"indented tree", "<plant>\n", "", Decl("<plant>"), 160 * 1024};
    for (int i = 0; c.text.size() < 100 * 1024; ++i) {
      std::string name = "Sensor " + std::to_string(i);
      c.text += "  <item id=\"" + std::to_string(i) + "\">\n    <name>" + name + "</name>\n  </item>\n";
      c.content += "\n  ";
      c.written += "<item id=\"" + std::to_string(i) + "\"><name>" + name + "</name></item>";
    }
    c.text += "</plant>\n";
    c.content += "\n";
    c.written += "</plant>";
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc d(kArena);
    uint32_t before = d.settledBytes();
    uint32_t root = d.parse(c.text);
    EXPECT_EQ(d.xmlError(), 0u);
    ASSERT_NE(root, 0u);
    EXPECT_EQ(d.content(root), c.content);
    EXPECT_EQ(d.write(root), c.written);
    uint32_t tree = d.settledBytes() - before;
    EXPECT_GE(tree, c.treeAtLeast / 4);
    EXPECT_LT(tree, static_cast<uint32_t>(kArena / 2));  // the tree fits with room to spare
    EXPECT_TRUE(XmlFreeDoc(d.db(), root));
    EXPECT_EQ(d.settledBytes(), before);
  }
}

// A document whose tree does not fit fails with the error of a full heap,
// wherever the room runs out, and leaves nothing behind.
TEST(XmlParse, ADocumentThatDoesNotFitFailsWithFiveAndLeavesNothing) {
  std::string many = "<r>", deepText = "<r><a><b>" + std::string(60000, 't') + "</b></a></r>";
  for (int i = 0; i < 3000; ++i) many += "<c k=\"v\">text</c>";
  many += "</r>";
  for (const std::string& text : {many, deepText, "<r>" + std::string(62000, 'u') + "</r>"}) {
    SCOPED_TRACE(text.substr(0, 20));
    Doc d(100000);
    uint32_t keep = d.parse("<keep/>");
    uint32_t t = TxbNew(d.db(), 0, text.c_str());
    ASSERT_NE(t, 0u);
    uint32_t before = d.settledBytes();
    EXPECT_EQ(XmlParseTxb(d.db(), t), 0u);
    EXPECT_EQ(d.xmlError(), 5u);
    EXPECT_EQ(d.nodes(), 1u);
    EXPECT_EQ(d.settledBytes(), before);
    EXPECT_EQ(d.write(keep), Decl("<keep/>"));
  }
}

// Arenas from far too small to just large enough, a few bytes apart: a
// parse either builds the whole tree or fails with the full heap's 5 and
// leaves the arena as it found it, whichever of its blocks (a node, a name,
// an attribute, a piece of a long text, the joined text) found no room; a
// child appended afterwards lands under its own parent.
TEST(XmlParse, EveryArenaSizeAroundTheTreeEitherFitsWholeOrFailsWithFive) {
  std::string doc = "<r a=\"1\">head<c k=\"v\">" + std::string(1300, 'x') + "</c>mid<d><e>" + std::string(600, 'y') +
                    "</e><e/></d>" + std::string(700, 'z') + "</r>";
  Doc probe(1 << 16);
  uint32_t want = probe.parse(doc);
  ASSERT_NE(want, 0u);
  int fits = 0, fails = 0;
  for (int32_t size = 3000; size <= 16000; size += 12) {
    SCOPED_TRACE(size);
    Doc d(size);
    uint32_t keep = d.parse("<k/>");
    if (keep == 0) continue;
    uint32_t t = TxbNew(d.db(), 0, doc.c_str());
    if (t == 0) continue;
    uint32_t before = d.settledBytes();
    uint32_t root = XmlParseTxb(d.db(), t);
    if (root != 0) {
      ++fits;
      EXPECT_EQ(d.xmlError(), 0u);
      TxbFree(d.db(), t);
      // The texts read back through the caller's buffer: writing the
      // document needs room a small arena does not have.
      EXPECT_EQ(d.content(root), "headmid" + std::string(700, 'z'));
      EXPECT_EQ(d.content(XmlFirstChild(d.db(), root, "c")), std::string(1300, 'x'));
      ASSERT_TRUE(XmlFreeDoc(d.db(), root));
    } else {
      ++fails;
      ASSERT_EQ(d.xmlError(), 5u);
      EXPECT_EQ(d.nodes(), 1u);
      ASSERT_EQ(d.settledBytes(), before);
      TxbFree(d.db(), t);
    }
    uint32_t child = XmlAddChild(d.db(), keep, "n");
    ASSERT_NE(child, 0u);
    EXPECT_EQ(XmlGetParent(d.db(), child), keep);
    EXPECT_EQ(d.write(keep), Decl("<k><n/></k>"));
  }
  EXPECT_GT(fits, 10);
  EXPECT_GT(fails, 10);
}

// Children appended, subtrees and whole documents freed, their handles
// taken again by new documents, and the heap compacted, in random turns on
// two machines by one thread, against a plain model of every child list:
// whatever the last-child hints remember, a child always lands at the end
// of its own parent's list and never under a freed or other node.
TEST(XmlBuild, AppendsAfterFreesReusesAndCompactionFollowAPlainModel) {
  std::mt19937 rng(9);
  Doc a(1 << 18), b(1 << 18);
  struct Model {
    std::map<uint32_t, std::vector<uint32_t>> children;  // every live node
    std::map<uint32_t, uint32_t> parent;
    void drop(uint32_t h) {
      for (uint32_t c : children[h]) drop(c);
      children.erase(h);
      parent.erase(h);
    }
  };
  Model models[2];
  Doc* docs[2] = {&a, &b};
  for (int op = 0; op < 6000; ++op) {
    int which = static_cast<int>(rng() % 2);
    Doc& d = *docs[which];
    Model& m = models[which];
    uint32_t pick = rng() % 100;
    auto anyNode = [&]() {
      auto it = m.children.begin();
      std::advance(it, rng() % m.children.size());
      return it->first;
    };
    if (m.children.empty() || pick < 4) {
      uint32_t root = XmlNewNode(d.db(), "root");
      ASSERT_NE(root, 0u);
      ASSERT_EQ(m.children.count(root), 0u);
      m.children[root] = {};
      m.parent[root] = 0;
    } else if (pick < 70) {
      uint32_t p = anyNode();
      uint32_t c = XmlAddChild(d.db(), p, "c");
      ASSERT_NE(c, 0u);
      ASSERT_EQ(m.children.count(c), 0u) << "a live handle came back";
      m.children[p].push_back(c);
      m.children[c] = {};
      m.parent[c] = p;
    } else if (pick < 92) {
      // The last child most of the time, as an undo would.
      uint32_t h = anyNode();
      uint32_t p = m.parent[h];
      if (p != 0 && !m.children[p].empty() && rng() % 2) h = m.children[p].back();
      p = m.parent[h];
      ASSERT_TRUE(XmlFreeDoc(d.db(), h));
      if (p != 0) {
        auto& list = m.children[p];
        list.erase(std::find(list.begin(), list.end(), h));
      }
      m.drop(h);
    } else {
      HeapCompact(d.db(), 1 + rng() % 64);
    }
    for (const auto& [h, list] : m.children) {
      std::vector<uint32_t> got;
      for (uint32_t c = XmlFirstChild(d.db(), h, ""); c != 0 && got.size() <= list.size();
           c = XmlNextChild(d.db(), h, c, "")) {
        got.push_back(c);
      }
      ASSERT_EQ(got, list) << "children of " << h << " after operation " << op;
      ASSERT_EQ(XmlGetParent(d.db(), h), m.parent[h]);
    }
  }
}

TEST(XmlWrite, ExactBytesToATextBufferThatHeldMoreAndToAFile) {
  for (int32_t heap : {kArena, kBlockMode}) {
    SCOPED_TRACE(heap);
    Doc d(heap);
    uint32_t a = d.parse("<?xml version=\"1.0\"?><!-- c --><a><b/></a>");
    ASSERT_NE(a, 0u);
    uint32_t t = TxbNew(d.db(), 0, std::string(300, 'z').c_str());
    TxbAppend(d.db(), t, "\r\nmore");
    TxbGetLine(d.db(), t, std::vector<char>(400).data(), 400);
    uint32_t position = d.descriptor(t).position;
    ASSERT_TRUE(XmlWriteTxb(d.db(), a, t));
    std::string want = "<?xml version=\"1.0\" standalone=\"yes\"?><a><b/></a>";
    EXPECT_EQ(want.size(), 49u);
    EXPECT_EQ(d.text(t), want);
    EXPECT_EQ(d.descriptor(t).position, position);  // the read position stays
    TempDir dir;
    ASSERT_TRUE(XmlWriteFile(d.db(), a, dir.file("out.xml")));
    EXPECT_EQ(ReadFileText(dir.file("out.xml")), want);
    EXPECT_EQ(d.xmlError(), 0u);

    uint32_t e = d.parse("<e q=\"&quot;&amp;\">&lt;&amp;&gt;&apos;</e>");
    EXPECT_EQ(d.write(e), Decl("<e q=\"&quot;&amp;\">&lt;&amp;&gt;&apos;</e>"));
    // A parent's content is not written; a node with content is.
    uint32_t p = XmlNewNode(d.db(), "p");
    XmlSetContent(d.db(), p, "lost", 4);
    XmlSetContent(d.db(), XmlAddChild(d.db(), p, "c"), "kept", 4);
    XmlSetAttribute(d.db(), p, "k", "");
    EXPECT_EQ(d.write(p), Decl("<p k=\"\"><c>kept</c></p>"));
  }
}

// A failed file write leaves the old file and gives 9; a folder in the way
// is not replaced.
TEST(XmlWrite, AFailedFileWriteKeepsTheOldFile) {
  Doc d;
  TempDir dir;
  uint32_t a = d.parse("<a>" + std::string(5000, 'x') + "</a>");
  WriteFileText(dir.file("old.xml"), "old");
  {
    FileSizeLimit limit(1000);
    EXPECT_FALSE(XmlWriteFile(d.db(), a, dir.file("old.xml")));
  }
  EXPECT_EQ(d.xmlError(), 9u);
  EXPECT_EQ(ReadFileText(dir.file("old.xml")), "old");
  mkdir(dir.file("folder").c_str(), 0700);
  EXPECT_FALSE(XmlWriteFile(d.db(), a, dir.file("folder")));
  EXPECT_FALSE(XmlWriteFile(d.db(), a, dir.file("no/such/folder.xml")));
  EXPECT_EQ(d.xmlError(), 9u);
}

TEST(XmlTree, FreeingAMiddleChildKeepsItsSiblingsInOrder) {
  for (int32_t heap : {kArena, kBlockMode}) {
    SCOPED_TRACE(heap);
    Doc d(heap);
    uint32_t r = d.parse("<r><a/><b><x/><y/></b><c/></r>");
    ASSERT_EQ(d.nodes(), 6u);
    uint32_t b = XmlFirstChild(d.db(), r, "b");
    EXPECT_TRUE(XmlFreeDoc(d.db(), b));
    EXPECT_EQ(d.nodes(), 3u);
    EXPECT_EQ(d.write(r), Decl("<r><a/><c/></r>"));
    EXPECT_TRUE(XmlFreeDoc(d.db(), XmlFirstChild(d.db(), r, "a")));
    EXPECT_EQ(d.write(r), Decl("<r><c/></r>"));
    XmlAddChild(d.db(), r, "z");
    EXPECT_EQ(d.write(r), Decl("<r><c/><z/></r>"));
    EXPECT_TRUE(XmlFreeDoc(d.db(), r));
    EXPECT_EQ(d.nodes(), 0u);
  }
}

// Attributes replace by name without regard to case and append in order;
// a content or value that cannot grow for want of room keeps the old one.
TEST(XmlTree, AttributesAndContentInPlaceAndOutOfRoom) {
  Doc d(4096);
  uint32_t n = XmlNewNode(d.db(), "n");
  ASSERT_TRUE(XmlSetAttribute(d.db(), n, "a", "1"));
  ASSERT_TRUE(XmlSetAttribute(d.db(), n, "b", "2"));
  ASSERT_TRUE(XmlSetAttribute(d.db(), n, "A", "three"));
  EXPECT_EQ(d.write(n), Decl("<n a=\"three\" b=\"2\"/>"));
  EXPECT_EQ(d.attribute(n, "c"), "<none>");
  ASSERT_TRUE(XmlSetContent(d.db(), n, "old", 3));
  std::string huge(5000, 'h');
  EXPECT_FALSE(XmlSetContent(d.db(), n, huge.c_str(), huge.size()));
  EXPECT_EQ(d.xmlError(), 5u);
  EXPECT_EQ(d.content(n), "old");
  EXPECT_FALSE(XmlSetAttribute(d.db(), n, "b", huge.c_str()));
  EXPECT_EQ(d.attribute(n, "b"), "2");
  char small[3];
  EXPECT_TRUE(XmlGetContent(d.db(), n, small, sizeof small));
  EXPECT_STREQ(small, "ol");
  EXPECT_FALSE(XmlGetContent(d.db(), n, small, 0));
  uint32_t t = XmlGetContentTxb(d.db(), n);
  EXPECT_EQ(d.text(t), "old");
  uint32_t none = XmlGetContentTxb(d.db(), XmlAddChild(d.db(), n, "c"));
  EXPECT_EQ(d.descriptor(none).capacity, 32u);
}

// Handles that are no node: another kind of block gives XML error 4; 0, a
// freed node or a handle out of range give text-buffer error 4 and leave
// the XML error. Nothing is touched.
TEST(XmlTree, HandlesThatNameNoNodeGiveFourAndTouchNothing) {
  for (int32_t heap : {kArena, kBlockMode}) {
    SCOPED_TRACE(heap);
    Doc d(heap);
    uint32_t r = d.parse("<r><a/></r>");
    uint32_t a = XmlFirstChild(d.db(), r, nullptr);
    uint32_t t = TxbNew(d.db(), 0, "text");
    uint32_t gone = XmlAddChild(d.db(), r, "gone");
    XmlFreeDoc(d.db(), gone);
    char b[16];
    d.status()->lastXmlError = 0;
    EXPECT_EQ(XmlAddChild(d.db(), t, "x"), 0u);
    EXPECT_EQ(d.xmlError(), 4u);
    EXPECT_EQ(d.text(t), "text");
    for (uint32_t h : {0u, gone, 9999u}) {
      d.status()->lastXmlError = 77;
      d.setError(0);
      EXPECT_FALSE(XmlFreeDoc(d.db(), h));
      EXPECT_FALSE(XmlGetTagName(d.db(), h, b, sizeof b));
      EXPECT_FALSE(XmlSetAttribute(d.db(), h, "x", "y"));
      EXPECT_EQ(XmlAddChild(d.db(), h, "x"), 0u);
      EXPECT_EQ(d.error(), 4u);
      EXPECT_EQ(d.xmlError(), 77u);
    }
    // A node of another parent.
    uint32_t other = XmlNewNode(d.db(), "o");
    EXPECT_EQ(XmlNextChild(d.db(), other, a, nullptr), 0u);
    EXPECT_EQ(d.xmlError(), 4u);
    EXPECT_EQ(d.nodes(), 3u);
    EXPECT_EQ(d.write(r), Decl("<r><a/></r>"));
  }
}

// A chain deeper than any stack writes and frees; compaction between
// operations moves blocks but never what the handles name.
TEST(XmlTree, DeepChainsWriteAndFreeAndCompactionKeepsHandles) {
  for (int32_t heap : {8 << 20, kBlockMode}) {
    SCOPED_TRACE(heap);
    Doc d(heap);
    uint32_t root = XmlNewNode(d.db(), "d");
    uint32_t h = root;
    for (int i = 0; i < 20000; ++i) {
      h = XmlAddChild(d.db(), h, "d");
      ASSERT_NE(h, 0u) << i;
    }
    std::string want = Decl("");
    for (int i = 0; i < 20000; ++i) want += "<d>";
    want += "<d/>";
    for (int i = 0; i < 20000; ++i) want += "</d>";
    EXPECT_EQ(d.write(root), want);
    EXPECT_EQ(d.nodes(), 20001u);
    EXPECT_TRUE(XmlFreeDoc(d.db(), root));
    EXPECT_EQ(d.nodes(), 0u);
    d.settledBytes();

    // Holes everywhere, then full compaction: the kept nodes read the same.
    std::vector<uint32_t> kept;
    uint32_t r = XmlNewNode(d.db(), "r");
    for (int i = 0; i < 200; ++i) {
      uint32_t c = XmlAddChild(d.db(), r, i % 2 ? "odd" : "even");
      XmlSetContent(d.db(), c, std::to_string(i).c_str(), std::to_string(i).size());
      if (i % 2) kept.push_back(c);
    }
    for (uint32_t c = XmlFirstChild(d.db(), r, "even"); c; c = XmlFirstChild(d.db(), r, "even")) XmlFreeDoc(d.db(), c);
    d.settledBytes();
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(d.content(kept[i]), std::to_string(2 * i + 1));
  }
}

// Links bent by an edited image: a sibling loop, a child that is its own
// ancestor, a link to another kind of block. Writing gives 100, every walk
// ends, freeing stops.
TEST(XmlTree, LoopsAndForeignLinksAreWalkedBoundedly) {
  for (int32_t heap : {kArena, kBlockMode}) {
    SCOPED_TRACE(heap);
    Doc d(heap);
    uint32_t r = d.parse("<r><a/><b><c/></b></r>");
    uint32_t a = XmlFirstChild(d.db(), r, "a"), b = XmlFirstChild(d.db(), r, "b");
    uint32_t c = XmlFirstChild(d.db(), b, nullptr);
    uint32_t loop = a;
    d.poke(b, offsetof(XmlNode, nextSibling), &loop, 4);  // b -> a -> b ...
    EXPECT_FALSE(XmlWriteTxb(d.db(), r, TxbNew(d.db(), 32, nullptr)));
    EXPECT_EQ(d.xmlError(), 100u);
    EXPECT_EQ(XmlFirstChild(d.db(), r, "nothing"), 0u);
    EXPECT_EQ(XmlAddChild(d.db(), r, "late"), 0u);
    EXPECT_EQ(d.xmlError(), 4u);
    TempDir dir;
    EXPECT_FALSE(XmlWriteFile(d.db(), r, dir.file("x.xml")));
    EXPECT_EQ(d.xmlError(), 100u);
    EXPECT_FALSE(FileExists(dir.file("x.xml")));
    uint32_t up = r;
    d.poke(c, offsetof(XmlNode, firstChild), &up, 4);  // c's child is the root
    uint32_t t = TxbNew(d.db(), 0, "text");
    d.poke(a, offsetof(XmlNode, firstChild), &t, 4);
    EXPECT_EQ(d.write(b), "<failed>");
    EXPECT_TRUE(XmlFreeDoc(d.db(), r));
    EXPECT_EQ(d.nodes(), 0u);
  }
}

// Strings as an edited image may leave them: a capacity far beyond the
// block and no zero byte inside it. Reads stop at the block's end, and a
// longer text is never written in place past it.
TEST(XmlTree, StringCapacitiesBeyondTheirBlocksStayWithinThem) {
  for (int32_t heap : {kArena, kBlockMode}) {
    SCOPED_TRACE(heap);
    Doc d(heap);
    uint32_t n = d.parse("<n a=\"v\">text</n>");
    XmlNode node{};
    std::vector<uint8_t> raw = d.block(n);
    ASSERT_EQ(raw.size() >= sizeof node, true);
    std::memcpy(&node, raw.data(), sizeof node);
    uint32_t huge = 0xFFFFFFF0u;
    uint32_t room = static_cast<uint32_t>(d.block(node.content).size()) - 4;
    std::string filler(room, 'x');
    d.poke(node.content, 0, &huge, 4);
    d.poke(node.content, 4, filler.data(), room);
    d.poke(node.name, 0, &huge, 4);
    EXPECT_EQ(d.content(n), filler);
    EXPECT_EQ(d.write(n), Decl("<n a=\"v\">" + filler + "</n>"));
    std::string longer(100, 'y');
    EXPECT_TRUE(XmlSetContent(d.db(), n, longer.c_str(), longer.size()));
    EXPECT_EQ(d.content(n), longer);
    EXPECT_EQ(d.attribute(n, "A"), "v");
    EXPECT_TRUE(XmlFreeDoc(d.db(), n));
    EXPECT_EQ(d.nodes(), 0u);
  }
}

// The machine saved as a stop saves it, hot-started in a second process:
// the same handles give the same documents.
TEST(XmlTree, HandlesHoldAcrossAHotRestartInANewProcess) {
  Doc d(1 << 16);
  Z8STR_DBTABLE* db = d.db();
  uint32_t gone = d.parse("<gone/>");
  uint32_t r = d.parse("<r k=\"v\"><a>1</a><b/></r>");
  uint32_t a = XmlFirstChild(db, r, "a");
  XmlFreeDoc(db, gone);
  XmlSetContent(db, a, std::string(300, '+').c_str(), 300);
  std::string want = d.write(r);
  const auto* image = reinterpret_cast<const uint8_t*>(db);
  Bytes hot(image, image + VmDatabaseSize(db));
  CodeImage code = d.m.code();
  EXPECT_EXIT(
      {
        uint16_t error = 0;
        Z8STR_DBTABLE* again = VmHotStart(code, hot.data(), hot.size(), 0, &error);
        bool same = again != nullptr;
        uint32_t t = same ? TxbNew(again, 32, nullptr) : 0;
        std::vector<char> out(want.size() + 2);
        same = same && XmlWriteTxb(again, r, t) &&
               TxbGetData(again, t, out.data(), static_cast<uint32_t>(out.size())) == want.size() &&
               std::string(out.data()) == want && XmlGetParent(again, a) == r;
        same = same && !XmlFreeDoc(again, gone) && XmlFreeDoc(again, r) && VmStatus(again)->xmlNodeCount == 0;
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

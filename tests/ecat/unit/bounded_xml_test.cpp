// The bounded XML loader: files up to 1 MiB, nesting up to 16 levels as the
// parser itself would descend (through quotes, entities, comments and
// sections that hide or fake tags), the parser's own verdict otherwise.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "bounded_xml.h"
#include "growth.h"
#include "test_util.h"
#include "xml_depth.h"

namespace {

using zorvex::LoadBoundedXml;
using zorvex::ParseBoundedXml;
using zorvex::XmlLoad;
using ecattest::Repeat;

XmlLoad Parse(const std::string& text, TiXmlDocument* doc = nullptr) {
  TiXmlDocument own;
  return ParseBoundedXml(reinterpret_cast<const uint8_t*>(text.data()), text.size(), doc ? doc : &own);
}

// `n` nested elements.
std::string Nested(size_t n) { return Repeat("<a>", n) + Repeat("</a>", n); }

using ecattest::XmlDepth;

TEST(BoundedXml, SixteenLevelsAreReadAndSeventeenRefusedBeforeTheParser) {
  TiXmlDocument doc;
  EXPECT_EQ(Parse(Nested(16), &doc), XmlLoad::Ok);
  EXPECT_EQ(XmlDepth(&doc), 16u);
  EXPECT_EQ(Parse(Nested(17)), XmlLoad::TooDeep);
  // An empty element at the seventeenth level counts too.
  EXPECT_EQ(Parse(Repeat("<a>", 16) + "<b/>" + Repeat("</a>", 16)), XmlLoad::TooDeep);
  // Siblings are no nesting.
  EXPECT_EQ(Parse("<r>" + Repeat(Nested(15), 1000) + "</r>"), XmlLoad::Ok);
  // So deep that the parser would overflow its stack: refused, no crash.
  EXPECT_EQ(Parse(Repeat("<a>", 100000)), XmlLoad::TooDeep);
  EXPECT_EQ(Parse("<r></r >" + Repeat("<a>", 100000)), XmlLoad::TooDeep);
}

// Text where the tags are not what they seem: the pre-scan reads it as the
// parser does, so what the parser nests is what it counts.
TEST(BoundedXml, NestingIsCountedAsTheParserReadsTheText) {
  struct Case {
    const char* name;
    std::string text;
    XmlLoad load;
  };
  const std::string deep = Repeat("<a>", 17);
  std::vector<Case> cases = {
      {"tags in a comment", "<r><!--" + deep + "--></r>", XmlLoad::Ok},
      {"tags in a section", "<r><![CDATA[" + deep + "]]></r>", XmlLoad::Ok},
      {"tags in a quoted value", "<r v=\"" + deep + "\"/>", XmlLoad::Ok},
      {"tags in a single-quoted value", "<r v='" + deep + "'/>", XmlLoad::Ok},
      {"tags in a declaration's value", "<?xml version=\"" + deep + "\"?><r/>", XmlLoad::Ok},
      // An end tag inside a numeric entity is no end tag for the parser.
      {"end tags hidden in entities", Repeat("<a>&#</a>#1;", 17), XmlLoad::TooDeep},
      // A quote inside an entity does not end the value; the tags after it are real.
      {"a quote hidden in an entity", "<r v=\"&#\"#1;\">" + deep, XmlLoad::TooDeep},
      {"a hex entity hiding a quote", "<r v=\"&#x\"x1;\">" + deep, XmlLoad::TooDeep},
      // An unknown construct ends at its first '>', a quote or not.
      {"a processing instruction", "<r><?pi \"" + Repeat("<a>", 2) + "?>" + deep, XmlLoad::TooDeep},
      // A doctype's internal subset ends it early; the parser stops at the ']'.
      {"a doctype", "<!DOCTYPE r [<!ELEMENT a ANY>]>" + deep, XmlLoad::Ok},
      // Only the open element's own end tag closes it.
      {"another name's end tag", Repeat("<a></b>", 17), XmlLoad::Malformed},
      {"an end tag with a blank", "<a></a ><a>", XmlLoad::Malformed},
      // The parser takes blanks before an end tag's '>': what follows is read on.
      {"end tags with blanks, then deep", "<r><a></a ><b></b\n\t>" + Nested(17) + "</r>", XmlLoad::TooDeep},
      {"a closed root with a blank, then deep", "<r></r  >" + Nested(17), XmlLoad::TooDeep},
      {"end tags with blanks, sixteen deep", "<r></r >" + Repeat("<a></a >", 3) + Nested(16), XmlLoad::Ok},
  };
  for (const Case& c : cases) {
    TiXmlDocument doc;
    EXPECT_EQ(Parse(c.text, &doc), c.load) << c.name;
    if (c.load == XmlLoad::Ok) {
      EXPECT_LE(XmlDepth(&doc), 16u) << c.name;
    }
  }
}

// An element of `n` attributes, each of its own name.
std::string ManyAttributes(size_t n) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out = "<r ";
  for (size_t i = 0; i < n; ++i) {
    size_t k = i;
    do {
      out += kLetters[k % 52];
      k /= 52;
    } while (k);
    out += "=\"0\" ";
  }
  return out + "/>";
}

// The parser compares each attribute with every one before it, so that the
// attributes of one element cost the square of their number: a file of
// 1 MiB would hold the reader (and a card's semaphore) for minutes. An
// element holds at most kXmlMaxAttributes; the cost stays linear in the size.
TEST(BoundedXml, AnElementsAttributesAreBoundedAndCostLinearTime) {
  TiXmlDocument doc;
  ASSERT_EQ(Parse(ManyAttributes(zorvex::kXmlMaxAttributes), &doc), XmlLoad::Ok);
  const TiXmlAttribute* last = doc.RootElement()->LastAttribute();
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->Value(), "0");
  EXPECT_EQ(Parse(ManyAttributes(zorvex::kXmlMaxAttributes + 1)), XmlLoad::TooManyAttributes);
  // Many elements of the most attributes each are read.
  EXPECT_EQ(Parse("<r>" + Repeat(ManyAttributes(zorvex::kXmlMaxAttributes), 50) + "</r>"), XmlLoad::Ok);
  if (!z8test::TimingMeaningful()) GTEST_SKIP() << "timings only in an optimised build";
  double ratio = z8test::GrowthRatio(
      [](unsigned n) {
        std::string text = ManyAttributes(n);
        return z8test::Seconds([&] { Parse(text); });
      },
      1500);
  EXPECT_LT(ratio, 8.0);
}

TEST(BoundedXml, UnfinishedTextGivesNoRootWithoutReadingPastIt) {
  for (const char* text : {"<r><!-- open", "<r><![CDATA[ open", "<r v=\"open", "<r v='&#x", "<?xml ", "<?xml   ",
                           "<r>&#", "<r", "<r v", "<r v=", "<", "", "\xEF\xBB\xBF", "<r/", "<?xml version=\"1"}) {
    TiXmlDocument doc;
    XmlLoad load = Parse(text, &doc);
    EXPECT_TRUE(load != XmlLoad::Ok || doc.RootElement() == nullptr) << text;
  }
  // A declaration that ends in blanks never reaches the parser.
  EXPECT_EQ(Parse("<?xml  \t"), XmlLoad::Malformed);
  // A document read before leaves nothing behind.
  TiXmlDocument doc;
  ASSERT_EQ(Parse("<First/>", &doc), XmlLoad::Ok);
  ASSERT_EQ(Parse("<!-- only -->", &doc), XmlLoad::Ok);
  EXPECT_EQ(doc.RootElement(), nullptr);
}

TEST(BoundedXml, ByteOrderMarkDeclarationAndCommentsBeforeTheRoot) {
  TiXmlDocument doc;
  ASSERT_EQ(Parse("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- set-up -->\n<Root a=\"1\">x</Root>", &doc),
            XmlLoad::Ok);
  ASSERT_NE(doc.RootElement(), nullptr);
  EXPECT_STREQ(doc.RootElement()->Value(), "Root");
  EXPECT_STREQ(doc.RootElement()->GetText(), "x");
}

TEST(BoundedXml, FilesAreReadByTheSystemsNamesAndUpToOneMebibyte) {
  z8test::TempDir dir;  // also the working folder
  ::setenv("CORVANE_ROOT", dir.path().c_str(), 1);
  ASSERT_EQ(::system(("mkdir -p " + dir.path() + "/Motion").c_str()), 0);
  z8test::WriteFileText(dir.file("Motion/Axes.xml"), "<Root/>");
  TiXmlDocument doc;
  EXPECT_EQ(LoadBoundedXml("C:\\MOTION\\axes.XML", &doc), XmlLoad::Ok);
  EXPECT_EQ(LoadBoundedXml("Motion\\Axes.xml", &doc), XmlLoad::Ok);  // relative to the working folder
  EXPECT_EQ(LoadBoundedXml("C:\\Motion\\missing.xml", &doc), XmlLoad::Unreadable);
  EXPECT_EQ(LoadBoundedXml("C:\\Motion", &doc), XmlLoad::Unreadable);  // a folder
  EXPECT_EQ(LoadBoundedXml("C:\\..\\..\\etc\\passwd", &doc), XmlLoad::Unreadable);

  std::string big = "<Root>" + std::string((1u << 20) - 13, ' ') + "</Root>";
  ASSERT_EQ(big.size(), 1u << 20);
  z8test::WriteFileText(dir.file("Motion/big.xml"), big);
  EXPECT_EQ(LoadBoundedXml("C:\\Motion\\big.xml", &doc), XmlLoad::Ok);
  z8test::WriteFileText(dir.file("Motion/big.xml"), big + " ");
  EXPECT_EQ(LoadBoundedXml("C:\\Motion\\big.xml", &doc), XmlLoad::Unreadable);
  ::unsetenv("CORVANE_ROOT");
}

}  // namespace

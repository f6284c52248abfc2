// The colour label's model: the line layout, the drawing flags, the drop
// rule.
#include <gtest/gtest.h>

#include "xstatic_model.h"

namespace {

using monitors::LayoutLines;
using Lines = std::vector<std::string>;

// Ten pixels per character.
int TenPerChar(const std::string& s) { return static_cast<int>(s.size()) * 10; }

TEST(LabelLayout, LinesOfTheText) {
  struct Case {
    const char* text;
    int width;
    Lines lines;
  } cases[] = {
      {"AB\r\nCD", 100, {"AB", "CD"}},
      {"AB\n\rCD", 100, {"AB", "CD"}},
      {"ABCDEFGHIJ", 55, {"ABCDE", "FGHIJ"}},
      {"aaa bbb", 55, {"aaa", "bbb"}},
      {"ABC", 5, {"A", "B", "C"}},  // a line always takes one character
      {"", 100, {}},
      {"AB\r\n", 100, {"AB"}},
      {"\r\n\r\nX", 100, {"", "", "X"}},
      {"AB\rCD\nEF", 100, {"AB\rCD\nEF"}},  // a lone CR or LF is no line end
      {"abcd ef", 50, {"abcd ", "ef"}},     // the line ends with a blank: cut before the overflowing character
      {"a bc def gh", 50, {"a bc ", "def", "gh"}},
      {"ab cd efg", 50, {"ab", "cd", "efg"}},  // cut before the last blank, which is dropped
      {"ab", 20, {"ab"}},  // exactly as wide as the label
  };
  for (const Case& c : cases) EXPECT_EQ(LayoutLines(c.text, c.width, TenPerChar), c.lines) << c.text;
  // A character of several bytes is one character.
  EXPECT_EQ(LayoutLines("\xC3\xA4\xC3\xB6", 10, [](const std::string& s) {
              return static_cast<int>(s.size()) * 5;
            }),
            (Lines{"\xC3\xA4", "\xC3\xB6"}));
  EXPECT_EQ(monitors::FirstLineTop(true, 100, 2, 14), 36);
  EXPECT_EQ(monitors::FirstLineTop(false, 100, 2, 14), 0);
}

TEST(LabelModel, ColoursFontFlagsAndDrops) {
  monitors::CxStaticModel label(1036);
  int changes = 0;
  label.onChange = [&] { ++changes; };
  monitors::SystemColours sys;
  sys.windowText = monitors::Rgb(5, 5, 5);
  sys.buttonFace = monitors::Rgb(212, 208, 200);
  label.SetSystemColours(sys);
  EXPECT_EQ(label.textColour(), sys.windowText);
  EXPECT_EQ(label.background(), sys.buttonFace);
  label.SetTextColour(monitors::Rgb(127, 0, 0));
  label.SetFont("Arial", 14, 700);
  label.SetText("Err 5");
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(label.font().face, "Arial");
  EXPECT_EQ(label.font().weight, 700);

  label.style.align = monitors::Align::kRight;
  label.style.endEllipsis = true;
  monitors::TextFlags f = label.Flags();
  EXPECT_EQ(f.align, monitors::Align::kRight);
  EXPECT_TRUE(f.wordEllipsis && f.endEllipsis);
  EXPECT_FALSE(f.pathEllipsis || f.expandTabs);
  label.SetText("a\tb");
  EXPECT_TRUE(label.Flags().expandTabs);

  using monitors::CxStaticModel;
  EXPECT_EQ(CxStaticModel::DroppedBitmap({"/tmp/a.BMP"}), std::optional<std::string>("/tmp/a.BMP"));
  EXPECT_FALSE(CxStaticModel::DroppedBitmap({"/tmp/a.bmp", "/tmp/b.bmp"}));
  EXPECT_FALSE(CxStaticModel::DroppedBitmap({"/tmp/a.png"}));
  EXPECT_FALSE(CxStaticModel::DroppedBitmap({}));
  EXPECT_FALSE(CxStaticModel::DroppedBitmap({"/" + std::string(520, 'x') + ".bmp"})) << "a name longer than 520";
  EXPECT_FALSE(label.bitmapMode());
  label.BitmapLoaded("/tmp/a.BMP", 8, 4);
  EXPECT_TRUE(label.bitmapMode());
  EXPECT_EQ(label.bitmapWidth(), 8);
}

}  // namespace

// What the colour label of both monitors shows, without the window toolkit:
// its text, colours and font, the style bits it was made with, the drawing
// flags they give, the line layout and the bitmap-drop rule. CxStatic draws
// it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "colours.h"
#include "report_model.h"

namespace monitors {

// The static's own style, kept from before it became owner-drawn.
struct StaticStyle {
  Align align = Align::kLeft;
  bool noPrefix = false;
  bool endEllipsis = false;
  bool pathEllipsis = false;
  bool wordEllipsis = false;
  bool centreImage = false;  // the lines are centred vertically
};

struct TextFlags {
  Align align = Align::kLeft;
  bool noPrefix = false;
  bool wordEllipsis = false;
  bool endEllipsis = false;
  bool pathEllipsis = false;
  bool expandTabs = false;
};

// A font by its face, height and weight; an empty face is the window's own.
struct FontSpec {
  std::string face;
  int height = 0;
  int weight = 0;
};

class CxStaticModel {
 public:
  explicit CxStaticModel(int id = 0) : id_(id) {}
  int id() const { return id_; }
  void SetSystemColours(const SystemColours& c);
  // Called whenever what it shows changes.
  std::function<void()> onChange;

  void SetText(const std::string& text);
  const std::string& text() const { return text_; }
  void SetTextColour(Colour c);
  Colour textColour() const { return textColour_; }
  Colour background() const { return background_; }
  void SetFont(const std::string& face, int height, int weight);
  const FontSpec& font() const { return font_; }
  StaticStyle style;
  TextFlags Flags() const;

  // The file of a drop of `files` to load as the picture, or none.
  static std::optional<std::string> DroppedBitmap(const std::vector<std::string>& files);
  // A picture loaded from `path`: bitmap mode from now on.
  void BitmapLoaded(const std::string& path, int width, int height);
  bool bitmapMode() const { return bitmapMode_; }
  const std::string& bitmapPath() const { return bitmapPath_; }
  int bitmapWidth() const { return bitmapWidth_; }
  int bitmapHeight() const { return bitmapHeight_; }

 private:
  void Changed() {
    if (onChange) onChange();
  }
  int id_;
  std::string text_;
  Colour textColour_ = SystemColours{}.windowText;
  Colour background_ = SystemColours{}.buttonFace;
  FontSpec font_;
  bool bitmapMode_ = false;
  std::string bitmapPath_;
  int bitmapWidth_ = 0, bitmapHeight_ = 0;
};

// The lines of `text` in `width` pixels as `measure` gives a line's width:
// a CR LF pair (either order) ends a line; a line wider than `width` is cut
// before its last blank, or before the character that overflows when it
// has no blank or ends with one. A line always takes at least one
// character. An empty text has no line.
std::vector<std::string> LayoutLines(const std::string& text, int width,
                                     const std::function<int(const std::string&)>& measure);
// The top of the first line: centred in the height with `centre`.
int FirstLineTop(bool centre, int height, int lines, int lineHeight);

}  // namespace monitors

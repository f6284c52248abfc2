/*
 * Holds a label's content and works out its line breaks, its vertical start and which dropped file
 * may become its picture, without drawing. The setters store their values before calling Changed,
 * so the listener already reads the new state. The public style field raises no change; Flags
 * derives its result from it and the text on each call. LayoutLines takes widths from the caller's
 * function, which keeps fonts out of it.
 */
#include "xstatic_model.h"

#include <algorithm>

namespace monitors {

namespace {

constexpr size_t kMaxDropName = 520;

// The byte length of the UTF-8 character at `i` (1 for a byte that starts
// none, so every byte is taken).
size_t CharLength(const std::string& s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end counts as one byte, so the caller never steps past the text.
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 1;
  }
  return n;
}

bool EndsWithBmp(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".bmp";
}

}  // namespace

// Replaces a colour given through SetTextColour; the background takes the button face, not the
// window colour.
void CxStaticModel::SetSystemColours(const SystemColours& c) {
  textColour_ = c.windowText;
  background_ = c.buttonFace;
  Changed();
}

void CxStaticModel::SetText(const std::string& text) {
  text_ = text;
  Changed();
}

void CxStaticModel::SetTextColour(Colour c) {
  textColour_ = c;
  Changed();
}

void CxStaticModel::SetFont(const std::string& face, int height, int weight) {
  font_ = FontSpec{face, height, weight};
  Changed();
}

TextFlags CxStaticModel::Flags() const {
  TextFlags f;
  f.align = style.align;
  f.noPrefix = style.noPrefix;
  const bool ellipsis = style.endEllipsis || style.pathEllipsis || style.wordEllipsis;
  f.wordEllipsis = ellipsis;
  f.endEllipsis = style.endEllipsis;
  f.pathEllipsis = style.pathEllipsis;
  f.expandTabs = text_.find('\t') != std::string::npos;
  return f;
}

// Judges by count and name alone; whether the file really holds a bitmap shows when the caller
// loads it.
std::optional<std::string> CxStaticModel::DroppedBitmap(const std::vector<std::string>& files) {
  // A longer name would be cut, and the cut one names another file.
  if (files.size() != 1 || files[0].size() > kMaxDropName || !EndsWithBmp(files[0])) return std::nullopt;
  return files[0];
}

void CxStaticModel::BitmapLoaded(const std::string& path, int width, int height) {
  bitmapPath_ = path;
  bitmapWidth_ = width;
  bitmapHeight_ = height;
  bitmapMode_ = true;
  Changed();
}

std::vector<std::string> LayoutLines(const std::string& text, int width,
                                     const std::function<int(const std::string&)>& measure) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t i = start;
    size_t lastBlank = std::string::npos;  // of the line so far
    bool cut = false;
    while (i < text.size()) {
      const char c = text[i];
      // A lone CR or LF is no break and stays in the line. A pair at the very end adds no empty
      // line after it.
      if (i + 1 < text.size() && ((c == '\r' && text[i + 1] == '\n') || (c == '\n' && text[i + 1] == '\r'))) {
        lines.push_back(text.substr(start, i - start));
        start = i + 2;
        cut = true;
        break;
      }
      const size_t next = i + CharLength(text, i);
      // The whole line so far is measured, not the character alone; i > start lets the first
      // character through at any width, so the loop always advances.
      if (measure(text.substr(start, next - start)) > width && i > start) {
        // Character i overflows the line [start, i).
        if (lastBlank == std::string::npos || text[i - 1] == ' ') {
          lines.push_back(text.substr(start, i - start));
          start = i;
        } else {
          // The blank itself is dropped: at one pixel a byte and width 5, "ab cdef" overflows at
          // 'e' and gives "ab" and "cdef".
          lines.push_back(text.substr(start, lastBlank - start));
          start = lastBlank + 1;
        }
        cut = true;
        break;
      }
      if (c == ' ') lastBlank = i;
      i = next;
    }
    if (!cut) {
      lines.push_back(text.substr(start));
      break;
    }
  }
  return lines;
}

// Three lines of 20 in a height of 100 start at 20; three of 40 start at -10, cut equally above
// and below.
int FirstLineTop(bool centre, int height, int lines, int lineHeight) {
  return centre ? (height - lines * lineHeight) / 2 : 0;
}

}  // namespace monitors

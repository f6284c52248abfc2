// Colours as the system keeps them (0x00BBGGRR) and the system colours the
// widgets start from; the window layer fills them from the toolkit.
#pragma once

#include <cstdint>

namespace monitors {

using Colour = uint32_t;
constexpr Colour Rgb(uint8_t r, uint8_t g, uint8_t b) { return Colour{r} | Colour{g} << 8 | Colour{b} << 16; }
constexpr uint8_t Red(Colour c) { return c & 0xFF; }
constexpr uint8_t Green(Colour c) { return (c >> 8) & 0xFF; }
constexpr uint8_t Blue(Colour c) { return (c >> 16) & 0xFF; }

// -1: "the system's window colour" where a colour is given.
inline constexpr Colour kDefaultColour = 0xFFFFFFFFu;

struct SystemColours {
  Colour windowText = Rgb(0, 0, 0);
  Colour window = Rgb(255, 255, 255);
  Colour buttonFace = Rgb(240, 240, 240);
};

}  // namespace monitors

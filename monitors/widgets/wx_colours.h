// Colours between the widgets' models and the toolkit.
#pragma once

#include <wx/colour.h>
#include <wx/settings.h>

#include "colours.h"

namespace monitors {

inline wxColour ToWx(Colour c) { return wxColour(Red(c), Green(c), Blue(c)); }

// Alpha is dropped, so a half-transparent wxColour comes back opaque from ToWx.
inline Colour FromWx(const wxColour& c) { return Rgb(c.Red(), c.Green(), c.Blue()); }

// Reads the toolkit's settings at the time of the call; a model does not follow a later theme
// change until SetSystemColours is called again.
inline SystemColours ToolkitColours() {
  SystemColours s;
  s.windowText = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  s.window = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  s.buttonFace = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  return s;
}

}  // namespace monitors

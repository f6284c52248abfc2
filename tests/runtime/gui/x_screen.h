// The screen as the X server holds it, read from the server itself: the
// toolkit's screen context may hand back an earlier picture of a window,
// and it leaves out the pop-up windows (dropped-down menus) drawn over the
// toplevels.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <wx/image.h>

#include <algorithm>
#include <string>
#include <vector>

namespace z8test {

// A rectangle of the screen, with every window drawn over it; black where
// the server has nothing to give.
inline wxImage ReadScreen(const wxRect& rect) {
  wxImage image(std::max(1, rect.width), std::max(1, rect.height));
  image.SetRGB(wxRect(0, 0, image.GetWidth(), image.GetHeight()), 0, 0, 0);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return image;
  // The server refuses a read beyond the screen's edges (and Xlib's error
  // handler would end the program): only the part on the screen is read.
  const int screen = DefaultScreen(display);
  const wxRect on = rect.Intersect(wxRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)));
  XImage* x = on.IsEmpty() ? nullptr
                           : XGetImage(display, DefaultRootWindow(display), on.x, on.y, static_cast<unsigned>(on.width),
                                       static_cast<unsigned>(on.height), AllPlanes, ZPixmap);
  if (x) {
    auto channel = [](unsigned long px, unsigned long mask) {
      int shift = 0;
      while (mask && !(mask & 1)) mask >>= 1, ++shift;
      return static_cast<unsigned char>(mask ? ((px >> shift) & mask) * 255 / mask : 0);
    };
    for (int py = 0; py < on.height; ++py) {
      for (int px = 0; px < on.width; ++px) {
        const unsigned long p = XGetPixel(x, px, py);
        image.SetRGB(on.x - rect.x + px, on.y - rect.y + py, channel(p, x->red_mask), channel(p, x->green_mask),
                     channel(p, x->blue_mask));
      }
    }
    XDestroyImage(x);
  }
  XCloseDisplay(display);
  return image;
}

inline void SavePng(const wxImage& image, const std::string& file) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  image.SaveFile(file, wxBITMAP_TYPE_PNG);
}

// The pop-up windows on the screen now (viewable, placed by the program
// itself rather than a window manager: menus, tooltips), the topmost last.
inline std::vector<wxRect> PopupRects() {
  std::vector<wxRect> rects;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return rects;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.override_redirect) {
        rects.emplace_back(a.x, a.y, a.width, a.height);
      }
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return rects;
}

}  // namespace z8test

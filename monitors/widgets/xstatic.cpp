/*
 * Draws a label from a model that it owns or borrows, and repaints when the model reports a
 * change. The model's setters end in onChange, which runs Sync to take over the font and request a
 * paint; OnPaint then reads text, colours and flags afresh. The picture's pixels live here in
 * bitmap_ while the model keeps its path, size and mode, so DropFiles updates both.
 */
#include "xstatic.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include "wx_colours.h"

using monitors::Align;

namespace {

// Tabs expanded to the next multiple of eight characters.
wxString ExpandTabs(const wxString& s) {
  wxString out;
  for (wxUniChar c : s) {
    if (c == '\t') {
      // At least one space is added: "ab\tc" gets six, and a tab after eight characters gets
      // eight.
      do out += ' '; while (out.length() % 8 != 0);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// A borrowed model must outlive the label, whose destructor still writes to it, and serves one
// label at a time because onChange holds a single callback.
CxStatic::CxStatic(wxWindow* parent, wxWindowID id, const wxString& text, monitors::CxStaticModel* model,
                   const wxPoint& pos, const wxSize& size, long style)
    : wxWindow(parent, id, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      owned_(model ? nullptr : std::make_unique<monitors::CxStaticModel>(id)),
      model_(model ? model : owned_.get()) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);  // no erasing: the drawing covers the whole label
  monitors::StaticStyle& s = model_->style;
  s.align = (style & wxALIGN_CENTRE_HORIZONTAL) ? Align::kCentre : (style & wxALIGN_RIGHT) ? Align::kRight : Align::kLeft;
  s.endEllipsis = (style & wxST_ELLIPSIZE_END) != 0;
  s.pathEllipsis = (style & wxST_ELLIPSIZE_MIDDLE) != 0;
  s.wordEllipsis = (style & wxST_ELLIPSIZE_START) != 0;
  s.centreImage = (style & wxALIGN_CENTRE_VERTICAL) != 0;
  font_ = GetFont().IsOk() ? GetFont() : *wxNORMAL_FONT;
  model_->SetSystemColours(monitors::ToolkitColours());
  if (!text.empty()) model_->SetText(text.utf8_string());
  // Installed after the calls above so that they do not run this Sync; the one at the end covers
  // them.
  model_->onChange = [this] { Sync(); };
  DragAcceptFiles(true);
  Bind(wxEVT_PAINT, &CxStatic::OnPaint, this);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    Refresh(false);
    e.Skip();
  });
  Bind(wxEVT_DROP_FILES, [this](wxDropFilesEvent& e) {
    std::vector<std::string> files;
    for (int i = 0; i < e.GetNumberOfFiles(); ++i) files.push_back(e.GetFiles()[i].utf8_string());
    DropFiles(files);
  });
  Sync();
}

// The callback captured this, so a borrowed model that lives on must not keep it.
CxStatic::~CxStatic() { model_->onChange = nullptr; }

bool CxStatic::SetFont(const wxFont& font) {
  const bool changed = wxWindow::SetFont(font);
  font_ = font;
  Refresh(false);
  return changed;
}

void CxStatic::Sync() {
  const monitors::FontSpec& f = model_->font();
  // A face named in the model replaces a font given as wxFont; with no face, or one that builds no
  // valid font, font_ stays.
  if (!f.face.empty()) {
    // A height in pixels, as the label's font is asked for.
    wxFont built(wxFontInfo(wxSize(0, f.height)).FaceName(wxString::FromUTF8(f.face)).Weight(f.weight));
    if (built.IsOk()) font_ = built;
  }
  Refresh(false);
}

void CxStatic::DropFiles(const std::vector<std::string>& files) {
  std::optional<std::string> path = monitors::CxStaticModel::DroppedBitmap(files);
  if (!path) return;
  wxBitmap loaded;
  {
    wxLogNull quiet;  // a file that is no bitmap changes nothing, and says nothing
    loaded.LoadFile(wxString::FromUTF8(*path), wxBITMAP_TYPE_BMP);
  }
  if (!loaded.IsOk()) return;
  bitmap_ = loaded;
  model_->BitmapLoaded(*path, loaded.GetWidth(), loaded.GetHeight());
}

void CxStatic::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  const wxColour background = monitors::ToWx(model_->background());
  dc.SetBackground(wxBrush(background));
  dc.Clear();
  if (model_->bitmapMode() && bitmap_.IsOk()) {
    // The picture's width - 1 and height - 1 stretched over the label.
    const wxRect source(0, 0, std::max(1, bitmap_.GetWidth() - 1), std::max(1, bitmap_.GetHeight() - 1));
    // A 100 by 50 bitmap gives a 99 by 49 part, and a side of one pixel stays one, so the
    // rectangle is not empty.
    wxImage part = bitmap_.ConvertToImage().GetSubImage(source);
    if (size.x > 0 && size.y > 0) dc.DrawBitmap(wxBitmap(part.Scale(size.x, size.y)), 0, 0);
  }
  dc.SetFont(font_);
  dc.SetTextForeground(monitors::ToWx(model_->textColour()));
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  const monitors::TextFlags flags = model_->Flags();
  // Widths depend on the font set in dc above, and are taken from the raw text, before mnemonics
  // and tabs are handled.
  std::vector<std::string> lines = monitors::LayoutLines(
      model_->text(), size.x, [&](const std::string& s) { return dc.GetTextExtent(wxString::FromUTF8(s)).x; });
  const int lineHeight = dc.GetCharHeight();
  const int top = monitors::FirstLineTop(model_->style.centreImage, size.y, static_cast<int>(lines.size()), lineHeight);
  for (size_t i = 0; i < lines.size(); ++i) {
    wxString line = wxString::FromUTF8(lines[i]);
    // Mnemonics go first so that tab stops count the characters as drawn.
    if (!flags.noPrefix) line = wxControl::RemoveMnemonics(line);
    if (flags.expandTabs) line = ExpandTabs(line);
    if (flags.endEllipsis || flags.pathEllipsis || flags.wordEllipsis) {
      line = wxControl::Ellipsize(line, dc, flags.pathEllipsis ? wxELLIPSIZE_MIDDLE : wxELLIPSIZE_END, size.x);
    }
    const int width = dc.GetTextExtent(line).x;
    // In 100 pixels a line of 60 starts at 20 centred or 40 on the right; one of 130 starts at -15
    // or -30 and loses its left end.
    const int x = flags.align == Align::kCentre ? (size.x - width) / 2 : flags.align == Align::kRight ? size.x - width : 0;
    dc.DrawText(line, x, top + static_cast<int>(i) * lineHeight);
  }
}

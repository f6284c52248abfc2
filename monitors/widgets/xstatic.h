// CxStatic: the colour label of both monitors in the window toolkit. It
// draws its model double-buffered: the background colour, the text in its
// own colour and font laid out in lines, or a bitmap file dropped onto it,
// stretched over the label.
#pragma once

#include <wx/bitmap.h>
#include <wx/window.h>

#include <memory>
#include <string>
#include <vector>

#include "xstatic_model.h"

class CxStatic : public wxWindow {
 public:
  // `style` takes the static's alignment (wxALIGN_CENTRE_HORIZONTAL,
  // wxALIGN_RIGHT) and ellipsis (wxST_ELLIPSIZE_*) flags. Over `model`, or
  // over one of its own when null.
  CxStatic(wxWindow* parent, wxWindowID id, const wxString& text = wxString(),
           monitors::CxStaticModel* model = nullptr, const wxPoint& pos = wxDefaultPosition,
           const wxSize& size = wxDefaultSize, long style = 0);
  ~CxStatic() override;

  monitors::CxStaticModel& model() { return *model_; }
  void SetText(const wxString& text) { model_->SetText(text.utf8_string()); }
  using wxWindow::SetFont;
  void SetFont(const wxString& face, int height, int weight) {
    model_->SetFont(face.utf8_string(), height, weight);
  }
  bool SetFont(const wxFont& font) override;
  // What a drop of these files does (the drop handler's work).
  void DropFiles(const std::vector<std::string>& files);
  const wxBitmap& bitmap() const { return bitmap_; }

 private:
  void OnPaint(wxPaintEvent& event);
  void Sync();

  std::unique_ptr<monitors::CxStaticModel> owned_;
  monitors::CxStaticModel* model_;
  wxFont font_;
  wxBitmap bitmap_;
};

#pragma once
// Layouts are given in twips (1440 to the inch); windows are placed in pixels at the display's
// actual DPI, so 15 twips make a pixel at 96 dpi and fewer at higher settings.

#include <windows.h>

namespace kartolov::ui {

class Twips {
 public:
  // The system DPI, which a DPI-aware program is laid out for.
  static Twips ForScreen();

  int X(int twips) const { return MulDiv(twips, dpiX_, kPerInch); }
  int Y(int twips) const { return MulDiv(twips, dpiY_, kPerInch); }
  // Points (1/72 inch) as a font height for LOGFONT: negative, the character height in pixels.
  int FontHeight(double points) const;

 private:
  static constexpr int kPerInch = 1440;
  Twips(int dpiX, int dpiY) : dpiX_(dpiX), dpiY_(dpiY) {}
  int dpiX_;
  int dpiY_;
};

// One row of a window's layout: a child control, its class, text and style, placed in twips.
struct ControlLayout {
  int id;
  const wchar_t* className;
  const wchar_t* text;
  int left, top, width, height;  // twips
  DWORD style;
};

// Creates the control, visible, inside parent at the display's DPI, and gives it font.
HWND CreateLaidOutControl(HWND parent, HINSTANCE instance, const Twips& twips,
                          const ControlLayout& layout, HFONT font, DWORD exStyle = 0);

// A window whose client area is width x height pixels, for the style it has.
SIZE WindowSizeForClient(HWND window, int width, int height);

// A font from its face, size in points and settings; the caller deletes it.
HFONT MakeFont(const Twips& twips, const wchar_t* face, double points, int weight = FW_NORMAL,
               bool underline = false, BYTE charset = DEFAULT_CHARSET);

}  // namespace kartolov::ui

#include "twips.h"

#include <cmath>
#include <cwchar>

namespace kartolov::ui {

Twips Twips::ForScreen() {
  HDC screen = GetDC(nullptr);
  const Twips twips(GetDeviceCaps(screen, LOGPIXELSX), GetDeviceCaps(screen, LOGPIXELSY));
  ReleaseDC(nullptr, screen);
  return twips;
}

int Twips::FontHeight(double points) const {
  return -static_cast<int>(std::lround(points * dpiY_ / 72.0));
}

HWND CreateLaidOutControl(HWND parent, HINSTANCE instance, const Twips& twips,
                          const ControlLayout& layout, HFONT font, DWORD exStyle) {
  HWND control = CreateWindowExW(
      exStyle, layout.className, layout.text, WS_CHILD | WS_VISIBLE | layout.style,
      twips.X(layout.left), twips.Y(layout.top), twips.X(layout.width), twips.Y(layout.height),
      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)), instance, nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

SIZE WindowSizeForClient(HWND window, int width, int height) {
  RECT rect{0, 0, width, height};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

HFONT MakeFont(const Twips& twips, const wchar_t* face, double points, int weight, bool underline,
               BYTE charset) {
  LOGFONTW font{};
  font.lfHeight = twips.FontHeight(points);
  font.lfWeight = weight;
  font.lfUnderline = underline ? TRUE : FALSE;
  font.lfCharSet = charset;
  font.lfQuality = DEFAULT_QUALITY;
  std::wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectW(&font);
}

}  // namespace kartolov::ui

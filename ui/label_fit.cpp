#include "label_fit.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <string>

namespace kartolov::ui {
namespace {

// The static styles that draw their window text, and of those the ones that wrap it.
bool IsTextStyle(LONG_PTR type) {
  return type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == SS_LEFTNOWORDWRAP ||
         type == SS_SIMPLE;
}
bool WrapsText(LONG_PTR type) { return type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT; }

bool IsTextLabel(HWND window) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  return _wcsicmp(name, L"Static") == 0 &&
         IsTextStyle(GetWindowLongPtrW(window, GWL_STYLE) & SS_TYPEMASK);
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

RECT RectInParent(HWND window, HWND parent) {
  RECT rect{};
  GetWindowRect(window, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// What a label needs for its window: its text, and the frame around its client area.
SIZE NeededForLabel(HWND label) {
  RECT outer{}, inner{};
  GetWindowRect(label, &outer);
  GetClientRect(label, &inner);
  const SIZE text = LabelTextSize(label);
  return {text.cx + (outer.right - outer.left) - inner.right,
          text.cy + (outer.bottom - outer.top) - inner.bottom};
}

bool ShareARow(const RECT& a, const RECT& b) { return a.top < b.bottom && b.top < a.bottom; }

POINT FarCorner(const std::vector<LayoutBox>& boxes) {
  POINT corner{0, 0};
  for (const LayoutBox& box : boxes) {
    corner.x = std::max(corner.x, box.rect.right);
    corner.y = std::max(corner.y, box.rect.bottom);
  }
  return corner;
}

void GrowDown(std::vector<LayoutBox>& boxes, std::size_t index) {
  RECT& rect = boxes[index].rect;
  const LONG growth = boxes[index].needed.cy - (rect.bottom - rect.top);
  if (growth <= 0) return;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (i != index && boxes[i].rect.top >= rect.bottom) OffsetRect(&boxes[i].rect, 0, growth);
  rect.bottom += growth;
}

void GrowRight(std::vector<LayoutBox>& boxes, std::size_t index) {
  RECT& rect = boxes[index].rect;
  const LONG growth = boxes[index].needed.cx - (rect.right - rect.left);
  if (growth <= 0) return;
  const auto after = [&](const LayoutBox& box) {
    return &box != &boxes[index] && ShareARow(box.rect, rect) && box.rect.left >= rect.right;
  };
  LONG nearest = LONG_MAX;
  for (const LayoutBox& box : boxes)
    if (after(box)) nearest = std::min(nearest, box.rect.left);
  const LONG overlap = nearest == LONG_MAX ? 0 : rect.right + growth - nearest;
  if (overlap > 0)
    for (LayoutBox& box : boxes)
      if (after(box)) OffsetRect(&box.rect, overlap, 0);
  rect.right += growth;
}

}  // namespace

SIZE LabelTextSize(HWND label) {
  const LONG_PTR style = GetWindowLongPtrW(label, GWL_STYLE);
  // The format that a static control draws its text with.
  UINT format = DT_CALCRECT | DT_EXPANDTABS;
  format |= WrapsText(style & SS_TYPEMASK) ? DT_WORDBREAK : DT_SINGLELINE;
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  RECT client{};
  GetClientRect(label, &client);
  RECT text{0, 0, client.right, 0};
  const std::wstring caption = WindowText(label);
  HDC dc = GetDC(label);
  const auto font = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
  // Without a font of its own the label draws in the DC's, the system font.
  HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, format);
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(label, dc);
  return {text.right - text.left, text.bottom - text.top};
}

SIZE MakeRoomForText(std::vector<LayoutBox>& boxes, SIZE client) {
  const POINT before = FarCorner(boxes);
  std::vector<std::size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const RECT &ra = boxes[a].rect, &rb = boxes[b].rect;
    return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
  });
  for (std::size_t index : order) {
    GrowDown(boxes, index);
    GrowRight(boxes, index);
  }
  const POINT after = FarCorner(boxes);
  return {client.cx + std::max(0L, after.x - before.x),
          client.cy + std::max(0L, after.y - before.y)};
}

SIZE FitChildrenToText(HWND parent, SIZE client, std::span<RECT> painted) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  std::vector<LayoutBox> boxes;
  for (HWND child : children)
    boxes.push_back(
        {RectInParent(child, parent), IsTextLabel(child) ? NeededForLabel(child) : SIZE{}});
  for (const RECT& piece : painted) boxes.push_back({piece, {}});

  const std::vector<LayoutBox> laidOut = boxes;
  const SIZE fitted = MakeRoomForText(boxes, client);
  for (std::size_t i = 0; i < children.size(); ++i) {
    const RECT& rect = boxes[i].rect;
    if (EqualRect(&rect, &laidOut[i].rect)) continue;
    SetWindowPos(children[i], nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  for (std::size_t i = 0; i < painted.size(); ++i) painted[i] = boxes[children.size() + i].rect;
  return fitted;
}

}  // namespace kartolov::ui

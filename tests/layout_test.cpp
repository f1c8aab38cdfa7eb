// The windows' layout in the fonts the system really gives: every label holds its text, no two
// controls overlap, all lie inside the client area, and the About box keeps its order (and,
// under the default code page, its positions). CTest runs the WindowLayout tests twice: here, and
// on a Russian system (code page 1251) whose faces are wider than those the layout was drawn for.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "form1.h"
#include "form7.h"
#include "label_fit.h"
#include "shell.h"
#include "twips.h"
#include "wide_text.h"
#include "window_test_support.h"

namespace kartolov::ui {
namespace {

using test::ClassName;
using test::WindowText;

std::string Describe(const RECT& rect) {
  char text[64];
  std::snprintf(text, sizeof text, "(%ld, %ld)-(%ld, %ld)", rect.left, rect.top, rect.right,
                rect.bottom);
  return text;
}

struct RoomCase {
  const char* name;
  std::vector<LayoutBox> boxes;
  SIZE client;
  std::vector<RECT> expected;
  SIZE expectedClient;
};

TEST(MakeRoomForText, GrowsLabelsAndMovesOnlyWhatMustMove) {
  const RoomCase cases[] = {
      {"text that fits moves nothing",
       {{{10, 10, 50, 23}, {30, 13}}, {{10, 30, 100, 50}, {}}},
       {120, 60},
       {{10, 10, 50, 23}, {10, 30, 100, 50}},
       {120, 60}},
      {"a label taller by a line moves what lies below it by as much, not what lies beside it",
       {{{10, 10, 110, 36}, {100, 39}}, {{120, 10, 150, 30}, {}}, {{10, 50, 100, 70}, {}}},
       {160, 80},
       {{10, 10, 110, 49}, {120, 10, 150, 30}, {10, 63, 100, 83}},
       {160, 93}},
      {"a label wider by less than the gap before the next moves nothing else",
       {{{10, 10, 47, 27}, {39, 17}}, {{50, 10, 150, 29}, {}}},
       {160, 40},
       {{10, 10, 49, 27}, {50, 10, 150, 29}},
       {160, 40}},
      {"a label wider than the gap moves the rest of its row by the overlap, the client too",
       {{{10, 10, 47, 27}, {50, 17}},
        {{50, 10, 150, 29}, {}},
        {{160, 10, 200, 29}, {}},
        {{10, 40, 200, 60}, {}}},
       {210, 70},
       {{10, 10, 60, 27}, {60, 10, 160, 29}, {170, 10, 210, 29}, {10, 40, 200, 60}},
       {220, 70}},
      {"growth below a label that grew adds up",
       {{{0, 30, 100, 50}, {100, 30}}, {{0, 0, 100, 20}, {100, 30}}, {{0, 60, 100, 80}, {}}},
       {100, 90},
       {{0, 40, 100, 70}, {0, 0, 100, 30}, {0, 80, 100, 100}},
       {100, 110}},
  };
  for (const RoomCase& room : cases) {
    std::vector<LayoutBox> boxes = room.boxes;
    const SIZE client = MakeRoomForText(boxes, room.client);
    EXPECT_EQ(client.cx, room.expectedClient.cx) << room.name;
    EXPECT_EQ(client.cy, room.expectedClient.cy) << room.name;
    for (std::size_t i = 0; i < boxes.size(); ++i)
      EXPECT_TRUE(EqualRect(&boxes[i].rect, &room.expected[i]))
          << room.name << ": box " << i << " at " << Describe(boxes[i].rect) << ", not "
          << Describe(room.expected[i]);
  }
}

// A label's text measured here, in the label's own font: on one line, and wrapped to its width.
struct TextExtent {
  SIZE oneLine{};
  RECT wrapped{};
  int lineHeight = 0;
};

TextExtent MeasureLabel(HWND label) {
  const std::wstring text = WindowText(label);
  RECT client{};
  GetClientRect(label, &client);
  TextExtent extent;
  extent.wrapped = {0, 0, client.right, 0};
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent.oneLine);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent.wrapped,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  extent.lineHeight = metrics.tmHeight;
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  return extent;
}

bool IsTextLabel(HWND control) {
  const auto type = GetWindowLongPtrW(control, GWL_STYLE) & SS_TYPEMASK;
  return _wcsicmp(ClassName(control).c_str(), L"Static") == 0 && type != SS_ICON &&
         !WindowText(control).empty();
}

bool WrapsText(HWND label) {
  const auto type = GetWindowLongPtrW(label, GWL_STYLE) & SS_TYPEMASK;
  return type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
}

std::vector<HWND> Children(HWND window) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  return children;
}

RECT RectIn(HWND window, HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Every label holds its text: wrapped to its width, all lines inside its height; and on one line
// when it holds one line only or does not wrap.
void ExpectLabelsHoldTheirText(HWND window) {
  for (HWND label : Children(window)) {
    if (!IsTextLabel(label)) continue;
    const std::wstring text = WindowText(label);
    RECT client{};
    GetClientRect(label, &client);
    const TextExtent extent = MeasureLabel(label);
    EXPECT_LE(extent.wrapped.right, client.right) << Narrow(text);
    EXPECT_LE(extent.wrapped.bottom, client.bottom)
        << Narrow(text) << ": the last of its lines is cut off";
    if (client.bottom < 2 * extent.lineHeight || !WrapsText(label)) {
      EXPECT_LE(extent.oneLine.cx, client.right) << Narrow(text) << ": does not fit on one line";
      EXPECT_LE(extent.oneLine.cy, client.bottom) << Narrow(text);
    }
  }
}

void ExpectNoOverlapInsideTheClientArea(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  const std::vector<HWND> children = Children(window);
  for (std::size_t i = 0; i < children.size(); ++i) {
    const RECT rect = RectIn(window, children[i]);
    const std::string name = Narrow(WindowText(children[i])) + " " + Describe(rect);
    RECT inside{};
    IntersectRect(&inside, &rect, &client);
    EXPECT_TRUE(EqualRect(&inside, &rect)) << name << " leaves " << Describe(client);
    for (std::size_t j = i + 1; j < children.size(); ++j) {
      const RECT other = RectIn(window, children[j]);
      RECT common{};
      EXPECT_FALSE(IntersectRect(&common, &rect, &other))
          << name << " overlaps " << Narrow(WindowText(children[j])) << " " << Describe(other);
    }
  }
}

// How a control of the About box is sized on screen.
enum class Sized { kAsLaidOut, kHeightByText, kByPicture };

struct AboutRow {
  int id;
  const char* name;
  int left, top, width, height;  // twips
  Sized sized;
};

// The About box's layout, top to bottom.
const AboutRow kAboutBox[] = {
    {kForm7Picture1, "Picture1", 300, 300, 540, 540, Sized::kByPicture},
    {kForm7Label1, "Label1", 1200, 300, 2910, 540, Sized::kHeightByText},
    {kForm7Label4, "Label4", 1200, 900, 2895, 195, Sized::kAsLaidOut},
    {kForm7Label3, "Label3", 1200, 1200, 2895, 195, Sized::kAsLaidOut},
    {kForm7Label2, "Label2", 1200, 1500, 555, 255, Sized::kAsLaidOut},
    {kForm7Text1, "Text1", 1800, 1500, 2295, 285, Sized::kAsLaidOut},
    {kForm7Label5, "Label5", 480, 1920, 3735, 495, Sized::kAsLaidOut},
    {IDOK, "Command1", 1200, 2820, 2355, 435, Sized::kAsLaidOut},
};
constexpr int kSeparatorTop = 2580;  // twips, Line1 and Line2
constexpr int kAboutClientHeight = 3330;

// What lies above or left of another in the layout still does on screen.
void ExpectTheLayoutsOrder(HWND box) {
  for (const AboutRow& a : kAboutBox) {
    const RECT onScreen = RectIn(box, GetDlgItem(box, a.id));
    for (const AboutRow& b : kAboutBox) {
      const RECT other = RectIn(box, GetDlgItem(box, b.id));
      const bool sameRow = a.top < b.top + b.height && b.top < a.top + a.height;
      if (a.top + a.height <= b.top) {
        EXPECT_LE(onScreen.bottom, other.top) << a.name << " above " << b.name;
      }
      if (sameRow && a.left + a.width <= b.left) {
        EXPECT_LE(onScreen.right, other.left) << a.name << " left of " << b.name;
      }
    }
  }
}

void ExpectTheLayoutsPositions(HWND box, const Twips& twips) {
  for (const AboutRow& row : kAboutBox) {
    HWND control = GetDlgItem(box, row.id);
    const RECT rect = RectIn(box, control);
    EXPECT_EQ(rect.left, twips.X(row.left)) << row.name;
    EXPECT_EQ(rect.top, twips.Y(row.top)) << row.name;
    const SIZE size = {rect.right - rect.left, rect.bottom - rect.top};
    switch (row.sized) {
      case Sized::kAsLaidOut:
        EXPECT_EQ(size.cx, twips.X(row.width)) << row.name;
        EXPECT_EQ(size.cy, twips.Y(row.height)) << row.name;
        break;
      case Sized::kHeightByText:
        EXPECT_EQ(size.cx, twips.X(row.width)) << row.name;
        EXPECT_EQ(size.cy, MeasureLabel(control).wrapped.bottom) << row.name;
        break;
      case Sized::kByPicture:
        EXPECT_EQ(size.cx, GetSystemMetrics(SM_CXICON)) << row.name;
        EXPECT_EQ(size.cy, GetSystemMetrics(SM_CYICON)) << row.name;
        break;
    }
  }
}

// The row of the etched separator: the first row of the client area that is button shadow all
// across the separator's middle; -1 if none.
int SeparatorRow(HWND box, const Twips& twips) {
  RECT client{};
  GetClientRect(box, &client);
  HDC dc = GetDC(box);
  int found = -1;
  for (int y = 0; y < client.bottom && found < 0; ++y) {
    bool shadow = true;
    for (int x = twips.X(600); x < twips.X(4080) && shadow; x += 7)
      shadow = GetPixel(dc, x, y) == GetSysColor(COLOR_BTNSHADOW);
    if (shadow) found = y;
  }
  ReleaseDC(box, dc);
  return found;
}

// What lies below the thanks (Label5) keeps its distance to it: the separator, the button and the
// bottom of the client area move down by as much as it grows.
void ExpectWhatIsBelowTheThanksToMoveWithIt(HWND box, const Twips& twips) {
  const int laidOutBottom = twips.Y(1920) + twips.Y(495);
  const int bottom = RectIn(box, GetDlgItem(box, kForm7Label5)).bottom;
  RECT client{};
  GetClientRect(box, &client);
  EXPECT_EQ(RectIn(box, GetDlgItem(box, IDOK)).top - bottom, twips.Y(2820) - laidOutBottom);
  EXPECT_EQ(client.bottom - bottom, twips.Y(kAboutClientHeight) - laidOutBottom);
  RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  EXPECT_EQ(SeparatorRow(box, twips) - bottom, twips.Y(kSeparatorTop) - laidOutBottom);
}

// The Russian run asks for its code page: a locale that did not take would test nothing new.
void ExpectTheCodePageAskedFor() {
  const char* page = std::getenv("KARTOLOV_CODE_PAGE");
  if (page == nullptr) return;
  ASSERT_EQ(GetACP(), std::strtoul(page, nullptr, 10)) << "the locale did not take";
}

std::wstring FaceOf(HWND control) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return face;
}

class WindowLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ExpectTheCodePageAskedFor();
    if (HasFatalFailure()) return;
    form_ = std::make_unique<Form1>(GetModuleHandleW(nullptr),
                                    std::filesystem::temp_directory_path(), shell_);
    form_->Show();
  }

  void TearDown() override {
    form_.reset();
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // the window's end posted it
  }

  SystemShell shell_;  // never reached: nothing here opens a dialog of the shell
  std::unique_ptr<Form1> form_;
};

TEST_F(WindowLayout, MainWindowsLabelsHoldTheirTextInsideTheClientArea) {
  HWND window = form_->Window();
  std::printf("code page %u; the labels are drawn in %ls\n", GetACP(),
              FaceOf(GetDlgItem(window, Label2(0))).c_str());
  ExpectLabelsHoldTheirText(window);
  ExpectNoOverlapInsideTheClientArea(window);
  form_->ShowPictureCount("Рисунки: 32767");
  ExpectLabelsHoldTheirText(window);
}

TEST_F(WindowLayout, AboutBoxsLabelsHoldTheirTextAndTheLayoutKeepsItsOrder) {
  const Twips twips = Twips::ForScreen();
  const bool shown =
      test::WhileModal([] { return test::FindThreadWindow(L"#32770"); },
                       [&](HWND box) {
                         std::printf("code page %u; the labels are drawn in %ls\n", GetACP(),
                                     FaceOf(GetDlgItem(box, kForm7Label5)).c_str());
                         ExpectLabelsHoldTheirText(box);
                         ExpectNoOverlapInsideTheClientArea(box);
                         ExpectTheLayoutsOrder(box);
                         ExpectWhatIsBelowTheThanksToMoveWithIt(box, twips);
                         if (GetACP() == 1252) {
                           ExpectTheLayoutsPositions(box, twips);
                         }
                         PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
                       },
                       [&] { ShowForm7(form_->Window()); });
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace kartolov::ui

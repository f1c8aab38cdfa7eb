#include "form7.h"

#include <commctrl.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <vector>

#include "executable.h"
#include "label_fit.h"
#include "twips.h"
#include "ui_texts.h"

namespace kartolov::ui {
namespace {

constexpr int kClientWidth = 4695;  // twips
constexpr int kClientHeight = 3330;
constexpr int kLineLeft = 120;
constexpr int kLineRight = 4560;
constexpr int kLineTop = 2580;

struct Version {
  WORD major = 0, minor = 0, revision = 0;
};

enum class Font { kDialog, kTitle, kAddress, kButton };

struct ControlSpec : ControlLayout {
  Font font;
};

// One line each; Label1 and Label5 wrap.
constexpr DWORD kLabel = SS_LEFTNOWORDWRAP | SS_NOPREFIX;

// In tab order, which is the order of creation.
constexpr std::array kControls = {
    ControlSpec{kForm7Label1, WC_STATICW, L"Приложение", 1200, 300, 2910, 540,
                SS_LEFT | SS_NOPREFIX, Font::kTitle},
    ControlSpec{kForm7Label3, WC_STATICW, texts::kCopyright, 1200, 1200, 2895, 195, kLabel,
                Font::kDialog},
    ControlSpec{kForm7Picture1, WC_STATICW, L"", 300, 300, 540, 540, SS_ICON, Font::kDialog},
    ControlSpec{kForm7Label4, WC_STATICW, L"ИМЯ.EXE  Версия 0.0.0", 1200, 900, 2895, 195, kLabel,
                Font::kDialog},
    ControlSpec{IDOK, WC_BUTTONW, texts::kOk, 1200, 2820, 2355, 435, WS_TABSTOP | BS_DEFPUSHBUTTON,
                Font::kButton},
    ControlSpec{kForm7Text1, WC_EDITW, texts::kEmail, 1800, 1500, 2295, 285,
                WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, Font::kAddress},
    ControlSpec{kForm7Label2, WC_STATICW, texts::kEmailLabel, 1200, 1500, 555, 255, kLabel,
                Font::kDialog},
    ControlSpec{kForm7Label5, WC_STATICW, texts::kThanks, 480, 1920, 3735, 495,
                SS_CENTER | SS_NOPREFIX, Font::kDialog},
};

Version ReadVersion(const std::filesystem::path& executable) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(executable.c_str(), &ignored);
  std::vector<BYTE> record(size);
  void* value = nullptr;
  UINT length = 0;
  if (size == 0 || !GetFileVersionInfoW(executable.c_str(), 0, size, record.data()) ||
      !VerQueryValueW(record.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
    return {};
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
  return {HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
          HIWORD(info->dwFileVersionLS)};
}

class Form7 {
 public:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  explicit Form7(HWND dialog) : dialog_(dialog), twips_(Twips::ForScreen()) {}
  ~Form7();
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Load();
  void CreateControls();
  void LayOut();
  void FitLabel1();
  void PlaceOverOwner(SIZE client);
  void PaintLines();
  HFONT FontFor(Font font) const;

  HWND dialog_;
  Twips twips_;
  RECT separator_{};  // where Line1 and Line2 lie, in pixels
  HFONT dialogFont_ = MakeFont(twips_, L"MS Shell Dlg", 8);
  HFONT titleFont_ = MakeFont(twips_, L"MS Sans Serif", 9.75, FW_BOLD, false, RUSSIAN_CHARSET);
  HFONT addressFont_ = MakeFont(twips_, L"MS Sans Serif", 8.25, FW_NORMAL, true, RUSSIAN_CHARSET);
  HFONT buttonFont_ = MakeFont(twips_, L"MS Sans Serif", 8.25, FW_BOLD, false, RUSSIAN_CHARSET);
};

Form7::~Form7() {
  for (HFONT font : {dialogFont_, titleFont_, addressFont_, buttonFont_}) DeleteObject(font);
}

INT_PTR CALLBACK Form7::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = new Form7(dialog);
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->Load();
    return FALSE;  // Load gave the button the focus
  }
  auto* self = reinterpret_cast<Form7*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (self == nullptr) return FALSE;
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
    delete self;
    return FALSE;
  }
  return self->HandleMessage(message, wParam, lParam);
}

INT_PTR Form7::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // The button, Enter (IDOK) and Esc (IDCANCEL) unload the dialog.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog_, IDOK);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      // Labels are transparent; the address box lies on the button face.
      HDC dc = reinterpret_cast<HDC>(wParam);
      const bool address = GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == kForm7Text1;
      SetBkMode(dc, address ? OPAQUE : TRANSPARENT);
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      SetTextColor(dc, GetSysColor(address ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
      return reinterpret_cast<INT_PTR>(address ? GetSysColorBrush(COLOR_BTNFACE)
                                               : GetStockObject(HOLLOW_BRUSH));
    }
    case WM_PAINT:
      PaintLines();
      return TRUE;
  }
  return FALSE;
}

void Form7::Load() {
  const std::wstring caption = std::wstring(texts::kAboutCaption) + L'"' + texts::kTitle + L'"';
  SetWindowTextW(dialog_, caption.c_str());
  CreateControls();
  HWND owner = GetWindow(dialog_, GW_OWNER);
  auto icon = SendMessageW(owner, WM_GETICON, ICON_BIG, 0);
  if (icon == 0) icon = static_cast<LRESULT>(GetClassLongPtrW(owner, GCLP_HICON));
  SendDlgItemMessageW(dialog_, kForm7Picture1, STM_SETICON, static_cast<WPARAM>(icon), 0);
  SetDlgItemTextW(dialog_, kForm7Label1, texts::kTitle);
  SetDlgItemTextW(dialog_, kForm7Label4, ExecutableVersionLine().c_str());
  LayOut();
  SetFocus(GetDlgItem(dialog_, IDOK));
}

// Once the texts are in: every label gets the room its text needs, the separator and the button
// moving down with what grows above them, and the dialog takes the client size that holds it all.
void Form7::LayOut() {
  const int top = twips_.Y(kLineTop);
  separator_ = {twips_.X(kLineLeft), top, twips_.X(kLineRight), top + 2};
  const SIZE client = FitChildrenToText(dialog_, {twips_.X(kClientWidth), twips_.Y(kClientHeight)},
                                        {&separator_, 1});
  FitLabel1();
  PlaceOverOwner(client);
}

void Form7::PlaceOverOwner(SIZE client) {
  const SIZE size = WindowSizeForClient(dialog_, client.cx, client.cy);
  RECT owner{};
  GetWindowRect(GetWindow(dialog_, GW_OWNER), &owner);
  const int x = owner.left + (owner.right - owner.left - size.cx) / 2;
  const int y = owner.top + (owner.bottom - owner.top - size.cy) / 2;
  SetWindowPos(dialog_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form7::CreateControls() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const ControlSpec& layout : kControls)
    CreateLaidOutControl(dialog_, instance, twips_, layout, FontFor(layout.font));
}

// Label1 keeps its width and takes the height that the wrapped title needs. Room for more lines
// than its layout's height is made with the other labels; this gives back what it needs less.
void Form7::FitLabel1() {
  HWND label = GetDlgItem(dialog_, kForm7Label1);
  RECT bounds{};
  GetWindowRect(label, &bounds);
  SetWindowPos(label, nullptr, 0, 0, bounds.right - bounds.left, LabelTextSize(label).cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Line1 and Line2: a shadow line with a highlight beneath it, one etched separator.
void Form7::PaintLines() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog_, &paint);
  const RECT& shadow = separator_;
  const RECT highlight{shadow.left, shadow.top + 1, shadow.right, shadow.bottom};
  FillRect(dc, &shadow, GetSysColorBrush(COLOR_BTNSHADOW));
  FillRect(dc, &highlight, GetSysColorBrush(COLOR_3DHILIGHT));
  EndPaint(dialog_, &paint);
}

HFONT Form7::FontFor(Font font) const {
  switch (font) {
    case Font::kTitle:
      return titleFont_;
    case Font::kAddress:
      return addressFont_;
    case Font::kButton:
      return buttonFont_;
    case Font::kDialog:
      break;
  }
  return dialogFont_;
}

// An empty dialog template: the controls are laid out in pixels from twips when it loads.
std::vector<WORD> EmptyDialogTemplate() {
  DLGTEMPLATE header{};
  header.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;          // no WS_SYSMENU: no control box
  std::vector<WORD> words(sizeof header / sizeof(WORD) + 3, 0);  // then menu, class, title: none
  std::memcpy(words.data(), &header, sizeof header);
  return words;
}

}  // namespace

void ShowForm7(HWND owner) {
  const std::vector<WORD> dialog = EmptyDialogTemplate();
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                          reinterpret_cast<const DLGTEMPLATE*>(dialog.data()), owner,
                          Form7::DialogProc, 0);
}

std::wstring ExecutableVersionLine() {
  const std::filesystem::path executable = ExecutablePath();
  std::wstring name = executable.stem().native();
  CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  const Version version = ReadVersion(executable);
  return name + texts::kVersionWord + std::to_wstring(version.major) + L"." +
         std::to_wstring(version.minor) + L"." + std::to_wstring(version.revision);
}

}  // namespace kartolov::ui

#include "form1.h"

#include <commctrl.h>

#include <string>

#include "form7.h"
#include "label_fit.h"
#include "resource_ids.h"
#include "twips.h"
#include "ui_texts.h"
#include "wide_text.h"

namespace kartolov::ui {
namespace {

// The window's client area, in twips.
constexpr int kClientWidth = 4680;
constexpr int kClientHeight = 3495;
constexpr DWORD kForm1Style =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

struct ControlSpec : ControlLayout {
  DWORD exStyle;
};

constexpr DWORD kButton = WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY;
constexpr DWORD kTextBox = WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL;
constexpr DWORD kLabel = SS_LEFTNOWORDWRAP | SS_NOPREFIX;

// In tab order: the controls are created in this order, which makes it their z-order, the order
// in which Tab moves the focus. Labels take no focus and come last.
constexpr ControlSpec kControls[] = {
    {Command1(0), WC_BUTTONW, texts::kOpenFile, 60, 60, 1515, 375,
     WS_TABSTOP | BS_DEFPUSHBUTTON | BS_NOTIFY, 0},
    {kText1, WC_EDITW, L"", 60, 720, 4575, 315, kTextBox, WS_EX_CLIENTEDGE},
    {kList1, WC_LISTBOXW, L"", 60, 1320, 4575, 1035,
     WS_TABSTOP | WS_HSCROLL | LBS_MULTICOLUMN | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
     WS_EX_CLIENTEDGE},
    {Command1(3), WC_BUTTONW, texts::kOpenFolder, 60, 3060, 1515, 375, kButton | WS_DISABLED, 0},
    {Command1(1), WC_BUTTONW, texts::kExit, 3120, 3060, 1515, 375, kButton, 0},
    {Command1(2), WC_BUTTONW, texts::kAbout, 3120, 60, 1515, 375, kButton, 0},
    {kText2, WC_EDITW, L"", 60, 2640, 4575, 315, kTextBox, WS_EX_CLIENTEDGE},
    {Label2(0), WC_STATICW, texts::kPicturesLabel, 120, 1080, 2295, 195, kLabel, 0},
    {Label2(1), WC_STATICW, texts::kFileLabel, 120, 480, 615, 195, kLabel, 0},
    {Label2(2), WC_STATICW, texts::kFolderLabel, 120, 2400, 675, 195, kLabel, 0},
};

constexpr int kList1Columns = 4;

void RegisterForm1Class(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  if (GetClassInfoExW(instance, kForm1Class, &windowClass)) return;
  const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
  windowClass.hIconSm = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                 GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = kForm1Class;
  RegisterClassExW(&windowClass);
}

HMENU CreateMnuFile() {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kMnuFileOpenPic, texts::kMnuFileOpenPic);
  AppendMenuW(menu, MF_STRING, kMnuFileOpenDir, texts::kMnuFileOpenDir);
  SetMenuDefaultItem(menu, kMnuFileOpenPic, FALSE);
  return menu;
}

void SetText(HWND control, std::string_view utf8) { SetWindowTextW(control, Widen(utf8).c_str()); }

std::wstring ListText(HWND list, LRESULT index) {
  const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, index, 0);
  if (length == LB_ERR) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

Form1::Form1(HINSTANCE instance, std::filesystem::path outputRoot, Shell& shell)
    : instance_(instance), outputRoot_(std::move(outputRoot)), shell_(shell) {
  RegisterForm1Class(instance, WindowProc);
  CreateWindowExW(0, kForm1Class, texts::kTitle, kForm1Style, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
}

Form1::~Form1() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void Form1::Show() {
  const SIZE size = WindowSizeForClient(hwnd_, clientSize_.cx, clientSize_.cy);
  const int x = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
  SetWindowPos(hwnd_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  SetFocus(Control(Command1(0)));
}

void Form1::Dispatch(MSG& message) {
  if (hwnd_ != nullptr && IsDialogMessageW(hwnd_, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

LRESULT CALLBACK Form1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Form1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Form1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT Form1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case DM_GETDEFID:
      return MAKELRESULT(Command1(defaultButton_), DC_HASDEFID);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return OnControlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_SETCURSOR:
      if (OnSetCursor()) return TRUE;
      break;
    case WM_ACTIVATE:
      // The focus comes back to the control that had it when the window lost activation.
      if (LOWORD(wParam) == WA_INACTIVE) {
        lastFocus_ = GetFocus();
      } else if (lastFocus_ != nullptr && IsChild(hwnd_, lastFocus_)) {
        SetFocus(lastFocus_);
      }
      return 0;
    case WM_CLOSE:
      Unload();
      return 0;
    case WM_ENDSESSION:
      if (wParam) Unload();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void Form1::OnCreate() {
  const Twips twips = Twips::ForScreen();
  font_ = MakeFont(twips, L"MS Shell Dlg", 8);
  for (const ControlSpec& layout : kControls)
    CreateLaidOutControl(hwnd_, instance_, twips, layout, font_, layout.exStyle);
  clientSize_ = FitChildrenToText(hwnd_, {twips.X(kClientWidth), twips.Y(kClientHeight)});
  HWND list = Control(kList1);
  RECT inside{};
  GetClientRect(list, &inside);
  SendMessageW(list, LB_SETCOLUMNWIDTH, inside.right / kList1Columns, 0);
  SetWindowSubclass(list, List1Proc, 0, reinterpret_cast<DWORD_PTR>(this));
  mnuFile_ = CreateMnuFile();
}

void Form1::OnCommand(int id, int notification) {
  if (id >= Command1(0) && id <= Command1(3)) {
    // A button with the focus is the one that Enter presses.
    if (notification == BN_SETFOCUS) SetDefaultButton(id - kCommand1);
    if (notification == BN_CLICKED) Command1Click(id - kCommand1);
    return;
  }
  switch (id) {
    case IDCANCEL:  // Esc
      return Command1Click(1);
    case kList1:
      if (notification == LBN_DBLCLK) MnuFileOpenPicClick();
      if (notification == LBN_SETFOCUS) SetDefaultButton(0);
      return;
    case kText1:
    case kText2:
      if (notification == EN_SETFOCUS) SetDefaultButton(0);
      return;
    case kMnuFileOpenPic:
      return MnuFileOpenPicClick();
    case kMnuFileOpenDir:
      return MnuFileOpenDirClick();
  }
}

void Form1::SetDefaultButton(int index) {
  if (index == defaultButton_) return;
  SendMessageW(Control(Command1(defaultButton_)), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  defaultButton_ = index;
  SendMessageW(Control(Command1(index)), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

LRESULT Form1::OnControlColor(HDC dc, HWND control) {
  // The text boxes and the list lie on the button face, like the labels.
  const int id = GetDlgCtrlID(control);
  const bool box = id == kText1 || id == kText2 || id == kList1;
  SetTextColor(dc, GetSysColor(box ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

bool Form1::OnSetCursor() {
  if (!busy_) return false;
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  return true;
}

void Form1::OnDestroy() {
  DestroyMenu(mnuFile_);
  mnuFile_ = nullptr;
  DeleteObject(font_);
  font_ = nullptr;
  PostQuitMessage(exitCode_);
}

LRESULT CALLBACK Form1::List1Proc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR self) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
      // The list handles the press first (a left press selects), then the pop-up rule runs.
      const LRESULT result = DefSubclassProc(list, message, wParam, lParam);
      reinterpret_cast<Form1*>(self)->List1MouseDown(message);
      return result;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(list, List1Proc, 0);
      break;
  }
  return DefSubclassProc(list, message, wParam, lParam);
}

void Form1::List1MouseDown(UINT button) {
  if (button != WM_RBUTTONDOWN) return;
  if (SendMessageW(Control(kList1), LB_GETCURSEL, 0, 0) == LB_ERR) return;
  POINT pointer{};
  GetCursorPos(&pointer);
  TrackPopupMenu(mnuFile_, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, pointer.x, pointer.y, 0,
                 hwnd_, nullptr);
}

void Form1::Command1Click(int index) {
  switch (index) {
    case 0:
      return ChooseFile();
    case 1:
      return Unload();
    case 2:
      return ShowForm7(hwnd_);
    case 3:
      return MnuFileOpenDirClick();
  }
}

void Form1::MnuFileOpenPicClick() {
  HWND list = Control(kList1);
  const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
  if (selected == LB_ERR) return;
  shell_.OpenPicture(hwnd_, state_.OutDir / ListText(list, selected));
}

void Form1::MnuFileOpenDirClick() { shell_.OpenOutputFolder(state_.OutDir); }

void Form1::ChooseFile() {
  // One analysis at a time: the state exists once.
  if (analysing_) return;
  const std::optional<std::filesystem::path> path = shell_.AskForFile(hwnd_);
  if (path && hwnd_ != nullptr) Analyze(*path);
}

void Form1::Analyze(const std::filesystem::path& path) {
  analysing_ = true;
  lastOutcome_ = AnalyzeFile(state_, *this, path, outputRoot_);
  analysing_ = false;
  // A close that came during the analysis is carried out now that the engine has let go.
  if (stopRequested_) DestroyWindow(hwnd_);
}

void Form1::Unload() {
  if (analysing_) {
    stopRequested_ = true;
    return;
  }
  DestroyWindow(hwnd_);
}

void Form1::ShowBusy(bool on) {
  busy_ = on;
  if (on) PumpSoon();  // the first pump of an analysis shows its texts
  UpdateCursor();
}

void Form1::UpdateCursor() {
  // The pointer changes at once when it is over the window, not at the next mouse move.
  POINT pointer{};
  GetCursorPos(&pointer);
  HWND under = WindowFromPoint(pointer);
  if (under != hwnd_ && !IsChild(hwnd_, under)) return;
  const auto hit = SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(pointer.x, pointer.y));
  SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
               MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE));
}

void Form1::ClearPictures() { SendMessageW(Control(kList1), LB_RESETCONTENT, 0, 0); }

void Form1::ShowPictureCount(std::string_view text) { SetText(Control(Label2(0)), text); }

void Form1::ShowFile(std::string_view path) { SetText(Control(kText1), path); }

void Form1::ShowStatus(std::string_view text) { SetText(Control(kText2), text); }

void Form1::AddPicture(std::string_view name) {
  SendMessageW(Control(kList1), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(name).c_str()));
  PumpSoon();  // a picture took a write: time to look at the clock
}

void Form1::EnableOpenFolder(bool on) { EnableWindow(Control(Command1(3)), on ? TRUE : FALSE); }

void Form1::ShowProgress(const SearchProgress& progress) { scanOffset_ = progress.offset; }

bool Form1::Pump() {
  // The offset goes back to 0 with each row: a new row starts as sparse.
  const std::size_t offset = scanOffset_;
  const bool dense = offset >= lastLookOffset_ && offset - lastLookOffset_ < kBytesPerLook;
  lastLookOffset_ = offset;
  SetPumpStride(dense ? kDenseStride : 1);
  // A stop can only be asked for while events run, here, so it is answered here.
  const DWORD now = GetTickCount();
  if (now - lastPump_ < kPumpIntervalMs) return !stopRequested_;
  lastPump_ = now;
  MSG message;
  while (!stopRequested_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The program is to end: stop, and end with the code the quit carried.
      exitCode_ = static_cast<int>(message.wParam);
      Unload();
      break;
    }
    Dispatch(message);
  }
  return !stopRequested_;
}

void Form1::PumpSoon() {
  PumpAtNextCall();
  lastPump_ = GetTickCount() - kPumpIntervalMs;
}

int RunMessageLoop(Form1& form) {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) form.Dispatch(message);
  return static_cast<int>(message.wParam);
}

}  // namespace kartolov::ui

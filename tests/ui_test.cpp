// The real main window and About box, driven through their messages in this thread.

#include <gtest/gtest.h>
// The Open dialog's control ids need <windows.h> first.
// clang-format off
#include <windows.h>
#include <dlgs.h>
// clang-format on

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "executable.h"
#include "form1.h"
#include "form7.h"
#include "resource_ids.h"
#include "sample_input.h"
#include "shell.h"
#include "twips.h"
#include "wide_text.h"
#include "window_test_support.h"

namespace kartolov::ui {
namespace {

namespace fs = std::filesystem;
using test::ClassName;
using test::ListItems;
using test::WindowText;

const std::vector<std::wstring> kFourNames = {L"Pic001.bmp", L"Pic002.gif", L"Pic003.jpg",
                                              L"Pic004.png"};

// Stands in for the system where it would start programs; the Open dialog answers from a list.
class FakeShell final : public Shell {
 public:
  std::optional<fs::path> AskForFile(HWND) override {
    ++asked;
    if (onAsk) onAsk();
    if (answers.empty()) return std::nullopt;
    fs::path answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  void OpenPicture(HWND owner, const fs::path& file) override {
    pictures.push_back(file);
    if (realOpen) ShellOpen(owner, file);
  }
  void OpenOutputFolder(const fs::path& folder) override { folders.push_back(folder); }

  std::vector<fs::path> answers;
  std::function<void()> onAsk;
  bool realOpen = false;  // the shell's own open, with its warnings
  int asked = 0;
  std::vector<fs::path> pictures;
  std::vector<fs::path> folders;
};

// The exit code of a WM_QUIT waiting in this thread's queue, which it removes; none if none.
std::optional<int> TakeQuit() {
  MSG message;
  if (!PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return std::nullopt;
  return static_cast<int>(message.wParam);
}

class Form1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / (L"kartolov-ui-" + std::to_wstring(GetCurrentProcessId()) +
                                         L"-" + std::to_wstring(GetTickCount()));
    fs::create_directories(root_);
    Open(shell_);
  }

  void TearDown() override {
    form_.reset();
    TakeQuit();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void Open(Shell& shell) {
    form_.reset();
    TakeQuit();
    form_ = std::make_unique<Form1>(GetModuleHandleW(nullptr), root_, shell);
    form_->Show();
    Pump();
  }

  HWND Item(int id) const { return GetDlgItem(form_->Window(), id); }
  std::wstring Text(int id) const { return WindowText(Item(id)); }
  std::vector<std::wstring> Names() const { return ListItems(Item(kList1)); }

  // What waits in the queue, handled as the program's loop handles it.
  void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      form_->Dispatch(message);
    }
  }

  void Click(int index) { SendMessageW(Item(Command1(index)), BM_CLICK, 0, 0); }
  void Key(WPARAM key) {
    test::PostKey(GetFocus(), key);
    Pump();
  }

  fs::path Sample(const std::wstring& name, const test::Bytes& bytes) {
    const fs::path path = root_ / L"in" / name;
    fs::create_directories(path.parent_path());
    test::WriteFile(path, bytes);
    return path;
  }

  // An analysis through "Открыть файл..." of the file that the dialog answers.
  void AnalyzeThroughOpen(const fs::path& file) {
    shell_.answers = {file};
    Click(0);
  }

  // The point at the middle of List1's item.
  LPARAM ItemPoint(int item) const {
    RECT rect{};
    SendMessageW(Item(kList1), LB_GETITEMRECT, item, reinterpret_cast<LPARAM>(&rect));
    return MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  }

  // A double click as the mouse delivers it: press, release, the second press, release.
  void DoubleClick(LPARAM at) {
    for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
      SendMessageW(Item(kList1), message, 0, at);
  }

  fs::path root_;
  FakeShell shell_;
  std::unique_ptr<Form1> form_;
};

TEST_F(Form1Test, WindowIsFixedCentredAndOfItsSize) {
  HWND window = form_->Window();
  EXPECT_EQ(WindowText(window), L"Картолов");
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME) << "the user cannot resize it";
  EXPECT_EQ(GetMenu(window), nullptr) << "no menu bar";

  const Twips twips = Twips::ForScreen();
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, twips.X(4680));
  EXPECT_EQ(client.bottom, twips.Y(3495));

  RECT outer{};
  GetWindowRect(window, &outer);
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_NEAR(outer.left, screenWidth - outer.right, 1);
  EXPECT_NEAR(outer.top, screenHeight - outer.bottom, 1);
}

TEST_F(Form1Test, IconIs32By32In16ColoursInTheWindowAndTheExecutable) {
  HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(kIconId), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, group)));
  // GRPICONDIR: reserved, type, count; then entries of width, height, colours, ..., bit count.
  const BYTE* entry = directory + 6;
  EXPECT_EQ(entry[0], 32);
  EXPECT_EQ(entry[1], 32);
  EXPECT_EQ(entry[2], 16);
  EXPECT_EQ(*reinterpret_cast<const WORD*>(entry + 6), 4) << "bits per pixel";

  auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(form_->Window(), GCLP_HICON));
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP mask{};
  GetObjectW(info.hbmMask, sizeof mask, &mask);
  EXPECT_EQ(mask.bmWidth, 32);
  DeleteObject(info.hbmMask);
  DeleteObject(info.hbmColor);
}

struct ControlRow {
  int id;
  const wchar_t* className;
  const wchar_t* text;
  int left, top, width, height;  // twips
  bool enabled;
};

TEST_F(Form1Test, ControlsHaveTheirKindsTextsPlacesAndStates) {
  const ControlRow rows[] = {
      {Command1(0), L"Button", L"Открыть файл...", 60, 60, 1515, 375, true},
      {Command1(2), L"Button", L"О Программе...", 3120, 60, 1515, 375, true},
      {Label2(1), L"Static", L"Файл:", 120, 480, 615, 195, true},
      {kText1, L"Edit", L"", 60, 720, 4575, 315, true},
      {Label2(0), L"Static", L"Рисунки:", 120, 1080, 2295, 195, true},
      {kList1, L"ListBox", L"", 60, 1320, 4575, 1035, true},
      {Label2(2), L"Static", L"Папка:", 120, 2400, 675, 195, true},
      {kText2, L"Edit", L"", 60, 2640, 4575, 315, true},
      {Command1(3), L"Button", L"Открыть папку", 60, 3060, 1515, 375, false},
      {Command1(1), L"Button", L"Выход", 3120, 3060, 1515, 375, true},
  };
  const Twips twips = Twips::ForScreen();
  for (const ControlRow& row : rows) {
    HWND control = Item(row.id);
    ASSERT_NE(control, nullptr) << row.text;
    EXPECT_EQ(_wcsicmp(ClassName(control).c_str(), row.className), 0) << row.text;
    EXPECT_EQ(WindowText(control), row.text);
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, form_->Window(), reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(rect.left, twips.X(row.left)) << row.text;
    EXPECT_EQ(rect.top, twips.Y(row.top)) << row.text;
    EXPECT_EQ(rect.right - rect.left, twips.X(row.width)) << row.text;
    EXPECT_EQ(rect.bottom - rect.top, twips.Y(row.height)) << row.text;
    EXPECT_EQ(IsWindowEnabled(control) != 0, row.enabled) << row.text;
  }
  for (int id : {kText1, kText2}) {
    const auto style = GetWindowLongPtrW(Item(id), GWL_STYLE);
    EXPECT_TRUE(style & ES_READONLY) << id;
    EXPECT_FALSE(style & ES_MULTILINE) << id;
  }
  const auto listStyle = GetWindowLongPtrW(Item(kList1), GWL_STYLE);
  EXPECT_TRUE(listStyle & LBS_MULTICOLUMN);
  EXPECT_FALSE(listStyle & (LBS_SORT | LBS_MULTIPLESEL | LBS_EXTENDEDSEL));
}

TEST_F(Form1Test, ListHasFourColumnsThatFillTopToBottom) {
  for (int i = 1; i <= 40; ++i) form_->AddPicture("Pic" + std::to_string(i) + ".gif");
  HWND list = Item(kList1);
  RECT client{};
  GetClientRect(list, &client);
  RECT first{}, last{};
  SendMessageW(list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  SendMessageW(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&last));
  EXPECT_EQ(first.right - first.left, client.right / 4);
  EXPECT_EQ(last.left, first.left) << "the second name lies below the first";
  EXPECT_GT(last.top, first.top);
  EXPECT_TRUE(GetWindowLongPtrW(list, GWL_STYLE) & WS_HSCROLL)
      << "40 names do not fit: a horizontal scroll bar";
}

TEST_F(Form1Test, BoxesAndListLieOnTheButtonFace) {
  UpdateWindow(form_->Window());
  for (int id : {kText1, kText2, kList1}) {
    HWND control = Item(id);
    RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    HDC dc = GetDC(control);
    const COLORREF colour = GetPixel(dc, 3, 3);
    ReleaseDC(control, dc);
    EXPECT_EQ(colour, GetSysColor(COLOR_BTNFACE)) << id;
  }
  ASSERT_NE(GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_WINDOW)) << "the test would not tell";
}

TEST_F(Form1Test, TabMovesTheFocusInTabOrderFromTheFirstButton) {
  form_->EnableOpenFolder(true);  // a disabled button takes no focus
  EXPECT_EQ(GetFocus(), Item(Command1(0)));
  const int order[] = {kText1, kList1, Command1(3), Command1(1), Command1(2), kText2, Command1(0)};
  for (int id : order) {
    Key(VK_TAB);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), id);
  }
}

TEST_F(Form1Test, EnterPressesOpenFileUnlessAnotherButtonHasTheFocus) {
  EXPECT_TRUE(GetWindowLongPtrW(Item(Command1(0)), GWL_STYLE) & BS_DEFPUSHBUTTON);
  SetFocus(Item(kText1));
  Key(VK_RETURN);
  EXPECT_EQ(shell_.asked, 1) << "Enter in a text box presses the default button";

  form_->EnableOpenFolder(true);
  SetFocus(Item(Command1(3)));
  Pump();
  Key(VK_RETURN);
  EXPECT_EQ(shell_.asked, 1);
  EXPECT_EQ(shell_.folders.size(), 1u) << "Enter on a focused button presses that button";
  EXPECT_TRUE(GetWindowLongPtrW(Item(Command1(3)), GWL_STYLE) & BS_DEFPUSHBUTTON);
  EXPECT_FALSE(GetWindowLongPtrW(Item(Command1(0)), GWL_STYLE) & BS_DEFPUSHBUTTON);

  SetFocus(Item(kList1));
  Pump();
  Key(VK_RETURN);
  EXPECT_EQ(shell_.asked, 2) << "away from the buttons, Enter is \"Открыть файл...\" again";
}

// How the window can be closed: every way ends the program and none can be refused.
struct CloseWay {
  const char* name;
  void (*close)(HWND window);
};

const CloseWay kCloseWays[] = {
    {"Esc", [](HWND) { test::PostKey(GetFocus(), VK_ESCAPE); }},
    {"Выход", [](HWND window) { PostMessageW(GetDlgItem(window, Command1(1)), BM_CLICK, 0, 0); }},
    {"close button", [](HWND window) { PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }},
};

TEST_F(Form1Test, EveryWayOfClosingEndsTheProgram) {
  for (const CloseWay& way : kCloseWays) {
    Open(shell_);
    HWND window = form_->Window();
    way.close(window);
    Pump();
    EXPECT_FALSE(IsWindow(window)) << way.name;
    EXPECT_EQ(form_->Window(), nullptr) << way.name;
    EXPECT_EQ(TakeQuit(), 0) << way.name;
  }
}

TEST_F(Form1Test, AnalysisListsTheNamesItWritesAndShowsTheFolder) {
  const fs::path input = Sample(L"проба é.bin", test::FourPictures());
  AnalyzeThroughOpen(input);
  const fs::path folder = root_ / L"проба é.bin";
  EXPECT_EQ(Names(), kFourNames);
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(test::FileNames(folder), kFourNames);
  EXPECT_EQ(Text(kText1), input.wstring());
  EXPECT_EQ(Text(kText2), folder.wstring());
  EXPECT_EQ(Text(Label2(0)), L"Рисунки: 4");
  EXPECT_TRUE(IsWindowEnabled(Item(Command1(3))));
  EXPECT_EQ(form_->State().OutDir, folder);

  // A file without pictures disables the folder button again; the first folder stays.
  AnalyzeThroughOpen(Sample(L"empty", ""));
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(Text(kText2), L"В данном файле рисунки не обнаружены");
  EXPECT_EQ(Text(Label2(0)), L"Рисунки: ");
  EXPECT_FALSE(IsWindowEnabled(Item(Command1(3))));
  EXPECT_EQ(test::FileNames(folder), kFourNames);
}

TEST_F(Form1Test, CancelledDialogChangesNothing) {
  AnalyzeThroughOpen(Sample(L"four.bin", test::FourPictures()));
  const auto before = std::make_tuple(Names(), Text(kText1), Text(kText2), Text(Label2(0)),
                                      IsWindowEnabled(Item(Command1(3))), form_->State().OutDir);
  Click(0);  // the dialog answers nothing: cancelled
  EXPECT_EQ(shell_.asked, 2);
  EXPECT_EQ(std::make_tuple(Names(), Text(kText1), Text(kText2), Text(Label2(0)),
                            IsWindowEnabled(Item(Command1(3))), form_->State().OutDir),
            before);
}

TEST_F(Form1Test, DoubleClickAndMenuItemOpenTheSelectedName) {
  DoubleClick(ItemPoint(0));
  EXPECT_TRUE(shell_.pictures.empty()) << "an empty list opens nothing";

  AnalyzeThroughOpen(Sample(L"four.bin", test::FourPictures()));
  const fs::path folder = form_->State().OutDir;
  DoubleClick(ItemPoint(2));
  SendMessageW(form_->Window(), WM_COMMAND, kMnuFileOpenPic, 0);
  const std::vector<fs::path> twice(2, folder / L"Pic003.jpg");
  EXPECT_EQ(shell_.pictures, twice);

  Click(3);
  SendMessageW(form_->Window(), WM_COMMAND, kMnuFileOpenDir, 0);
  EXPECT_EQ(shell_.folders, std::vector<fs::path>(2, folder));
}

// Whether a press of the button on the list shows the pop-up; what it offered if so.
struct PopUp {
  bool shown = false;
  std::vector<std::wstring> items;
  UINT defaultItem = 0;
};

PopUp PressOnList(HWND list, UINT down, UINT up, LPARAM at, bool choose) {
  PopUp popUp;
  popUp.shown = test::WhileModal(
      [] { return test::FindThreadWindow(L"#32768"); },
      [&](HWND menuWindow) {
        auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
          wchar_t text[64] = {};
          GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
          popUp.items.push_back(text);
        }
        popUp.defaultItem = GetMenuDefaultItem(menu, FALSE, 0);
        if (!choose) return EndMenu(), void();
        test::PostKey(menuWindow, VK_DOWN);  // the first item, "Открыть рисунок"
        test::PostKey(menuWindow, VK_RETURN);
      },
      [&] {
        SendMessageW(list, down, 0, at);
        SendMessageW(list, up, 0, at);
      });
  return popUp;
}

TEST_F(Form1Test, PopUpMenuFollowsTheRightButtonRule) {
  AnalyzeThroughOpen(Sample(L"four.bin", test::FourPictures()));
  HWND list = Item(kList1);
  EXPECT_FALSE(PressOnList(list, WM_RBUTTONDOWN, WM_RBUTTONUP, ItemPoint(1), false).shown)
      << "no name selected";
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR) << "a right press selects nothing";

  EXPECT_FALSE(PressOnList(list, WM_LBUTTONDOWN, WM_LBUTTONUP, ItemPoint(1), false).shown);
  ASSERT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1) << "the left press selected Pic002";
  EXPECT_FALSE(PressOnList(list, WM_MBUTTONDOWN, WM_MBUTTONUP, ItemPoint(1), false).shown);

  const PopUp popUp = PressOnList(list, WM_RBUTTONDOWN, WM_RBUTTONUP, ItemPoint(3), true);
  ASSERT_TRUE(popUp.shown);
  EXPECT_EQ(popUp.items, (std::vector<std::wstring>{L"Открыть рисунок", L"Открыть папку"}));
  EXPECT_EQ(popUp.defaultItem, static_cast<UINT>(kMnuFileOpenPic));
  Pump();
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1) << "the right press kept the selection";
  EXPECT_EQ(shell_.pictures, std::vector<fs::path>{form_->State().OutDir / L"Pic002.gif"});
}

// Run from a timer inside the analysis: the close, the time it was asked for.
const CloseWay* closing = nullptr;
std::chrono::steady_clock::time_point closeAskedAt;

void CALLBACK CloseDuringAnalysis(HWND window, UINT, UINT_PTR timer, DWORD) {
  KillTimer(window, timer);
  closeAskedAt = std::chrono::steady_clock::now();
  closing->close(window);
}

const CloseWay kQuit = {"WM_QUIT", [](HWND) { PostQuitMessage(7); }};

TEST_F(Form1Test, ClosingDuringAnAnalysisStopsItAtOnceAndEndsTheProgram) {
  // The "BM" run keeps the first row busy; a GIF at the end would be written if it went on.
  const fs::path input = Sample(L"long.bin", test::BmRun(16u << 20) + test::Gif());
  std::vector<CloseWay> ways(std::begin(kCloseWays), std::end(kCloseWays));
  ways.push_back(kQuit);
  for (const CloseWay& way : ways) {
    Open(shell_);
    HWND window = form_->Window();
    closing = &way;
    shell_.answers = {input};
    shell_.onAsk = [window] { SetTimer(window, 1, USER_TIMER_MINIMUM, CloseDuringAnalysis); };
    Click(0);  // returns when the analysis is over
    const double stopSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - closeAskedAt).count();
    EXPECT_EQ(form_->LastOutcome(), AnalysisOutcome::kStopped) << way.name;
    EXPECT_LT(stopSeconds, 0.25) << way.name;
    EXPECT_FALSE(IsWindow(window)) << way.name;
    EXPECT_EQ(TakeQuit(), &way == &ways.back() ? 7 : 0) << way.name;
    EXPECT_FALSE(fs::exists(root_ / L"long.bin")) << way.name << ": nothing written, no folder";
    EXPECT_TRUE(form_->State().FileData.empty()) << way.name << ": the input let go";
  }
}

TEST_F(Form1Test, OpenFileAndEnterDoNothingWhileAnAnalysisRuns) {
  const fs::path input = Sample(L"bm.bin", test::BmRun(8u << 20));
  shell_.answers = {input, input};  // a second analysis would take the second answer
  shell_.onAsk = [this] {
    if (shell_.asked > 1) return;
    PostMessageW(Item(Command1(0)), BM_CLICK, 0, 0);
    test::PostKey(Item(Command1(0)), VK_RETURN);
  };
  Click(0);
  Pump();
  EXPECT_EQ(shell_.asked, 1);
  EXPECT_EQ(form_->LastOutcome(), AnalysisOutcome::kFinished);
  EXPECT_EQ(Text(kText2), L"В данном файле рисунки не обнаружены");
  ASSERT_TRUE(IsWindow(form_->Window()));
}

// Another thread asks the window for Text2 while the analysis runs, as another program would.
struct Answer {
  bool answered = false;
  std::wstring text;
  double seconds = 0;
};

DWORD WINAPI AskForText2(void* param) {
  auto* answer = static_cast<Answer*>(param);
  HWND text2 = FindWindowExW(FindWindowW(kForm1Class, nullptr), nullptr, L"Edit", nullptr);
  text2 = FindWindowExW(GetParent(text2), text2, L"Edit", nullptr);  // the second box
  Sleep(30);
  wchar_t text[128] = {};
  DWORD_PTR length = 0;
  const auto start = std::chrono::steady_clock::now();
  answer->answered = SendMessageTimeoutW(text2, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text),
                                         SMTO_NORMAL, 2000, &length) != 0;
  answer->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  answer->text = text;
  return 0;
}

TEST_F(Form1Test, WindowAnswersAndPaintsWhileAnAnalysisRuns) {
  const fs::path input = Sample(L"bm.bin", test::BmRun(32u << 20));
  Answer answer;
  HANDLE asker = nullptr;
  shell_.answers = {input};
  shell_.onAsk = [&] {
    asker = CreateThread(nullptr, 0, AskForText2, &answer, 0, nullptr);
    InvalidateRect(form_->Window(), nullptr, TRUE);
  };
  const auto start = std::chrono::steady_clock::now();
  Click(0);
  const double analysis =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  WaitForSingleObject(asker, 5000);
  CloseHandle(asker);
  EXPECT_TRUE(answer.answered);
  EXPECT_EQ(answer.text, L"Идет анализ файла на наличие рисунков...")
      << "answered during the analysis, which took " << analysis << " s";
  EXPECT_LT(answer.seconds, 0.1);
  RECT unpainted{};
  EXPECT_FALSE(GetUpdateRect(form_->Window(), &unpainted, FALSE));
}

struct AboutBox {
  std::wstring caption, label1, label4, label3, label2, email, label5, button;
  DWORD style = 0;
  bool ownerEnabled = true;
  LRESULT icon = 0;
  RECT client{}, outer{};
};

AboutBox ReadAboutBox(HWND box) {
  const auto text = [box](int id) { return WindowText(GetDlgItem(box, id)); };
  AboutBox about;
  about.caption = WindowText(box);
  about.label1 = text(kForm7Label1);
  about.label2 = text(kForm7Label2);
  about.label3 = text(kForm7Label3);
  about.label4 = text(kForm7Label4);
  about.label5 = text(kForm7Label5);
  about.email = text(kForm7Text1);
  about.button = text(IDOK);
  about.style = static_cast<DWORD>(GetWindowLongPtrW(box, GWL_STYLE));
  about.ownerEnabled = IsWindowEnabled(GetWindow(box, GW_OWNER)) != 0;
  about.icon = SendDlgItemMessageW(box, kForm7Picture1, STM_GETICON, 0, 0);
  GetClientRect(box, &about.client);
  GetWindowRect(box, &about.outer);
  return about;
}

HWND FindDialog() { return test::FindThreadWindow(L"#32770"); }

TEST_F(Form1Test, AboutBoxShowsTheTitleIconNameAndVersion) {
  AboutBox about;
  ASSERT_TRUE(test::WhileModal(
      FindDialog,
      [&](HWND box) {
        about = ReadAboutBox(box);
        PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
      },
      [this] { Click(2); }));
  EXPECT_EQ(about.caption, L"О Программе \"Картолов\"");
  EXPECT_EQ(about.label1, L"Картолов");
  EXPECT_EQ(about.label4, L"UI_TESTS.EXE  Версия " + Widen(KARTOLOV_VERSION));
  EXPECT_FALSE(about.label3.empty());
  EXPECT_EQ(about.label2, L"E-mail:");
  EXPECT_NE(about.email.find(L"@example.org"), std::wstring::npos);
  EXPECT_FALSE(about.label5.empty());
  EXPECT_EQ(about.button, L"ОК");
  EXPECT_FALSE(about.style & WS_SYSMENU) << "no control box";
  EXPECT_FALSE(about.ownerEnabled) << "modal";
  EXPECT_EQ(about.icon, static_cast<LRESULT>(GetClassLongPtrW(form_->Window(), GCLP_HICON)));
  const Twips twips = Twips::ForScreen();
  EXPECT_EQ(about.client.right, twips.X(4695));
  EXPECT_EQ(about.client.bottom, twips.Y(3330));
  RECT owner{};
  GetWindowRect(form_->Window(), &owner);
  EXPECT_NEAR(about.outer.left - owner.left, owner.right - about.outer.right, 1);
  EXPECT_NEAR(about.outer.top - owner.top, owner.bottom - about.outer.bottom, 1);
  EXPECT_TRUE(IsWindowEnabled(form_->Window())) << "takes input again";
}

TEST_F(Form1Test, AboutBoxClosesByItsButtonEnterOrEsc) {
  for (WPARAM key : {VK_RETURN, VK_ESCAPE, VK_SPACE}) {  // Space presses the focused button
    bool closed = false;
    const bool shown = test::WhileModal(
        FindDialog, [key](HWND) { test::PostKey(GetFocus(), key); },
        [&] {
          Click(2);
          closed = FindDialog() == nullptr;
        });
    EXPECT_TRUE(shown && closed) << key;
  }
}

// The file name field of the Open dialog: a combo box, or an edit box in older dialogs.
HWND NameField(HWND dialog) {
  if (HWND combo = GetDlgItem(dialog, cmb13)) return combo;
  return GetDlgItem(dialog, edt1);
}

std::vector<std::wstring> ComboItems(HWND combo) {
  std::vector<std::wstring> items;
  for (LRESULT i = 0; i < SendMessageW(combo, CB_GETCOUNT, 0, 0); ++i) {
    std::wstring item(static_cast<std::size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1,
                      L'\0');
    item.resize(static_cast<std::size_t>(
        SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
    items.push_back(item);
  }
  return items;
}

TEST_F(Form1Test, OpenDialogOffersAllFilesAndCancelChangesNothing) {
  SystemShell system;
  Open(system);
  HWND owner = nullptr;
  std::vector<std::wstring> filters;
  ASSERT_TRUE(test::WhileModal(
      FindDialog,
      [&](HWND dialog) {
        owner = GetWindow(dialog, GW_OWNER);
        filters = ComboItems(GetDlgItem(dialog, cmb1));
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      },
      [this] { Click(0); }));
  EXPECT_EQ(owner, form_->Window());
  EXPECT_EQ(filters, std::vector<std::wstring>{L"Все файлы (*.*)"});
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(Text(kText1), L"");
  EXPECT_EQ(Text(kText2), L"");
  EXPECT_EQ(Text(Label2(0)), L"Рисунки:");
  EXPECT_FALSE(IsWindowEnabled(Item(Command1(3))));
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(Form1Test, OpenDialogHandsTheChosenFileToTheAnalysis) {
  const fs::path input = Sample(L"проба é.bin", test::FourPictures());
  SystemShell system;
  Open(system);
  ASSERT_TRUE(test::WhileModal(
      FindDialog,
      [&](HWND dialog) {
        SetWindowTextW(NameField(dialog), input.c_str());
        PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
      },
      [this] { Click(0); }));
  EXPECT_EQ(Text(kText1), input.wstring());
  EXPECT_EQ(Names(), kFourNames);
  EXPECT_EQ(test::FileNames(root_ / L"проба é.bin"), kFourNames);
}

TEST(OpenPictureMessage, FollowsTheShellsResult) {
  const std::pair<INT_PTR, std::wstring_view> rows[] = {
      {2, L"Указанный файл не найден"},
      {3, L"Указанный путь не найден"},
      {11, L"Указанный исполняемый файл (.EXE) так или иначе недействителен"},
      {26, L"Произошла ошибка совместного доступа"},
      {27, L"Ассоциация имени файла является или неполной или недействительной"},
      {28, L"Операция DDE не была закончена, потому что истекло время запроса"},
      {29, L"Операция ПРЯМОГО ВВОДА ДАННЫХ потерпела неудачу"},
      {30,
       L"Операция ПРЯМОГО ВВОДА ДАННЫХ(DDE) не может работать, потому что другие действия "
       L"ПРЯМОГО ВВОДА ДАННЫХ находятся в процессе"},
      {31, L"Нет никакой программы, связанной с указанным типом файла"},
      {0, L"Ошибка при открытии файла"},
      {5, L"Ошибка при открытии файла"},
      {8, L"Ошибка при открытии файла"},
      {32, L"Ошибка при открытии файла"},
      {33, L""},
      {42, L""},
  };
  for (const auto& [result, message] : rows)
    EXPECT_EQ(OpenPictureMessage(result), message) << result;
}

// The text and icon of the message box that the shell's open shows, which it then closes.
struct Warning {
  std::wstring caption;
  std::wstring text;
  bool icon = false;
};

BOOL CALLBACK ReadWarningPart(HWND child, LPARAM param) {
  auto* warning = reinterpret_cast<Warning*>(param);
  if (_wcsicmp(ClassName(child).c_str(), L"Static") != 0) return TRUE;
  if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    warning->icon = true;
  } else if (!WindowText(child).empty()) {
    warning->text = WindowText(child);
  }
  return TRUE;
}

Warning WarningOf(const std::function<void()>& open) {
  Warning warning;
  test::WhileModal(
      FindDialog,
      [&](HWND box) {
        warning.caption = WindowText(box);
        EnumChildWindows(box, ReadWarningPart, reinterpret_cast<LPARAM>(&warning));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
      },
      open);
  return warning;
}

TEST_F(Form1Test, OpeningADeletedPictureWarnsThatTheFileIsNotFound) {
  shell_.realOpen = true;
  AnalyzeThroughOpen(Sample(L"four.bin", test::FourPictures()));
  fs::remove(form_->State().OutDir / L"Pic002.gif");
  SendMessageW(Item(kList1), LB_SETCURSEL, 1, 0);
  const Warning warning =
      WarningOf([this] { SendMessageW(form_->Window(), WM_COMMAND, kMnuFileOpenPic, 0); });
  EXPECT_EQ(warning.caption, L"Картолов");
  EXPECT_EQ(warning.text, L"Указанный файл не найден");
  EXPECT_TRUE(warning.icon);
}

TEST_F(Form1Test, OpeningAFileOfNoKnownTypeWarnsThatNoProgramIsAssociated) {
  const fs::path file = Sample(L"Pic001.kartolov-no-such-type", "x");
  const Warning warning = WarningOf([&] { ShellOpen(form_->Window(), file); });
  EXPECT_EQ(warning.text, L"Нет никакой программы, связанной с указанным типом файла");
}

// The pointer that the window sets over one of its windows.
HCURSOR PointerOver(HWND window) {
  SetCursor(nullptr);
  SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  return GetCursor();
}

TEST_F(Form1Test, StaysUsableAfterEachFailure) {
  // A name this long leaves no room under MAX_PATH for the pictures in its folder.
  const std::wstring longName(240, L'n');
  fs::create_directories(root_ / L"in" / L"a folder");
  const struct {
    const char* what;
    fs::path input;
  } failures[] = {
      {"an input gone before the read", root_ / L"in" / L"gone.doc"},
      {"a folder as the input", root_ / L"in" / L"a folder"},
      {"an output folder that cannot be made", Sample(longName, test::FourPictures())},
  };
  const fs::path good = Sample(L"four.bin", test::FourPictures());
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.what);
    AnalyzeThroughOpen(failure.input);
    EXPECT_EQ(Text(kText2).rfind(L"Не удалось", 0), 0u) << Text(kText2);
    EXPECT_TRUE(Names().empty());
    EXPECT_FALSE(IsWindowEnabled(Item(Command1(3))));
    EXPECT_EQ(PointerOver(form_->Window()), LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_FALSE(fs::exists(root_ / failure.input.filename()));
    // The next analysis runs as ever.
    AnalyzeThroughOpen(good);
    EXPECT_EQ(Names(), kFourNames);
    EXPECT_EQ(Text(kText2), form_->State().OutDir.wstring());
    EXPECT_TRUE(IsWindowEnabled(Item(Command1(3))));
  }
  EXPECT_EQ(shell_.asked, 6);
}

TEST_F(Form1Test, HourglassOverTheWholeWindowWhileBusy) {
  const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  const auto pointerOver = PointerOver;
  const int ids[] = {Command1(0), Command1(1), Command1(2), kText1, kText2, kList1, Label2(0)};
  form_->ShowBusy(true);
  EXPECT_EQ(pointerOver(form_->Window()), wait);
  for (int id : ids) EXPECT_EQ(pointerOver(Item(id)), wait) << id;
  form_->ShowBusy(false);
  EXPECT_EQ(pointerOver(form_->Window()), LoadCursorW(nullptr, IDC_ARROW));
  for (int id : ids) EXPECT_NE(pointerOver(Item(id)), wait) << id;
}

}  // namespace
}  // namespace kartolov::ui

namespace kartolov::ui {
namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double AnalysisTime(AnalysisDisplay& display, const fs::path& input, const fs::path& root) {
  AnalysisState state;
  const auto start = std::chrono::steady_clock::now();
  AnalyzeFile(state, display, input, root);
  return Seconds(start);
}

// Seconds for calls of display.PumpEvents(), made through the interface as the engine makes them.
double PumpTime(AnalysisDisplay& display, int calls) {
  const auto start = std::chrono::steady_clock::now();
  bool going = true;
  for (int i = 0; i < calls; ++i) going = display.PumpEvents() && going;
  EXPECT_TRUE(going);
  return Seconds(start);
}

TEST_F(Form1Test, PumpEventsCostsLittleWhenNothingWaits) {
  // 4 Mi candidates and no picture: the analysis is almost nothing but the candidate loop, and
  // it pumps once per candidate. It is measured against a display whose pump is never reached,
  // so what is left is all that pumping costs. What the window costs whatever the input
  // (painting, the texts) is measured on an empty file and taken out. Runs alternate so that
  // both see the same machine.
  const fs::path big = Sample(L"bm.bin", test::BmRun(8u << 20));
  const fs::path empty = Sample(L"empty.bin", "");
  SilentDisplay neverPumps(std::numeric_limits<std::int32_t>::max());
  const auto throughWindow = [&](const fs::path& input) {
    const auto start = std::chrono::steady_clock::now();
    AnalyzeThroughOpen(input);
    return Seconds(start);
  };
  double silentBig = 1e9, silentEmpty = 1e9, windowBig = 1e9, windowEmpty = 1e9;
  for (int run = 0; run < 9; ++run) {
    silentBig = std::min(silentBig, AnalysisTime(neverPumps, big, root_));
    silentEmpty = std::min(silentEmpty, AnalysisTime(neverPumps, empty, root_));
    windowBig = std::min(windowBig, throughWindow(big));
    windowEmpty = std::min(windowEmpty, throughWindow(empty));
  }
  const double pumping = (windowBig - windowEmpty) - (silentBig - silentEmpty);

  // The calls that find nothing to do, alone, against calls that never reach the display.
  constexpr int kCalls = 4 << 20;
  form_->ShowBusy(true);
  double perCall = 1e9;
  for (int run = 0; run < 5; ++run)
    perCall = std::min(perCall, (PumpTime(*form_, kCalls) - PumpTime(neverPumps, kCalls)) / kCalls);
  form_->ShowBusy(false);
  std::printf("an idle PumpEvents costs %.3f ns more than one that never pumps\n", perCall * 1e9);

  const double share = std::max(0.0, pumping) / silentBig;
  std::printf(
      "8 MiB of \"BM\": %.1f ms with a display that never pumps, %.1f ms with Form1 (of which "
      "%.1f ms for any file); Form1's pumping %.2f ms, %.2f%% of the analysis\n",
      silentBig * 1e3, windowBig * 1e3, windowEmpty * 1e3, pumping * 1e3, share * 100);
  RecordProperty("pump_share_percent", std::to_string(share * 100));
  // The share is printed, not judged: on a shared machine it moves by more than 2% from run to
  // run. The idle call's own cost is steady, a fraction of a nanosecond, where a pump that
  // looked at the clock on every call would cost tens of nanoseconds, and one that asked the
  // queue a round trip to the Wine server, microseconds.
  EXPECT_LT(perCall, 5e-9);
}

}  // namespace
}  // namespace kartolov::ui

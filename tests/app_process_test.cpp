// kartolov.exe started as a program of its own and driven from outside, the way a user's clicks
// and keys reach it: its window found by title, buttons pressed, the real Open dialog filled in,
// the list read back through messages.

#include <gtest/gtest.h>
// The Open dialog's control ids need <windows.h> first.
// clang-format off
#include <windows.h>
#include <dlgs.h>
// clang-format on

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis.h"
#include "executable.h"
#include "form1.h"
#include "form7.h"
#include "sample_input.h"
#include "wide_text.h"

namespace kartolov {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls until check() holds or the time is up; returns whether it held.
bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!check()) {
    if (Clock::now() > end) return false;
    Sleep(10);
  }
  return true;
}

// The text of another program's window, asked for with a message as it does not live here.
std::wstring RemoteText(HWND window) {
  wchar_t text[1024] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                           2000, &length))
    return L"<no answer>";
  return text;
}

std::vector<std::wstring> RemoteListItems(HWND list) {
  std::vector<std::wstring> items;
  const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
    items.push_back(text);
  }
  return items;
}

struct WindowSearch {
  DWORD pid;
  const wchar_t* caption;  // any caption if null
  HWND owner;              // any owner if null
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search->pid || !IsWindowVisible(window)) return TRUE;
  if (search->owner != nullptr && GetWindow(window, GW_OWNER) != search->owner) return TRUE;
  if (search->caption != nullptr && RemoteText(window) != search->caption) return TRUE;
  search->found = window;
  return FALSE;
}

// A copy of kartolov.exe in its own folder (where it makes its output folders), running.
class Program {
 public:
  explicit Program(const fs::path& folder) {
    const fs::path exe = folder / L"kartolov.exe";
    fs::create_directories(folder);
    fs::copy_file(ui::ExecutablePath().parent_path() / L"kartolov.exe", exe,
                  fs::copy_options::overwrite_existing);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring commandLine = L"\"" + exe.native() + L"\"";
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process_))
      return;
    WaitForInputIdle(process_.hProcess, 5000);
    WaitFor([this] { return (window_ = FindOwn(L"Картолов", nullptr)) != nullptr; },
            std::chrono::seconds(10));
  }

  ~Program() {
    if (process_.hProcess == nullptr) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      PostMessageW(window_, WM_CLOSE, 0, 0);
      if (WaitForSingleObject(process_.hProcess, 5000) == WAIT_TIMEOUT)
        TerminateProcess(process_.hProcess, 1);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

  HWND Window() const { return window_; }
  HWND Item(int id) const { return GetDlgItem(window_, id); }
  HWND Button(const wchar_t* text) const {
    return FindWindowExW(window_, nullptr, L"Button", text);
  }

  // A visible top-level window of this program with the caption, owned by owner if not null.
  HWND FindOwn(const wchar_t* caption, HWND owner) const {
    WindowSearch search{process_.dwProcessId, caption, owner, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // The dialog that the program shows over its window, once it is there.
  HWND WaitForDialog(const wchar_t* caption = nullptr) const {
    HWND dialog = nullptr;
    WaitFor([&] { return (dialog = FindOwn(caption, window_)) != nullptr; },
            std::chrono::seconds(10));
    return dialog;
  }

  // A key press delivered to the program's focus window, as the keyboard would.
  void Key(WPARAM key) const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(process_.dwThreadId, &info);
    const UINT scan = MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
    PostMessageW(info.hwndFocus != nullptr ? info.hwndFocus : window_, WM_KEYDOWN, key,
                 1 | static_cast<LPARAM>(scan) << 16);
  }

  // Chooses file in the real Open dialog that "Открыть файл..." shows.
  bool OpenThroughDialog(const fs::path& file) const {
    PostMessageW(Button(L"Открыть файл..."), BM_CLICK, 0, 0);
    HWND dialog = WaitForDialog();
    if (dialog == nullptr) return false;
    HWND name =
        GetDlgItem(dialog, cmb13) != nullptr ? GetDlgItem(dialog, cmb13) : GetDlgItem(dialog, edt1);
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file.c_str()));
    PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    return WaitFor([dialog] { return !IsWindow(dialog); }, std::chrono::seconds(10));
  }

  // Whether the program ended within the time, with exit code 0.
  bool EndsWithin(std::chrono::milliseconds limit) const {
    DWORD code = 1;
    return WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) ==
               WAIT_OBJECT_0 &&
           GetExitCodeProcess(process_.hProcess, &code) && code == 0;
  }

 private:
  PROCESS_INFORMATION process_{};
  HWND window_ = nullptr;
};

// Records the names that the engine lists, as the window would.
class NameList final : public SilentDisplay {
 public:
  void ClearPictures() override { names.clear(); }
  void AddPicture(std::string_view name) override { names.push_back(ui::Widen(name)); }
  std::vector<std::wstring> names;
};

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / (L"kartolov-app-" + std::to_wstring(GetCurrentProcessId()) +
                                         L"-" + std::to_wstring(GetTickCount()));
    fs::create_directories(root_ / L"in");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_F(ProgramTest, AnalysisThroughTheOpenDialogListsExactlyTheNamesWritten) {
  const fs::path input = root_ / L"in" / L"проба é.bin";
  test::WriteFile(input, test::FourPictures() + test::Gif() + test::Bmp(60) + test::Png());
  AnalysisState state;
  NameList engine;
  fs::create_directories(root_ / L"expected");
  ASSERT_EQ(AnalyzeFile(state, engine, input, root_ / L"expected"), AnalysisOutcome::kFinished);

  Program program(root_ / L"app");
  ASSERT_NE(program.Window(), nullptr);
  ASSERT_TRUE(program.OpenThroughDialog(input));
  const fs::path folder = root_ / L"app" / L"проба é.bin";
  ASSERT_TRUE(WaitFor([&] { return RemoteText(program.Item(ui::kText2)) == folder.wstring(); },
                      std::chrono::seconds(10)))
      << "status: " << ui::Narrow(RemoteText(program.Item(ui::kText2)));
  EXPECT_EQ(RemoteText(program.Item(ui::kText1)), input.wstring());
  EXPECT_EQ(RemoteText(program.Item(ui::Label2(0))),
            L"Рисунки: " + std::to_wstring(engine.names.size()));
  EXPECT_TRUE(IsWindowEnabled(program.Button(L"Открыть папку")));

  const std::vector<std::wstring> listed = RemoteListItems(program.Item(ui::kList1));
  EXPECT_EQ(listed, engine.names);
  std::vector<std::wstring> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(test::FileNames(folder), sorted);
  for (const std::wstring& name : listed)
    EXPECT_EQ(Contents(folder / name), Contents(state.OutDir / name)) << ui::Narrow(name);

  // The About box names the program and its version; Enter closes it, Esc then ends the program.
  PostMessageW(program.Button(L"О Программе..."), BM_CLICK, 0, 0);
  HWND about = program.WaitForDialog(L"О Программе \"Картолов\"");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(RemoteText(GetDlgItem(about, ui::kForm7Label4)),
            L"KARTOLOV.EXE  Версия " + ui::Widen(KARTOLOV_VERSION));
  program.Key(VK_RETURN);
  EXPECT_TRUE(WaitFor([about] { return !IsWindow(about); }, std::chrono::seconds(5)));
  program.Key(VK_ESCAPE);
  EXPECT_TRUE(program.EndsWithin(std::chrono::seconds(5)));
}

TEST_F(ProgramTest, LongAnalysisKeepsAnsweringAndEscEndsItAtOnce) {
  // 64 MiB of "BM" keeps the first row busy for a while; the GIF at the end is never reached.
  const fs::path input = root_ / L"in" / L"long.bin";
  test::WriteFile(input, test::BmRun(64u << 20) + test::Gif());
  Program program(root_ / L"app");
  ASSERT_NE(program.Window(), nullptr);
  ASSERT_TRUE(program.OpenThroughDialog(input));

  const auto asked = Clock::now();
  const std::wstring status = RemoteText(program.Item(ui::kText2));
  const auto answered = Clock::now();
  EXPECT_EQ(status, L"Идет анализ файла на наличие рисунков...");
  EXPECT_LT(answered - asked, std::chrono::milliseconds(200));

  const auto escaped = Clock::now();
  program.Key(VK_ESCAPE);
  EXPECT_TRUE(program.EndsWithin(std::chrono::seconds(2)));
  const auto ended = Clock::now();
  EXPECT_LT(ended - escaped, std::chrono::milliseconds(500));
  std::printf("status answered in %.1f ms; ended %.1f ms after Esc\n",
              std::chrono::duration<double, std::milli>(answered - asked).count(),
              std::chrono::duration<double, std::milli>(ended - escaped).count());
  EXPECT_FALSE(fs::exists(root_ / L"app" / L"long.bin")) << "it stopped before writing anything";
}

}  // namespace
}  // namespace kartolov

// Puts kartolov.exe into the states that docs/ shows, for tools/screenshots: reads one command
// a line from stdin and answers "ok" when the window shows it.
//   open PATH   analyse PATH through the Open dialog
//   about       show the About box
//   quit        close the About box and end the program

// The Open dialog's control ids need <windows.h> first.
// clang-format off
#include <windows.h>
#include <dlgs.h>
// clang-format on

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "form1.h"
#include "wide_text.h"

namespace {

HWND FindDialog(HWND owner) {
  for (int tries = 0; tries < 500; ++tries, Sleep(10)) {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, L"#32770", nullptr)) != nullptr)
      if (GetWindow(window, GW_OWNER) == owner && IsWindowVisible(window)) return window;
  }
  return nullptr;
}

bool Open(HWND main, const std::wstring& path) {
  PostMessageW(GetDlgItem(main, kartolov::ui::Command1(0)), BM_CLICK, 0, 0);
  HWND dialog = FindDialog(main);
  if (dialog == nullptr) return false;
  HWND name =
      GetDlgItem(dialog, cmb13) != nullptr ? GetDlgItem(dialog, cmb13) : GetDlgItem(dialog, edt1);
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  for (int tries = 0; tries < 1000; ++tries, Sleep(10))
    if (IsWindowEnabled(GetDlgItem(main, kartolov::ui::Command1(3)))) return true;
  return false;
}

}  // namespace

int main() {
  HWND main = nullptr;
  for (int tries = 0; tries < 1000 && main == nullptr; ++tries, Sleep(10))
    main = FindWindowW(kartolov::ui::kForm1Class, nullptr);
  if (main == nullptr) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    bool done = false;
    if (line.rfind("open ", 0) == 0) {
      done = Open(main, kartolov::ui::Widen(line.substr(5)));
    } else if (line == "about") {
      PostMessageW(GetDlgItem(main, kartolov::ui::Command1(2)), BM_CLICK, 0, 0);
      done = FindDialog(main) != nullptr;
      Sleep(300);  // let it paint
    } else if (line == "quit") {
      if (HWND about = FindDialog(main)) PostMessageW(about, WM_COMMAND, IDOK, 0);
      Sleep(100);
      PostMessageW(main, WM_CLOSE, 0, 0);
      done = true;
    }
    std::puts(done ? "ok" : "failed");
    std::fflush(stdout);
    if (line == "quit") break;
  }
  return 0;
}

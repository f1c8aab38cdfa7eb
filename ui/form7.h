#pragma once
// Form7, the About box: the title, the icon, the executable's name and version, and who made it.

#include <windows.h>

#include <string>

namespace kartolov::ui {

// Control ids; the button is IDOK, which both Enter and Esc press.
constexpr int kForm7Picture1 = 10;
constexpr int kForm7Label1 = 11;
constexpr int kForm7Label2 = 12;
constexpr int kForm7Label3 = 13;
constexpr int kForm7Label4 = 14;
constexpr int kForm7Label5 = 15;
constexpr int kForm7Text1 = 16;

// Loads the About box anew and shows it modal to owner; returns when it is closed.
void ShowForm7(HWND owner);

// "NAME.EXE  Версия 1.5.0" for the running executable, from its file name and version record.
std::wstring ExecutableVersionLine();

}  // namespace kartolov::ui

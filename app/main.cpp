// kartolov.exe: shows the main window and ends with it.

#include <windows.h>

#include "executable.h"
#include "form1.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  kartolov::ui::SystemShell shell;
  // Each analysis makes its folder beside the program.
  kartolov::ui::Form1 form(instance, kartolov::ui::ExecutablePath().parent_path(), shell);
  form.Show();
  return kartolov::ui::RunMessageLoop(form);
}

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <thread>

#include "console.h"
#include "win32_files.h"

namespace kartolov::cli {
namespace {

std::string ToUtf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

HANDLE Handle(Stream stream) {
  return GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// Lines end as text files and the console expect them here.
std::string WithWindowsLineEnds(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

std::atomic<OutputFolder*> endingFolder{nullptr};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI EndOnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (OutputFolder* folder = endingFolder.load()) folder->AbandonForExit();
      // At once, as the default handler would end it: the other threads may hold any lock.
      TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<std::uintptr_t>(process)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The ANSI argv cannot hold names outside the code page; the wide command line can.
std::vector<std::string> Utf8Arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(ToUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

// A stream the program was started without has no handle, which no file can take: writes to it
// go nowhere (see WriteWhole).
std::error_code PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
  return {};
}

bool IsTerminal(Stream stream) {
  DWORD mode = 0;
  return GetConsoleMode(Handle(stream), &mode) != 0;
}

// A process has at most one console.
bool ShareOneTerminal() { return IsTerminal(Stream::kOut) && IsTerminal(Stream::kErr); }

std::error_code WriteWhole(Stream stream, std::string_view text) {
  const HANDLE handle = Handle(stream);
  // Started without this stream (a detached process): there is nowhere to write, as with NUL.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  const std::string whole = WithWindowsLineEnds(text);
  std::string_view rest = whole;
  while (!rest.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr))
      return FromWin32(GetLastError());
    if (written == 0) return std::make_error_code(std::errc::io_error);
    rest.remove_prefix(written);
  }
  return {};
}

std::filesystem::path ResolvedFolder(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::absolute(folder, error).lexically_normal();
}

EndCleanlyOnSignals::EndCleanlyOnSignals(OutputFolder& folder) {
  endingFolder = &folder;
  SetConsoleCtrlHandler(EndOnConsoleEvent, TRUE);
}

EndCleanlyOnSignals::~EndCleanlyOnSignals() {
  SetConsoleCtrlHandler(EndOnConsoleEvent, FALSE);
  endingFolder = nullptr;
}

}  // namespace kartolov::cli

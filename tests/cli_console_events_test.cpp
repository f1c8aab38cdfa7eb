// kartolov-cli.exe stopped from its console while helper threads write large pictures: Ctrl+C
// ends it as Windows ends any program, with STATUS_CONTROL_C_EXIT, leaving only whole pictures,
// no temporary file and no empty folder. (Wine cannot generate Ctrl+Break, nor close a console
// from a program, so those take the same road untested.)

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "stop_support.h"

namespace kartolov::test {
namespace {

namespace fs = std::filesystem;

// The test stays when the console's Ctrl+C reaches it as well.
BOOL WINAPI LetCtrlCPass(DWORD) { return TRUE; }

// The command line's executable, built beside this test's.
std::wstring CliPath() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / L"kartolov-cli.exe").wstring();
}

// Starts the command line on the test's console in folder cwd; the process handle, or nullptr.
HANDLE StartCli(const fs::path& cwd, const std::wstring& arguments) {
  std::wstring line = L"\"" + CliPath() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      cwd.wstring().c_str(), &startup, &process))
    return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

TEST(CliConsoleEvents, CtrlCEndsTheRunLeavingOnlyWholePictures) {
  // A console of the test's own, shared with the program and no other: the one the test runs
  // under may be none, or shared with other tests.
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  ASSERT_TRUE(SetConsoleCtrlHandler(LetCtrlCPass, TRUE));
  ScratchDir scratch;
  fs::create_directory(scratch / "out");
  const LargeInput input(scratch / "big.bin", 6, 50u << 20);
  const fs::path folder = scratch / "out" / "big.bin";
  for (const StopAt at : {StopAt::kFirstPictureBegun, StopAt::kFirstPicture}) {
    SCOPED_TRACE(Describe(at));
    const HANDLE cli = StartCli(scratch.path(), L"--classic -q -o out big.bin");
    ASSERT_NE(cli, nullptr) << GetLastError();
    ASSERT_TRUE(WaitUntil(folder, at));
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(cli, 30000), WAIT_OBJECT_0);
    DWORD status = 0;
    GetExitCodeProcess(cli, &status);
    CloseHandle(cli);
    EXPECT_EQ(status, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    const std::size_t left = ExpectOnlyWholePictures(folder, input.bitmaps);
    if (at == StopAt::kFirstPictureBegun) {
      EXPECT_FALSE(fs::exists(folder)) << left << " pictures";
    } else {
      EXPECT_GE(left, 1u);
    }
    fs::remove_all(folder);
  }
}

}  // namespace
}  // namespace kartolov::test

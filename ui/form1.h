#pragma once
// Form1, the main window: four buttons, the file and folder boxes, the list of pictures with its
// pop-up menu. It is the display that the engine reports to while an analysis runs.

#include <windows.h>

#include <filesystem>

#include "analysis.h"
#include "shell.h"

namespace kartolov::ui {

// Control ids. Command1(i) and Label2(i) are control arrays: one id per element, in index order.
constexpr int kCommand1 = 100;
constexpr int kText1 = 110;
constexpr int kText2 = 111;
constexpr int kList1 = 112;
constexpr int kLabel2 = 120;
constexpr int kMnuFileOpenPic = 200;
constexpr int kMnuFileOpenDir = 201;

constexpr int Command1(int index) { return kCommand1 + index; }
constexpr int Label2(int index) { return kLabel2 + index; }

inline constexpr wchar_t kForm1Class[] = L"KartolovForm1";

class Form1 final : public AnalysisDisplay {
 public:
  // Creates the window, not yet shown; analyses make their folders inside outputRoot.
  Form1(HINSTANCE instance, std::filesystem::path outputRoot, Shell& shell);
  ~Form1() override;
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // Centres the window on the screen, shows it and gives the first button the focus.
  void Show();
  // The window, or null once it is destroyed (the program then ends).
  HWND Window() const { return hwnd_; }
  // Routes one message the way the window wants: Tab, Enter and Esc as in a dialog.
  void Dispatch(MSG& message);

  const AnalysisState& State() const { return state_; }
  AnalysisOutcome LastOutcome() const { return lastOutcome_; }

  // AnalysisDisplay.
  void ShowBusy(bool on) override;
  void ClearPictures() override;
  void ShowPictureCount(std::string_view text) override;
  void ShowFile(std::string_view path) override;
  void ShowStatus(std::string_view text) override;
  void AddPicture(std::string_view name) override;
  void EnableOpenFolder(bool on) override;
  void ShowProgress(const SearchProgress& progress) override;

 private:
  bool Pump() override;
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK List1Proc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR subclass, DWORD_PTR self);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  void OnCreate();
  void OnCommand(int id, int notification);
  LRESULT OnControlColor(HDC dc, HWND control);
  bool OnSetCursor();
  void OnDestroy();

  void Command1Click(int index);
  void List1MouseDown(UINT button);
  void MnuFileOpenPicClick();
  void MnuFileOpenDirClick();
  void ChooseFile();
  void Analyze(const std::filesystem::path& path);
  void Unload();
  void SetDefaultButton(int index);
  void UpdateCursor();
  void PumpSoon();

  HWND Control(int id) const { return GetDlgItem(hwnd_, id); }

  HINSTANCE instance_;
  std::filesystem::path outputRoot_;
  Shell& shell_;
  HWND hwnd_ = nullptr;
  SIZE clientSize_{};  // the layout's, grown where a label's text needs more room
  HFONT font_ = nullptr;
  HMENU mnuFile_ = nullptr;  // never a menu bar: only the list's pop-up
  HWND lastFocus_ = nullptr;
  int defaultButton_ = 0;

  AnalysisState state_;
  AnalysisOutcome lastOutcome_ = AnalysisOutcome::kFinished;
  // Asking the queue is a round trip to the server under Wine, far too dear at one call per
  // candidate, so Pump does it only every kPumpIntervalMs, and reads the clock only about every
  // kBytesPerLook bytes of search: while candidates lie closer than that, only every
  // kDenseStride-th of the engine's PumpEvents calls reaches Pump, and the others cost it no
  // call at all. A picture written brings the next pump forward.
  static constexpr std::size_t kBytesPerLook = 4096;
  static constexpr std::int32_t kDenseStride = 1024;
  static constexpr DWORD kPumpIntervalMs = 10;
  std::size_t scanOffset_ = 0;  // where the search stood when it showed its progress last
  std::size_t lastLookOffset_ = 0;
  DWORD lastPump_ = 0;
  bool busy_ = false;
  bool analysing_ = false;
  bool stopRequested_ = false;  // closing during an analysis: it stops at its next pump
  int exitCode_ = 0;
};

// Runs the message loop until the program ends; returns its exit code.
int RunMessageLoop(Form1& form);

}  // namespace kartolov::ui

#include "window_test_support.h"

namespace kartolov::test {

std::wstring WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

std::wstring ClassName(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

std::vector<std::wstring> ListItems(HWND list) {
  std::vector<std::wstring> items;
  const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
    items.push_back(text);
  }
  return items;
}

namespace {

struct WindowSearch {
  const wchar_t* className;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  if (!IsWindowVisible(window) || ClassName(window) != search->className) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

HWND FindThreadWindow(const wchar_t* className) {
  WindowSearch search{className, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

namespace {

struct ModalProbe {
  const std::function<HWND()>* find = nullptr;
  const std::function<void(HWND)>* act = nullptr;
  bool acted = false;
};
ModalProbe probe;

void CALLBACK ProbeTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  if (probe.acted || probe.find == nullptr) return;
  HWND window = (*probe.find)();
  if (window == nullptr) return;
  KillTimer(nullptr, timer);
  probe.acted = true;
  (*probe.act)(window);
}

}  // namespace

bool WhileModal(const std::function<HWND()>& find, const std::function<void(HWND)>& act,
                const std::function<void()>& start) {
  probe = {&find, &act, false};
  const UINT_PTR timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, ProbeTimer);
  start();
  KillTimer(nullptr, timer);
  const bool acted = probe.acted;
  probe = {};
  return acted;
}

void PostKey(HWND focus, WPARAM key) {
  const UINT scan = MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
  PostMessageW(focus, WM_KEYDOWN, key, 1 | static_cast<LPARAM>(scan) << 16);
  PostMessageW(focus, WM_KEYUP, key, 1 | static_cast<LPARAM>(scan) << 16 | 3u << 30);
}

}  // namespace kartolov::test

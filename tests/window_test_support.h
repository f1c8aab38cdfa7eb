#pragma once
// Helpers for tests that drive real windows in their own thread.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kartolov::test {

std::wstring WindowText(HWND window);
std::wstring ClassName(HWND window);
// The items of a list box, in order.
std::vector<std::wstring> ListItems(HWND list);

// A visible top-level window of this thread with the class, or null.
HWND FindThreadWindow(const wchar_t* className);

// Calls act(window) from inside the modal loop that start() enters (a dialog, a menu, a message
// box), as soon as find() returns that loop's window; a timer brings it there. Returns whether
// act ran: false when no such window showed while start() ran.
bool WhileModal(const std::function<HWND()>& find, const std::function<void(HWND)>& act,
                const std::function<void()>& start);

// Posts a key press to the window that has the focus, the way the keyboard would deliver it.
void PostKey(HWND focus, WPARAM key);

}  // namespace kartolov::test

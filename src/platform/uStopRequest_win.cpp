// Stop requests on Windows: the console's Ctrl+C, Ctrl+Break and close events, and WM_CLOSE
// posted to the client's own top-level window -- how update asks a running client to end.
// A console program has no window of its own, so the client keeps a hidden one, on a thread
// of its own that does nothing but pump its messages.
#include "platform/uStopRequest.h"

#include <windows.h>

#include <thread>

namespace Platform {

namespace {
const wchar_t* WindowClass = L"ZentrikStopRequest";
const wchar_t* WindowTitle = L"Zentrik";

BOOL WINAPI OnConsoleEvent(DWORD Event) {
  RequestStop();
  // Handled: the run ends by itself, with its closing steps. For a closing console, a logoff
  // or a shutdown Windows ends the process as soon as the handler returns (or after a grace
  // of some seconds): the handler waits here instead, and the process's own end, which a stop
  // brings within about a second, ends the wait.
  if (Event == CTRL_CLOSE_EVENT || Event == CTRL_LOGOFF_EVENT || Event == CTRL_SHUTDOWN_EVENT) ::Sleep(10000);
  return TRUE;
}

LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
  if (Message == WM_CLOSE || Message == WM_QUERYENDSESSION) {
    // The window stays until the process ends: whoever closes us waits for it to go away.
    RequestStop();
    return Message == WM_QUERYENDSESSION ? TRUE : 0;
  }
  return DefWindowProcW(Window, Message, W, L);
}

void RunWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = WindowClass;
  if (!RegisterClassW(&wc)) return;
  // Top-level and never shown: EnumWindows finds it (a message-only window it would not).
  HWND w = CreateWindowExW(0, WindowClass, WindowTitle, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!w) return;
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}
}  // namespace

void InstallStopRequestSources() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  std::thread(RunWindow).detach();
}

}  // namespace Platform

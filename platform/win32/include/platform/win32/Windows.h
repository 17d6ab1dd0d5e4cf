#pragma once
// Hidden windows and their messages: classes, windows owned by the creating
// thread, a message queue per thread, timers on the layer's clock, and the
// power and device-change broadcasts the machine sends to every window.
#include <platform/win32/Types.h>

namespace platform::win32 {

using HWND = void*;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = uint16_t;
using HDEVNOTIFY = void*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr WPARAM PBT_APMSUSPEND = 4;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 18;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0;

inline constexpr DWORD PM_NOREMOVE = 0;
inline constexpr DWORD PM_REMOVE = 1;

struct WNDCLASSEXW {
    UINT cbSize = sizeof(WNDCLASSEXW);
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    void* hInstance = nullptr;
    void* hIcon = nullptr;
    void* hCursor = nullptr;
    void* hbrBackground = nullptr;
    const char16_t* lpszMenuName = nullptr;
    const char16_t* lpszClassName = nullptr;
    void* hIconSm = nullptr;
};

struct CREATESTRUCTW {
    void* lpCreateParams;
};

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
};

// The filter of RegisterDeviceNotificationW: size 32, type 5, the class.
struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    uint8_t dbcc_classguid[16];
    char16_t dbcc_name[1];
};

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
BOOL UnregisterClassW(const char16_t* className, void* instance);
// The window belongs to the calling thread; WM_CREATE reaches its procedure
// (lParam: a CREATESTRUCTW with the creation parameter) before this returns.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* title, DWORD style, int x, int y,
                     int width, int height, HWND parent, void* menu, void* instance, void* param);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Calls the procedure on the owner's thread and waits for its answer.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// 0 on WM_QUIT, -1 on failure, else 1.
BOOL GetMessageW(MSG* msg, HWND window, UINT first, UINT last);
BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);

// WM_TIMER with the id every elapse ms of the layer's clock, to the window's thread.
uintptr_t SetTimer(HWND window, uintptr_t id, UINT elapseMs, void* timerProc);
BOOL KillTimer(HWND window, uintptr_t id);

HDEVNOTIFY RegisterDeviceNotificationW(void* recipient, const void* filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY notification);

// Sent by the machine (or its proxy): WM_POWERBROADCAST to every window of
// the process, and WM_DEVICECHANGE to every window registered for the class.
// The message carries the event in wParam and no broadcast record (lParam 0).
void broadcastPower(WPARAM event);
void broadcastDeviceInterfaceChange(WPARAM event, const char16_t* classGuid);

}  // namespace platform::win32

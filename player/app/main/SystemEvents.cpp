/*
 * Feeds system events to the host from two sources. A timer polls the drives for media changes,
 * while a hidden window on a thread of its own receives power messages and audio device arrivals
 * and removals. The window's thread handles nothing itself: each event is posted to the message
 * thread, guarded by a shared flag that is cleared when the window goes. The window exists only
 * with a connection to the daemon, so that connection is tried first. The USB listing joins the
 * system's devices with those the daemon's audio interfaces name in their instance ids.
 */
#include "SystemEvents.h"

#include <platform/devsim/AsioCodes.h>
#include <platform/devsim/Daemon.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Windows.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace Lumivex {

void connectToDeviceMachine() {
    // Only a running daemon has devices and events; without one there is nothing to reach.
    std::error_code ec;
    const std::string socket = platform::devsim::daemonSocketPath();
    // An existing connection is kept, so calling this again is harmless. A failed connection is
    // only logged, and the caller finds out by asking isConnectedToDaemon.
    if (socket.empty() || !std::filesystem::exists(socket, ec) || platform::devsim::isConnectedToDaemon()) return;
    std::string message;
    if (!platform::devsim::connectToDaemon(message))
        juce::Logger::writeToLog("The device machine cannot be reached: " + juce::String(message));
}

// Reads four hex digits after each key, in either letter case. For "VID_0E1B" the value grows 0,
// 0xE, 0xE1, 0xE1B. An id that does not start with "USB\", lacks a key, or has fewer than four
// digits after it gives nullopt, never a partial id.
std::optional<UsbDeviceId> SystemUsbDeviceTree::idOfInstance(const std::u16string& instanceId) {
    const auto hexAfter = [&](std::u16string_view key) -> std::optional<uint16_t> {
        const size_t at = instanceId.find(key);
        // The length check comes before the loop, which indexes four characters without looking at
        // the end again.
        if (at == std::u16string::npos || at + key.size() + 4 > instanceId.size()) return std::nullopt;
        uint16_t value = 0;
        for (size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
            const char16_t c = instanceId[i];
            const int digit = c >= u'0' && c <= u'9' ? c - u'0'
                              : c >= u'A' && c <= u'F' ? c - u'A' + 10
                              : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                       : -1;
            if (digit < 0) return std::nullopt;
            value = static_cast<uint16_t>(value << 4 | digit);
        }
        return value;
    };
    if (instanceId.rfind(u"USB\\", 0) != 0) return std::nullopt;
    const auto vendor = hexAfter(u"VID_"), product = hexAfter(u"PID_");
    if (!vendor || !product) return std::nullopt;
    return UsbDeviceId{*vendor, *product};
}

std::vector<UsbDeviceId> SystemUsbDeviceTree::connectedDevices() const {
    std::vector<UsbDeviceId> devices = SysfsUsbDeviceTree().connectedDevices();
    // Without a device namespace the system's own list is returned alone. Interfaces whose id is
    // not a USB one are skipped, and a device found in both sources is listed twice.
    if (auto machine = platform::win32::deviceNamespace())
        for (const auto& i : machine->interfaces(platform::devsim::kAudioInterfaceClass))
            if (auto id = idOfInstance(i.instanceId)) devices.push_back(*id);
    return devices;
}

// A hidden window of the platform layer on its own thread: the device
// machine sends it the system's power events and the audio devices'
// arrivals and removals; each goes on to the message thread.
class SystemEvents::EventWindow {
public:
    explicit EventWindow(std::function<void(bool)> audioDeviceChanged)
        : audioDeviceChanged_(std::move(audioDeviceChanged)), alive_(std::make_shared<std::atomic<bool>>(true)) {
        // Only the device machine sends these events; without it there is nothing to watch.
        connectToDeviceMachine();
        // Returning here leaves thread_ not joinable and window_ null, which the destructor allows
        // for.
        if (!platform::devsim::isConnectedToDaemon()) return;
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        // The thread uses the local promise by reference, so the constructor must not return
        // before run has signalled. After the wait window_ has its final value, null if the window
        // could not be created.
        started.wait();
    }
    // The flag is cleared first, so that jobs already posted do nothing when they run. The quit
    // message then ends the loop in run; without it the join would wait forever. With a null
    // window_ run has already returned.
    ~EventWindow() {
        *alive_ = false;
        if (thread_.joinable()) {
            if (window_) platform::win32::PostMessageW(window_, platform::win32::WM_QUIT, 0, 0);
            thread_.join();
        }
    }

private:
    static platform::win32::LRESULT procedure(platform::win32::HWND window, platform::win32::UINT message,
                                              platform::win32::WPARAM wParam, platform::win32::LPARAM lParam) {
        using namespace platform::win32;
        // The creation parameter is the this pointer given to CreateWindowExW. Messages that come
        // before WM_CREATE find no object and get the default handling.
        if (message == WM_CREATE && lParam != 0)
            current() = static_cast<EventWindow*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        EventWindow* self = current();
        if (self && message == WM_POWERBROADCAST) {
            // The job holds its own share of the flag, not the object, because it may run after
            // the window is gone.
            juce::MessageManager::callAsync([alive = self->alive_, wParam] {
                if (*alive) HiddenWindowProc::getInstance().dispatch(sysmsg::kPowerBroadcast, wParam, nullptr);
            });
            return 1;
        }
        // Other device changes fall through to the default handling. The callback is copied into
        // the job for the same reason as the flag, and an empty one is skipped.
        if (self && message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
            juce::MessageManager::callAsync([alive = self->alive_, changed = self->audioDeviceChanged_, wParam] {
                if (*alive && changed) changed(wParam == DBT_DEVICEARRIVAL);
            });
            return 1;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // The window procedure is static and has no object of its own. One pointer per thread is
    // enough, since a window's messages are dispatched on the thread that created it.
    static EventWindow*& current() {
        static thread_local EventWindow* window = nullptr;
        return window;
    }
    void run(std::promise<void>& ready) {
        using namespace platform::win32;
        WNDCLASSEXW windowClass;
        windowClass.lpfnWndProc = &EventWindow::procedure;
        windowClass.lpszClassName = u"LumivexSystemEvents";
        RegisterClassExW(&windowClass);
        window_ = CreateWindowExW(0, u"LumivexSystemEvents", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, this);
        // The audio devices' interface class.
        DEV_BROADCAST_DEVICEINTERFACE_W filter{32, DBT_DEVTYP_DEVICEINTERFACE, 0,
                                               {0x04, 0xAD, 0x94, 0x69, 0xEF, 0x93, 0xD0, 0x11, 0xA3, 0xCC, 0x00, 0xA0,
                                                0xC9, 0x22, 0x31, 0x96},
                                               {0}};
        HDEVNOTIFY notification =
            window_ ? RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) : nullptr;
        // Signalled even when the window could not be created, or the constructor would wait
        // forever.
        ready.set_value();
        if (!window_) return;
        // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        // The registration refers to the window, so it goes first. Both calls belong here because
        // a window can only be destroyed by the thread that created it.
        if (notification) UnregisterDeviceNotification(notification);
        DestroyWindow(window_);
    }

    std::function<void(bool)> audioDeviceChanged_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::atomic<platform::win32::HWND> window_{nullptr};
    std::thread thread_;
};

SystemEvents::SystemEvents(CLXHost& host, std::function<void(bool)> audioDeviceChanged)
    : host_(host), audioDeviceChanged_(std::move(audioDeviceChanged)) {
    // The host listens before the timer and the window start, so that it misses none of their
    // events.
    drives_.addListener(&host_, CLXHost::kDriveChangeValue);
    power_.addListener(&host_);
    startTimer(kDrivePollMs);
    window_ = std::make_unique<EventWindow>(audioDeviceChanged_);
}

SystemEvents::~SystemEvents() {
    // The reverse order: the window's thread is joined and the polling stopped before the host is
    // taken off the broadcasters.
    window_.reset();
    stopTimer();
    power_.removeListener(&host_);
    drives_.removeListener(&host_);
}

}  // namespace Lumivex

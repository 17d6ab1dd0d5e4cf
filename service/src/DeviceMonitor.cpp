/*
 * Keeps a pair of open adapters for the devices in the device list. Start() makes a first pass on
 * the caller's thread, then creates a hidden window whose own thread receives device-change
 * messages and repeats the pass for each one. A pass takes the published list, keeps the pairs
 * that still answer, reopens or closes the others and publishes the result with a higher pass
 * count. The list and the count share one lock; a separate device-access mutex is held around the
 * slow opening and closing. Stop() ends the window thread before it closes the pairs.
 */
#include <service/DeviceMonitor.h>

#include <platform/win32/Kernel.h>

#include <chrono>

namespace varn_service {

using namespace platform::win32;

namespace {

const TraceProvider& trace() { return serviceTrace(); }

constexpr char16_t kWindowClass[] = u"VARN_EX_AUDIO_DEVICE";
constexpr UINT WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
constexpr UINT CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002;

// The one window object of the process, known from WM_CREATE on.
std::atomic<CDummyWindow*> gWindowObject{nullptr};

LRESULT sharedWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // A window procedure gets no object pointer, so the one handed to CreateWindowExW is picked
    // out of the creation data here. Messages that come while no object is known go to the default
    // procedure.
    if (message == WM_CREATE && lParam != 0)
        gWindowObject = static_cast<CDummyWindow*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    if (CDummyWindow* object = gWindowObject.load()) return object->WindowProc(message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

// ---- CDummyWindow ----

CDummyWindow::~CDummyWindow() { Close(); }

LRESULT CDummyWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window_.load(), message, wParam, lParam);
}

bool CDummyWindow::Create() {
    if (window_.load() != nullptr || thread_.joinable()) {
        SetLastError(ERROR_REQUEST_OUT_OF_SEQUENCE);
        return false;
    }
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ready_ == nullptr) return false;
    thread_ = std::thread([this] { windowThread(); });
    WaitForSingleObject(ready_, INFINITE);
    if (window_.load() != nullptr) return true;
    thread_.join();
    const DWORD error = threadExit_.load();
    trace().error("the hidden window could not be made", error);
    CloseHandle(ready_);
    ready_ = nullptr;
    SetLastError(error);
    return false;
}

void CDummyWindow::windowThread() {
    WNDCLASSEXW wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = sharedWindowProc;
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, kWindowClass, u"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                                nullptr, nullptr, this);
    if (hwnd == nullptr) {
        const DWORD error = GetLastError();
        trace().error("CreateWindowExW failed", error);
        UnregisterClassW(kWindowClass, nullptr);
        // The last error belongs to its thread, so it crosses to Create() in this field, and a
        // zero is replaced so that a failure does not look like success.
        threadExit_ = error == 0 ? ERROR_INVALID_WINDOW_HANDLE : error;
        SetEvent(ready_);
        return;
    }
    window_ = hwnd;
    SetEvent(ready_);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // A window can be destroyed only by the thread that created it, so Close() posts a message to
    // end the loop instead of doing this itself.
    DestroyWindow(hwnd);
    UnregisterClassW(kWindowClass, nullptr);
    threadExit_ = 0;
}

void CDummyWindow::Close() {
    if (thread_.joinable()) {
        if (HWND w = window_.load()) PostMessageW(w, WM_QUIT, 0, 0);
        thread_.join();
        window_ = nullptr;
        CDummyWindow* self = this;
        // Cleared only if it still points to this object. The local copy is needed because a
        // failed exchange overwrites it.
        gWindowObject.compare_exchange_strong(self, nullptr);
    }
    if (ready_ != nullptr) CloseHandle(ready_);
    ready_ = nullptr;
}

// ---- CDeviceAdapterPair ----

bool CDeviceAdapterPair::open(const varn_asio::ex::CExDeviceInfo& device) {
    key = device.instanceId.substr(0, 260);
    if (playback.Open(device.outputProcessorPath) && recording.Open(device.inputProcessorPath)) return true;
    const DWORD error = GetLastError();
    close();
    SetLastError(error);
    return false;
}

void CDeviceAdapterPair::close() {
    recording.Close();
    playback.Close();
    key.clear();
}

// ---- CDeviceMonitor ----

CDeviceMonitor::~CDeviceMonitor() { Stop(); }

bool CDeviceMonitor::Start() {
    if (!mutex_.open()) {
        trace().error("the device-access mutex could not be made", GetLastError());
        return false;
    }
    // Run before the window thread exists, so it cannot overlap a pass started by a message.
    Rescan();
    if (!Create()) {
        const DWORD error = GetLastError();
        Stop();
        SetLastError(error);
        return false;
    }
    notification_ = varn_asio::ex::registerInterfaceArrival(window());
    if (notification_ == nullptr) {
        const DWORD error = GetLastError();
        trace().error("device notifications could not be registered", error);
        Stop();
        SetLastError(error);
        return false;
    }
    return true;
}

void CDeviceMonitor::Rescan() {
    const bool owned = mutex_.lock();
    if (!devices_.refresh()) trace().warning("the device list could not be read in full");
    std::vector<std::unique_ptr<CDeviceAdapterPair>> old;
    {
        // The lock covers just the two exchanges of the list, so readers do not wait while
        // adapters open; in between they see an empty list.
        std::lock_guard guard(listLock_);
        old = std::move(list_);
        list_.clear();
    }
    std::vector<std::unique_ptr<CDeviceAdapterPair>> fresh;
    for (size_t i = 0; i < devices_.count(); ++i) {
        const auto& device = devices_[i];
        auto found = std::find_if(old.begin(), old.end(), [&](const auto& p) { return p->key == device.instanceId; });
        if (found == old.end()) {
            auto pair = std::make_unique<CDeviceAdapterPair>(*api_);
            if (pair->open(device)) {
                pair->serial = nextSerial_++;
                fresh.push_back(std::move(pair));
            } else {
                trace().error("a device's adapters could not be opened", GetLastError());
            }
            continue;
        }
        auto pair = std::move(*found);
        // The moved-from entry must leave the list, because the closing loop below calls close()
        // through every pointer still in it.
        old.erase(found);
        if (pair->playback.IsAlive()) {
            fresh.push_back(std::move(pair));
            continue;
        }
        pair->close();
        if (pair->open(device)) {
            // A new serial under an old key shows a reader that the pair was reopened: a kept pair
            // with serial 1 stays 1, a reopened one takes the next number.
            pair->serial = nextSerial_++;
            fresh.push_back(std::move(pair));
        } else {
            trace().error("a device's adapters could not be opened again", GetLastError());
            pair->close();
        }
    }
    for (auto& gone : old) gone->close();
    old.clear();
    mutex_.unlock(owned);
    {
        std::lock_guard guard(listLock_);
        list_ = std::move(fresh);
        ++rescans_;
    }
    rescanned_.notify_all();
}

// The order matters: notifications end first, Close() joins the window thread so that no message
// can refill the list, and the mutex goes last because a pass uses it.
void CDeviceMonitor::Stop() {
    if (notification_ != nullptr) UnregisterDeviceNotification(notification_);
    notification_ = nullptr;
    Close();
    std::vector<std::unique_ptr<CDeviceAdapterPair>> pairs;
    {
        std::lock_guard guard(listLock_);
        pairs = std::move(list_);
        list_.clear();
    }
    for (auto& p : pairs) p->close();
    mutex_.close();
}

LRESULT CDeviceMonitor::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE) {
        Rescan();
        return 0;
    }
    return DefWindowProcW(window(), message, wParam, lParam);
}

uint64_t CDeviceMonitor::rescans() const {
    std::lock_guard guard(listLock_);
    return rescans_;
}

// n is a total, not a number of further passes: with rescans() at 1, pass 2 to wait for the next
// one. A total already reached returns true at once.
bool CDeviceMonitor::waitForRescans(uint64_t n, unsigned ms) const {
    std::unique_lock guard(listLock_);
    return rescanned_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return rescans_ >= n; });
}

std::vector<std::pair<std::u16string, uint64_t>> CDeviceMonitor::pairs() const {
    std::lock_guard guard(listLock_);
    std::vector<std::pair<std::u16string, uint64_t>> out;
    for (const auto& p : list_) out.emplace_back(p->key, p->serial);
    return out;
}

}  // namespace varn_service

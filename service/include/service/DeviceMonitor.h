#pragma once
// The device monitor: one pair of processing adapters (playback "\oaproc",
// recording "\iaproc") for every multi-channel device present, kept in step
// with the devices by a rescan at start and on every device change that its
// hidden window hears.
#include <service/ProcessorAdapter.h>

#include <asio/ex/Devices.h>
#include <platform/win32/Windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varn_service {

using platform::win32::HWND;
using platform::win32::LPARAM;
using platform::win32::LRESULT;
using platform::win32::UINT;
using platform::win32::WPARAM;

// A hidden window on a thread of its own. One per process.
class CDummyWindow {
public:
    CDummyWindow() = default;
    virtual ~CDummyWindow();
    CDummyWindow(const CDummyWindow&) = delete;
    CDummyWindow& operator=(const CDummyWindow&) = delete;

    bool Create();
    void Close();
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    HWND window() const { return window_.load(); }

private:
    void windowThread();

    std::atomic<HWND> window_{nullptr};
    platform::win32::HANDLE ready_ = nullptr;
    std::thread thread_;
    std::atomic<DWORD> threadExit_{0};
};

struct CDeviceAdapterPair {
    std::u16string key;  // the device's instance id; empty while not open
    CAudioProcessorAdapter playback;
    CAudioProcessorAdapter recording;
    uint64_t serial = 0;  // changes whenever the pair is (re)opened

    explicit CDeviceAdapterPair(const MastrixApi& api) : playback(MASTRIX_MODE_REMASTER, api), recording(MASTRIX_MODE_DSD_TO_PCM, api) {}
    bool open(const varn_asio::ex::CExDeviceInfo& device);
    void close();
};

class CDeviceMonitor final : public CDummyWindow {
public:
    explicit CDeviceMonitor(const MastrixApi& api = mastrixLibrary()) : api_(&api) {}
    ~CDeviceMonitor() override;

    bool Start();
    void Rescan();
    void Stop();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // What the monitor holds now: each pair's key and serial, in list order.
    std::vector<std::pair<std::u16string, uint64_t>> pairs() const;
    uint64_t rescans() const;
    // Waits (up to ms of real time) until at least n rescans have finished.
    bool waitForRescans(uint64_t n, unsigned ms) const;

private:
    const MastrixApi* api_;
    varn_asio::ex::DeviceAccessMutex mutex_;
    platform::win32::HDEVNOTIFY notification_ = nullptr;
    varn_asio::ex::CExDeviceList devices_;
    mutable std::mutex listLock_;  // guards the list against readers of pairs()
    std::vector<std::unique_ptr<CDeviceAdapterPair>> list_;
    uint64_t nextSerial_ = 1;
    uint64_t rescans_ = 0;  // under listLock_
    mutable std::condition_variable rescanned_;
};

}  // namespace varn_service

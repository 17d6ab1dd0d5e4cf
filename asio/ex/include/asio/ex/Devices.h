#pragma once
// The multi-channel devices as the driver sees them: the list of present
// devices (shared in kind with the service and the control panel), the
// machine-wide device-access mutex, one opened device and the ordered group
// of opened devices that streams as one ASIO device.
#include <asio/ex/Rates.h>

#include <platform/devsim/AsioCodes.h>
#include <platform/win32/Types.h>
#include <platform/win32/Windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varn_asio::ex {

using platform::devsim::RateInfo;
using platform::devsim::RateRange;
using platform::win32::DWORD;
using platform::win32::HANDLE;

inline constexpr char16_t kDeviceAccessMutexName[] = u"Global\\{3D237782-C08E-4e25-A963-2BD062EE4A6C}";

// Recursive, machine-wide; a wait that ends abandoned counts as owned.
class DeviceAccessMutex {
public:
    ~DeviceAccessMutex();
    bool open();
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    bool lock();          // true when the caller owns it now
    void unlock(bool owned);

private:
    HANDLE handle_ = nullptr;
};

class DeviceAccessLock {
public:
    explicit DeviceAccessLock(DeviceAccessMutex& m) : mutex_(m), owned_(m.lock()) {}
    ~DeviceAccessLock() { mutex_.unlock(owned_); }
    DeviceAccessLock(const DeviceAccessLock&) = delete;
    DeviceAccessLock& operator=(const DeviceAccessLock&) = delete;

private:
    DeviceAccessMutex& mutex_;
    bool owned_;
};

struct CExDeviceInfo {
    std::u16string instanceId;
    std::u16string asioPath;
    std::u16string outputProcessorPath;  // empty in the control panel's list
    std::u16string inputProcessorPath;   // empty in the control panel's list
    std::u16string description;
    RateRange rateRange{};
    uint32_t dsdSupport = 0;
    std::u16string deviceName;
    uint32_t infoWord = 0;

    // Fills the paths and asks the device for its four fixed facts; false
    // when any of them is not answered. Without processorPaths (the control
    // panel's record) only the "\asio" path is set.
    bool init(const std::u16string& basePath, const std::u16string& description, const std::u16string& instanceId,
              bool processorPaths = true);

    // Each request opens the "\asio" interface, sends one control code and
    // closes it again, so no handle is shared between threads. A false answer
    // leaves the request's error in GetLastError (ERROR_INVALID_DATA when the
    // call worked but answered another size).
    bool transfer(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) const;
    bool readExact(DWORD code, void* out, DWORD size) const;
    bool writeData(DWORD code, const void* in, DWORD size) const;
    bool command(DWORD code) const;
    bool readWord(DWORD code, uint32_t& value) const;

    bool getRateRange();
    bool queryDsdSupport();
    bool queryDeviceName();
    bool queryInfoWord();
    // The device's rate; 0 when the request fails or answers another size.
    uint32_t readSampleRate() const;
    bool writeSampleRate(uint32_t rate) const;
    bool readProcessingState(uint32_t& state) const;
    bool processingOn() const;
    bool processingOff() const;
    // The parameter record of the output processor, or of the input one.
    bool readParameter(bool inputSide, void* buffer, DWORD size) const;
    bool writeParameter(bool inputSide, const void* data, DWORD size) const;
};

// The driver and the service keep their lists sorted by device name; the
// control panel keeps the enumeration order and records without the
// processor paths.
enum class DeviceListKind { DriverAndService, ControlPanel };

class CExDeviceList {
public:
    explicit CExDeviceList(DeviceListKind kind = DeviceListKind::DriverAndService) : kind_(kind) {}

    // Rebuilds the list from the present devices.
    bool refresh();
    void clear() { records_.clear(); }
    size_t count() const { return records_.size(); }
    const CExDeviceInfo& operator[](size_t i) const { return *records_[i]; }
    // The first record whose instance id equals the text ignoring ASCII case; count() when none.
    size_t indexOfInstanceId(std::u16string_view text) const;

private:
    DeviceListKind kind_;
    std::vector<std::unique_ptr<CExDeviceInfo>> records_;
};

// Asks for the arrival and removal messages (WM_DEVICECHANGE) of the audio
// device interfaces at the window; null on failure.
platform::win32::HDEVNOTIFY registerInterfaceArrival(platform::win32::HWND window);

// One buffer half of a device in one direction.
struct IoSlot {
    std::vector<std::byte> buffer;
    platform::win32::OVERLAPPED overlapped{};
    HANDLE event = nullptr;
    bool issued = false;  // a transfer was started and its end not yet seen
};

enum class WaitResult { Done = 0, Stopped = 1, Error = 2 };

class CExAsioDevice {
public:
    CExAsioDevice() = default;
    ~CExAsioDevice();
    CExAsioDevice(const CExAsioDevice&) = delete;
    CExAsioDevice& operator=(const CExAsioDevice&) = delete;

    bool open(const std::u16string& path, const std::u16string& instanceId, const std::u16string& description);
    void close();
    bool control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
    bool command(DWORD code) { return control(code, nullptr, 0, nullptr, 0, nullptr); }
    bool readWord(DWORD code, uint32_t& value);
    bool setRate(uint32_t deviceRate);
    bool openStream(uint32_t frames, uint32_t bytesPerSample, bool groupInputs, bool groupOutputs, uint32_t percent,
                    uint16_t format);
    bool closeStream();
    bool read(int half);
    bool write(int half);
    // False while the last write of the half is still with the device: its
    // buffer must not be refilled yet.
    bool writeDone(int half);
    WaitResult wait(int half, HANDLE stopEvent);
    void fillIdle();
    bool powerState(bool& on);
    void cancel();
    // Latencies for f frames; false when the model has no row for the rate.
    bool latency(uint32_t frames, uint32_t& input, uint32_t& output, bool dsd);
    std::string channelName(bool isInput, uint32_t channelOnDevice, int32_t asioChannel) const;

    uint32_t rate = 44100;
    uint32_t inputs = 0, outputs = 0;
    uint32_t bits = 32;
    uint16_t sampleFormat = 0;
    bool waitsOnReads = false;
    std::u16string instanceId, description;
    const DeviceModelEntry* model = nullptr;
    RateRange rateRange{};
    std::vector<RateInfo> rateInfos;
    uint32_t dsdSupport = 0;
    uint32_t latencyFactor = 0;
    IoSlot reads[2], writes[2];

private:
    void takeChannels();
    void releaseSlots();
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE controlEvent_ = nullptr;
    std::mutex lock_;
};

// The devices of one group, in list order, streaming as one ASIO device.
// Every operation holds the group's lock for its whole run.
class CExDeviceGroup {
public:
    using Lock = std::unique_lock<std::recursive_mutex>;

    size_t size() const { return devices_.size(); }
    CExAsioDevice& device(size_t i) { return *devices_[i]; }
    void add(std::unique_ptr<CExAsioDevice> d);
    void clear();

    bool acquire();
    bool openStream(uint32_t frames, uint32_t bytesPerSample, bool gi, bool go, uint32_t percent, uint16_t format);
    bool start();
    void stop();
    void closeStream();
    bool setRate(uint32_t deviceRate);
    bool check();
    bool prepare();
    bool synchronise();
    bool read(int half);
    bool write(int half);
    bool writeDone(int half);
    WaitResult wait(int half, HANDLE stopEvent);
    void fillIdle();
    void cancel();

    RateRange rateRange();
    uint32_t dsdSupport();
    uint32_t inputs();
    uint32_t outputs();
    uint32_t bits();
    bool latency(uint32_t frames, uint32_t& input, uint32_t& output, bool dsd);
    // False when a request failed; on is true only when every device is on.
    bool power(bool& on);
    bool fault();
    // True when a device of the group runs its V.E.L.U.M. processing, which
    // takes PCM from the host.
    bool processingOn();
    // Throws std::out_of_range beyond the group's channels.
    std::pair<size_t, uint32_t> mapChannel(bool isInput, int32_t asioChannel);

private:
    std::recursive_mutex lock_;
    std::vector<std::unique_ptr<CExAsioDevice>> devices_;
};

}  // namespace varn_asio::ex

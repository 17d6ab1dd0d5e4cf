#pragma once
// System notifications for the rest of the application: media arriving in or
// leaving a drive, and the system suspending or resuming. Both arrive as
// messages of the system's message window (HiddenWindowProc), which hands
// every message to each registered handler; on Linux the udev and logind
// watchers post the same messages.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Lumivex {

namespace sysmsg {
inline constexpr uint32_t kPowerBroadcast = 0x0218, kDeviceChange = 0x0219;
inline constexpr uintptr_t kDeviceArrival = 0x8000, kDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDevTypeVolume = 2;
inline constexpr uint16_t kFlagMedia = 1;
inline constexpr uintptr_t kQuerySuspend = 0, kSuspend = 4, kResumeAutomatic = 0x12;

// What a device-change message points to for a volume.
struct VolumeBroadcast {
    uint32_t size = sizeof(VolumeBroadcast);
    uint32_t deviceType = kDevTypeVolume;
    uint32_t reserved = 0;
    uint32_t unitMask = 0;  // bit i = drive 'A' + i
    uint16_t flags = 0;
    // Where drives have no letters: the one drive's path (its device, or a
    // folder its medium is mounted on); the unit mask is then not read.
    const char* path = nullptr;
};
}  // namespace sysmsg

class HiddenWindowProc {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void handleWindowMessage(uint32_t message, uintptr_t wParam, const void* lParam, int32_t& result) = 0;
    };

    static HiddenWindowProc& getInstance();
    void addHandler(Handler* handler);
    void removeHandler(Handler* handler);
    // Every handler, in registration order; the answer starts at 1.
    int32_t dispatch(uint32_t message, uintptr_t wParam, const void* lParam);

private:
    std::mutex mutex_;
    std::vector<Handler*> handlers_;
};

struct DeviceChangeMessage {
    int value = 0;    // the listener's registered value
    int removal = 0;  // 0 arrival, 1 removal
    std::string drive;  // "E:"
};

class DeviceChangeListener {
public:
    virtual ~DeviceChangeListener() = default;
    virtual void handleMessage(const DeviceChangeMessage& message) = 0;
};

class DeviceChangeBroadcaster {
public:
    explicit DeviceChangeBroadcaster(HiddenWindowProc& window = HiddenWindowProc::getInstance());
    ~DeviceChangeBroadcaster();

    // During a broadcast, changes wait until it ends.
    void addListener(DeviceChangeListener* listener, int value);
    void removeListener(DeviceChangeListener* listener);
    // Tells every listener at once, on the calling thread.
    void broadcast(int removal, const std::string& drive);

private:
    class Internal;
    HiddenWindowProc& window_;
    std::unique_ptr<Internal> internal_;
    std::mutex lock_;
    std::map<DeviceChangeListener*, int> listeners_, pendingAdditions_;
    std::set<DeviceChangeListener*> pendingRemovals_;
    bool broadcasting_ = false;
};

// The system's drives as the program sees media come and go: a block device
// that stays while its medium arrives or leaves (a disc in an optical drive,
// a card in a reader) makes a media change, sent to the message window as
// the system's device-change message with the media flag; a device that
// itself appears or goes (a USB stick) is no media change and sends nothing.
// Each change is sent for the drive's device path ("/dev/sr0"), then for each
// folder its medium is mounted on (at a removal, the folders it was on).
class DriveMediaWatcher {
public:
    // blockFolder: the kernel's list of block devices, each with its size in
    // sectors (0 without a medium); mountsFile: the mount table.
    explicit DriveMediaWatcher(HiddenWindowProc& window = HiddenWindowProc::getInstance(),
                               std::string blockFolder = "/sys/block", std::string mountsFile = "/proc/self/mounts");
    // Reads the drives again and sends what changed since the last reading.
    void poll();
    // The device and mount point of each line of a mount table's text (octal
    // escapes such as "\040" decoded).
    static std::vector<std::pair<std::string, std::string>> mountTableOf(const std::string& table);

private:
    struct Drive {
        bool hasMedium = false;
        std::vector<std::string> mountPoints;
    };
    std::map<std::string, Drive> readDrives() const;
    void send(uintptr_t event, const std::string& path);

    HiddenWindowProc& window_;
    std::string blockFolder_, mountsFile_;
    std::map<std::string, Drive> drives_;  // by device name ("sr0")
};

class PowerStateBroadcaster;

class PowerStateListener {
public:
    virtual ~PowerStateListener() = default;
    virtual void systemSuspending(PowerStateBroadcaster&) = 0;
    virtual void systemResumed(PowerStateBroadcaster&) = 0;
};

class PowerStateBroadcaster {
public:
    explicit PowerStateBroadcaster(HiddenWindowProc& window = HiddenWindowProc::getInstance());
    ~PowerStateBroadcaster();

    // No duplicates; changes during a notification take effect when it ends.
    void addListener(PowerStateListener* listener);
    void removeListener(PowerStateListener* listener);
    void notifySuspend();
    void notifyResume();

private:
    class InternalHandle;
    template <typename Call>
    void notify(Call call);

    HiddenWindowProc& window_;
    std::unique_ptr<InternalHandle> internal_;
    std::vector<PowerStateListener*> listeners_;
};

}  // namespace Lumivex

#pragma once
// The simulated machine: multi-channel devices behind "\asio", "\oaproc" and
// "\iaproc", installed as the Windows-like layer's device namespace.
//
// Devices come from a text file or from the test API. Streams are clocked per
// device group (devices with the same information word tick together), in
// real time or stepped by the caller. An output written by the host is what
// the device plays; with loopback it comes back as the device's input in the
// same period, unless the inputs carry the known signal (InputSignal.h). A
// period without a buffer plays the idle fill: 0x96 for DSD, 0 for PCM.
// With processing on, each period takes the host's PCM for the
// service's "\oaproc", plays the DSD the service wrote there (once two of its
// blocks are in), records DSD for "\iaproc" and hands the host the PCM the
// service returned there (once a cushion of it is in).
#include <platform/devsim/AsioCodes.h>
#include <platform/win32/DeviceIo.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::devsim {

struct DeviceSpec {
    std::u16string instanceId;           // also names the device's interface paths
    std::u16string name;                 // answered to IOCTL_ASIO_GET_DEVICE_NAME
    std::u16string description;
    std::u16string service = kMultiChannelService;
    std::u16string hardwareId;
    RateRange rateRange{44100, 384000};
    std::vector<RateInfo> rates;         // the rates offered, with channels and bits
    uint32_t dsdSupport = 1;             // the DAC: whether its filter switches to DSD
    uint32_t infoWord = 0;               // the group the device ticks with
    uint32_t latencyFactor = 0;
    uint32_t initialRate = 44100;
    bool loopback = true;
    // The inputs carry the known signal of InputSignal.h instead of what the
    // outputs play.
    bool inputSignal = false;
    bool publishWave = true;             // a device without "\wave" in its path
    // The 2-channel DAC: a kernel-streaming filter on "\wave" with a render
    // and a capture pin, its private property set, channel buffers mapped
    // into the host and the two control codes of its "\asio".
    bool twoChannel = false;
    // The DAC's capture pin range when it differs from rateRange (0: the same).
    RateRange captureRange{0, 0};
    // The DAC's pins take only this container size (0: 24 or 32 bits), though
    // their data ranges claim 24 to 32.
    uint32_t dacContainerBits = 0;    // Further interface classes the "\wave" filter is published in besides
    // the audio class (its aliases there), each with its state: the DAC's
    // are the render and the capture class.
    struct Alias {
        std::u16string classGuid;
        win32::InterfaceState state = win32::InterfaceState::active;
    };
    std::vector<Alias> waveAliases;
};

// The multi-channel device spec the tests and the tool start from.
DeviceSpec multiChannelDevice(const std::u16string& instanceId, const std::u16string& name, uint32_t channels);

// The 2-channel DAC: PCM 44.1 to 192 kHz in 24- or 32-bit containers, DSD
// 2.8224 and 5.6448 MHz carried as 32-bit words at a thirty-second of the
// DSD rate.
DeviceSpec twoChannelDac(const std::u16string& instanceId, const std::u16string& name);

// Where the devices' driver keeps the device service's preference records
// (one per processor: 0 playback, 1 recording) beyond the machine's own life,
// as a driver keeps a device's settings: a record is loaded when its device
// is added and stored each time the service stores one. store is called with
// the machine's lock held, so it must not block.
class PreferenceKeeper {
public:
    virtual ~PreferenceKeeper() = default;
    virtual std::optional<std::vector<std::byte>> load(const std::u16string& instanceId, int side) = 0;
    virtual void store(const std::u16string& instanceId, int side, const std::vector<std::byte>& record) = 0;
};

// The user's settings store keeps them (HKCU\Software\VARN\Devices\<instance
// id>, binary values "OutputProcessorPreferences" and
// "InputProcessorPreferences"), written on a thread of the keeper's own; what
// is still to be written is written when the keeper goes.
std::shared_ptr<PreferenceKeeper> settingsPreferenceKeeper();

enum class Clocking { Stepped, RealTime };

// What a device event looks like to a listener (windows, tests).
enum class DeviceChange { Arrival, Removal, PowerOff, PowerOn, SystemSuspend, SystemResume };

class Machine final : public win32::DeviceNamespace, public std::enable_shared_from_this<Machine> {
public:
    explicit Machine(Clocking clocking = Clocking::Stepped);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Devices, by their instance id. Reading a file: one device per line,
    // "id|name|channels|infoWord[|dsd]", or "id|name|dac" for a 2-channel
    // DAC; '#' starts a comment. False (with a message) when a line does not
    // parse; nothing is added then.
    bool addDevice(const DeviceSpec& spec);
    // Before the devices are added; without a keeper the records live as long
    // as the machine.
    void keepPreferencesWith(std::shared_ptr<PreferenceKeeper> keeper);
    bool loadDevices(const std::string& path, std::string& message);
    std::vector<std::u16string> deviceIds() const;
    // The interface path of a device with the given suffix ("\wave", "\asio"...).
    std::u16string interfacePath(const std::u16string& id, const std::u16string& suffix) const;

    // Faults and machine events.
    bool unplug(const std::u16string& id);
    bool replug(const std::u16string& id);
    bool setPower(const std::u16string& id, bool on);
    bool injectTransferErrors(const std::u16string& id, uint32_t count);  // the next transfers fail
    bool raiseFault(const std::u16string& id);                            // the stream stops, GET_FAULT nonzero
    // The DAC refuses the next count requests of one kind (ERROR_GEN_FAILURE).
    enum class DacRequest { SetDirection, DsdMode };
    bool failDacRequests(const std::u16string& id, DacRequest request, uint32_t count);
    // The whole machine sleeps and wakes: running streams stop with a fault
    // first; listeners hear it with an empty id.
    void suspendSystem();
    void resumeSystem();
    using Listener = std::function<void(const std::u16string& id, DeviceChange change)>;
    int addListener(Listener listener);
    void removeListener(int token);

    // Keeps up to maxBytes of what the device plays, from now on (a DAC
    // period adds each channel's half in turn).
    bool captureOutput(const std::u16string& id, size_t maxBytes);
    // The device's inputs carry the known signal (from the next period on,
    // its frames counted from the stream's start) or go back to loopback.
    bool setInputSignal(const std::u16string& id, bool on);
    std::vector<std::byte> capturedOutput(const std::u16string& id) const;
    uint64_t periods(const std::u16string& id) const;
    // Input periods the host never got since the device was added: beyond
    // the half second a multi-channel device holds for a late host, or a
    // DAC half the host had not taken when the next one came.
    uint64_t lostInputPeriods(const std::u16string& id) const;
    // The host's reads and writes waiting on the device's "\asio" stream.
    std::pair<size_t, size_t> pendingTransfers(const std::u16string& id) const;
    bool processingOn(const std::u16string& id) const;
    // The commands the service finished on a processor interface, in order,
    // as (command, done) pairs.
    std::vector<std::pair<uint32_t, bool>> commandLog(const std::u16string& id, bool inputSide) const;

    // Real-time clocking at this percentage of real time (100 at first): a
    // slower clock gives a slow build's processors the time a real device
    // gives them.
    void setClockPercent(uint32_t percent);

    // Stepped clocking: one period for every running device of the group
    // (every group when group is empty). The number of devices that ticked.
    size_t step(std::optional<uint32_t> group = std::nullopt);

    // The device namespace.
    win32::DWORD open(const std::u16string& path, win32::DWORD access,
                      std::shared_ptr<win32::DeviceFile>& file) override;
    std::vector<win32::DeviceInterfaceInfo> interfaces(const std::u16string& classGuid) override;

    struct Device;
    struct Handle;

private:
    friend struct Handle;
    Device* findLocked(const std::u16string& id) const;
    void tickLocked(Device& d);
    void tickDacLocked(Device& d);
    void updateDacLocked(Device& d);
    void notify(const std::u16string& id, DeviceChange change);
    void clockLoop();

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::map<int, Listener> listeners_;
    std::shared_ptr<PreferenceKeeper> keeper_;
    int nextListener_ = 1;
    const Clocking clocking_;
    std::condition_variable clockChanged_;
    bool stopping_ = false;
    uint32_t clockPercent_ = 100;
    std::thread clock_;
};

// Installs the machine as the layer's device namespace (null removes it), and
// forwards its arrivals and removals to the windows registered for the audio
// interface class and its system suspend and resume to every window.
void install(std::shared_ptr<Machine> machine);

}  // namespace platform::devsim

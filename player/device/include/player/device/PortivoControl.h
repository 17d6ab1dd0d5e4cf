#pragma once
// Control of the maker's USB devices through the device-control driver: a
// controller that keeps the connection open (retrying every 200 ms while the
// device is absent) and hands the driver's notifications to its listeners on
// its own thread, the control base that turns them into listener calls, and
// one control class per model.
#include <player/device/Portivo.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Lumivex {

class CPortivoMessageListener {
public:
    virtual ~CPortivoMessageListener() = default;
    virtual void onDriverMessage(const PortivoMessage& record) = 0;
};

class CPortivoControlListener {
public:
    virtual ~CPortivoControlListener() = default;
    virtual void onStateChanged(int /*state*/) {}
    virtual void onSampleRateChanged(int /*rate*/) {}
    virtual void onControlEvent() {}
    virtual void onEvent3030() {}
};

// Receivers of the QR-44U event reader, one operation per event code.
class CQR44UControlListener : public CPortivoControlListener {
public:
    virtual void onEvent16(int) {}
    virtual void onEvent17(int) {}
    virtual void onEvent18(int) {}
    virtual void onEvent22(int) {}
    virtual void onEvent19(int) {}
    virtual void onEvent20(int) {}
    virtual void onEvent21(bool) {}
    virtual void onEvent32(uint32_t, bool) {}
    virtual void onEvent33(int) {}
    virtual void onEvent48(uint32_t, int) {}
    virtual void onEvent49(uint32_t, int) {}
    virtual void onEvent1(int) {}
};

struct PortivoListEntry {
    int32_t type = 3;
    std::u16string name;
};

// The control client a controller owns: a driver client, nothing added.
class CPortivoControlClient final : public PortivoClient {
public:
    using PortivoClient::PortivoClient;
};

// What a device control asks of its controller: the driver's requests and
// queries as plain operations, and the listeners of its notifications.
class CPortivoControllerImp {
public:
    virtual ~CPortivoControllerImp() = default;

    void addListener(CPortivoMessageListener* listener);
    void removeListener(CPortivoMessageListener* listener);

    virtual std::array<uint32_t, 7> QueryDriverInfo() = 0;
    virtual int QueryDeviceState() = 0;
    virtual void QueryStatus(uint8_t& a, uint8_t& b, uint8_t& c) = 0;
    virtual std::vector<uint32_t> GetSupportedSampleRates() = 0;
    virtual uint32_t GetSampleRate() = 0;
    virtual uint32_t SetSampleRate(uint32_t rate) = 0;
    virtual uint32_t SetFormat(int mode, int a, int b) = 0;
    virtual void GetFormat(int& mode, int& a, int& b) = 0;
    // Words 5, 7, 4 and 6 of the format information; 0 when it cannot be read.
    virtual uint32_t GetFormatWord5() = 0;
    virtual uint32_t GetFormatWord7() = 0;
    virtual uint32_t GetFormatWord4() = 0;
    virtual uint32_t GetFormatWord6() = 0;
    virtual uint32_t GetListACount() = 0;
    virtual uint32_t GetListBCount() = 0;
    virtual PortivoListEntry GetListAEntry(uint32_t index) = 0;
    virtual PortivoListEntry GetListBEntry(uint32_t index) = 0;
    virtual bool Transact(PortivoMessage& request, PortivoMessage& reply) = 0;

protected:
    // Told every notification record, in order, on the controller's thread.
    std::vector<CPortivoMessageListener*> listeners_;
};

// The controller over the driver client: a thread keeps the connection
// open and hands notifications to the listeners.
class CPortivoControllerWin32 final : public CPortivoControllerImp {
public:
    // Opens the connection at once when the device is there; the thread keeps
    // trying while it is not. Never fails.
    CPortivoControllerWin32(PortivoChannel& channel, std::string deviceName);
    ~CPortivoControllerWin32() override;

    bool isReady() const { return ready_.load(); }

    std::array<uint32_t, 7> QueryDriverInfo() override;
    int QueryDeviceState() override;
    void QueryStatus(uint8_t& a, uint8_t& b, uint8_t& c) override;
    std::vector<uint32_t> GetSupportedSampleRates() override;
    uint32_t GetSampleRate() override;
    uint32_t SetSampleRate(uint32_t rate) override;
    uint32_t SetFormat(int mode, int a, int b) override;
    void GetFormat(int& mode, int& a, int& b) override;
    uint32_t GetFormatWord5() override { return formatWord(5); }
    uint32_t GetFormatWord7() override { return formatWord(7); }
    uint32_t GetFormatWord4() override { return formatWord(4); }
    uint32_t GetFormatWord6() override { return formatWord(6); }
    uint32_t GetListACount() override;
    uint32_t GetListBCount() override;
    PortivoListEntry GetListAEntry(uint32_t index) override;
    PortivoListEntry GetListBEntry(uint32_t index) override;
    bool Transact(PortivoMessage& request, PortivoMessage& reply) override;

    CPortivoControlClient& client() { return client_; }

private:
    void run();
    bool tryOpen();
    uint32_t formatWord(size_t index);
    PortivoListEntry listEntry(bool second, uint32_t index);

    CPortivoControlClient client_;
    std::string name_;
    std::atomic<bool> ready_{false};
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stop_ = false;
    std::thread thread_;
};

class CPortivoDeviceControlBase : public CPortivoMessageListener {
public:
    CPortivoDeviceControlBase(PortivoChannel& channel, const std::string& deviceName);
    ~CPortivoDeviceControlBase() override;

    void onDriverMessage(const PortivoMessage& record) override;
    virtual void NotifyControlEvent() {}
    virtual void SetControlValue(int /*value*/) {}
    virtual int GetControlValue() { return 0; }
    virtual int GetControlValue2() { return 0; }
    virtual void SetSampleRate(uint32_t rate) { controller_->SetSampleRate(rate); }

    void AddListener(CPortivoControlListener* listener) { listeners_.push_back(listener); }
    CPortivoControllerWin32& controller() { return *controller_; }

protected:
    // The controller's operations the model controls use.
    bool Transact(PortivoMessage& request, PortivoMessage& reply) { return controller_->Transact(request, reply); }
    PortivoListEntry GetListBEntry(uint32_t index) { return controller_->GetListBEntry(index); }
    uint32_t GetSampleRate() { return controller_->GetSampleRate(); }
    int QueryDeviceState() { return controller_->QueryDeviceState(); }
    // Request 11004 (a command) or 11005 (a read of n bytes) with the sub-command byte.
    bool sendCommand(uint32_t code, uint8_t subCommand, int32_t count, PortivoMessage& reply);
    // The W (0x57) and X (0x58) polls.
    int poll(uint8_t subCommand, int highestAccepted);
    void tellDeviceRate(uint32_t rate);

    std::vector<CPortivoControlListener*> listeners_;
    std::unique_ptr<CPortivoControllerWin32> controller_;
};

class CQR44UControl final : public CPortivoDeviceControlBase {
public:
    explicit CQR44UControl(PortivoChannel& channel);
    void NotifyControlEvent() override;
    int GetControlValue() override;
    void SetSampleRate(uint32_t rate) override;
};

class CHbDacAControl final : public CPortivoDeviceControlBase {
public:
    explicit CHbDacAControl(PortivoChannel& channel);
    void NotifyControlEvent() override;
    void SetControlValue(int value) override;
    int GetControlValue() override;
    void SetSampleRate(uint32_t rate) override;
};

class CHbDacSControl final : public CPortivoDeviceControlBase {
public:
    explicit CHbDacSControl(PortivoChannel& channel);
    void NotifyControlEvent() override;
    void SetControlValue(int value) override;
    int GetControlValue() override;
    void SetSampleRate(uint32_t rate) override;
};

class CTdDacControl final : public CPortivoDeviceControlBase {
public:
    explicit CTdDacControl(PortivoChannel& channel) : CPortivoDeviceControlBase(channel, portivo::kDeviceName) {}
    void NotifyControlEvent() override;
    void SetControlValue(int value) override;
    int GetControlValue() override;
    int GetControlValue2() override;

private:
    std::recursive_mutex lock_;
};

struct CPortivoDeviceCreator {
    // The control for an ASIO driver name, or null for drivers of no controlled model.
    static std::unique_ptr<CPortivoDeviceControlBase> create(const std::string& driverName, PortivoChannel& channel);
};

bool isControlledDriverName(const std::string& name);

}  // namespace Lumivex

#pragma once
// The panel's one way to the V.E.L.U.M. processing of the multi-channel
// device: switches it on and off, reads its state and passes 12-byte
// parameter records to the device service's processors through the kernel
// driver's "\asio" interface. Every request goes to the first listed device
// and holds the machine-wide device-access mutex for its whole run, so a
// selector and the read that depends on it are never separated.
#include <asio/ex/Devices.h>
#include <mastrix/dsp/MastrixRecords.h>

#include <cstdint>

namespace QoI {

// The 12-byte parameter record and its ids, as the remastering library
// defines them; the panel puts its value in the first four value bytes.
using ParameterRecord = MASTRIX_PARAMETER;

class VelumControl {
public:
    enum SwitchResult { kDone = 0, kFailed = 1, kBusy = 2 };

    VelumControl();
    ~VelumControl();
    VelumControl(const VelumControl&) = delete;
    VelumControl& operator=(const VelumControl&) = delete;

    bool refreshDevices();
    bool hasDevice();
    bool getProcessingState();
    int setProcessingEnabled(int on);
    bool getParameter(ParameterRecord& record);
    bool setParameter(const ParameterRecord& record, bool outputProcessor);

    bool setPreset(int32_t index);
    bool setVolume(float db);
    bool setUserEqLow(float db);
    bool setUserEqMid(float db);
    bool setUserEqHigh(float db);
    bool setDsdRateShift(uint32_t shift);
    bool setBypass(bool on);
    float getVolume();
    uint32_t getDsdRateShift();
    uint32_t getBypass();
    float getPeakLevel(int channel);

    // Whether the last parameter or switch request found the device without
    // its service: the kernel driver refuses such a request as not ready, as
    // nothing would carry it to the processors. A request that gets through
    // clears it.
    bool serviceMissing() const noexcept { return serviceMissing_; }
    // Asks the device once more (a read of the value selected last, else of
    // the bypass state: the lightest request that needs the service) and
    // gives whether the service answered.
    bool probeService();
    // Whether a read found the processor without the selection it had been
    // given (a service that started again between two requests) since the
    // last call; the read itself selected again and was answered.
    bool takeServiceRestart();

    // The ASIO/WDM tab reaches the list and the mutex through the control.
    varn_asio::ex::CExDeviceList& devices() { return access_.devices; }
    varn_asio::ex::DeviceAccessMutex& mutex() { return access_.mutex; }
    uint32_t lastSelector() const { return access_.lastSelector; }

private:
    // No read selected: the target-chain id is no get id.
    static constexpr uint32_t kNoSelector = 0;
    struct ExDeviceAccess {
        uint32_t selectedIndex = 0;
        uint32_t lastSelector = kNoSelector;
        varn_asio::ex::CExDeviceList devices{varn_asio::ex::DeviceListKind::ControlPanel};
        varn_asio::ex::DeviceAccessMutex mutex;
    };
    bool selectedDevicePresent();
    const varn_asio::ex::CExDeviceInfo* selected();
    bool sendValue(uint32_t id, const void* value4, bool outputProcessor);
    bool readValue(uint32_t id, void* value, size_t bytes);

    // Records what a request that reached the device says about the service.
    void noteServiceAnswer(bool done);

    ExDeviceAccess access_;
    bool serviceMissing_ = false;
    bool serviceRestarted_ = false;
};

}  // namespace QoI

/*
 * Plays the part of a driver client against the endpoint table: enumerate, match by name, ask for
 * a format, initialise. The single test fills the table, drives openShared through planned
 * failures and a rate mismatch, and reads back what was recorded. Its steps depend on their order,
 * since each attempt changes the endpoint's state.
 */
#include <platform/coreaudio/CoreAudio.h>

#include <gtest/gtest.h>

#include <string>

using namespace platform::coreaudio;
using platform::com::S_FALSE;
using platform::com::S_OK;

namespace {

// What the 2-channel driver does after a rate change: find the DAC's active
// endpoints by name and open a shared client on each at the new rate.
HRESULT openShared(EDataFlow flow, const std::u16string& name, uint32_t rate) {
    IMMDeviceEnumerator* enumerator = nullptr;
    EXPECT_EQ(createDeviceEnumerator(&enumerator), S_OK);
    IMMDeviceCollection* devices = nullptr;
    EXPECT_EQ(enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &devices), S_OK);
    uint32_t count = 0;
    devices->GetCount(&count);
    // With several matching endpoints the result of the last one is returned.
    HRESULT last = AUDCLNT_E_ENDPOINT_CREATE_FAILED;  // no matching endpoint: try again later
    for (uint32_t i = 0; i < count; ++i) {
        IMMDevice* device = nullptr;
        devices->Item(i, &device);
        IPropertyStore* store = nullptr;
        device->OpenPropertyStore(STGM_READ, &store);
        PROPVARIANT value;
        store->GetValue(PKEY_DeviceInterface_FriendlyName, &value);
        // A part of the name is enough, so "DAC 3R" finds both "Speakers (DAC 3R)" and "Line (DAC
        // 3R)".
        const bool match = value.vt == VT_LPWSTR && std::u16string(value.pwszVal).find(name) != std::u16string::npos;
        PropVariantClear(&value);
        store->Release();
        if (match) {
            IAudioClient* client = nullptr;
            EXPECT_EQ(device->Activate(IID_IAudioClient, 0x17, nullptr, reinterpret_cast<void**>(&client)), S_OK);
            // A frame is 2 channels of 4 bytes, hence 8 bytes and rate * 8 per second.
            const WAVEFORMATEX wanted{WAVE_FORMAT_PCM, 2, rate, rate * 8, 8, 32, 0};
            WAVEFORMATEX* closest = nullptr;
            const HRESULT supported = client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &wanted, &closest);
            last = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0,
                                      supported == S_FALSE && closest != nullptr ? closest : &wanted, nullptr);
            // Freed only after Initialize, which may have been reading it; it is null when the
            // wanted format was supported.
            CoTaskMemFree(closest);
            client->Release();
        }
        device->Release();
    }
    devices->Release();
    enumerator->Release();
    return last;
}

TEST(CoreAudio, EndpointsByNameRetriesAndTheClosestMatch) {
    // The last number is the count of Initialize calls that fail first: 2 for the speakers, none
    // for the line input.
    setEndpoints({{u"Speakers (DAC 3R)", eRender, DEVICE_STATE_ACTIVE, 2, 96000, 32, 2},
                  {u"Line (DAC 3R)", eCapture, DEVICE_STATE_ACTIVE, 2, 96000, 32, 0},
                  {u"Speakers (Other)", eRender, DEVICE_STATE_UNPLUGGED, 2, 96000, 32, 0}});
    EXPECT_EQ(openShared(eRender, u"DAC 3R", 96000), AUDCLNT_E_ENDPOINT_CREATE_FAILED);
    EXPECT_EQ(openShared(eRender, u"DAC 3R", 96000), AUDCLNT_E_ENDPOINT_CREATE_FAILED);
    EXPECT_EQ(openShared(eRender, u"DAC 3R", 96000), S_OK) << "the third attempt finds the endpoint back";
    // The mix runs at 96000, so asking for 44100 yields S_FALSE and a 96000 format, which
    // Initialize then accepts.
    EXPECT_EQ(openShared(eCapture, u"DAC 3R", 44100), S_OK) << "initialised with the closest match";
    ASSERT_EQ(initialisedFormats(u"Line (DAC 3R)").size(), 1u);
    EXPECT_EQ(initialisedFormats(u"Line (DAC 3R)")[0].nSamplesPerSec, 96000u);
    EXPECT_EQ(openShared(eRender, u"Other", 96000), AUDCLNT_E_ENDPOINT_CREATE_FAILED) << "unplugged endpoints are not listed";
    // The table outlives the test within the process, so it is emptied for whatever runs next.
    setEndpoints({});
}

}  // namespace

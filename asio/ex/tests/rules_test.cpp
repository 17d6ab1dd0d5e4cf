// The family's rules as tables: buffer sizes, rate multiples, sample types,
// rates put back at release, channel names; and the driver-settings store.
#include <asio/ex/Rates.h>
#include <asio/ex/Settings.h>

#include <platform/registry/Registry.h>
#include <platform/win32/Kernel.h>

#include <gtest/gtest.h>

using namespace varn_asio::ex;
using namespace platform;

namespace {

// These tests pin the driver family's lookup rules and its registry-backed settings store by
// comparing results with fixed values. The first two tests are independent calls, so their order
// does not matter. The settings tests work on shared state outside the process: the store test
// deletes the real per-user key and then walks it through creation, damage and repair, so each
// step relies on the one before. The last test uses a named event and needs no other process to be
// holding it.
TEST(ExRules, BufferSizesFollowTheRateMultiple) {
    struct Case {
        uint32_t index, rate;
        bool dsd;
        uint32_t frames;
    };
    for (const Case& c : {
             Case{7, 48000, false, 512},     // 48 kHz: multiple 1
             Case{0, 44100, false, 64},      Case{31, 44100, false, 2048},
             Case{0, 96000, false, 128},     Case{31, 96000, false, 4096},
             Case{7, 2822400, true, 1024},   // device rate 88200
             Case{7, 32000, false, 512},     // below 44100: multiple 1
             Case{7, 50000, false, 0},       // neither family
             Case{32, 44100, false, 0},      // beyond the indexes
             Case{7, 11289600, true, 4096},  // device rate 352800: multiple 8
         }) {
        SCOPED_TRACE(testing::Message() << c.index << " @ " << c.rate << (c.dsd ? " DSD" : " PCM"));
        EXPECT_EQ(deviceFramesOfIndex(c.index, c.rate, c.dsd), c.frames);
    }
    // The inverse rule: at 96 kHz one step is 64 * 2 = 128 frames, so 1536 / 128 = 12 steps, which
    // is index 11. 1600 frames would be 12.5 steps and have no index.
    EXPECT_EQ(indexOfDeviceFrames(1536, 96000, false), 11u);
    EXPECT_EQ(indexOfDeviceFrames(1600, 96000, false), 0xFFFFFFFFu);
    EXPECT_EQ(indexOfDeviceFrames(4160, 96000, false), 0xFFFFFFFFu);  // beyond 2048 per multiple
    EXPECT_EQ(indexOfDeviceFrames(512, 50000, false), 0xFFFFFFFFu);
}

TEST(ExRules, SampleTypesRatesAndNames) {
    EXPECT_EQ(sampleTypeFor(false, 16), asio::ASIOSTInt16LSB);
    EXPECT_EQ(sampleTypeFor(false, 24), asio::ASIOSTInt24LSB);
    EXPECT_EQ(sampleTypeFor(false, 32), asio::ASIOSTInt32LSB);
    // For DSD only a 32-bit container has a type here; 24 bits gives -1, as does an unlisted PCM
    // width such as 20.
    EXPECT_EQ(sampleTypeFor(true, 32), asio::ASIOSTDSDInt8MSB1);
    EXPECT_EQ(sampleTypeFor(true, 24), -1);
    EXPECT_EQ(sampleTypeFor(false, 20), -1);

    // What a stored rate becomes when the driver is released.
    for (auto [stored, back] : {std::pair{2822400u, 88200u}, {45158400u, 44100u}, {12288000u, 384000u},
                                {96000u, 96000u}, {705600u, 44100u}, {0u, 44100u}})
        EXPECT_EQ(pcmRateForRelease(stored), back) << stored;

    // The channel index counts from zero, but the name counts from one and pads to two digits, so
    // 11 becomes 12 and 2 becomes 03.
    EXPECT_EQ(builtChannelName("VARN Ex ASIO Driver", true, 11), "VARN Ex ASIO Driver In 12");
    EXPECT_EQ(builtChannelName("VARN Ex ASIO Driver", false, 2), "VARN Ex ASIO Driver Out 03");
    // The leading "12- " is dropped, then the name is cut to 21 characters plus three dots. Those
    // 24 characters and a suffix of up to 7, as in " Out 01", make 31, which leaves room for the
    // terminator in ASIO's 32-byte name field.
    EXPECT_EQ(builtChannelName("12- A very long driver display name", true, 0), "A very long driver di... In 01");

    const DeviceModelEntry* mirel = findModel(u"USB\\VID_0E2D&PID_804E&MI_00\\7&1");
    ASSERT_NE(mirel, nullptr);
    EXPECT_NE(mirel->row(96000), nullptr);
    EXPECT_EQ(mirel->row(176400), nullptr);
    EXPECT_EQ(findModel(u"usb\\vid_0e2d&pid_804e&mi_00\\7&1"), nullptr) << "the hardware id is matched case-sensitively";
    EXPECT_EQ(processingDelay(44100), 5866u);
    EXPECT_EQ(processingDelay(705600), 0u);
}

// Reads the value past the store, so that a store write is checked independently. A return of 0
// can also mean that the key or value could not be read; pass status where that matters.
uint32_t dword(const char* name, LSTATUS* status = nullptr) {
    RegKey key;
    uint32_t v = 0;
    LSTATUS s = reg::openKey(RegKey::currentUser(), kDriverSettingsKey, key);
    if (s == ERROR_SUCCESS) s = reg::getDword(key, name, v);
    if (status) *status = s;
    return v;
}

TEST(ExSettings, KeyWithDefaultsAndItsResultCodes) {
    reg::deleteTree(RegKey::currentUser(), kDriverSettingsKey);  // as a driver finds it on a new machine
    CRegUtil2 store;
    uint32_t v = 0;
    EXPECT_EQ(store.write(kIdSamplingRate, &v, 4), kSettingsCannotOpen) << "writing never creates the key";

    uint16_t small = 0xABCD;
    // Two bytes are too few for this value. The call fails and leaves the buffer alone, yet it has
    // already created the key that the following reads use.
    EXPECT_EQ(store.read(kIdBufferSizeIndex, &small, 2), kSettingsBadArgument) << "the key is created first";
    EXPECT_EQ(small, 0xABCD);
    EXPECT_EQ(store.read(kIdBufferSizeIndex, &v, 4), kSettingsOk);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(store.getSamplingRate(), 44100u);
    // Starts with text so that a read which left the string untouched would show.
    std::u16string selected = u"x";
    EXPECT_EQ(store.getSelected(selected), kSettingsOk);
    EXPECT_EQ(selected, u"");
    EXPECT_FALSE(store.createWithDefaults()) << "an existing key gets no defaults";

    EXPECT_EQ(store.read(9, &v, 4), kSettingsOk);
    EXPECT_EQ(store.write(9, &v, 4), kSettingsOk);
    EXPECT_EQ(store.write(-1, &v, 4), kSettingsBadArgument);
    EXPECT_EQ(store.read(kIdSamplingRate, nullptr, 4), kSettingsBadArgument);

    // The one limit of the string value: 127 characters and the terminator, read and written.
    const std::u16string longest(kSelectedChars, u'a');
    EXPECT_EQ(store.setSelected(longest), kSettingsOk);
    EXPECT_EQ(store.getSelected(selected), kSettingsOk);
    EXPECT_EQ(selected, longest);
    // One character too many is refused outright, not cut to fit.
    EXPECT_EQ(store.setSelected(longest + u"b"), kSettingsBadArgument);

    RegKey key;
    ASSERT_EQ(reg::openKey(RegKey::currentUser(), kDriverSettingsKey, key), ERROR_SUCCESS);
    // Replaces the number under the same value name with a string, to show that the store checks
    // the type and does not convert.
    ASSERT_EQ(reg::setStringUtf8(key, "sampling_rate", "48000"), ERROR_SUCCESS);
    EXPECT_EQ(store.read(kIdSamplingRate, &v, 4), kSettingsValueMissing) << "stored with another type";
    ASSERT_EQ(reg::deleteValue(key, "sampling_rate"), ERROR_SUCCESS);
    EXPECT_EQ(store.read(kIdSamplingRate, &v, 4), kSettingsValueMissing);
    // The 44100 default comes only with the creation of the key. With the key present and the
    // value gone, the getter answers 0.
    EXPECT_EQ(store.getSamplingRate(), 0u);
    LSTATUS status = 0;
    // The status is needed here, since a returned 0 alone could not tell a missing value from a
    // stored zero.
    dword("sampling_rate", &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND) << "nothing is recreated";

    // Writing needs the key but not the value, so this puts the deleted value back.
    EXPECT_EQ(store.setSamplingRate(96000), kSettingsOk);
    EXPECT_EQ(dword("sampling_rate"), 96000u);
}

TEST(ExSettings, NotifyingWithoutADriverSignalsNothing) {
    notifySettingsChanged();  // no watcher event: nothing is created either
    EXPECT_EQ(win32::OpenEventW(win32::SYNCHRONIZE, win32::FALSE, kSettingsChangedEventName), nullptr);

    SettingsNotificationEvents events;
    ASSERT_TRUE(createSettingsEvents(events));
    notifySettingsChanged();
    // A timeout of 0 polls without waiting. This successful wait also resets the event, which is
    // why the next one times out.
    EXPECT_EQ(win32::WaitForSingleObject(events.changed, 0), win32::WAIT_OBJECT_0) << "presence is enough";
    EXPECT_EQ(win32::WaitForSingleObject(events.changed, 0), win32::WAIT_TIMEOUT) << "auto reset";
    SettingsNotificationEvents copy;
    EXPECT_TRUE(copySettingsEvents(events, copy));
    // The copy carries the same handle value, not a duplicate, so closing both sets would close
    // one handle twice.
    EXPECT_EQ(copy.changed, events.changed);
    closeSettingsEvents(events);
    EXPECT_EQ(events.watcher, nullptr);
    EXPECT_FALSE(copySettingsEvents(events, copy));
}

}  // namespace

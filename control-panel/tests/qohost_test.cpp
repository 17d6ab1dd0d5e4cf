// The MIDI host against simulated devices: opening and checking the ports,
// the inquiry and status exchange, the queue drained on the message thread,
// and what a vanished device or a failed opening leaves behind.
#include "PanelTestSupport.h"

#include <controlpanel/QoHost.h>
#include <controlpanel/SysEx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <thread>
#include <suite_test_paths.h>

namespace {

using namespace QoI;
using paneltest::pump;
using paneltest::pumpUntil;
using Bytes = std::vector<uint8_t>;

class QoHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init = paneltest::openDisplay(); }
    static void TearDownTestSuite() {
        Qo::setMidiSystem(nullptr);
        init.reset();
    }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;

    void SetUp() override { midi = paneltest::installSimulatedMidi(); }
    void TearDown() override {
        host.reset();
        pump();  // drop change messages of this test
    }

    std::vector<Bytes> sentOn(const juce::String& port) const {
        std::vector<Bytes> out;
        for (const auto& s : midi->sent())
            if (s.port == port) out.push_back(s.bytes);
        return out;
    }

    std::shared_ptr<Qo::SimulatedMidiSystem> midi;
    std::unique_ptr<QoHost> host = std::make_unique<QoHost>();
};

TEST_F(QoHostTest, DeviceOneAnswersInquiryThenStatus) {
    auto& device = midi->addDevice(1, "Qo I MIDI");
    device.inputSource = 2;
    device.inputLevelCode = 0x5F;
    midi->addForeignPorts("Other Qo I");  // contains the product name later on: not taken
    ASSERT_EQ(host->openPorts(), 0);
    EXPECT_EQ(midi->openOutputCount(), 1);
    EXPECT_EQ(midi->openInputCount(), 1);
    ASSERT_TRUE(pumpUntil([&] { return host->record(1).levelFresh; }));

    // The inquiry on port 0, then at once a status request to device 1 on the same port.
    const auto sent = sentOn("Qo I MIDI");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Bytes{0xF0, 0x6A, 0x7F, 0x00, 0x01, 0x6A, 0x50, 0x00, 0x30, 0xF7}));
    EXPECT_EQ(sent[1], (Bytes{0xF0, 0x6A, 0x31, 0x00, 0x01, 0x6A, 0x01, 0x00, 0xF7}));
    EXPECT_TRUE(sentOn("Other Qo I").empty());

    EXPECT_TRUE(host->isAnswered(1));
    EXPECT_FALSE(host->isAnswered(0));
    uint8_t version[3], suffix[2];
    ASSERT_TRUE(host->takeVersion(1, version, suffix));
    EXPECT_EQ(version[0], 1);
    EXPECT_EQ(version[1], 1);
    EXPECT_EQ(version[2], 0);
    EXPECT_EQ(suffix[0], '0');
    EXPECT_EQ(suffix[1], 'D');
    EXPECT_FALSE(host->takeVersion(1, version, suffix));  // taken once
    EXPECT_EQ(host->takeInputSource(1), 2);
    EXPECT_EQ(host->takeInputLevelCode(1), 0x5F);
    EXPECT_EQ(host->manager()->outputs()[0].deviceNumber, 1);
    EXPECT_EQ(host->checkPorts(), 0);
}

TEST_F(QoHostTest, TwoDevicesOnFourPortsEachTiedByItsReply) {
    midi->addDevice(2, "Qo I A");
    midi->addDevice(0, "Qo I B");
    midi->addOutputPort(0, "Qo I A2");
    midi->addOutputPort(1, "Qo I B2");
    ASSERT_EQ(host->openPorts(), 0);
    ASSERT_TRUE(pumpUntil([&] { return host->record(2).levelFresh && host->record(0).levelFresh; }));
    const auto& outputs = host->manager()->outputs();
    ASSERT_EQ(outputs.size(), 4u);
    // Each port got its own inquiry with its own position echoed back.
    EXPECT_EQ(sentOn("Qo I A2").front()[8], 0x32);
    EXPECT_EQ(sentOn("Qo I B2").front()[8], 0x33);
    EXPECT_EQ(outputs[0].deviceNumber, 2);
    EXPECT_EQ(outputs[1].deviceNumber, 0);
    EXPECT_EQ(outputs[2].deviceNumber, 2);
    EXPECT_EQ(outputs[3].deviceNumber, 0);
    // A later status request to device 2 goes out on the first port carrying it.
    midi->clearSent();
    host->sendStatusRequest(2);
    ASSERT_EQ(sentOn("Qo I A").size(), 1u);
    EXPECT_TRUE(sentOn("Qo I A2").empty());
}

TEST_F(QoHostTest, LevelChangeOnlyForAnAnsweredDevice) {
    midi->addDevice(1, "Qo I MIDI");
    ASSERT_EQ(host->openPorts(), 0);
    midi->clearSent();
    host->sendInputLevel(sysex::levelCodeFromDb(30.0), 1);  // not answered yet: nothing
    EXPECT_TRUE(midi->sent().empty());
    ASSERT_TRUE(pumpUntil([&] { return host->isAnswered(1); }));
    midi->clearSent();
    host->sendInputLevel(sysex::levelCodeFromDb(30.0), 1);
    ASSERT_EQ(midi->sent().size(), 1u);
    EXPECT_EQ(midi->sent()[0].bytes, (Bytes{0xF0, 0x6A, 0x31, 0x00, 0x01, 0x6A, 0x41, 0x01, 0x01, 0x7B, 0xF7}));
    EXPECT_EQ(midi->device(0).inputLevelCode, 251);
    host->sendInputLevel(10, 5);  // no such record
    EXPECT_EQ(midi->sent().size(), 1u);
}

TEST_F(QoHostTest, QueueKeepsOnlyTheDevicesMessages) {
    midi->addDevice(0, "Qo I MIDI");
    ASSERT_EQ(host->openPorts(), 0);
    ASSERT_TRUE(pumpUntil([&] { return host->isAnswered(0); }));
    host->takeInputLevelCode(0);

    // Active sensing never reaches the queue; another maker's message and a
    // cut-short status are ignored; a message over the working buffer is read
    // only as far as the buffer goes.
    midi->holdReplies(true);
    midi->injectFromDevice(0, juce::MidiMessage(0xFE));
    EXPECT_EQ(host->callback()->queue.getNumEvents(), 0);
    const uint8_t foreign[] = {0x41, 0x30, 0x00, 0x01, 0x6A, 0x51, 0x00, 0x01, 0x00, 0x10};
    midi->injectFromDevice(0, juce::MidiMessage::createSysExMessage(foreign, sizeof foreign));
    const uint8_t shortStatus[] = {0x6A, 0x30, 0x00, 0x01, 0x6A, 0x51, 0x00, 0x01, 0x00};
    midi->injectFromDevice(0, juce::MidiMessage::createSysExMessage(shortStatus, sizeof shortStatus));
    const uint8_t longStatusHead[] = {0x6A, 0x30, 0x00, 0x01, 0x6A, 0x51, 0x00, 0x03, 0x00, 0x21};
    std::vector<uint8_t> longStatus(300, 0x11);
    std::copy(std::begin(longStatusHead), std::end(longStatusHead), longStatus.begin());
    // From another thread, as the MIDI service delivers.
    std::thread([&] {
        midi->injectFromDevice(0, juce::MidiMessage::createSysExMessage(longStatus.data(), int(longStatus.size())));
    }).join();
    EXPECT_EQ(host->callback()->queue.getNumEvents(), 3);
    ASSERT_TRUE(pumpUntil([&] { return host->callback()->queue.getNumEvents() == 0; }));
    EXPECT_EQ(host->takeInputSource(0), 3);
    EXPECT_EQ(host->takeInputLevelCode(0), 0x21);
}

TEST_F(QoHostTest, UnpluggedDeviceClosesEverythingAndAPendingReplyDrainsSafely) {
    midi->addDevice(0, "Qo I MIDI");
    ASSERT_EQ(host->openPorts(), 0);
    ASSERT_TRUE(pumpUntil([&] { return host->isAnswered(0); }));
    pump();
    // A reply is queued and its change message pending when the device goes.
    midi->injectFromDevice(0, midi->device(0).statusReply());
    ASSERT_EQ(host->callback()->queue.getNumEvents(), 1);
    midi->setPlugged(0, false);
    EXPECT_EQ(host->checkPorts(), -1);
    EXPECT_EQ(host->manager(), nullptr);
    EXPECT_EQ(midi->openOutputCount(), 0);
    EXPECT_EQ(midi->openInputCount(), 0);
    ASSERT_TRUE(pumpUntil([&] { return host->callback()->queue.getNumEvents() == 0; }));
    EXPECT_TRUE(host->isAnswered(0));  // the records stay
    EXPECT_EQ(host->checkPorts(), -1);
    EXPECT_EQ(host->openPorts(), -1);  // no port: looked for again later

    midi->setPlugged(0, true);
    EXPECT_EQ(host->openPorts(), 0);
    EXPECT_EQ(midi->openOutputCount(), 1);
}

TEST_F(QoHostTest, FailedOpeningNeverPilesUpOutputs) {
    midi->addDevice(0, "Qo I MIDI");
    midi->setInputsFail(true);
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(host->openPorts(), -1);
        EXPECT_EQ(midi->openOutputCount(), 1);
        EXPECT_EQ(host->manager()->outputs().size(), 1u);
    }
    midi->setInputsFail(false);
    EXPECT_EQ(host->openPorts(), 0);
    EXPECT_EQ(midi->openOutputCount(), 1);
    EXPECT_EQ(midi->openInputCount(), 1);
}

}  // namespace

namespace {

// The same exchange over the ALSA sequencer with the simulated device
// program; skipped on machines without a sequencer.
TEST(QoHostOnAlsa, DeviceProgramAnswersOverTheSequencer) {
    if (!Qo::haveAlsaSequencer()) GTEST_SKIP() << "no ALSA sequencer";
    auto gui = paneltest::openDisplay();
    juce::ChildProcess device;
    ASSERT_TRUE(device.start(juce::StringArray{QOI_MIDI_SIM, "1"}, 0));
    Qo::setMidiSystem(Qo::makeJuceMidiSystem());
    {
        QoI::QoHost host;
        EXPECT_TRUE(pumpUntil([&] { return host.openPorts() == 0; }));
        EXPECT_TRUE(pumpUntil([&] { return host.record(1).levelFresh; }));
        uint8_t version[3], suffix[2];
        ASSERT_TRUE(host.takeVersion(1, version, suffix));
        EXPECT_EQ(suffix[1], 'D');
    }
    Qo::setMidiSystem(nullptr);
    device.kill();
}

}  // namespace

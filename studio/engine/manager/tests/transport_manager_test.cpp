#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include <sys/mount.h>

#include <shared/audiofile/CDsdiffFile.h>

#include "ManagerTestSupport.h"
#include <studio/engine/testsupport/PlayerTestSupport.h>
#include <suite_wait_juce.h>
#include <suite_wait.h>

using namespace Nerix;
using namespace test_support;

namespace {

const auto* const g_juceShutdown = ::testing::AddGlobalTestEnvironment(new JuceShutdown);

const juce::AudioIODeviceCallbackContext kNoContext{};

// Waits until the player has filled its ring after opening the files.
bool PlayerReady(TransportManager& manager) {
    suite_test::waitUntil([&] { return !manager.getPlayer()->isPriming(); }, suite_test::kEventBound, std::chrono::milliseconds(2));
    return !manager.getPlayer()->isPriming();
}

class ManagerTest : public ::testing::Test {
protected:
    // A report from the writer thread sets its request bit and then triggers
    // the update: seeing the bit is not yet seeing the update, so wait (with
    // an end) for the update before the message thread's turn.
    void handleWriterReport() {
        suite_test::waitUntil([&] { return manager->isUpdatePending(); });
        manager->handleUpdateNowIfNeeded();
    }
    void SetUp() override {
        juce::MessageManager::getInstance();
        folder = std::filesystem::temp_directory_path() /
                 ("lane_i_mgr_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        probe = std::make_shared<FakeProbe>();
    }
    void TearDown() override {
        manager.reset();
        std::filesystem::remove_all(folder);
    }

    // A manager for a not-yet-recorded project whose track files are kept in memory.
    void makeManager(int trackCount, TransportManager::Clock clock = {}, int storageIntervalMs = 500) {
        document = std::make_unique<FakeDocument>(folder, trackCount);
        manager = std::make_unique<TransportManager>(&owner, probe, std::move(clock), storageIntervalMs);
        manager->setDocument(document.get());
        manager->setRecordOutputFactory([this](uint32_t, const std::vector<std::string>& paths) {
            auto t = std::make_unique<MemoryTracks>(uint16_t(paths.size()));
            tracks = t.get();
            return std::unique_ptr<CAudioRecorderOutput>(std::move(t));
        });
    }

    // A manager whose takes go to real track files, so that a finished take
    // is played back; the device is already running.
    void makeManagerWithFiles(FakeDevice& device) {
        document = std::make_unique<FakeDocument>(folder, 2);
        manager = std::make_unique<TransportManager>(&owner, probe);
        manager->setDocument(document.get());
        manager->setPlayerOutputStageFactory(&player_test::makePlainStage);
        manager->audioDeviceAboutToStart(&device);
    }

    void call(DeviceBuffers& b, int samples) {
        manager->audioDeviceIOCallbackWithContext(b.inPtr.data(), int(b.inPtr.size()), b.outPtr.data(),
                                                  int(b.outPtr.size()), samples, kNoContext);
    }

    std::filesystem::path folder;
    std::shared_ptr<FakeProbe> probe;
    FakeOwner owner;
    std::unique_ptr<FakeDocument> document;
    std::unique_ptr<TransportManager> manager;
    MemoryTracks* tracks = nullptr;
};

}  // namespace

TEST(TransportTimeText, ParsesColonAndDigitForms) {
    struct Case {
        const char* text;
        bool ok;
        double seconds;
    };
    const Case cases[] = {
        {"1:02:03.5", true, 3723.5}, {"10203.5", true, 3723.5}, {"2:03", true, 123.0},  {"130", true, 90.0},
        {"59.25", true, 59.25},      {"0", true, 0.0},          {"1:00:00", true, 3600.0},
        {"61:00", false, 0.0},       {"1:2:3:4", false, 0.0},   {"12a", false, 0.0},    {"60", false, 0.0},
        {"1.5:00", false, 0.0},      {"1:2.5:00", false, 0.0},  {"-5", false, 0.0},     {"6000", false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double s = -1;
        EXPECT_EQ(TransportManager::parseTimeText(c.text, s), c.ok);
        EXPECT_NEAR(s, c.seconds, 1e-4);
    }
}

TEST(TransportDropChecker, EleventhDropWithinOneSecondTripsOlderOnesExpire) {
    int64_t now = 0;
    struct Sink : ITransportOwner {
        void postRequest(int) override {}
        void addRecDropPosition(int64_t) override {}
    } sink;
    auto probe = std::make_shared<FakeProbe>();
    juce::MessageManager::getInstance();
    TransportManager manager(&sink, probe, [&now] { return now; });
    auto& checker = *manager.getDropChecker();

    // Ten drops 90 ms apart, the eleventh 900 ms after the first.
    for (int i = 0; i < 10; ++i, now += 900'000) EXPECT_TRUE(checker.addDrop()) << i;
    EXPECT_FALSE(checker.isTripped());
    EXPECT_FALSE(checker.addDrop());
    EXPECT_TRUE(checker.isTripped());
    EXPECT_EQ(manager.getPendingRequests() & ManagerRequest::kDataDrops, ManagerRequest::kDataDrops);
    EXPECT_FALSE(checker.addDrop());  // stays tripped until reset

    checker.reset();
    // Drops older than 1000 ms no longer count: one per 101 ms never trips.
    for (int i = 0; i < 40; ++i, now += 1'010'000) EXPECT_TRUE(checker.addDrop()) << i;
    EXPECT_FALSE(checker.isTripped());
}

TEST_F(ManagerTest, ProcessingDisabledOutputsIdleAndSlowDeviceIsRefused) {
    makeManager(2);
    FakeDevice slow(2822399, 2, 2);
    manager->audioDeviceAboutToStart(&slow);
    EXPECT_EQ(manager->getPendingRequests(), ManagerRequest::kDeviceNotDsd);
    DeviceBuffers b(2, 2, 512);
    std::memset(b.outBytes(0), 0x11, 512);
    call(b, 4096);
    EXPECT_EQ(b.outBytes(0)[0], 0x11);  // nothing processed below DSD64
    manager->handleUpdateNowIfNeeded();
    EXPECT_EQ(owner.requests.load(), ComponentRequest::kDeviceNotDsd);
    EXPECT_EQ(manager->getPendingRequests(), 0);

    FakeDevice dsd(2822400, 2, 2);
    manager->audioDeviceAboutToStart(&dsd);
    EXPECT_EQ(manager->getPendingRequests(), 0);
    ASSERT_NE(manager->getRecorder(), nullptr);
    EXPECT_EQ(manager->getRecorder()->getNumChannels(), 2);

    // Switched off (while a project is replaced) every output carries idle.
    manager->setProcessingEnabled(false);
    std::memset(b.inBytes(0), 0x11, 512);
    call(b, 4096);
    EXPECT_EQ(b.outBytes(0)[0], 0x96);
    EXPECT_EQ(b.outBytes(1)[511], 0x96);
    manager->setProcessingEnabled(true);
    call(b, 4096);
    EXPECT_EQ(b.outBytes(0)[100], 0x11);  // the recorder passes its input through again
}

TEST_F(ManagerTest, OutputsBeyondTheTracksCarryIdleAndOneOutputGetsNoProcessing) {
    makeManager(2);
    FakeDevice dev(2822400, 8, 8);
    manager->audioDeviceAboutToStart(&dev);
    EXPECT_EQ(owner.activeChannels, 8);

    DeviceBuffers b(8, 8, 512);
    for (int c = 0; c < 8; ++c) {
        std::memset(b.inBytes(c), 0x30 + c, 512);
        std::memset(b.outBytes(c), 0x11, 512 + 8);
    }
    call(b, 4096);
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(b.outBytes(c)[0], c < 2 ? 0x30 + c : 0x96);  // tracks monitor their input
        EXPECT_EQ(b.outBytes(c)[511], c < 2 ? 0x30 + c : 0x96);
        EXPECT_EQ(b.outBytes(c)[512], 0x11);  // exactly numSamples/8 bytes
    }

    DeviceBuffers one(1, 1, 512);
    std::memset(one.inBytes(0), 0x42, 512);
    std::memset(one.outBytes(0), 0x11, 512);
    call(one, 4096);
    EXPECT_EQ(one.outBytes(0)[0], 0x11);
}

// With no project (the launcher) nothing processes the outputs: they play
// DSD silence, not the zeros of fresh buffers, which a device that loops
// its outputs back returned as a full-scale input to the meters.
TEST_F(ManagerTest, WithoutAProjectEveryOutputPlaysSilence) {
    manager = std::make_unique<TransportManager>(&owner, probe, TransportManager::Clock{}, 500);
    FakeDevice dev(2822400, 4, 4);
    manager->audioDeviceAboutToStart(&dev);
    DeviceBuffers b(4, 4, 512);
    for (int c = 0; c < 4; ++c) {
        std::memset(b.inBytes(c), 0x96, 512);
        std::memset(b.outBytes(c), 0x00, 512);
    }
    call(b, 4096);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(b.outBytes(c)[0], 0x96) << c;
        EXPECT_EQ(b.outBytes(c)[511], 0x96) << c;
    }
    // The input meter passes each input on over it.
    manager->setInputMetering(true);
    std::memset(b.inBytes(1), 0x69, 512);
    call(b, 4096);
    EXPECT_EQ(b.outBytes(0)[100], 0x96);
    EXPECT_EQ(b.outBytes(1)[100], 0x69);
}

TEST_F(ManagerTest, CallbackLoadIsTheShareOfTheBlockPeriod) {
    // Every clock read advances by 1451 ticks of 100 ns: 145.1 us of a
    // 4096-sample block at 2,822,400 Hz (1451.2 us), about 10 %.
    int64_t now = 0;
    makeManager(2, [&now] { return now += 1451; });
    FakeDevice dev(2822400, 2, 2);
    manager->audioDeviceAboutToStart(&dev);
    DeviceBuffers b(2, 2, 512);
    call(b, 4096);
    EXPECT_NEAR(manager->takePeakCallbackLoad(), 1451.0 * 100 * 2822400 * 100 / (4096.0 * 1e9), 1e-9);
    EXPECT_EQ(manager->takePeakCallbackLoad(), 0.0);
}

TEST_F(ManagerTest, RecordThatCannotMakeItsTrackFilesSaysWhyAndTriesAgain) {
    // A track file left in the way: a take never overwrites one.
    document = std::make_unique<FakeDocument>(folder, 2);
    std::FILE* left = std::fopen(document->getTrackAudioFilePath(1).c_str(), "wb");
    ASSERT_NE(left, nullptr);
    std::fclose(left);
    FakeDevice dev(2822400, 2, 2);
    makeManagerWithFiles(dev);
    EXPECT_FALSE(manager->startRecording());
    EXPECT_EQ(owner.requests.exchange(0), ComponentRequest::kRecordRefusedFiles);
    EXPECT_NE(findRequestMessage(ComponentRequest::kRecordRefusedFiles), nullptr);
    // Out of the way, the next Record makes the files and records.
    std::filesystem::remove(document->getTrackAudioFilePath(1));
    EXPECT_TRUE(manager->startRecording());
    EXPECT_EQ(owner.requests.load(), 0);
    manager->stop(true);
}

TEST_F(ManagerTest, RecordingNeedsMoreThanTheReserveFree) {
    makeManager(2);
    FakeDevice dev(2822400, 2, 2);
    manager->audioDeviceAboutToStart(&dev);

    probe->freeBytes = kDiskReserveBytes - 1;
    EXPECT_FALSE(manager->startRecording());
    // Refused before anything was recorded: not a stopped recording.
    EXPECT_EQ(owner.requests.load(), ComponentRequest::kRecordRefusedDiskSpace);
    EXPECT_FALSE(manager->isRecording());

    probe->freeBytes = kDiskReserveBytes + 1;
    EXPECT_TRUE(manager->startRecording());
    EXPECT_TRUE(manager->isRecording());
    EXPECT_FALSE(manager->record());  // already recording
}

TEST_F(ManagerTest, StorageConditionsEndTheRecordingWithTheirMessages) {
    struct Case {
        const char* name;
        int64_t freeBytes;
        int64_t limit;
        int managerBit;
        int componentBit;
    };
    const Case cases[] = {
        {"space", kDiskReserveBytes - 1, -1, ManagerRequest::kDiskSpaceLow, ComponentRequest::kInsufficientDiskSpace},
        {"file size", int64_t(100) << 30, 8 * 4096, ManagerRequest::kFileSizeLimit, ComponentRequest::kFileSizeExceeded},
        {"nothing", int64_t(100) << 30, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner.requests = 0;
        probe->freeBytes = int64_t(100) << 30;
        makeManager(4);
        FakeDevice dev(2822400, 4, 4);
        manager->audioDeviceAboutToStart(&dev);
        manager->setRecordLengthLimit(c.limit);
        ASSERT_TRUE(manager->startRecording());
        DeviceBuffers b(4, 4, 8192);
        for (int c2 = 0; c2 < 4; ++c2) std::memset(b.inBytes(c2), 0x5A, 8192);
        call(b, 8192 * 8);

        probe->freeBytes = c.freeBytes;
        EXPECT_EQ(manager->getStorageThread()->checkOnce(), c.managerBit);
        EXPECT_EQ(manager->getPendingRequests(), c.managerBit);
        manager->handleUpdateNowIfNeeded();
        // (A stop with data still queued also shows that it is finishing.)
        EXPECT_EQ(owner.requests.load() & ~ComponentRequest::kRecordingFinishing, c.componentBit);
        EXPECT_EQ(manager->isRecording(), c.managerBit == 0);
        if (c.managerBit) {
            // What was recorded stays in the files and the project is recorded.
            EXPECT_TRUE(document->isRecorded());
            EXPECT_EQ(owner.finishedLength, 0);  // no player yet: nothing to play
        }
        manager.reset();
    }
}

// A device that stops calling back while recording (its daemon killed)
// ends the take with its message; what was recorded stays (the position
// stood still with Record lit for as long as the user waited).
TEST_F(ManagerTest, ADeviceThatStopsDeliveringEndsTheTakeAndKeepsIt) {
    std::atomic<int64_t> now{0};  // 100 ns
    makeManager(2, [&now] { return now.load(); });
    FakeDevice dev(2822400, 2, 2);
    manager->audioDeviceAboutToStart(&dev);
    auto* storage = manager->getStorageThread();
    storage->setDeviceStallLimitMs(0);  // any check without progress in between
    ASSERT_TRUE(manager->startRecording());
    ASSERT_NE(tracks, nullptr);
    std::atomic<size_t> kept{0};
    tracks->onClose = [&kept](enginetest::MemorySink& sink) { kept = sink.data[0].size() + 1; };
    DeviceBuffers b(2, 2, 4096);
    for (int c = 0; c < 2; ++c) std::memset(b.inBytes(c), 0x5A, 4096);
    call(b, 4096 * 8);
    EXPECT_EQ(storage->checkOnce(), 0) << "the position moved";
    call(b, 4096 * 8);
    EXPECT_EQ(storage->checkOnce(), 0) << "and moved again";
    // No more buffers, for 3 s.
    now += 30'000'000;
    EXPECT_EQ(storage->checkOnce(), ManagerRequest::kDeviceLost);
    manager->handleUpdateNowIfNeeded();
    suite_test::pumpUntil([&] { return !manager->isRecording(); });
    EXPECT_FALSE(manager->isRecording());
    EXPECT_NE(owner.requests.load() & ComponentRequest::kDeviceLost, 0);
    EXPECT_NE(findRequestMessage(ComponentRequest::kDeviceLost), nullptr) << "the user is told";
    suite_test::pumpUntil([&] { return kept.load() != 0; });
    EXPECT_EQ(kept.load(), 2u * 4096 + 1) << "both blocks are kept";
    EXPECT_TRUE(document->isRecorded());
    EXPECT_NEAR(owner.shortfall, 3.0, 0.001) << "the time without the device is said as lost";
}

// A take carried on across a device that was gone is held against the
// clock: the first block after the device was opened again marks the gap
// where the take goes on, with how long the device was gone; a block late
// and then caught up (a busy machine) is no gap; time lost without the
// device going (a stall it skipped) is said at the end.
TEST_F(ManagerTest, ATakeCarriedAcrossTheDeviceGoneMarksTheGapAndAShortTakeIsSaid) {
    std::atomic<int64_t> now{0};  // 100 ns
    makeManager(2, [&now] { return now.load(); });
    FakeDevice dev(2822400, 2, 2);
    manager->audioDeviceAboutToStart(&dev);
    ASSERT_TRUE(manager->startRecording());
    constexpr int kBlock = 28224;  // 10 ms
    constexpr int64_t kBlockTicks = 100'000;
    DeviceBuffers b(2, 2, kBlock / 8);
    int64_t delivered = 0;
    auto blocks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            call(b, kBlock);
            delivered += kBlock;
            now += kBlockTicks;
        }
    };
    blocks(100);
    // One block 250 ms late, the next ones at once until the device has
    // caught up: nothing was lost.
    now += 2'500'000;
    for (int i = 0; i < 25; ++i) {
        call(b, kBlock);
        delivered += kBlock;
    }
    blocks(100);
    EXPECT_EQ(owner.gapMarks.load(), 0);
    // The device goes for 620 ms and is opened again.
    const int64_t splice = delivered;
    now += 6'200'000;
    manager->audioDeviceAboutToStart(&dev);
    blocks(150);
    ASSERT_EQ(owner.gapMarks.load(), 1);
    EXPECT_EQ(owner.gapPosition.load(), splice);
    EXPECT_NEAR(owner.gapSeconds.load(), 0.62, 0.011);
    // 300 ms the device skipped without stopping.
    now += 3'000'000;
    blocks(250);
    manager->stop(true);
    EXPECT_EQ(owner.gapMarks.load(), 1);
    EXPECT_NEAR(owner.shortfall, 0.30, 0.011);

    // A take without gaps says nothing at its end.
    owner.shortfall = 0.0;
    manager.reset();
    makeManager(2, [&now] { return now.load(); });
    manager->audioDeviceAboutToStart(&dev);
    ASSERT_TRUE(manager->startRecording());
    blocks(300);
    manager->stop(true);
    EXPECT_EQ(owner.gapMarks.load(), 1);
    EXPECT_EQ(owner.shortfall, 0.0);
}

TEST_F(ManagerTest, StorageThreadStopsARecordingOnItsOwn) {
    makeManager(2, {}, 20);
    FakeDevice dev(2822400, 2, 2);
    manager->audioDeviceAboutToStart(&dev);
    ASSERT_TRUE(manager->startRecording());
    probe->freeBytes = kDiskReserveBytes - 4096;
    suite_test::pumpUntil([&] { return !manager->isRecording(); });
    EXPECT_FALSE(manager->isRecording());
    EXPECT_EQ(owner.requests.load(), ComponentRequest::kInsufficientDiskSpace);
}

TEST_F(ManagerTest, RemainingTimeIsBoundedBySpaceTenHoursAndTheFatLimit) {
    makeManager(4);
    FakeDevice dev(2822400, 4, 4);
    manager->audioDeviceAboutToStart(&dev);
    auto* storage = manager->getStorageThread();

    probe->freeBytes = kDiskReserveBytes + int64_t(2822400) / 8 * 4 * 100;  // 100 s of 4 tracks
    storage->startChecking(folder.string(), -1);
    EXPECT_EQ(manager->getRemainingRecordTime(), 100.0);

    probe->freeBytes = int64_t(1) << 50;
    storage->startChecking(folder.string(), -1);
    EXPECT_EQ(manager->getRemainingRecordTime(), 36000.0);

    EXPECT_EQ(kFatRecordLengthLimit, int64_t(4294967296 - 1048576) * 8);
    manager->setRecordLengthLimit(kFatRecordLengthLimit);
    EXPECT_EQ(manager->getRemainingRecordTime(), std::trunc(double(kFatRecordLengthLimit) / 2822400.0));
    storage->requestStop();
}

TEST_F(ManagerTest, StalledWriterDropsBlocksMarksThemAndEndsTheRecording) {
    // Drops count within a window of time: a clock that stands still keeps
    // them all in one window, however long a sanitizer build under load
    // takes for each call.
    makeManager(2, [] { return int64_t(0); });
    FakeDevice dev(2822400, 2, 2);
    manager->audioDeviceAboutToStart(&dev);
    // The device is this test's own calls of several seconds of data each,
    // which a sanitizer build on a loaded machine can make longer than the
    // lost-device check allows: that check is another test's.
    manager->getStorageThread()->setDeviceStallLimitMs(std::numeric_limits<int>::max());
    ASSERT_NE(tracks, nullptr);
    tracks->setStalled(true);
    ASSERT_TRUE(manager->startRecording());

    // 1 MiB per channel and call: the 8 MiB ring is full after eight.
    DeviceBuffers b(2, 2, 1 << 20);
    int calls = 0;
    while ((manager->getPendingRequests() & ManagerRequest::kDataDrops) == 0 && calls < 40) call(b, 8 << 20), ++calls;
    EXPECT_EQ(manager->getPendingRequests(), ManagerRequest::kDataDrops);
    EXPECT_EQ(owner.dropMarks.load(), 11);
    EXPECT_GT(owner.lastDropPosition.load(), int64_t(8) << 20);
    EXPECT_EQ(manager->getRecorder()->getDroppedBlocks(), 11);

    tracks->setStalled(false);
    manager->handleUpdateNowIfNeeded();
    EXPECT_FALSE(manager->isRecording());
    EXPECT_EQ(owner.requests.load() & ComponentRequest::kDataDrops, ComponentRequest::kDataDrops);
    EXPECT_TRUE(manager->isProcessingEnabled());
}

TEST_F(ManagerTest, AFailedWriteOrCloseEndsTheTakeWithItsMessage) {
    struct Case {
        const char* name;
        size_t room;       // per track
        bool closeOk;
        bool ended;        // by the write error, before any stop
    };
    const Case cases[] = {
        {"volume fills", 5000, true, true},
        {"close fails", SIZE_MAX, false, false},
        {"clean take", SIZE_MAX, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner.requests = 0;
        makeManager(2);
        FakeDevice dev(2822400, 2, 2);
        manager->audioDeviceAboutToStart(&dev);
        ASSERT_NE(tracks, nullptr);
        tracks->capacityBytes = c.room;
        tracks->closeResult = c.closeOk;
        ASSERT_TRUE(manager->startRecording());
        DeviceBuffers b(2, 2, 4096);
        for (int i = 0; i < 4; ++i) call(b, 4096 * 8);

        if (c.ended) {
            // The writer thread reports; the message thread ends the take.
            suite_test::waitUntil([&] { return (manager->getPendingRequests() & ManagerRequest::kWriteError) != 0; });
            ASSERT_EQ(manager->getPendingRequests(), ManagerRequest::kWriteError);
            EXPECT_EQ(manager->getRecorder()->getWrittenSamples(), int64_t(c.room) * 8);
            handleWriterReport();
        } else {
            manager->stop(true);
        }
        EXPECT_FALSE(manager->isRecording());
        EXPECT_TRUE(document->isRecorded());  // what reached the disk is the take
        const bool reported = (owner.requests.load() & ComponentRequest::kRecordWriteError) != 0;
        EXPECT_EQ(reported, c.room != SIZE_MAX || !c.closeOk);
        EXPECT_NE(findRequestMessage(ComponentRequest::kRecordWriteError), nullptr);
        manager.reset();
    }
}

TEST_F(ManagerTest, AFullVolumeEndsTheTakeSaysSoFirstAndStillTakesItsEnd) {
    // A real volume that fills: a small tmpfs (mounting needs the right to),
    // with room for the take's reserve and 160 KiB of audio.
    const auto volume = folder / "volume";
    std::filesystem::create_directories(volume);
    const int64_t reserve = TransportManager::TakeReserve::bytesFor(2, 0.0);
    const std::string size = "size=" + std::to_string(reserve / 1024 + 160) + "k";
    if (::mount("tmpfs", volume.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{volume};
    // The volume as the engine measures it, with the studio's floor of free
    // space taken as 64 KiB here: a volume with less is full.
    struct VolumeProbe : IStorageProbe {
        int64_t getFreeBytes(const std::string& f) override {
            return SystemStorageProbe().getFreeBytes(f) + kDiskReserveBytes - (int64_t(64) << 10);
        }
    };

    struct Case {
        const char* name;
        bool otherProgramFills;  // as dd would, during the take
    };
    for (const Case c : {Case{"the take fills it", false}, Case{"another program fills it", true}}) {
        SCOPED_TRACE(c.name);
        for (const auto& e : std::filesystem::directory_iterator(volume)) std::filesystem::remove_all(e.path());
        owner.requests = 0;
        owner.finishedLength = -1;
        document = std::make_unique<FakeDocument>(volume, 2);
        manager = std::make_unique<TransportManager>(&owner, std::make_shared<VolumeProbe>());
        manager->setDocument(document.get());
        manager->setPlayerOutputStageFactory(&player_test::makePlainStage);
        manager->getStorageThread()->setDeviceStallLimitMs(std::numeric_limits<int>::max());
        FakeDevice dev(2822400, 2, 2);
        manager->audioDeviceAboutToStart(&dev);
        ASSERT_TRUE(manager->startRecording());
        const auto reserveFile = volume / TransportManager::TakeReserve::kFileName;
        EXPECT_GE(int64_t(std::filesystem::file_size(reserveFile)), reserve);

        // What the end of the take writes finds its room: the project file
        // (written here as the application saves it) and the overviews.
        int requestsAtEnd = 0;
        bool projectSaved = false;
        owner.onRecordingFinished = [&] {
            requestsAtEnd = owner.requests.load();
            projectSaved = !std::filesystem::exists(reserveFile);
            std::FILE* project = std::fopen((volume / "take.lxprj").c_str(), "wb");
            const std::vector<char> text(64 << 10, 'x');
            projectSaved = projectSaved && project != nullptr && std::fwrite(text.data(), 1, text.size(), project) == text.size();
            if (project != nullptr) projectSaved = std::fclose(project) == 0 && projectSaved;
        };
        auto pattern = [](int channel, size_t k) { return uint8_t(k * 13 + size_t(channel) * 101 + (k >> 8)); };
        DeviceBuffers b(2, 2, 4096);
        size_t sent = 0;
        const int ending = ManagerRequest::kWriteError | ManagerRequest::kDiskSpaceLow;
        const auto deadline = std::chrono::steady_clock::now() + suite_test::kEventBound;
        while (!(manager->getPendingRequests() & ending) && std::chrono::steady_clock::now() < deadline) {
            for (int ch = 0; ch < 2; ++ch)
                for (size_t k = 0; k < 4096; ++k) b.inBytes(ch)[k] = pattern(ch, sent + k);
            call(b, 4096 * 8);
            sent += 4096;
            if (c.otherProgramFills && sent == 4096 * 4) {
                std::FILE* filler = std::fopen((volume / "filler").c_str(), "wb");
                ASSERT_NE(filler, nullptr);
                const std::vector<char> block(4096, 0);
                while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
                }
                std::fclose(filler);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(manager->getPendingRequests() & ending);
        handleWriterReport();
        EXPECT_FALSE(manager->isRecording());
        EXPECT_TRUE(document->isRecorded());
        // The volume is named as the reason before the take's end is written.
        EXPECT_TRUE(requestsAtEnd & ComponentRequest::kInsufficientDiskSpace);
        EXPECT_TRUE(projectSaved);
        EXPECT_GT(owner.finishedLength, 0);  // the player plays what reached the disk
        manager.reset();

        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            // The overview reached the disk: its header and a point per 5 ms.
            const auto overview = document->getTrackWaveformFilePath(ch);
            EXPECT_GE(int64_t(std::filesystem::file_size(overview)),
                      52 + owner.finishedLength / (2822400 / 200) * 4);
            const std::string path = document->getTrackAudioFilePath(ch);
            CDsdiffFileRead reader(0);
            ASSERT_EQ(reader.Open(path.c_str()), 0);
            const int64_t bits = reader.GetLength();
            EXPECT_GT(bits, 0);
            EXPECT_LT(bits, int64_t(sent) * 8);
            std::vector<uint8_t> data(size_t(bits / 8));
            uint8_t* ptr = data.data();
            ASSERT_EQ(reader.ReadDsd(&ptr, uint32_t(bits), 0), uint32_t(bits));
            size_t mismatches = 0;
            for (size_t k = 0; k < data.size(); ++k) mismatches += data[k] != pattern(ch, k);
            EXPECT_EQ(mismatches, 0u);
            reader.Close();
            // An outside reader takes the file as it was left: final header, whole frames.
            const std::string command = "ffmpeg -v error -i '" + path + "' -f null - 2>&1";
            FILE* pipe = ::popen(command.c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            std::string errors;
            char line[256];
            while (std::fgets(line, sizeof line, pipe)) errors += line;
            EXPECT_EQ(::pclose(pipe), 0) << errors;
            EXPECT_EQ(errors, "");
        }
        owner.onRecordingFinished = nullptr;
    }
}

TEST_F(ManagerTest, DropsAreMarkedWhereTheyCutAndEveryOtherBlockIsKeptInPlace) {
    makeManager(2);
    FakeDevice dev(2822400, 2, 2);
    manager->audioDeviceAboutToStart(&dev);
    ASSERT_NE(tracks, nullptr);
    std::vector<std::vector<uint8_t>> kept;
    tracks->onClose = [&kept](MemoryTracks& t) { kept = t.data; };
    tracks->stall();
    ASSERT_TRUE(manager->startRecording());

    // 1 MiB per channel and call, 11 calls against an 8 MiB ring whose writer
    // is stuck: the ninth call fits in part, the last two not at all.
    constexpr size_t kBlock = 1 << 20;
    DeviceBuffers b(2, 2, kBlock);
    uint64_t fed = 0;
    auto feed = [&] {
        for (int c = 0; c < 2; ++c)
            for (size_t k = 0; k < kBlock; ++k) b.inBytes(c)[k] = patternByte(c, fed + k);
        call(b, int(kBlock * 8));
        fed += kBlock;
    };
    feed();
    ASSERT_TRUE(tracks->waitForWrites(1));  // the writer holds one 4096-byte block
    for (int i = 1; i < 11; ++i) feed();
    EXPECT_EQ(manager->getRecorder()->getDroppedBlocks(), 3);
    // The disk catches up; what follows is stored again, after the gap.
    tracks->release();
    ASSERT_TRUE(tracks->waitForWrites(2000));
    for (int i = 0; i < 2; ++i) feed();
    EXPECT_EQ(owner.dropMarks.load(), manager->getRecorder()->getDroppedBlocks());
    manager->stop(true);

    std::vector<size_t> marks;
    for (int i = 0; i < owner.dropMarks.load(); ++i) marks.push_back(size_t(owner.dropPositions[size_t(i)] / 8));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_GT(kept[0].size(), size_t(8) * kBlock);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        checkStretches(kept[size_t(c)], c, marks);
        // Nothing lost but what was marked: the stored part of a cut block
        // ends exactly at its mark.
        EXPECT_LT(kept[size_t(c)].size(), fed);
    }
}

TEST_F(ManagerTest, ASlowDiskAtStopShowsTheTakeFinishingAndKeepsItsEnd) {
    makeManager(2);
    FakeDevice dev(2822400, 2, 2);
    manager->audioDeviceAboutToStart(&dev);
    ASSERT_NE(tracks, nullptr);
    tracks->writeDelay = std::chrono::milliseconds(2);  // 2 ms per 4096-byte block
    std::vector<std::vector<uint8_t>> kept;
    tracks->onClose = [&kept](MemoryTracks& t) { kept = t.data; };
    ASSERT_TRUE(manager->startRecording());
    DeviceBuffers b(2, 2, 65536);
    for (int c = 0; c < 2; ++c) std::memset(b.inBytes(c), 0x69, 65536);
    for (int i = 0; i < 16; ++i) call(b, 65536 * 8);  // 256 blocks queued, about 0.5 s of writing
    manager->stop(true);
    EXPECT_FALSE(manager->isRecording());
    EXPECT_TRUE(owner.requests.load() & ComponentRequest::kRecordingFinishing);
    EXPECT_FALSE(owner.requests.load() & ComponentRequest::kRecordWriteError);
    EXPECT_FALSE(manager->isFinishingRecording());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].size(), size_t(16) * 65536);
}

TEST_F(ManagerTest, WhileARecordingIsFinishedEveryOutputCarriesIdle) {
    makeManager(2);
    FakeDevice dev(2822400, 3, 2);
    manager->audioDeviceAboutToStart(&dev);
    ASSERT_TRUE(manager->startRecording());
    DeviceBuffers b(2, 3, 512);
    for (int c = 0; c < 2; ++c) std::memset(b.inBytes(c), 0x5A, 512);
    // The main component hears of the finished recording while processing is
    // still off: a device block arriving then is all idle.
    owner.onRecordingFinished = [&] {
        for (int c = 0; c < 3; ++c) std::memset(b.outBytes(c), 0x11, 520);
        call(b, 4096);
    };
    manager->stop(true);
    EXPECT_FALSE(manager->isRecording());
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(b.outBytes(c)[0], 0x96);
        EXPECT_EQ(b.outBytes(c)[511], 0x96);
        EXPECT_EQ(b.outBytes(c)[512], 0x11);
    }
}

TEST_F(ManagerTest, AFinishedTakeIsPlayedAndItsStopArrivesAsARequest) {
    FakeDevice dev(2822400, 2, 2);
    makeManagerWithFiles(dev);
    ASSERT_TRUE(manager->startRecording());
    DeviceBuffers b(2, 2, 4096);
    for (int i = 0; i < 200; ++i) {
        for (int c = 0; c < 2; ++c) std::memset(b.inBytes(c), 0x30 + i % 7, 4096);
        call(b, 4096 * 8);
    }
    EXPECT_TRUE(manager->stop(true));  // stopped at the start of the new player
    ASSERT_NE(manager->getPlayer(), nullptr);
    EXPECT_EQ(manager->getLength().samples(), 200 * 4096 * 8);
    EXPECT_EQ(owner.finishedLength, 200 * 4096 * 8);
    EXPECT_EQ(manager->getWaveformFiles().size(), 2u);
    EXPECT_FALSE(manager->startRecording());  // a recorded project plays

    ASSERT_TRUE(PlayerReady(*manager));
    EXPECT_TRUE(manager->startPlayback());
    EXPECT_TRUE(manager->isPlaying());
    EXPECT_FALSE(manager->startPlayback());  // already playing
    for (int i = 0; i < 20; ++i) call(b, 4096);
    // A stop fades out; its end reaches the main component as a request.
    EXPECT_FALSE(manager->stop(false));
    EXPECT_TRUE(suite_test::waitUntil([&] {
        if (owner.requests.load() & ComponentRequest::kTransportStopped) return true;
        call(b, 4096);
        return false;
    }));
    EXPECT_FALSE(manager->isPlaying());

    // Fast forward is the preview of the two seconds after the position.
    EXPECT_TRUE(manager->startFastForward());
    EXPECT_TRUE(manager->isFastForwarding());
    EXPECT_FALSE(manager->isRewinding());
    EXPECT_FALSE(manager->stop(false));  // previews run to their end
    EXPECT_TRUE(manager->isFastForwarding());
}

// The transport button's one rule: in record mode it records (with the
// disk-space check of every start) or ends the take; then it plays or stops.
TEST_F(ManagerTest, TogglePlayRecordRecordsEndsTheTakeThenPlaysAndStops) {
    FakeDevice dev(2822400, 2, 2);
    makeManagerWithFiles(dev);

    probe->freeBytes = kDiskReserveBytes - 1;
    EXPECT_FALSE(manager->togglePlayRecord());
    EXPECT_EQ(owner.requests.exchange(0), ComponentRequest::kRecordRefusedDiskSpace);
    probe->freeBytes = int64_t(100) << 30;

    ASSERT_TRUE(manager->togglePlayRecord());
    EXPECT_TRUE(manager->isRecording());
    DeviceBuffers b(2, 2, 4096);
    for (int i = 0; i < 20; ++i) call(b, 4096 * 8);
    EXPECT_TRUE(manager->togglePlayRecord());  // stopped at the start of the new player
    EXPECT_FALSE(manager->isRecording());
    EXPECT_TRUE(document->recorded);
    EXPECT_EQ(owner.finishedLength, 20 * 4096 * 8);
    ASSERT_NE(manager->getPlayer(), nullptr);

    ASSERT_TRUE(PlayerReady(*manager));
    EXPECT_TRUE(manager->togglePlayRecord());
    EXPECT_TRUE(manager->isPlaying());
    for (int i = 0; i < 4; ++i) call(b, 4096);
    EXPECT_FALSE(manager->togglePlayRecord());  // the stop fades out first
    EXPECT_TRUE(suite_test::waitUntil([&] {
        if (!manager->isPlaying()) return true;
        call(b, 4096);
        return false;
    }));
}

TEST_F(ManagerTest, InputMeteringFollowsTheDeviceOutputs) {
    makeManager(2);
    manager->setInputMetering(true);  // no device yet: nothing to meter
    EXPECT_EQ(manager->getLevelMeter(), nullptr);
    FakeDevice dev(2822400, 4, 4);
    manager->audioDeviceAboutToStart(&dev);
    ASSERT_NE(manager->getLevelMeter(), nullptr);
    EXPECT_EQ(manager->getLevelMeter()->getNumChannels(), 4);

    // Tracks 0-1 through the recorder, every input through the meter.
    DeviceBuffers b(4, 4, 512);
    for (int c = 0; c < 4; ++c) std::memset(b.inBytes(c), 0x40 + c, 512);
    call(b, 4096);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(b.outBytes(c)[100], 0x40 + c) << c;

    manager->setInputMetering(false);
    EXPECT_EQ(manager->getLevelMeter(), nullptr);
}

// The meters ask per track how the player renders it; the input meter,
// the recorder and tracks beyond the player's answer 0 (and no clip).
TEST_F(ManagerTest, OutputModeAndClipAreThePlayersWhileNoInputMeterRuns) {
    struct FixedStage : player_test::PlainStage {
        using PlainStage::PlainStage;
        int getChannelMode(uint16_t channel) override { return channel == 0 ? 2 : 1; }
        bool checkOverload(uint16_t channel) override { return channel == 0; }
    };
    makeManager(2);
    manager->setPlayerOutputStageFactory(
        [](uint16_t channels) -> std::unique_ptr<NerixPlayerOutputStage> { return std::make_unique<FixedStage>(channels); });
    FakeDevice dev(2822400, 2, 2);
    manager->audioDeviceAboutToStart(&dev);
    ASSERT_NE(manager->getRecorder(), nullptr);
    EXPECT_EQ(manager->getOutputMode(0), 0);
    EXPECT_FALSE(manager->checkChannelOverload(0));

    document->recorded = true;
    manager->prepareTransport(nullptr, true);
    ASSERT_NE(manager->getPlayer(), nullptr);
    struct Row { int track, mode; bool clip; };
    for (const Row& row : {Row{0, 2, true}, Row{1, 1, false}, Row{2, 0, false}, Row{-1, 0, false}}) {
        EXPECT_EQ(manager->getOutputMode(row.track), row.mode) << row.track;
        EXPECT_EQ(manager->checkChannelOverload(row.track), row.clip) << row.track;
    }
    // While the inputs are metered the meter is the transport.
    manager->setInputMetering(true);
    ASSERT_NE(manager->getLevelMeter(), nullptr);
    EXPECT_TRUE(manager->isMeteringInputs());
    EXPECT_EQ(manager->getOutputMode(0), 0);
    EXPECT_FALSE(manager->checkChannelOverload(0));
    manager->setInputMetering(false);
    EXPECT_FALSE(manager->isMeteringInputs());
    EXPECT_EQ(manager->getOutputMode(0), 2);
}

TEST_F(ManagerTest, AStopInTheBackgroundLeavesTheCallerFreeAndFinishesOnTheMessageThread) {
    makeManager(2);
    FakeDevice dev(2822400, 2, 2);
    manager->audioDeviceAboutToStart(&dev);
    ASSERT_NE(tracks, nullptr);
    std::promise<void> diskFree;
    std::shared_future<void> disk = diskFree.get_future().share();
    std::atomic<bool> writerWaiting{false};
    std::vector<std::vector<uint8_t>> kept;
    tracks->onClose = [&kept](MemoryTracks& t) { kept = t.data; };
    // The disk holds every write until the test lets it go.
    tracks->beforeWrite = [&] {
        writerWaiting.store(true);
        disk.wait_for(suite_test::kEventBound);
    };
    ASSERT_TRUE(manager->startRecording());
    DeviceBuffers b(2, 2, 65536);
    for (int c = 0; c < 2; ++c) std::memset(b.inBytes(c), 0x69, 65536);
    for (int i = 0; i < 4; ++i) call(b, 65536 * 8);
    suite_test::waitUntil([&] { return writerWaiting.load(); });
    ASSERT_TRUE(writerWaiting.load());

    // Returns while the writer is held: the take is finishing, not yet recorded.
    ASSERT_TRUE(manager->stopRecordingInBackground());
    EXPECT_TRUE(manager->isFinishingRecording());
    EXPECT_FALSE(manager->isRecording());
    EXPECT_FALSE(document->recorded);
    EXPECT_EQ(owner.finishedLength, -1);

    diskFree.set_value();
    juce::MessageManager::getInstance();
    suite_test::pumpUntil([&] { return owner.finishedLength >= 0; });
    EXPECT_GE(owner.finishedLength, 0);  // the take was handed over as finished
    EXPECT_FALSE(manager->isFinishingRecording());
    EXPECT_TRUE(document->recorded);
    ASSERT_NE(manager->getPlayer(), nullptr);
    EXPECT_FALSE(owner.requests.load() & ComponentRequest::kRecordWriteError);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].size(), size_t(4) * 65536);  // the whole take reached the files
}

TEST_F(ManagerTest, ACommandDuringABackgroundStopWaitsForItsEnd) {
    makeManager(2);
    FakeDevice dev(2822400, 2, 2);
    manager->audioDeviceAboutToStart(&dev);
    ASSERT_TRUE(manager->startRecording());
    DeviceBuffers b(2, 2, 4096);
    call(b, 4096 * 8);
    ASSERT_TRUE(manager->stopRecordingInBackground());
    EXPECT_EQ(owner.finishedLength, -1);
    EXPECT_FALSE(manager->stop(true));  // completes the stop first: now a player stopped at its start
    EXPECT_GE(owner.finishedLength, 0);
    EXPECT_NE(manager->getPlayer(), nullptr);
    EXPECT_FALSE(manager->stopRecordingInBackground());

    // Space pressed again while the end of a take is written: the take is
    // finished first and the new player keeps its files.
    makeManager(2);
    manager->setPlayerOutputStageFactory(&player_test::makePlainStage);
    manager->audioDeviceAboutToStart(&dev);
    ASSERT_TRUE(manager->startRecording());
    call(b, 4096 * 8);
    ASSERT_TRUE(manager->stopRecordingInBackground());
    manager->startStop();
    ASSERT_NE(manager->getPlayer(), nullptr);
    EXPECT_EQ(manager->getWaveformFiles().size(), 2u);  // its files are still open
}

#include <platform/discburn/CDiscBurnImp.h>
#include <platform/discburn/CdTextPacks.h>
#include <platform/discburn/VirtualDiscDrive.h>

#include "../src/UdfImage.h"
#include "../src/WavData.h"
#include <platform/threads/StopSignals.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>
#include <suite_wait.h>

namespace fs = std::filesystem;
using namespace Lumivex;

namespace {

struct VirtualDrive : ::testing::Test {
    void SetUp() override {
        root = fs::temp_directory_path() / ("discburn_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        drive = root / "drive";
        fs::create_directories(drive);
    }
    void TearDown() override { fs::remove_all(root); }
    template <class Burner = CDiscBurnImpKit>
    std::unique_ptr<Burner> open() {
        auto burner = std::make_unique<Burner>(makeDiscDriveKitFactory({drive.string()}, false));
        EXPECT_EQ(0, burner->SelectDrive(0));
        return burner;
    }
    static bool waitIdle(const CDiscBurnImp& b) {
        const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
        while (b.IsBusy() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !b.IsBusy();
    }
    fs::path root, drive;
};

}  // namespace

TEST_F(VirtualDrive, WithoutADiscNothingIsReadAndNothingIsErased) {
    auto burner = open();
    ASSERT_EQ(1u, burner->GetDrives().size());
    EXPECT_EQ("Virtual Disc Drive", burner->GetDrives()[0].product);
    EXPECT_EQ(1, burner->RefreshDiscInfo());
    EXPECT_EQ(DiscType::kNone, burner->GetDiscType());
    EXPECT_EQ(1, burner->EraseDisc(true));
    EXPECT_EQ(1, burner->GetLastResult());  // a refused erase is no success
    EXPECT_FALSE(burner->GetErrorText().empty());
    EXPECT_FALSE(burner->IsBusy());
    EXPECT_EQ(0.0f, burner->GetEraseProgress());
    // Selecting the open drive again only refreshes.
    EXPECT_EQ(0, burner->SelectDrive(0));
    EXPECT_EQ(1, burner->SelectDrive(1));
    EXPECT_EQ("", burner->GetDrivePath());
}

// A pipe with no writer in the medium's place and a folder in the drive
// settings' place read as an empty drive at once: neither holds the drive.
TEST_F(VirtualDrive, APipeOrAFolderInPlaceOfItsFilesIsNoDisc) {
    ASSERT_EQ(0, ::mkfifo((drive / "medium").c_str(), 0600));
    fs::create_directories(drive / "drive");
    auto burner = open();
    EXPECT_EQ(1, burner->RefreshDiscInfo());
    EXPECT_EQ(DiscType::kNone, burner->GetDiscType());
    burner->EjectDisc();
    EXPECT_EQ(DiscType::kNone, burner->GetDiscType());
}

TEST_F(VirtualDrive, NoDrivesGiveAnEmptyListAndSelectFails) {
    CDiscBurnImpKit burner(makeDiscDriveKitFactory({}, false));
    EXPECT_TRUE(burner.GetDrives().empty());
    EXPECT_EQ(1, burner.SelectDrive(0));
    EXPECT_FALSE(burner.CanWriteDiscAtOnceRaw());
    EXPECT_FALSE(burner.CanWriteCdText());
    EXPECT_FALSE(burner.GapSettingsMayFail());
}

TEST_F(VirtualDrive, SpeedListHoldsWhatTheDriveAcceptedAscending) {
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdRw, true));
    auto burner = open();
    EXPECT_EQ(DiscType::kCdRw, burner->GetDiscType());
    EXPECT_TRUE(burner->IsDiscBlank());
    EXPECT_EQ(kCdWriteSpeeds, burner->GetWriteSpeeds());
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kDvdPlusR, false));
    EXPECT_EQ(0, burner->RefreshDiscInfo());
    const std::vector<uint32_t> dvd(kDvdWriteSpeeds.begin(), kDvdWriteSpeeds.begin() + 10);  // up to 22160
    EXPECT_EQ(dvd, burner->GetWriteSpeeds());
}

TEST_F(VirtualDrive, WriteModeQuestionsAgree) {
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false));
    struct Case { const char* modes; bool raw, taoOnly; };
    for (const Case c : {Case{"TSPR", true, false}, Case{"T---", false, true}, Case{"-SP-", false, false}}) {
        ASSERT_TRUE(VirtualDiscDrive::configure(drive, std::string("modes ") + c.modes + "\n"));
        auto burner = open();
        EXPECT_EQ(c.raw, burner->CanWriteDiscAtOnceRaw()) << c.modes;
        EXPECT_EQ(burner->CanWriteDiscAtOnceRaw(), burner->CanWriteCdText());
        EXPECT_EQ(!c.raw, burner->GapSettingsMayFail());
        EXPECT_EQ(c.taoOnly, burner->IsTrackAtOnceOnly());
    }
}

TEST_F(VirtualDrive, EraseRunsOnTheBurnerThreadAndReportsItsResult) {
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdRw, true));
    std::ofstream(drive / "disc.iso") << "used";
    auto burner = open();
    EXPECT_FALSE(burner->IsDiscBlank());
    EXPECT_GT(burner->estimateEraseTime(true), 0u);
    ASSERT_EQ(0, burner->EraseDisc(true));
    ASSERT_TRUE(waitIdle(*burner));
    EXPECT_EQ(0, burner->GetLastResult());
    EXPECT_LE(burner->GetEraseProgress(), 100.0f);
    EXPECT_EQ(0, burner->RefreshDiscInfo());
    EXPECT_TRUE(burner->IsDiscBlank());

    // A rewritable disc put in by hand, a sheet over its sound file and a DSD
    // folder: the erase leaves the disc and nothing of what it held.
    std::ofstream(drive / "disc.cue") << "FILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    std::ofstream(drive / "disc.wav") << "RIFF";
    fs::create_directories(drive / "DSD_DISC");
    std::ofstream(drive / "DSD_DISC" / "01 One.dsf") << "DSD ";
    ASSERT_EQ(0, burner->EraseDisc(true));
    ASSERT_TRUE(waitIdle(*burner));
    EXPECT_EQ(0, burner->GetLastResult());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(drive)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, std::vector<std::string>{"medium"});

    // A drive that fails the erase: the result says so.
    std::ofstream(drive / "disc.iso") << "used";
    ASSERT_TRUE(VirtualDiscDrive::configure(drive, "fail blank\n"));
    ASSERT_EQ(0, burner->EraseDisc(false));
    ASSERT_TRUE(waitIdle(*burner));
    EXPECT_EQ(1, burner->GetLastResult());

    // A write-once disc cannot be erased.
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false));
    EXPECT_EQ(1, burner->EraseDisc(true));
}

TEST_F(VirtualDrive, EjectMovesTheDiscAside) {
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kDvdR, false));
    // A tray that stays shut once keeps the disc in.
    ASSERT_TRUE(VirtualDiscDrive::configure(drive, "fail eject\n"));
    EXPECT_FALSE(VirtualDiscDrive(drive).openTray());
    EXPECT_TRUE(VirtualDiscDrive::hasDisc(drive));
    EXPECT_TRUE(VirtualDiscDrive::ejectedDiscs(drive).empty());
    auto burner = open();
    burner->EjectDisc();
    EXPECT_EQ(DiscType::kNone, burner->GetDiscType());
    EXPECT_FALSE(VirtualDiscDrive::hasDisc(drive));
    EXPECT_EQ(1u, VirtualDiscDrive::ejectedDiscs(drive).size());
    EXPECT_EQ(1, burner->RefreshDiscInfo());
}

// A disc put in by hand, playable or not, goes out whole: its sheets with
// every file they name (under any name), its DSD folder; the drive's own
// settings and a file a sheet names outside the drive stay.
TEST_F(VirtualDrive, EjectTakesEveryFileOfADiscPutInByHand) {
    const auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    write(drive / "album.cue", "CDTEXTFILE \"texts.cdt\"\nFILE \"disc.wav\" WAVE\nFILE \"sub/two.wav\" WAVE\n"
                               "FILE \"../outside.wav\" WAVE\nFILE missing.wav WAVE\n");
    for (const char* name : {"texts.cdt", "disc.wav", "sub/two.wav"}) write(drive / name, "x");
    write(root / "outside.wav", "x");
    write(drive / "DSD_DISC" / "01 Broken.dsf", "DSD");
    ASSERT_TRUE(VirtualDiscDrive::configure(drive, "modes TSPR\n"));
    ASSERT_TRUE(VirtualDiscDrive(drive).openTray());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(drive))
        if (entry.path().filename() != "ejected") left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // "sub" stays, empty: it held no more than the disc's file.
    EXPECT_EQ(left, (std::vector<std::string>{"drive", "sub"}));
    EXPECT_TRUE(fs::is_empty(drive / "sub"));
    std::vector<std::string> ejected;
    for (const auto& entry : fs::recursive_directory_iterator(drive / "ejected" / "001"))
        if (entry.is_regular_file()) ejected.push_back(entry.path().lexically_relative(drive / "ejected" / "001").string());
    std::sort(ejected.begin(), ejected.end());
    EXPECT_EQ(ejected, (std::vector<std::string>{"DSD_DISC/01 Broken.dsf", "album.cue", "disc.wav", "sub/two.wav", "texts.cdt"}));
    EXPECT_TRUE(fs::exists(root / "outside.wav"));
    EXPECT_TRUE(fs::exists(drive / "drive"));
    EXPECT_FALSE(fs::exists(drive / "disc.wav"));
    // Nothing of a disc left: a second eject has nothing to do.
    EXPECT_TRUE(VirtualDiscDrive(drive).openTray());
    EXPECT_EQ(1u, VirtualDiscDrive::ejectedDiscs(drive).size());
}

TEST(CdTextPacks, PacksCarryTextsSizeInformationAndValidCrcs) {
    const auto packs = buildCdTextPacks({"Album", "A title longer than twelve", "B"}, {"Artist", "", "P"});
    ASSERT_FALSE(packs.empty());
    for (const auto& p : packs) {
        const uint16_t crc = cdTextCrc(p.data(), 16);
        EXPECT_EQ(crc, (p[16] << 8) | p[17]);
    }
    // Size information: 3 packs at the end, block 0 English.
    ASSERT_GE(packs.size(), 3u);
    EXPECT_EQ(kCdTextSizeInfo, packs[packs.size() - 3][0]);
    EXPECT_EQ(kCdTextLanguageEnglish, packs.back()[4 + 4]);
    EXPECT_TRUE(buildCdTextPacks({"", ""}, {"", ""}).empty());
}

// 99 long titles would need thousands of packs: the texts are cut so that
// one block holds them, with sequence numbers that count up without wrapping.
TEST(CdTextPacks, LongTextsAreCutToFitOneBlock) {
    const std::vector<std::string> titles(100, std::string(300, 'T'));
    const std::vector<std::string> performers(100, std::string(40, 'P'));
    const auto packs = buildCdTextPacks(titles, performers);
    ASSERT_LE(packs.size(), 253u);
    for (size_t i = 0; i < packs.size(); ++i) EXPECT_EQ(packs[i][2], i) << i;
    EXPECT_EQ(kCdTextSizeInfo, packs[packs.size() - 3][0]);
    EXPECT_EQ(kCdTextTitle, packs.front()[0]);
}

TEST(LibburnDrives, ProbedWithoutADriveGiveAnEmptyList) {
    // This machine has no optical drive: libburn finds none, and neither a
    // pseudo-drive nor a missing device is opened as a burner.
    auto factory = makeDiscDriveKitFactory({}, true);
    for (const auto& path : factory->drivePaths()) EXPECT_EQ(0u, path.rfind("/dev/", 0)) << path;
    EXPECT_EQ(nullptr, factory->open("stdio:/tmp/lumivex_not_a_drive"));
    EXPECT_EQ(nullptr, factory->open("/dev/lumivex_no_such_drive"));
}

TEST(CdWavData, OnlyPlainFilesAreRead) {
    const fs::path dir = fs::temp_directory_path() / ("wavdata_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(0, ::mkfifo((dir / "pipe.wav").c_str(), 0600));
    int64_t offset = -1, bytes = -1;
    EXPECT_FALSE(findCdWavData((dir / "pipe.wav").string(), offset, bytes));  // would block on open
    EXPECT_FALSE(findCdWavData(dir.string(), offset, bytes));
    fs::remove_all(dir);
}

// A data disc's names go to the image writer as they are: "=" and "\" in a
// file name are the writer's own separators and must not split the name.
TEST(DataDiscImage, NamesWithTheWritersSeparatorsArriveWhole) {
    const auto root = std::filesystem::temp_directory_path() / ("udf_names_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "DSD_DISC");
    { std::ofstream(root / "DSD_DISC" / "one=two\\three.dsf") << "dsd"; }
    Lumivex::CUdfFileList files;
    files.SetName(u"Album");
    files.AddPath((root / "DSD_DISC").string() + "/");
    const auto image = root / "disc.iso";
    {
        std::ofstream out(image, std::ios::binary);
        std::atomic<bool> cancel{false};
        ASSERT_TRUE(Lumivex::makeIsoImage(
            files, [&](const uint8_t* data, size_t n) { return bool(out.write(reinterpret_cast<const char*>(data), n)); },
            {}, cancel));
    }
    std::string listing;
    if (FILE* p = ::popen(("xorriso -indev '" + image.string() + "' -find / 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) listing += buffer;
        ::pclose(p);
    }
    EXPECT_NE(listing.find("/DSD_DISC/one=two\\three.dsf"), std::string::npos) << listing;
    std::filesystem::remove_all(root);
}

// The image writer runs while the program blocks SIGTERM in every thread for
// its stop watch; a stream given up early ends its writer with SIGTERM, so
// the writer must still end on it.
TEST(DataDiscImage, TheWriterEndsOnSigtermWhileTheProgramBlocksIt) {
    using namespace std::chrono_literals;
    if (!Lumivex::UdfImageStream::available()) GTEST_SKIP() << "genisoimage is not installed";
    const auto root = std::filesystem::temp_directory_path() / ("udf_stop_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    { std::ofstream(root / "take.dsf", std::ios::binary) << std::string(4 << 20, 'd'); }
    platform::StopSignalWatch watch(2s, 7);
    Lumivex::CUdfFileList files;
    files.AddPath((root / "take.dsf").string());
    auto stream = Lumivex::UdfImageStream::open(files);
    ASSERT_NE(stream, nullptr);
    // The writer is our one genisoimage child, held on the full pipe.
    pid_t writer = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream status(entry.path() / "status");
        std::string line, name;
        pid_t parent = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("PPid:", 0) == 0) parent = std::stoi(line.substr(5));
        }
        if (parent == ::getpid() && name == "genisoimage") writer = std::stoi(entry.path().filename().string());
    }
    ASSERT_GT(writer, 0);
    ASSERT_EQ(::kill(writer, SIGTERM), 0);
    std::vector<uint8_t> buffer(1 << 16);
    while (stream->read(buffer.data(), buffer.size()) > 0) {
    }
    EXPECT_FALSE(stream->finish()) << "the writer delivered the whole image after SIGTERM";
    std::filesystem::remove_all(root);
}

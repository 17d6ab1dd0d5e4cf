// The recording and disc burn sets: their cascades, their texts and their
// settings, alone and behind the recording settings and disc burn windows
// driven over the real WebSocket through the export parameter holder.
#include <player/parameters/exportholder/ExportWindow.h>

#include "ExportTestHelpers.h"

#include <player/app/testsupport/MessageThreadServerFixture.h>
#include <player/export/ExportManager.h>
#include <player/export/FileExportSession.h>
#include <player/parameters/discburn/DiscBurnWindowParameters.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>
#include <player/parameters/recsettings/RecSettingParameters.h>

#include <shared/support/COgpPreferences.h>

#include <filesystem>

using namespace Lumivex;
using Rec = RecordingParameter;
using Disc = DiscBurnParameter;

namespace {

using exporttest::enabledValues;

// A settings key of the test's own.
struct ConfigFolder {
    servertest::TempDir folder;
    ConfigFolder() { ::setenv("LUMIVEX_CONFIG_DIR", folder.path().c_str(), 1); }
    ~ConfigFolder() { ::unsetenv("LUMIVEX_CONFIG_DIR"); }
};

// One DVD writer seen twice (two interfaces of one device), a CD-only
// writer and a reader; a blank DVD-R in the drive.
struct FakeDrives : DiscBurnDrives {
    std::vector<DiscDriveInfo> list{{"/dev/sr0", "ACME", "DVD-RW X1", true, true},
                                    {"/dev/sr0", "ACME", "DVD-RW X1", true, true},
                                    {"/dev/sr2", "OLD", "CD-R 4x", true, false},
                                    {"/dev/sr3", "ROM", "Reader", false, false}};
    int opened = -1, requestedSpeed = -1, disc = 5;
    bool gapsMayFail = true;
    std::vector<DiscDriveInfo> drives() override { return list; }
    bool selectDrive(int position) override {
        opened = position;
        return true;
    }
    int discType() override { return disc; }
    std::vector<int> writeSpeeds() override { return {2770, 5540, 11080}; }
    void setRequestedWriteSpeed(int speed) override { requestedSpeed = speed; }
    bool gapSettingsMayFail() override { return gapsMayFail; }
    void rescanDrives() override {}
};

TEST(RecordingParameter, CascadesFollowThePcmWriterAndAreKept) {
    ConfigFolder config;
    Rec set;
    EXPECT_EQ(set.getFileFormatName(false), "WAV");
    EXPECT_EQ(set.getFileFormatName(true), "DSDIFF");
    EXPECT_EQ(set.getSampleRate(), 44100);
    EXPECT_EQ(set.getBitDepthValue(), 16);
    // A project at 96 kHz takes only 24 bit; the set moves there by itself.
    ASSERT_TRUE(set.selectValue(Rec::kType, 2));
    ASSERT_TRUE(set.selectValue(Rec::kSampleRate, 96000));
    EXPECT_EQ(enabledValues(set, Rec::kBitDepth), std::vector<int>{24});
    EXPECT_EQ(set.getBitDepthValue(), 24);
    // The DSD format changes nothing of what the PCM writer allows.
    const auto rates = enabledValues(set, Rec::kSampleRate);
    ASSERT_TRUE(set.selectValue(Rec::kDsdFormat, 11));
    EXPECT_EQ(enabledValues(set, Rec::kSampleRate), rates);
    EXPECT_EQ(set.getFileFormatName(true), "DSF");
    EXPECT_EQ(set.getChannelCount(), 2);
    EXPECT_EQ(set.getItemKind(5), ExportParameter::kNoItem);
    EXPECT_FALSE(set.setText(Rec::kPcmFormat, "MP3"));  // not a choice of the set

    set.saveAll();
    Rec restored;
    restored.loadFromRegistry();
    EXPECT_EQ(restored.getSelectedValue(Rec::kType), 2);
    EXPECT_EQ(restored.getSampleRate(), 96000);
    EXPECT_EQ(restored.getBitDepthValue(), 24);
    EXPECT_EQ(restored.getFileFormatName(true), "DSF");
}

TEST(DiscBurnParameter, DrivesSpeedsGapsAndWarnings) {
    ConfigFolder config;
    FakeDrives drives;
    Disc set(drives);
    EXPECT_EQ(set.getChoiceTexts(Disc::kDrive),
              (std::vector<std::string>{"/dev/sr0 ACME DVD-RW X1", "/dev/sr0 ACME DVD-RW X1 (2)", "/dev/sr2 OLD CD-R 4x",
                                        "/dev/sr3 ROM Reader"}));
    EXPECT_TRUE(set.isDriveUsable(2));  // a CD writer also for the DSD disc choice
    EXPECT_FALSE(set.isDriveUsable(3));
    EXPECT_FALSE(set.setChoice(Disc::kDrive, 3) && set.getDriveChoice() == 3);  // a reader is never chosen
    EXPECT_EQ(set.getDriveChoice(), 0);
    EXPECT_EQ(drives.opened, 0);

    // Audio CD: the fixed table (a DVD is in the drive); gaps allowed.
    EXPECT_EQ(set.getChoiceTexts(Disc::kWriteSpeed).at(8), "x16");
    EXPECT_EQ(set.getDiscSampleRate(), 44100);
    ASSERT_TRUE(set.selectValue(Disc::kGap, 2));
    EXPECT_EQ(set.getGapSeconds(), 2.0f);
    // DSD disc: the drive's own speeds for the DVD; no gap can be chosen.
    ASSERT_TRUE(set.selectValue(Disc::kFormat, 1));
    EXPECT_EQ(set.getChoiceValues(Disc::kWriteSpeed), (std::vector<int>{0, 2770, 5540, 11080}));
    EXPECT_EQ(set.getChoiceTexts(Disc::kWriteSpeed).at(1), "x2");
    EXPECT_EQ(Disc::speedText(3324, true), "x2.4");
    EXPECT_EQ(Disc::speedText(16 * 176, false), "x16");
    EXPECT_EQ(set.getEnabledChoices(Disc::kGap), 0u);
    EXPECT_FALSE(set.selectValue(Disc::kGap, 3));
    EXPECT_EQ(set.getGapSeconds(), 0.0f);
    EXPECT_EQ(set.getDiscSampleRate(), 2822400);
    EXPECT_EQ(set.getDiscBitDepth(), 1);
    ASSERT_TRUE(set.selectValue(Disc::kWriteSpeed, 5540));
    EXPECT_EQ(drives.requestedSpeed, 5540);

    // The gap warning: audio CD, a drive whose gaps may fail, not hidden.
    ASSERT_TRUE(set.selectValue(Disc::kFormat, 0));
    EXPECT_TRUE(set.shouldShowGapWarning());
    set.setHideWarningsForDrive();
    EXPECT_FALSE(set.shouldShowGapWarning());

    // Drive, format, gap and the hidden warnings come back at the next start.
    ASSERT_TRUE(set.setChoice(Disc::kDrive, 1));
    set.saveAll();
    Disc restored(drives);
    restored.loadFromRegistry();
    EXPECT_EQ(restored.getDriveChoice(), 1);
    EXPECT_EQ(restored.getDiscType(), 0);
    EXPECT_EQ(restored.getGapSeconds(), 2.0f);
    EXPECT_EQ(restored.getDriveWarningsHidden(), std::vector<std::string>{"DVD-RW X1"});
    restored.clearDriveWarnings();
    Disc cleared(drives);
    cleared.loadFromRegistry();
    EXPECT_TRUE(cleared.getDriveWarningsHidden().empty());
}

TEST(DiscBurnParameter, AlbumTextsComeFromTheFirstSongThatHasThem) {
    FakeDrives drives;
    std::vector<Disc::AlbumTexts> songs{{"", "", ""}, {"Album", "", ""}, {"Other", "Band", "Singer"}};
    Disc set(drives, {}, [&](bool currentOnly) {
        return currentOnly ? std::vector<Disc::AlbumTexts>{} : songs;
    });
    set.setAlbumInfoFromSongs(false);
    EXPECT_EQ(set.getAlbumTitle(), "Album");
    EXPECT_EQ(set.getAlbumArtist(), "");
    set.setAlbumInfoFromSongs(true);  // no current song: both empty
    EXPECT_EQ(set.getAlbumTitle(), "");
    songs = {{"", "", "Singer"}};
    set.setAlbumInfoFromSongs(false);
    EXPECT_EQ(set.getAlbumArtist(), "Singer");
}

// ---------------------------------------------------------------- the windows over the WebSocket

struct NoSongs : ExportSongSource {
    LumivexPlaylist* collect(int, std::vector<uint64_t>& rowIds) override {
        rowIds.clear();
        return nullptr;
    }
};

struct Volume : RecordingVolume {
    std::optional<uint64_t> freeBytes(const std::string&) const override { return uint64_t{1} << 40; }
    bool isFatFamily(const std::string&) const override { return false; }
};

struct Backend : DiscBurnBackend {
    void stopDrivePolling() override {}
    void startDrivePolling() override {}
    void refreshSourceChoices() override {}
    void refreshDrives() override {}
    void selectDrive(int) override {}
    void closeDrive() override {}
    void ejectDrive() override {}
    bool driveWritesCdText() const override { return true; }
    bool isDiscReadyForBurn() const override { return false; }
    void setAlbumInfoFromSongs(bool) override {}
    void scheduleGapWarning() override {}
    void scheduleBurn() override {}
    void scheduleErase() override {}
};

class ExportSetsWindows : public servertest::MessageThreadServerFixture {
protected:
    void SetUp() override {
        MessageThreadServerFixture::SetUp();
        ::setenv("LUMIVEX_CONFIG_DIR", folder.path().c_str(), 1);
        registerFixedParameters(*registry);
        make();
    }
    void TearDown() override {
        destroy();
        ::unsetenv("LUMIVEX_CONFIG_DIR");
        MessageThreadServerFixture::TearDown();
    }
    // A start of the program: the holder and the windows over it.
    void make() {
        manager = std::make_unique<ExportManager>();
        holder = std::make_unique<ExportParameterHolder>(*manager, songs, ExportTextLookup{},
                                                         CommonExportParameter::SourceCheck{}, &drives);
        settings = std::make_unique<COgpPreferences>();
        settings->open("LumivexExportSetsTest");
        recordingWindow = std::make_unique<RecSettingParameters>(*registry, *holder, *settings, volume, TextLookup{},
                                                                 RecSettingParameters::Hooks{});
        discWindow = std::make_unique<DiscBurnWindowParameters>(*registry, *holder, backend);
        refreshers = {holder->addRefresher([this](std::string_view n) { return discWindow->refreshOptions(n); }),
                      holder->addRefresher([this](std::string_view n) { return recordingWindow->refreshChoiceList(n); })};
    }
    void destroy() {
        for (int id : refreshers) holder->removeRefresher(id);
        discWindow.reset();
        recordingWindow.reset();
        settings.reset();
        holder.reset();
        manager.reset();
    }
    std::vector<std::string> items(std::string_view name) {
        std::vector<std::string> list;
        registry->getParameter(name)->getListItems(list);
        return list;
    }
    std::string selected(std::string_view name) {
        const auto list = items(name);
        const int at = registry->getParameter(name)->getValue().asInt();
        return at >= 0 && at < static_cast<int>(list.size()) ? list[static_cast<size_t>(at)].substr(2) : "";
    }
    std::vector<std::string> enabled(std::string_view name) {
        std::vector<std::string> texts;
        for (const auto& item : items(name))
            if (item.rfind("1\x1E", 0) == 0) texts.push_back(item.substr(2));
        return texts;
    }

    servertest::TempDir folder;
    NoSongs songs;
    FakeDrives drives;
    Volume volume;
    Backend backend;
    std::unique_ptr<ExportManager> manager;
    std::unique_ptr<ExportParameterHolder> holder;
    std::unique_ptr<COgpPreferences> settings;
    std::unique_ptr<RecSettingParameters> recordingWindow;
    std::unique_ptr<DiscBurnWindowParameters> discWindow;
    std::vector<int> refreshers;
};

namespace R = ParameterName::RecSetting;
namespace D = ParameterName::DiscBurn;

TEST_F(ExportSetsWindows, RecordingChoicesCascadeAndAreKeptAfterOk) {
    EXPECT_EQ(drive({set(R::ShowRecSettingWindow, "i", "1"), set(R::FileType, "i", "2"),
                     set(R::SampleRate, "i", "3")}),
              "");
    EXPECT_EQ(selected(R::SampleRate), "96.0 kHz");
    EXPECT_EQ(enabled(R::BitDepth), std::vector<std::string>{"24 bit"});
    EXPECT_EQ(selected(R::BitDepth), "24 bit");
    // Back to stereo AIFF at 44.1 kHz: 16 bit is offered again and the DSD choice stays apart.
    EXPECT_EQ(drive({set(R::FileType, "i", "1"), set(R::FileFormat, "i", "2"), set(R::SampleRate, "i", "0"),
                     set(R::FileFormatDsd, "i", "1"), set(R::Ok, "e", "")}),
              "");
    EXPECT_EQ(selected(R::FileFormat), "AIFF");
    EXPECT_EQ(selected(R::FileFormatDsd), "DSF");
    EXPECT_NE(std::find(enabled(R::BitDepth).begin(), enabled(R::BitDepth).end(), "16 bit"), enabled(R::BitDepth).end());

    destroy();  // the next start
    make();
    EXPECT_EQ(drive({set(R::ShowRecSettingWindow, "i", "1")}), "");
    EXPECT_EQ(selected(R::FileFormat), "AIFF");
    EXPECT_EQ(selected(R::FileFormatDsd), "DSF");
    EXPECT_EQ(selected(R::FileType), holder->recording().getChoiceTexts(Rec::kType)[1]);
    EXPECT_EQ(holder->recording().getFileFormatName(true), "DSF");
}

TEST_F(ExportSetsWindows, DiscChoicesCascadeAndComeBackWhenTheWindowOpens) {
    EXPECT_EQ(drive({set(D::ShowDiscBurnWindow, "i", "1"), set(D::DiscDrive, "i", "2"),
                     set(D::GapBetweenSongs, "i", "3")}),
              "");
    EXPECT_EQ(selected(D::DiscDrive), "/dev/sr2 OLD CD-R 4x");
    EXPECT_EQ(enabled(D::DiscDrive).size(), 3u);  // the reader is listed but cannot be chosen
    EXPECT_EQ(selected(D::GapBetweenSongs), "3 Unit_Second");
    EXPECT_EQ(registry->getParameter(D::GapBetweenSongs_Visible)->getValue().asInt(), 1);
    // A DSD disc: the DVD in the drive gives the drive's speeds, and no gap.
    EXPECT_EQ(drive({set(D::DiscType, "i", "1")}), "");
    EXPECT_EQ(items(D::WriteSpeed).size(), 4u);
    EXPECT_EQ(selected(D::WriteSpeed), "DiscBurn_MaxWriteSpeed");
    EXPECT_TRUE(enabled(D::GapBetweenSongs).empty());
    EXPECT_EQ(registry->getParameter(D::GapBetweenSongs_Visible)->getValue().asInt(), 0);
    holder->saveToRegistry(ExportSet::DiscBurn);  // as a started burn stores it

    destroy();
    make();
    EXPECT_EQ(drive({set(D::ShowDiscBurnWindow, "i", "1")}), "");
    EXPECT_EQ(selected(D::DiscType), "DiscBurn_DiscFormat_DsdDisc28");
    EXPECT_EQ(selected(D::DiscDrive), "/dev/sr2 OLD CD-R 4x");
    // A DSD disc takes no gap: the stored one is refused and the default stays.
    EXPECT_EQ(holder->getDiscBurnParameter()->getSelectedValue(Disc::kGap), 0);
}

}  // namespace

// The holder's drive polling over a virtual drive: the disc status reaches
// "DiscBurn/IsBlancDisc" on the message thread when it changes, and after a
// stop the thread has ended.
#include <player/parameters/exportholder/ExportParameterHolder.h>

#include <player/app/testsupport/MessageThreadServerFixture.h>
#include <player/export/ExportManager.h>
#include <player/export/OutputExportSessionBase.h>
#include <player/export/disc/AudioDiscBurn.h>
#include <player/export/disc/DiscBurnWindowBackend.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>
#include <platform/discburn/DiscBurnTypes.h>
#include <platform/discburn/VirtualDiscDrive.h>

#include <filesystem>
#include <memory>
#include <string>
#include <suite_wait_juce.h>

using namespace Lumivex;

namespace {

struct NoSongs : ExportSongSource {
    LumivexPlaylist* collect(int, std::vector<uint64_t>& ids) override {
        ids.clear();
        return nullptr;
    }
};

class DiscPolling : public servertest::MessageThreadServerFixture {
protected:
    void SetUp() override {
        MessageThreadServerFixture::SetUp();
        registerFixedParameters(*registry);
        std::filesystem::create_directories(drive);
        manager = std::make_unique<ExportManager>(
            std::make_shared<CAudioDiscBurnProxy>(u"Lumivex", makeDiscDriveKitFactory({drive.string()}, false)));
        holder = std::make_unique<ExportParameterHolder>(*manager, songs);
        DiscBurnWindowBackend::Hooks hooks;
        hooks.startPolling = [this] { holder->startDiscPolling(); };
        hooks.stopPolling = [this] { holder->stopDiscPolling(false); };
        backend = std::make_unique<DiscBurnWindowBackend>(*manager->getDiscBurnProxy(), *holder, hooks);
        holder->setDiscBurnBackend(backend.get());
        backend->refreshDrives();
        backend->selectDrive(0);
    }
    void TearDown() override {
        holder->shutDown();
        backend.reset();
        holder.reset();
        manager.reset();
        MessageThreadServerFixture::TearDown();
    }
    std::string shown() const {
        return registry->getParameter(ParameterName::DiscBurn::IsBlancDisc)->getValue().asString();
    }

    servertest::TempDir folder;
    std::filesystem::path drive = std::filesystem::path(folder.path()) / "drive";
    NoSongs songs;
    std::unique_ptr<ExportManager> manager;
    std::unique_ptr<ExportParameterHolder> holder;
    std::unique_ptr<DiscBurnWindowBackend> backend;
};

TEST_F(DiscPolling, EachNewDiscStateIsShownUntilThePollingStops) {
    // Started twice (the window shown again): one thread polls.
    backend->startDrivePolling();
    backend->startDrivePolling();
    ASSERT_TRUE(suite_test::pumpUntil([&] { return shown() == "DiscBurn_NoDisc"; })) << shown();
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdRw, true));
    ASSERT_TRUE(suite_test::pumpUntil([&] { return shown() == "CD-RW DiscBurn_Disc_Blank"; })) << shown();
    backend->stopDrivePolling();
    EXPECT_EQ(holder->getDiscStatusText(), "CD-RW DiscBurn_Disc_Blank");
    // Stopped: the thread has ended, so a new disc is not read until the next start.
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false));
    EXPECT_EQ(holder->getDiscStatusText(), "CD-RW DiscBurn_Disc_Blank");
    backend->startDrivePolling();
    ASSERT_TRUE(suite_test::pumpUntil([&] { return shown() == "CD-R DiscBurn_Disc_Blank"; })) << shown();
    // The state shown emptied while stopped (the window's Cancel) is shown
    // again by the next start, though the disc is the same.
    backend->stopDrivePolling();
    registry->getParameter(ParameterName::DiscBurn::IsBlancDisc)->setValue(ParameterValue::fromString(""));
    backend->startDrivePolling();
    ASSERT_TRUE(suite_test::pumpUntil([&] { return shown() == "CD-R DiscBurn_Disc_Blank"; })) << shown();
}

}  // namespace

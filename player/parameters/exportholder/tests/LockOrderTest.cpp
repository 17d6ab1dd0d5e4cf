// The holder's lock and the library's: a thread that holds the library (a
// library edit whose listeners read the export settings) and a thread that
// reads the settings, whose song-source check reads the library, both finish.
#include <player/parameters/exportholder/ExportParameterHolder.h>

#include <player/app/testsupport/MessageThreadServerFixture.h>
#include <player/export/ExportManager.h>
#include <player/export/OutputExportSessionBase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

using namespace Lumivex;

namespace {

// A library whose lock tells when a thread other than its holder asks for it.
struct Library : ExportSongSource {
    std::recursive_mutex mutex;
    std::mutex eventLock;
    std::condition_variable event;
    std::thread::id holder;
    bool askedByOther = false;

    void ask() {
        {
            std::lock_guard lock(eventLock);
            if (std::this_thread::get_id() != holder) askedByOther = true;
        }
        event.notify_all();
    }
    void hold() {
        mutex.lock();
        std::lock_guard lock(eventLock);
        holder = std::this_thread::get_id();
    }
    void waitUntilAskedByOther() {
        std::unique_lock lock(eventLock);
        event.wait(lock, [this] { return askedByOther; });
    }
    LumivexPlaylist* collect(int, std::vector<uint64_t>& ids) override {
        ask();
        std::lock_guard lock(mutex);
        ids.clear();
        return nullptr;
    }
    void lockLibrary() override {
        ask();
        mutex.lock();
    }
    void unlockLibrary() override { mutex.unlock(); }
};

}  // namespace

// The holder's timers and sessions belong to the message thread (this one).
using ExportHolderLockOrder = servertest::MessageThreadServerFixture;

TEST_F(ExportHolderLockOrder, ALibraryHolderAndASettingsReaderBothFinish) {
    servertest::TempDir folder;
    ::setenv("LUMIVEX_CONFIG_DIR", folder.path().c_str(), 1);
    Library library;
    ExportManager manager;
    // The song-source check reads the library, as the program's does.
    ExportParameterHolder holder(manager, library, {}, [&library](int source) {
        std::vector<uint64_t> ids;
        library.collect(source, ids);
        return true;
    });

    std::promise<void> libraryHeld;
    auto held = libraryHeld.get_future().share();
    // The message thread: a library edit holds the library, and its listeners
    // read the settings once the other thread is in the middle of its read.
    auto edit = std::async(std::launch::async, [&] {
        library.hold();
        libraryHeld.set_value();
        library.waitUntilAskedByOther();
        const auto source = holder.item(ExportSet::Common, CommonExportParameter::kSource);
        library.mutex.unlock();
        return source.has_value();
    });
    // The thread applying the page's writes reads the settings.
    auto read = std::async(std::launch::async, [&] {
        held.wait();
        return holder.item(ExportSet::Common, CommonExportParameter::kSource).has_value();
    });
    // A bound only to report a deadlock instead of hanging the suite: the
    // stuck threads cannot be joined, so the run ends here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (edit.wait_until(deadline) != std::future_status::ready || read.wait_until(deadline) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: the library holder and the settings reader wait on each other\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    EXPECT_TRUE(edit.get());
    EXPECT_TRUE(read.get());
    ::unsetenv("LUMIVEX_CONFIG_DIR");
}

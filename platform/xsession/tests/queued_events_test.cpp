// A window on the test's own display whose key arrives while the message
// thread waits for a reply from the server: the key then sits in Xlib's
// queue with nothing left to read on the connection.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <platform/xsession/PendingKeys.h>
#include <platform/xsession/QueuedEvents.h>
#include <platform/xsession/WindowManagerAtoms.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct KeyRecorder : juce::Component {
    std::vector<int> keys;
    bool keyPressed(const juce::KeyPress& key) override {
        keys.push_back(key.getKeyCode());
        return true;
    }
};

void runLoop(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

}  // namespace

// Xlib's macros (KeyPress, None) rename JUCE's names: it comes after them.
#include <suite_stranded_input.h>

namespace {

// The window mapped, and the events of its mapping and first paint handled.
class QueuedEvents : public ::testing::Test {
protected:
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI>& gui() {
        static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> open;
        return open;
    }
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr) return;
        platform::xsession::createWindowManagerAtoms();
        gui() = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    static void TearDownTestSuite() { gui().reset(); }

    void SetUp() override {
        if (gui() == nullptr) GTEST_SKIP() << "no display";
        window_ = std::make_unique<KeyRecorder>();
        window_->setBounds(40, 40, 200, 120);
        window_->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        window_->setVisible(true);
        ASSERT_NE(window_->getPeer(), nullptr);
        handle_ = reinterpret_cast<::Window>(window_->getPeer()->getNativeHandle());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!platform::xsession::isWindowMapped(handle_) && std::chrono::steady_clock::now() < end) runLoop(20);
        runLoop(300);
        // Whatever the mapping left queued goes now, not into a case.
        for (int i = 0; i < 5 && platform::xsession::dispatchQueuedEvents(); ++i) {
        }
    }
    void TearDown() override {
        window_.reset();
    }

    // The key is pressed and released from a connection of the test's own
    // and read into the window layer's queue (tests/suite_stranded_input.h).
    void sendKeyAndStrandIt() { sendKeyAndStrandIt(handle_); }
    void sendKeyAndStrandIt(::Window window) {
        suite_test::StrandedInput input(window);
        ASSERT_TRUE(input.ready());
        ASSERT_TRUE(input.key(XK_a));
    }

    std::unique_ptr<KeyRecorder> window_;
    ::Window handle_ = 0;
};

TEST_F(QueuedEvents, AKeyReadWhileWaitingForAReplyIsHandedToTheWindowLayer) {
    EXPECT_FALSE(platform::xsession::dispatchQueuedEvents()) << "nothing waits yet";
    sendKeyAndStrandIt();
    ASSERT_TRUE(window_->keys.empty());
    // The message loop has not run since: only the hand-over can deliver it.
    EXPECT_TRUE(platform::xsession::dispatchQueuedEvents());
    EXPECT_EQ(window_->keys, std::vector<int>{'a'});
    EXPECT_FALSE(platform::xsession::dispatchQueuedEvents());
}

TEST_F(QueuedEvents, ThePumpDeliversAStrandedKeyWhileTheLoopRuns) {
    const platform::xsession::QueuedEventPump pump(20);
    sendKeyAndStrandIt();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (window_->keys.empty() && std::chrono::steady_clock::now() < end) runLoop(10);
    EXPECT_EQ(window_->keys, std::vector<int>{'a'});
}

// A key typed into a window that goes away before the key is read (a
// dialog closing while the program is busy) reaches the window it is handed
// to; without the hand-over the window layer drops it with the window.
TEST_F(QueuedEvents, AKeyWaitingForAClosingWindowIsHandedToAnother) {
    auto dialog = std::make_unique<KeyRecorder>();
    dialog->setBounds(80, 80, 100, 60);
    dialog->addToDesktop(0);
    dialog->setVisible(true);
    ASSERT_NE(dialog->getPeer(), nullptr);
    void* dialogHandle = dialog->getPeer()->getNativeHandle();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!platform::xsession::isWindowMapped(reinterpret_cast<::Window>(dialogHandle)) &&
           std::chrono::steady_clock::now() < end)
        runLoop(20);
    runLoop(200);
    for (int i = 0; i < 5 && platform::xsession::dispatchQueuedEvents(); ++i) {
    }

    sendKeyAndStrandIt(reinterpret_cast<::Window>(dialogHandle));
    // The press and the release.
    EXPECT_EQ(platform::xsession::redirectPendingKeys(dialogHandle, window_->getPeer()->getNativeHandle()), 2);
    dialog.reset();  // the window layer drops what still waits for it
    for (int i = 0; i < 5 && window_->keys.empty(); ++i) {
        platform::xsession::dispatchQueuedEvents();
        runLoop(50);
    }
    EXPECT_EQ(window_->keys, std::vector<int>{'a'});
    EXPECT_EQ(platform::xsession::redirectPendingKeys(nullptr, window_->getPeer()->getNativeHandle()), 0);
}

}  // namespace

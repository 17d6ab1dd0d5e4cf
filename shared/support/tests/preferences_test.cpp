/*
 * Exercises the settings classes and the registry-like store below them: reading back present,
 * missing, mistyped and over-long values, deleting trees, and keeping data across processes.
 * Several tests work on the same key, kStudioKey, so a value name that one test expects to be
 * missing must not be written there by another. For the cross-process tests, runChild starts this
 * same binary again with a filter that selects PreferencesChild.Run, and environment variables
 * tell that child its role and its settings folder. The parent then opens the key and checks what
 * the child left.
 */
#include <shared/support/CLXPreferences.h>
#include <shared/support/QCPreference.h>
#include <shared/support/VPreferenceBase.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace platform;
namespace fs = std::filesystem;

namespace {

const char* const kStudioKey = "Software\\VARN\\LumivexStudio";

struct Settings : VPreferenceBase {
    using VPreferenceBase::VPreferenceBase;
};

TEST(Preferences, OpenCreatesEveryLevelOfAPathThatDoesNotExist) {
    Settings s;
    EXPECT_FALSE(s.isOpen());
    ASSERT_TRUE(s.open("Software\\Levels\\One\\Two"));
    RegKey k;
    EXPECT_EQ(reg::openKey(RegKey::currentUser(), "Software\\Levels\\One\\Two", k), ERROR_SUCCESS);
    // The second object takes the path in its constructor instead of through open(), and finds the
    // key that the first one created.
    Settings again("Software\\Levels\\One\\Two");
    EXPECT_TRUE(again.isOpen());
}

TEST(Preferences, IntsAnswerTheDefaultWhenMissingOrClosed) {
    Settings closed;
    // A write to a closed object is silently dropped. The read below uses a default other than 5,
    // so a stored value could not pass for the default.
    closed.setInt("Lost", 5);
    EXPECT_EQ(closed.getInt("Lost", -7), -7);

    Settings s(kStudioKey);
    EXPECT_EQ(s.getInt("Missing", 12), 12);
    s.setInt("Negative", -123456);
    EXPECT_EQ(s.getInt("Negative", 0), -123456);
    s.setString("Text", "not a number");
    // A value of the wrong type counts as missing: the text is not converted, and the caller's
    // default 3 comes back.
    EXPECT_EQ(s.getInt("Text", 3), 3);
}

TEST(Preferences, StringsAnswerTheDefaultWhenMissingAndTheEmptyTextWhenClosed) {
    Settings closed;
    // A closed object ignores the default for strings, whereas getInt above returns it even when
    // closed.
    EXPECT_EQ(closed.getString("Any", "default"), "");

    Settings s(kStudioKey);
    EXPECT_EQ(s.getString("Missing", "default"), "default");
    const juce::String text = juce::String::fromUTF8("Café 音楽 \xF0\x9F\x8E\xB5");  // a character outside the BMP
    s.setString("Title", text);
    // Written as "Title" and read as "title": value names are matched without regard to case.
    EXPECT_EQ(s.getString("title", "default"), text);
    s.setInt("Number", 4);
    EXPECT_EQ(s.getString("Number", "default"), "default") << "a DWORD is not read as text";
}

// The limits count UTF-16 units: the buffer holds the text and its zero.
TEST(Preferences, LongestStringThatReadsBackPerSettingsClass) {
    Settings studio(kStudioKey);
    QCPreference panel;
    CLXPreferences player;
    ASSERT_TRUE(panel.isOpen());
    ASSERT_TRUE(player.isOpen());
    const struct {
        const char* who;
        // Length of the longest text that still reads back, without its terminating zero. The text
        // written is plain "x", so one character is one UTF-16 unit.
        int longest;
        std::function<void(const juce::String&)> write;
        std::function<juce::String()> read;
    } rows[] = {
        {"VPreferenceBase", 1022, [&](const juce::String& t) { studio.setString("S", t); },
         [&] { return studio.getString("S", "default"); }},
        {"QCPreference", 2046, [&](const juce::String& t) { panel.setString("S", t); },
         [&] { return panel.getString("S", "default"); }},
        {"CLXPreferences", 1022, [&](const juce::String& t) { player.setString("S", std::u16string(reinterpret_cast<const char16_t*>(t.toUTF16().getAddress()))); },
         [&] { return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(
                    player.getString("S", u"default").c_str()))); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.who);
        const juce::String fits = juce::String::repeatedString("x", row.longest);
        row.write(fits);
        EXPECT_EQ(row.read(), fits);
        // One unit over the limit, for example 1023 for VPreferenceBase, must give the default and
        // not a shortened text. The shorter value written before under the same name must not show
        // through either.
        row.write(fits + "x");
        EXPECT_EQ(row.read(), "default");
    }
}

TEST(Preferences, DeleteKeyRemovesTheTreeAndAValueOfTheSameName) {
    Settings s(kStudioKey);
    RegKey sub;
    // Gives "Recent" a level below it, so that the deletion has to go down the tree. The integer
    // written next has the same name as this sub-key, since keys and values have separate name
    // spaces.
    ASSERT_EQ(reg::createKey(s.getKey(), "Recent\\Deeper", sub), ERROR_SUCCESS);
    reg::setDword(sub, "v", 1);
    s.setInt("Recent", 3);
    s.setInt("Kept", 4);
    // One call has to remove both the sub-key "Recent" with its contents and the value "Recent",
    // while the neighbouring value "Kept" stays.
    s.deleteKey("Recent");
    RegKey gone;
    EXPECT_EQ(reg::openKey(s.getKey(), "Recent", gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(s.getInt("Recent", -1), -1);
    EXPECT_EQ(s.getInt("Kept", -1), 4);
    s.deleteKey("");  // nothing
    EXPECT_EQ(s.getInt("Kept", -1), 4);

    // Without a sub-key name the key keeps itself and loses everything below it.
    ASSERT_EQ(reg::createKey(s.getKey(), "Other\\Deeper", sub), ERROR_SUCCESS);
    // Unlike deleteKey, this empties the key that the handle refers to, including its direct
    // values, so "Kept" is gone too. The handle stays usable, which the write of "Again" shows.
    COgpPreferences::deleteTree(s.getKey());
    EXPECT_EQ(reg::openKey(s.getKey(), "Other", gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(s.getInt("Kept", -1), -1);
    EXPECT_TRUE(s.isOpen());
    s.setInt("Again", 5);
    EXPECT_EQ(s.getInt("Again", -1), 5);
    COgpPreferences::deleteTree(platform::RegKey{});  // a closed key: nothing
}

TEST(Preferences, TheMainApplicationKeepsItsSettingsInOneKeyBelowTheUser) {
    {
        // getInstance is paired with release inside this block, so the holder's reference is given
        // back before the store is inspected.
        CLXPreferences* p = CLXPreferences::getInstance();
        ASSERT_NE(p, nullptr);
        p->setDword("Volume", 80);
        CLXPreferences::release();
    }
    RegKey k;
    // Reads through the reg functions and not through CLXPreferences, so that the key's name and
    // place are checked independently of the class.
    ASSERT_EQ(reg::openKey(RegKey::currentUser(), "LumivexSettings3", k), ERROR_SUCCESS);
    uint32_t v = 0;
    EXPECT_EQ(reg::getDword(k, "Volume", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 80u);
    CLXPreferences again;
    EXPECT_EQ(again.getString("Missing", u"fallback"), u"fallback");
}

// ---- another process: the child side runs only when the parent asks ----

int runChild(const std::string& role, const std::string& folder) {
    // Limits the child to the one test written for it; without the filter it would run the whole
    // suite, including the tests that start children.
    std::string filter = "--gtest_filter=PreferencesChild.Run";
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {exe.data(), filter.data(), nullptr};
    ::setenv("LUMIVEX_PREFS_CHILD_ROLE", role.c_str(), 1);
    ::setenv("LUMIVEX_PREFS_CHILD_SETTINGS_DIR", folder.c_str(), 1);
    pid_t pid = 0;
    // The child receives its copy of the environment here, so the two variables can be unset
    // straight afterwards. Leaving them set would make PreferencesChild.Run act as a child in the
    // parent process.
    int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ);
    ::unsetenv("LUMIVEX_PREFS_CHILD_ROLE");
    ::unsetenv("LUMIVEX_PREFS_CHILD_SETTINGS_DIR");
    // The result is -1 when no child was started, so there is no process to wait for.
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit yields its own code, and 0 means that the child's test passed. Death by a
    // signal yields 128 plus its number, for example 137 for signal 9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a normal run no role is set and the test skips itself. In a child it points
// LUMIVEX_CONFIG_DIR at the parent's folder before it opens any settings, so that both processes
// use the same store.
TEST(PreferencesChild, Run) {
    const char* role = std::getenv("LUMIVEX_PREFS_CHILD_ROLE");
    if (!role) GTEST_SKIP() << "runs as the child of another test";
    ::setenv("LUMIVEX_CONFIG_DIR", std::getenv("LUMIVEX_PREFS_CHILD_SETTINGS_DIR"), 1);
    Settings s(kStudioKey);
    ASSERT_TRUE(s.isOpen());
    if (std::string(role) == "write") {
        s.setInt("Count", 42);
        s.setString("Name", juce::String::fromUTF8("録音 1"));
    } else {  // a start after the store was damaged: defaults, then a fresh write
        EXPECT_EQ(s.getInt("Count", -1), -1);
        EXPECT_EQ(s.getString("Name", "none"), "none");
        s.setInt("Count", 7);
    }
}

TEST(Preferences, WrittenByOneProcessReadBackByAnother) {
    const std::string folder = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_EQ(runChild("write", folder), 0);
    // Opened only after the child has exited, so the values checked here come from the other
    // process.
    Settings s(kStudioKey);
    EXPECT_EQ(s.getInt("Count", -1), 42);
    EXPECT_EQ(s.getString("Name", ""), juce::String::fromUTF8("録音 1"));
}

TEST(Preferences, AStoreFileTruncatedByHandDoesNotStopTheNextStart) {
    const std::string folder = std::getenv("LUMIVEX_CONFIG_DIR");
    {
        // The block closes the settings before the file is cut, so the object is gone when the
        // damage is done.
        Settings s(kStudioKey);
        s.setInt("Count", 42);
        s.setString("Name", "something to cut");
    }
    const std::string file = reg::storeFile(RegRoot::CurrentUser);
    // Keeps the first half of the bytes, so the file still exists but its content breaks off.
    fs::resize_file(file, fs::file_size(file) / 2);
    ASSERT_EQ(runChild("restart", folder), 0);
    Settings s(kStudioKey);
    // 7 is what the child wrote after finding only defaults. Reading 42 would mean that the parent
    // still answered from its state before the damage.
    EXPECT_EQ(s.getInt("Count", -1), 7);
}

}  // namespace

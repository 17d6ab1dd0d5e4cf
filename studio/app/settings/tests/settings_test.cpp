/*
 * Checks the preferences against real registry keys and the project history against real files in
 * a temporary folder. The preference tests store values first and then build or query the object,
 * because developer mode is settled at construction. The history tests rely on object lifetime:
 * constructing loads and cuts the list, and leaving the scope writes it, so a second object shows
 * what was kept.
 */
#include <studio/Preference.h>
#include <studio/RecentFiles.h>

#include <gtest/gtest.h>

#include <platform/Registry.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace platform;

namespace {

// Sets LC_ALL for one scope and then puts back the earlier state, so that a language chosen here
// does not reach later tests.
class ScopedLcAll {
public:
    explicit ScopedLcAll(const char* v) {
        if (const char* old = std::getenv("LC_ALL")) saved_ = old;
        ::setenv("LC_ALL", v, 1);
    }
    ~ScopedLcAll() {
        if (saved_)
            ::setenv("LC_ALL", saved_->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }

private:
    // Empty means the variable was not set at all, which is restored by unsetting it rather than
    // by setting an empty text.
    std::optional<std::string> saved_;
};

// A failed ASSERT here leaves only this helper; the calling test records the failure and runs on.
void setUserValue(const char* name, const char* text) {
    RegKey k;
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), Preference::kKeyPath, k), ERROR_SUCCESS);
    ASSERT_EQ(reg::setStringUtf8(k, name, text), ERROR_SUCCESS);
}

TEST(Preference, DeveloperModeNeedsTheAccessCodeExactly) {
    // The absent row must come first: stored values stay in the registry, and each later row
    // overwrites the one before. The others cover empty text, wrong case and a trailing space.
    const struct { const char* stored; bool on; } rows[] = {
        {nullptr, false}, {"", false}, {"wq7rtmx2ple9hsku", false}, {"Wq7rTmX2pLe9HsKu ", false}, {"Wq7rTmX2pLe9HsKu", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored ? row.stored : "(absent)");
        if (row.stored) setUserValue("DeveloperMode", row.stored);
        Preference p;
        EXPECT_EQ(p.isDeveloperMode(), row.on);
    }
    // The code is a machine setting with the same default.
    RegKey machine;
    ASSERT_EQ(reg::createKey(RegKey::localMachine(), Preference::kKeyPath, machine), ERROR_SUCCESS);
    reg::setStringUtf8(machine, "DeveloperAccessCode", "other-code");
    // The user value is still the default code from the last row, which no longer matches once the
    // machine has its own.
    EXPECT_FALSE(Preference().isDeveloperMode());
    setUserValue("DeveloperMode", "other-code");
    EXPECT_TRUE(Preference().isDeveloperMode());
    // Later Preference objects fall back to the built-in code again.
    reg::deleteValue(machine, "DeveloperAccessCode");
}

TEST(Preference, KeyboardTypeDefaultsByLanguageAndAStoredZeroStays) {
    {
        ScopedLcAll ja("ja_JP.UTF-8");
        EXPECT_EQ(Preference::defaultKeyboardType(), 1);
    }
    ScopedLcAll en("en_US.UTF-8");
    EXPECT_EQ(Preference::defaultKeyboardType(), 0);
    Preference* p = Preference::getInstance();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, Preference::getInstance());
    EXPECT_EQ(p->getInt("KeyboardType", 1), 1);
    // With 0 stored, the fallback of 1 must not come back: zero counts as a value, not as absent.
    p->setInt("KeyboardType", 0);
    EXPECT_EQ(p->getInt("KeyboardType", 1), 0);
    RegKey k;
    EXPECT_EQ(reg::openKey(RegKey::currentUser(), "Software\\VARN\\LumivexStudio", k), ERROR_SUCCESS);
}

class Recent : public ::testing::Test {
protected:
    void SetUp() override {
        // This only picks an unused name; the directory is made by the next call.
        folder_ = juce::File::createTempFile("recent");
        folder_.createDirectory();
    }
    void TearDown() override { folder_.deleteRecursively(); }

    juce::String project(const juce::String& name, int ageSeconds = 0) {
        const juce::File f = folder_.getChildFile("projects").getChildFile(name);
        f.create();
        f.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::seconds(ageSeconds));
        return f.getFullPathName();
    }
    juce::File history() const { return folder_.getChildFile("data/.DocHistory"); }

    juce::File folder_;
};

TEST_F(Recent, OnlyExistingProjectPathsAreLoadedAndEachOnce) {
    const juce::String a = project("a.lxprj");
    const juce::File dir = folder_.getChildFile("x.lxprj");
    dir.createDirectory();
    const juce::String notes = project("notes.txt");
    history().getParentDirectory().createDirectory();
    // Six lines leave two entries: the text file has the wrong extension, the blank line is empty,
    // gone.lxprj does not exist, and the repeated path merges in the set. The directory x.lxprj
    // stays, since existence is enough.
    history().replaceWithText(a + "\r\n" + notes + "\r\n\r\n" + dir.getFullPathName() + "\r\n" +
                              folder_.getChildFile("gone.lxprj").getFullPathName() + "\r\n" + a + "\r\n");
    RecentFiles recent(".DocHistory", history().getParentDirectory());
    EXPECT_EQ(recent.getEntries(), (std::set<juce::String>{a, dir.getFullPathName()}));
    recent.add(a);
    EXPECT_EQ(recent.getEntries().size(), 2u);
}

TEST_F(Recent, AHistoryOfOneHundredFiftyIsCutToTheNewestHundredAndWrittenInPathOrder) {
    std::set<juce::String> newest;
    {
        RecentFiles recent(".DocHistory", history().getParentDirectory());
        EXPECT_TRUE(recent.getEntries().empty()) << "no file yet";
        for (int i = 0; i < 150; ++i) {
            // Reverse the age against the name, so that path order and age order differ.
            const juce::String p = project(juce::String::formatted("p%03d.lxprj", i), 10 * (150 - i));
            recent.add(p);
            // Ages run from 1500 s for p000 down to 10 s for p149, so the newest hundred are p050
            // to p149.
            if (i >= 50) newest.insert(p);
        }
    }  // written at the end
    juce::String expected;
    for (const auto& p : newest) expected << p << "\r\n";
    EXPECT_EQ(history().loadFileAsString(), expected);
    EXPECT_FALSE(history().getSiblingFile(".DocHistory__tmp__").exists());
    RecentFiles again(".DocHistory", history().getParentDirectory());
    // Exactly 100 entries are within the limit, so reloading cuts nothing.
    EXPECT_EQ(again.getEntries(), newest);
}

}  // namespace

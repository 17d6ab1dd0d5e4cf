/*
 * Checks Preference against the registry beneath it, from both sides: values written straight to
 * the registry must be seen by a new Preference, and values set through one must be found by the
 * next. The user's key holds the settings, while the machine's key can replace the developer
 * access code. Both tests share one registry, so the second clears the user's key first and the
 * first removes its machine value at the end.
 */
#include <gtest/gtest.h>
#include <platform/registry/Registry.h>
#include <studio/app/core/Preference.h>

using Nerix::Preference;

namespace {

// An ASSERT that fails here leaves only this helper, not the test that called it. gtest allows
// ASSERT only in functions returning void.
void writeUserValue(const char* name, const char* text) {
    platform::RegKey key;
    ASSERT_EQ(platform::reg::createKey(platform::RegKey::currentUser(), Preference::kKeyPath, key), platform::ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::setStringUtf8(key, name, text), platform::ERROR_SUCCESS);
}

}  // namespace

TEST(Preference, DeveloperModeNeedsTheExactAccessCode) {
    struct Case { const char* entered; bool on; } cases[] = {
        {"", false}, {"wq7rtmx2ple9hsku", false}, {"Wq7rTmX2pLe9HsKu ", false}, {"Wq7rTmX2pLe9HsKu", true}};
    // The comparison is exact: other letter case or one trailing blank is enough to leave the mode
    // off, and so is an empty value.
    for (auto c : cases) {
        SCOPED_TRACE(c.entered);
        writeUserValue(Preference::kDeveloperMode, c.entered);
        EXPECT_EQ(Preference().isDeveloperMode(), c.on);
    }

    // The machine's setting replaces the code; the old one no longer works.
    platform::RegKey machine;
    ASSERT_EQ(platform::reg::createKey(platform::RegKey::localMachine(), Preference::kKeyPath, machine), platform::ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::setStringUtf8(machine, Preference::kDeveloperAccessCodeValue, "other-code"), platform::ERROR_SUCCESS);
    // The user's value is still the one from the last case, which was accepted a moment ago.
    EXPECT_FALSE(Preference().isDeveloperMode());
    writeUserValue(Preference::kDeveloperMode, "other-code");
    EXPECT_TRUE(Preference().isDeveloperMode());
    platform::reg::deleteValue(machine, Preference::kDeveloperAccessCodeValue);
}

TEST(Preference, ValuesPersistWithTheirDefaults) {
    // Starts from no stored values, whatever an earlier run in this process wrote.
    platform::reg::deleteTree(platform::RegKey::currentUser(), Preference::kKeyPath);
    {
        Preference p;
        EXPECT_EQ(p.getIntOrDefault(Preference::kMeterHoldDurationMS), 2000);
        EXPECT_EQ(p.getIntOrDefault(Preference::kShowPopupHelp), 1);
        EXPECT_EQ(p.getIntOrDefault(Preference::kRecentTableSortColumn), 1);
        EXPECT_EQ(p.getString(Preference::kWorkingDirectory, {}), "");
        // The argument is the answer for a keyboard type that was never stored: true gives 1 and
        // false gives 0. Once a value is stored, the argument no longer matters, as the 0 read
        // back below shows.
        EXPECT_EQ(p.getKeyboardType(true), 1);
        EXPECT_EQ(p.getKeyboardType(false), 0);
        p.setInt(Preference::kKeyboardType, 0);
        p.setInt(Preference::kMeterHoldDurationMS, 500);
        // Characters outside ASCII check that text survives the way into the registry and back.
        p.setString(Preference::kWorkingDirectory, juce::String::fromUTF8("/home/me/\xe9\x8c\xb2\xe9\x9f\xb3"));
    }
    Preference again;  // a new run reads what the last one wrote
    EXPECT_EQ(again.getKeyboardType(true), 0);  // an explicit 0 stays 0
    EXPECT_EQ(again.getIntOrDefault(Preference::kMeterHoldDurationMS), 500);
    EXPECT_EQ(again.getString(Preference::kWorkingDirectory, {}), juce::String::fromUTF8("/home/me/\xe9\x8c\xb2\xe9\x9f\xb3"));
    // One instance, each request one more user, none released before exit.
    Preference& first = Preference::getInstance();
    // Read after the first getInstance, so that call is already counted and the next one must add
    // exactly one.
    const int users = CUixSingleton<Preference>::getReferenceCount();
    EXPECT_EQ(&Preference::getInstance(), &first);
    EXPECT_EQ(CUixSingleton<Preference>::getReferenceCount(), users + 1);
}

/*
 * Checks how the interface language follows from the locale variables and how resources are found
 * by name, type and language. The lookups need the named test resources linked into the program.
 * The environment is shared by the whole process, so tests that depend on the language change it
 * through a scoped object that restores it.
 */
#include <platform/resources/Resources.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace platform;

namespace {

std::string text(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Sets the locale variables for one test and puts them back afterwards.
class LocaleEnv {
public:
    LocaleEnv(const char* lcAll, const char* lcMessages, const char* lang) {
        for (int i = 0; i < 3; ++i) {
            const char* old = std::getenv(kNames[i]);
            // Copied into a string, because the pointer from getenv may become invalid once setenv
            // changes the variable.
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        set("LC_ALL", lcAll);
        set("LC_MESSAGES", lcMessages);
        set("LANG", lang);
    }
    ~LocaleEnv() {
        // A variable that was unset before is removed again rather than set to empty text.
        for (int i = 0; i < 3; ++i) set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }

private:
    static void set(const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved_[3];
};

TEST(Resources, LanguageFollowsTheFirstSetLocaleVariable) {
    const struct { const char *all, *messages, *lang; uint16_t expected; } rows[] = {
        {nullptr, nullptr, nullptr, kLanguageEnglish},
        {nullptr, nullptr, "ja_JP.UTF-8", kLanguageJapanese},
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", kLanguageJapanese},
        {"en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", kLanguageEnglish},
        {"ja", nullptr, nullptr, kLanguageJapanese},
        {"", nullptr, "ja_JP", kLanguageJapanese},  // an empty variable counts as unset
        {"C.UTF-8", nullptr, nullptr, kLanguageEnglish},
        {"jv_ID", nullptr, nullptr, kLanguageEnglish},
    };
    // The environment object lives for one row, so every row starts from the original variables.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.all ? row.all : "-") + "/" + (row.messages ? row.messages : "-") + "/" + (row.lang ? row.lang : "-"));
        LocaleEnv env(row.all, row.messages, row.lang);
        EXPECT_EQ(userInterfaceLanguage(), row.expected);
    }
}

TEST(Resources, FoundByNameTypeAndLanguageWithoutRegardToCase) {
    EXPECT_EQ(text(findResource("Greeting", "txt", kLanguageEnglish)), "Hello");
    EXPECT_EQ(text(findResource("GREETING", "Txt", kLanguageJapanese)), "こんにちは");
    EXPECT_TRUE(findResource("Greeting", "png", kLanguageEnglish).empty());
    EXPECT_TRUE(findResource("Empty", "txt", kLanguageEnglish).empty()) << "an empty resource reads as missing";
    // A lookup with an explicit language does not fall back to English; the two-argument form in
    // the next test does.
    EXPECT_TRUE(findResource("EnglishOnly", "txt", kLanguageJapanese).empty());
}

TEST(Resources, TheLoaderPicksTheUserLanguageThenEnglish) {
    {
        // The inner block restores the variables before the English case sets its own.
        LocaleEnv env("ja_JP.UTF-8", nullptr, nullptr);
        EXPECT_EQ(text(findResource("greeting", "txt")), "こんにちは");
        // There is no Japanese entry under this name, so the second step, English, supplies the
        // text.
        EXPECT_EQ(text(findResource("EnglishOnly", "txt")), "Hello");
    }
    LocaleEnv env("en_US.UTF-8", nullptr, nullptr);
    EXPECT_EQ(text(findResource("greeting", "txt")), "Hello");
}

TEST(Resources, ALibrarysDefaultsAreLinkedInAndLoseToTheProgramsOwn) {
    EXPECT_EQ(text(findResource("FromLibrary", "txt", kLanguageEnglish)), "Hello");
    EXPECT_EQ(text(findResource("Greeting", "txt", kLanguageEnglish)), "Hello");
}

}  // namespace

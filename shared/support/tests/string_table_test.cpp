/*
 * Checks the base string tables in English and Japanese: language choice by locale, keys common to
 * both, the order of the list, and raw access to the resource bytes. Each test declares LocaleEnv
 * before the table, so the locale is in place during construction and is put back only after the
 * table is destroyed. The resource behind the strings is also read directly through copyResource,
 * which has its own rules for sizes.
 */
#include <shared/support/CZRTResource.h>

#include <gtest/gtest.h>

#include <vector>

#include "locale_env.h"

namespace {

TEST(StringTable, AKeyComesBackInEnglishAndWithAJapaneseLocaleInJapanese) {
    {
        LocaleEnv env("en_US.UTF-8");
        CZRTResource table;
        ASSERT_NE(table.getRoot(), nullptr);
        EXPECT_EQ(table.getString("Common_Language"), "en");
        EXPECT_EQ(table.getString("Common_LanguageName"), "English");
        EXPECT_EQ(table.getString("Menu_Item_Undo"), "Undo");
    }
    {
        LocaleEnv env("ja_JP.UTF-8");
        CZRTResource table;  // this table starts with a byte-order mark
        ASSERT_NE(table.getRoot(), nullptr);
        EXPECT_EQ(table.getString("Common_Language"), "ja");
        EXPECT_EQ(table.getString("Common_LanguageName"), juce::String::fromUTF8("日本語"));
        EXPECT_EQ(table.getString("Menu_Item_Undo"), juce::String::fromUTF8("元に戻す"));
    }
}

TEST(StringTable, EveryTableCarriesTheCommonKeysAndAnUnknownKeyIsEmpty) {
    for (const char* locale : {"en_US.UTF-8", "ja_JP.UTF-8"}) {
        SCOPED_TRACE(locale);
        LocaleEnv env(locale);
        CZRTResource table;
        for (const char* key : {"Common_Language", "Common_LanguageName", "Common_ApplicationName"})
            EXPECT_TRUE(table.getString(key).isNotEmpty()) << key;
        EXPECT_TRUE(table.getString("No_Such_Key").isEmpty());
        EXPECT_TRUE(table.getString("").isEmpty());
    }
}

TEST(StringTable, AllStringsFollowTheTableOrder) {
    LocaleEnv env("en_US.UTF-8");
    CZRTResource table;
    // The lists start with an old entry to show that getAllStrings replaces their content; if it
    // appended, "stale" would still be at index 0.
    juce::StringArray keys{"stale"}, texts{"stale"};
    table.getAllStrings(keys, texts);
    ASSERT_GE(keys.size(), 3);
    EXPECT_EQ(keys.size(), texts.size());
    EXPECT_EQ(keys[0], "Common_Language");
    EXPECT_EQ(texts[0], "en");
    EXPECT_EQ(keys[1], "Common_LanguageName");
}

TEST(StringTable, CopyResourceReportsTheSizeWithOrWithoutADestination) {
    LocaleEnv env("en_US.UTF-8");
    CZRTResource table;
    int size = 0;
    // Without a destination nothing is copied and the result is 0, but size receives the full
    // length. A caller can ask for the size first and then allocate.
    EXPECT_EQ(table.copyResource("LocalizableStrings", "XML", nullptr, 0, &size), 0);
    ASSERT_GT(size, 10);
    // Eight bytes more than needed, so that the call further down can offer more room than the
    // resource fills.
    std::vector<char> bytes(static_cast<size_t>(size) + 8, '\0');
    // A buffer shorter than the resource gets just the bytes that fit, here 5, and that count is
    // returned. Name and type are matched without regard to case.
    EXPECT_EQ(table.copyResource("localizablestrings", "xml", bytes.data(), 5, nullptr), 5);
    EXPECT_EQ(std::string(bytes.data(), 5), "<?xml");
    // The result is the number of bytes copied, not the capacity offered: size, not size + 8.
    EXPECT_EQ(table.copyResource("LocalizableStrings", "xml", bytes.data(), size + 8, nullptr), size);
    EXPECT_EQ(table.copyResource("Missing", "xml", bytes.data(), 8, &size), 0);
    // -1 tells a missing resource from an empty one, since the returned count is 0 for both.
    EXPECT_EQ(size, -1);
    EXPECT_EQ(table.loadXml("Missing", "xml"), nullptr);
}

}  // namespace

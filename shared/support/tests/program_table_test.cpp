/*
 * Checks CZRTResource against the resources of this test program: its own string table replaces
 * the base table completely, and PNG resources decode into images. The string tests set the locale
 * before they construct the table, then look up single keys or fetch the whole list. The expected
 * counts, positions and pixels depend on the resource files, so both have to change together.
 */
#include <shared/support/CZRTResource.h>

#include <gtest/gtest.h>

#include "locale_env.h"

namespace {

TEST(ProgramStringTable, AProgramsOwnTableReplacesTheBaseOne) {
    LocaleEnv env("en_US.UTF-8");
    CZRTResource table;
    EXPECT_EQ(table.getString("Common_ApplicationName"), "Test Program");
    EXPECT_TRUE(table.getString("Menu_Item_Undo").isEmpty()) << "nothing of the base table is mixed in";
}

TEST(ProgramStringTable, LineBreaksMissingTextAndRepeatedKeys) {
    LocaleEnv env("en_US.UTF-8");
    CZRTResource table;
    EXPECT_EQ(table.getString("Message_TwoLines"), "First line\nSecond line\n");
    EXPECT_TRUE(table.getString("Message_NoText").isEmpty());
    // When a key occurs more than once in the table, the first text wins.
    EXPECT_EQ(table.getString("Message_Twice"), "first");
    juce::StringArray keys, texts;
    table.getAllStrings(keys, texts);
    EXPECT_EQ(keys.size(), 7);
    EXPECT_EQ(texts[3], "First line\nSecond line\n") << "the list reads \"##\" as getString does";
    // An entry without text keeps its place in the list, so keys and texts stay aligned by index.
    EXPECT_EQ(texts[4], "");
}

TEST(ProgramStringTable, JapaneseTableReadsItsOwnLanguageWhateverItsRootSays) {
    LocaleEnv env("ja_JP.UTF-8");
    CZRTResource table;
    EXPECT_EQ(table.getString("Common_Language"), "ja");
    EXPECT_EQ(table.getString("Message_TwoLines"), juce::String::fromUTF8("一行目\n二行目"));
}

TEST(ProgramStringTable, ImagesDecodeFromPngResources) {
    CZRTResource table;
    juce::Image dot = table.loadImage("Dot", "PNG");
    ASSERT_TRUE(dot.isValid());
    EXPECT_EQ(dot.getWidth(), 2);
    EXPECT_EQ(dot.getHeight(), 1);
    EXPECT_EQ(dot.getPixelAt(0, 0).getRed(), 255);
    // The picture is one red pixel beside one blue one, so swapped colour channels or mirrored
    // columns would be noticed.
    EXPECT_EQ(dot.getPixelAt(1, 0).getBlue(), 255);
    EXPECT_TRUE(table.loadResourceData("Dot", "png").isValid());
    EXPECT_FALSE(table.loadImage("Tiny", "png").isValid()) << "4 bytes or less are no image";
    EXPECT_FALSE(table.loadImage("Missing", "png").isValid());
    EXPECT_FALSE(table.loadImage("LocalizableStrings", "xml").isValid());
}

}  // namespace

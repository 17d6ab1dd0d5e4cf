/*
 * Checks the file and common export sets directly, without a window: their defaults, the cascade
 * from format, type and rate to the choices left, notification, folder correction, storage and
 * folder chooser bindings. Most cases change one item and then read others to see what the cascade
 * did. The return value of a setter is checked apart from the resulting selection, because a set
 * can accept a call and still keep or correct its value.
 */
#include <player/parameters/export/ExportParameters.h>

#include "ExportTestHelpers.h"

#include <shared/support/CLXPreferences.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <memory>

using namespace Lumivex;
using File = FileExportParameter;

namespace {

// Records item numbers in the order they are told, so that tests can check the sequence of a
// cascade. It is declared after the set it listens to and so destroyed earlier, which is why each
// test removes it before the end.
struct Told : ExportParameterListener {
    std::vector<int> items;
    void itemChanged(ExportParameter&, int item) override { items.push_back(item); }
};

using exporttest::enabledValues;

TEST(FileExportParameter, DefaultsAndTheFormatsOffered) {
    File set;
    EXPECT_EQ(set.getFileFormatName(), "WAV");
    // This is the value of the choice, not its position in the list.
    EXPECT_EQ(set.getSelectedValue(File::kType), 1);
    EXPECT_EQ(set.getSampleRate(), 44100);
    EXPECT_EQ(set.getBitDepthValue(), 16);
    EXPECT_EQ(set.getSelectedText(File::kOutputPath), File::musicFolder());
    const auto texts = set.getChoiceTexts(File::kFormat);
    EXPECT_EQ(texts, (std::vector<std::string>{"WAV", "BWF", "AIFF", "DSDIFF", "DSF", "WSD", "MP3", "WMA", "FLAC"}));
    EXPECT_EQ(set.getChoiceTexts(File::kSampleRate)[0], "44.1 kHz");
    // 2822400 Hz, shown with one decimal.
    EXPECT_EQ(set.getChoiceTexts(File::kSampleRate)[8], "2.8 MHz");
    EXPECT_EQ(set.getChoiceTexts(File::kBitDepth)[3], "32 bit (float)");
    // A stored value of a format that is not offered keeps the current one.
    EXPECT_TRUE(set.selectValue(File::kFormat, 7));
    // selectValue() returned true although WAV stayed, so only reading the selection shows whether
    // a value was taken.
    EXPECT_EQ(set.getFileFormatName(), "WAV");
}

TEST(FileExportParameter, ChoicesCascadeToWhatTheWriterSupports) {
    {   // A recorder project at 96 kHz: only 24 bit.
        File set;
        // The rate is set while the type still allows it with 16 bit. The type chosen next removes
        // 16 bit, and the selected depth has to move to 24 without being set.
        ASSERT_TRUE(set.selectValue(File::kSampleRate, 96000));
        ASSERT_TRUE(set.selectValue(File::kType, 2));
        EXPECT_EQ(enabledValues(set, File::kBitDepth), std::vector<int>{24});
        EXPECT_EQ(set.getBitDepthValue(), 24);
        ASSERT_TRUE(set.selectValue(File::kSampleRate, 48000));  // 16 bit comes back at 48 kHz
        EXPECT_EQ(enabledValues(set, File::kBitDepth), (std::vector<int>{16, 24}));
    }
    {   // DSDIFF: only DSD rates and 1 bit.
        File set;
        ASSERT_TRUE(set.selectValue(File::kFormat, 10));
        // Neither default, 44100 Hz and 16 bit, exists for this format. The set moves to 2822400,
        // the lowest rate still enabled, and to the single depth.
        EXPECT_EQ(set.getSampleRate(), 2822400);
        EXPECT_EQ(set.getBitDepthValue(), 1);
        for (int rate : enabledValues(set, File::kSampleRate)) EXPECT_GE(rate, 2822400);
        EXPECT_EQ(enabledValues(set, File::kBitDepth), std::vector<int>{1});
    }
    {   // MP3: 128 kbit/s, and the depth reported is the highest enabled one.
        File set;
        ASSERT_TRUE(set.selectValue(File::kFormat, 4));
        EXPECT_TRUE(set.usesBitRates());
        EXPECT_EQ(set.getBitRate(), 128000);
        EXPECT_EQ(set.getSelectedText(File::kBitRate), "128 kbps");
        // Only a lower limit is checked, so the test does not depend on which PCM depth is the
        // highest.
        EXPECT_GT(set.getBitDepthValue(), 1);
        ASSERT_TRUE(set.selectValue(File::kFormat, 0));
        // A bit rate of 0 stands for a format without bit rates.
        EXPECT_EQ(set.getBitRate(), 0);
    }
    {   // A project of a format that has none falls back to stereo files.
        File set;
        ASSERT_TRUE(set.selectValue(File::kFormat, 3));
        ASSERT_TRUE(set.selectValue(File::kType, 2));
        // The call for type 2 succeeds, yet the selection is 1 afterwards: an unsupported type is
        // corrected, not refused.
        EXPECT_EQ(set.getSelectedValue(File::kType), 1);
    }
}

TEST(FileExportParameter, EverySetTellsItsListenersAndCopiesDoNot) {
    File set;
    Told told;
    set.addListener(&told);
    // Passes the position already selected, to show that a set does not skip the notification when
    // nothing changes.
    ASSERT_TRUE(set.setChoice(File::kFormat, set.getSelectedChoice(File::kFormat)));
    // The same choice again is told again, then the cascade: type, rate, depth.
    EXPECT_EQ(told.items, (std::vector<int>{1, 2, 3, 4}));
    // A choice item takes a text only if it is one of its choices; otherwise the call fails and
    // the format stays.
    EXPECT_FALSE(set.setText(File::kFormat, "OGG"));
    EXPECT_TRUE(set.setText(File::kFormat, "FLAC"));
    EXPECT_EQ(set.getFileFormatName(), "FLAC");
    // Item numbers end below 9. One out of range gives kNoItem and an empty name instead of an
    // error.
    EXPECT_EQ(set.getItemKind(9), ExportParameter::kNoItem);
    EXPECT_EQ(set.getRegistryName(9), "");
    File copy(set);
    // The earlier calls have filled the record, so it is emptied to show that a change in the copy
    // reaches no listener of the original.
    told.items.clear();
    copy.selectValue(File::kSampleRate, 48000);
    EXPECT_TRUE(told.items.empty());
    EXPECT_EQ(set.getSampleRate(), 44100);
    set.removeListener(&told);
}

TEST(FileExportParameter, AFolderThatDoesNotExistIsCorrected) {
    File set;
    const juce::File temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    // The temporary folder is used because it exists wherever the test runs.
    ASSERT_TRUE(set.setText(File::kOutputPath, temp.getFullPathName().toStdString()));
    EXPECT_EQ(set.getSelectedText(File::kOutputPath), temp.getFullPathName().toStdString());
    // Not a folder: the current folder stays.
    ASSERT_TRUE(set.setText(File::kOutputPath, "/no/such/folder"));
    // setText() returned true for the missing folder as well; the rejection shows only in the text
    // read back.
    EXPECT_EQ(set.getSelectedText(File::kOutputPath), temp.getFullPathName().toStdString());
    // Its legal form exists: that one.
    ASSERT_TRUE(set.setText(File::kOutputPath, temp.getFullPathName().toStdString() + "?"));
    EXPECT_EQ(set.getSelectedText(File::kOutputPath), temp.getFullPathName().toStdString());
}

TEST(ExportParameters, SettingsSurviveARestart) {
    const std::string folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString();
    {
        File set;
        CommonExportParameter common;
        ASSERT_TRUE(set.setText(File::kOutputPath, folder));
        // The format comes before the rate because its cascade can replace a rate chosen earlier.
        ASSERT_TRUE(set.selectValue(File::kFormat, 11));
        ASSERT_TRUE(set.selectValue(File::kSampleRate, 5644800));
        set.setOutputPaths({folder, "/music/b"});
        ASSERT_TRUE(common.selectValue(CommonExportParameter::kNormalizeMode, 2));
        ASSERT_TRUE(common.selectValue(CommonExportParameter::kDsdFilter, 1));
        set.saveAll();
        common.saveAll();
    }
    // The inner scope has destroyed the sets that saved. With no reference left, the new sets have
    // to read what was stored and cannot share an open preferences object.
    ASSERT_EQ(CZRTSingleton<CLXPreferences>::getReferenceCount(), 0);  // nothing holds the key open
    File set;
    CommonExportParameter common;
    Told told;
    set.addListener(&told);
    set.loadFromRegistry();
    common.loadFromRegistry();
    EXPECT_EQ(set.getSelectedText(File::kOutputPath), folder);
    EXPECT_EQ(set.getFileFormatName(), "DSF");
    EXPECT_EQ(set.getSampleRate(), 5644800);
    // The depth was not set above; 1 bit follows from the DSF format.
    EXPECT_EQ(set.getBitDepthValue(), 1);
    EXPECT_EQ(set.copyList(), (std::vector<std::string>{folder, "/music/b"}));
    EXPECT_EQ(common.getSelectedValue(CommonExportParameter::kNormalizeMode), 2);
    EXPECT_EQ(common.getSelectedValue(CommonExportParameter::kDsdFilter), 1);
    // Every item is re-applied once in item order (with the cascades between).
    ASSERT_FALSE(told.items.empty());
    EXPECT_EQ(told.items.front(), 0);
    EXPECT_EQ(told.items.back(), 6);
    set.removeListener(&told);
}

TEST(CommonExportParameter, OnlyAvailableSourcesMayBeChosen) {
    bool playlist = false;
    // The flag is captured by reference, so the test can make source 1 available or unavailable
    // after the set is built.
    CommonExportParameter common({}, [&](int source) { return source == 0 || playlist; });
    // Fails only if the call returns true and source 1 is really selected; a call that returns
    // true but keeps source 0 is accepted too.
    EXPECT_FALSE(common.selectValue(CommonExportParameter::kSource, 1) &&
                 common.getSelectedValue(CommonExportParameter::kSource) == 1);
    EXPECT_EQ(common.getSelectedValue(CommonExportParameter::kSource), 0);
    playlist = true;
    EXPECT_TRUE(common.selectValue(CommonExportParameter::kSource, 1));
    EXPECT_EQ(common.getSelectedValue(CommonExportParameter::kSource), 1);
    // The values run downwards, so position and value differ: position 0 is value 2.
    EXPECT_EQ(common.getChoiceValues(CommonExportParameter::kDsdFilter), (std::vector<int>{2, 1, 0}));
    // The source list read again: told to the listeners, the selection kept
    // even when its choice is no longer enabled.
    Told told;
    common.addListener(&told);
    playlist = false;
    common.refreshFirstItemList();
    EXPECT_EQ(told.items, std::vector<int>{0});
    EXPECT_EQ(common.getSelectedValue(CommonExportParameter::kSource), 1);
    common.removeListener(&told);
}

TEST(ExportParameter, OnlyTheFirstFolderChooserBoundToASetIsRefreshedWhileItIsBound) {
    using Binder = ExportParameter::ComponentBinder;
    File set;
    EXPECT_EQ(set.refreshFolderBinding(), 0);
    std::vector<std::string> refreshed;
    // A binding of another kind is not counted and its function is not called.
    Binder other(set, Binder::kOtherComponent, [&] { refreshed.push_back("other"); });
    EXPECT_EQ(set.refreshFolderBinding(), 0);
    auto first = std::make_unique<Binder>(set, Binder::kFolderChooser, [&] { refreshed.push_back("first"); });
    Binder second(set, Binder::kFolderChooser, [&] { refreshed.push_back("second"); });
    // Two choosers are bound, but the result is 1: only the one bound first is refreshed.
    EXPECT_EQ(set.refreshFolderBinding(), 1);
    // Destroying a binder ends its binding, and the second chooser becomes the first.
    first.reset();  // gone with the window part it served
    EXPECT_EQ(set.refreshFolderBinding(), 1);
    EXPECT_EQ(refreshed, (std::vector<std::string>{"first", "second"}));
    // A copy (a session's) is bound to nothing.
    File copy(set);
    EXPECT_EQ(copy.refreshFolderBinding(), 0);
}

}  // namespace

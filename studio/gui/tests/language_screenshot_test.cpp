// The studio in English and in Japanese, as the user's locale chooses: the
// program's own string table and the look's typeface for that language. The
// main window, the preferences, the export dialog and a recording-stop
// message are photographed into the build folder (lang-<language>-<name>.png)
// for a person to look at; every label must have a text, and every
// character of it a glyph in the typeface that draws it.
#include "display_session.h"

#include <gtest/gtest.h>
#include <shared/support/CZRTResource.h>
#include <studio/gui/AboutBoxComponent.h>
#include <studio/gui/CommandIds.h>
#include <studio/gui/ExportComponent.h>
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixWindow.h>
#include <studio/gui/PreferenceComponent.h>
#include <studio/gui/QuickLauncher.h>
#include <studio/gui/Strings.h>

#include <studio/app/testsupport/recorded_project.h>

#include <cstdlib>
#include <suite_test_paths.h>
#include <suite_wait_juce.h>

using namespace Nerix;

namespace {

void saveShot(const juce::Image& image, const juce::String& name) {
    studio_gui_test::saveShot(image, name, juce::File(SCREENSHOT_DIR));
}

// Characters of a text that the typeface of this font cannot draw.
juce::String missingGlyphs(const juce::Font& font, const juce::String& text) {
    juce::String missing;
    auto typeface = font.getTypefacePtr();
    for (const juce::juce_wchar c : text) {
        if (juce::CharacterFunctions::isWhitespace(c)) continue;
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface->getGlyphPositions(juce::String::charToString(c), glyphs, offsets);
        juce::Path outline;
        if (glyphs.isEmpty() || glyphs[0] < 0 || !typeface->getOutlineForGlyph(glyphs[0], outline) ||
            outline.isEmpty())
            missing << c;
    }
    return missing;
}

// Every visible label in the tree shows only characters its typeface can
// draw; where every label is a text of the table (the preferences, a
// message), none may be empty. Elsewhere some are empty by design (meter
// values, table cells, the song list's free space).
void expectReadableLabels(juce::Component& root, const juce::String& where, bool noneEmpty) {
    int shown = 0;
    std::function<void(juce::Component&)> visit = [&](juce::Component& c) {
        if (!c.isVisible()) return;
        if (auto* label = dynamic_cast<juce::Label*>(&c)) {
            const juce::String text = label->getText();
            if (text.trim().isNotEmpty()) ++shown;
            if (noneEmpty) {
                EXPECT_TRUE(text.trim().isNotEmpty()) << where << ": empty label at " << label->getBounds().toString();
            }
            const juce::Font font = label->getLookAndFeel().getLabelFont(*label);
            EXPECT_EQ(missingGlyphs(font, text), "") << where << ": " << text << " in " << font.getTypefaceName();
        }
        for (auto* child : c.getChildren()) visit(*child);
    };
    visit(root);
    EXPECT_GT(shown, 0) << where;
}

// A message longer than its line wraps where the line is full: its first
// line, as drawn, reaches across most of the label.
void expectFullLines(juce::Label& label, const juce::String& where) {
    const juce::Font font = label.getFont();
    const auto border = label.getBorderSize();
    const int width = label.getWidth() - border.getLeftAndRight();
    if (label.getText().containsAnyOf("\n") || font.getStringWidthFloat(label.getText()) <= float(width)) return;
    const juce::Image shot = label.createComponentSnapshot(label.getLocalBounds());
    int right = -1;
    for (int y = 0; y < shot.getHeight() / 2; ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            if (shot.getPixelAt(x, y).getBrightness() > 0.6f) right = std::max(right, x);
    EXPECT_GT(right, border.getLeft() + width * 3 / 4) << where << ": the first line ends at " << right << " of "
                                                       << label.getWidth() << ": " << label.getText();
}

// A case per language, each in a process of its own: the locale is read
// when the string table and the look are made.
void photographStudio(const char* locale, const juce::String& language) {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", locale, 1);
    auto gui = studio_gui_test::openDisplay();
    if (gui == nullptr) GTEST_SKIP() << "no display";
    CZRTResource table;
    setStringSource([&table](const juce::String& key) { return table.getString(key); });
    ASSERT_EQ(getString("Common_Language"), language);

    studio_test::TempFolder tmp;
    juce::ApplicationCommandManager commands;
    {
        NerixWindow window("Lumivex Studio", &commands, nullptr, nullptr);
        auto& main = *window.getMainComponent();
        ASSERT_TRUE(main.openProject(studio_test::makeRecordedProject(tmp.dir, "Take")));
        window.setVisible(true);
        suite_test::pumpUntil([&] { return !main.isStartingUp(); });  // past the start-up phase
        saveShot(window.createComponentSnapshot(window.getLocalBounds()), "lang-" + language + "-main");
        expectReadableLabels(window, "main window", false);

        std::vector<juce::String> shown;
        int messages = 0;
        setModalDialogScript([&](juce::DocumentWindow& dialog, juce::Component& content) {
            juce::String name;
            if (dynamic_cast<PreferenceComponent*>(&content) != nullptr) name = "preferences";
            if (auto* exporting = dynamic_cast<ExportComponent*>(&content)) {
                name = "export";
                EXPECT_EQ(exporting->bitDepthCombo.getText(),
                          language == "ja" ? juce::String::fromUTF8("1ビット") : juce::String("1 bit"));
            }
            if (auto* about = dynamic_cast<AboutBoxComponent*>(&content)) {
                name = "about";
                // The version and the maker's notice in the interface's language.
                EXPECT_EQ(about->versionLabel.getText(), language == "ja" ? juce::String::fromUTF8("バージョン 1.0.1（ビルド 12531）")
                                                                         : juce::String("Version 1.0.1 (build 12531)"));
                EXPECT_EQ(language == "ja", about->noticeLabel.getText().contains(juce::String::fromUTF8("開発者")));
            }
            if (name.isEmpty()) name = "message-" + juce::String(messages++);
            shown.push_back(name);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
            saveShot(dialog.createComponentSnapshot(dialog.getLocalBounds()), "lang-" + language + "-" + name);
            expectReadableLabels(dialog, name, name != "export");
            if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) expectFullLines(box->messageLabel, name);
            dialog.closeButtonPressed();
        });
        main.performCommand(CommandIds::preferences);
        main.performCommand(CommandIds::exportSongs);
        main.performCommand(CommandIds::about);
        // A take that a full disk ended: its messages, one after another.
        main.reportFileSizeLimit();
        main.handlePendingRequests();
        main.reportInsufficientDiskSpace();
        main.handlePendingRequests();
        main.postTransportRequest(ComponentRequest::kRecordWriteError);
        main.handlePendingRequests();
        // The silent take refuses to be normalized.
        main.performCommand(CommandIds::normalizeWaveform);
        setModalDialogScript(nullptr);
        EXPECT_EQ(shown, (std::vector<juce::String>{"preferences", "export", "about", "message-0", "message-1",
                                                    "message-2", "message-3"}));
        // The name the quick launcher offers for a new project.
        EXPECT_EQ(QLNewComponent::freeProjectName(tmp.dir.getChildFile("none").getFullPathName()),
                  language == "ja" ? juce::String::fromUTF8("新規プロジェクト") : juce::String("New Project"));
    }
    setStringSource(nullptr);
}

}  // namespace

TEST(LanguageShots, StudioInEnglish) { photographStudio("en_US.UTF-8", "en"); }

TEST(LanguageShots, StudioInJapanese) { photographStudio("ja_JP.UTF-8", "ja"); }

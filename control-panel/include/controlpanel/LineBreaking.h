#pragma once
// Line breaking for the panel's messages. JUCE breaks lines only at spaces
// (and inside a word too long for the line), which tears Japanese text apart:
// a sentence without spaces runs to the box's edge and is cut anywhere, a
// line may begin with "。", and a Latin name stands alone with its particle
// on the next line. Here a line may break
// - at a space between two words of Latin script;
// - between two characters of Japanese script (kana, ideographs, full-width
//   signs), and before a Latin word that follows Japanese text;
// - after each "/" of a path;
// never before closing signs (。、」』）…), small kana, the long-vowel mark and
// the iteration marks, never after opening brackets (「『（…), never inside a
// Latin word and never between a Latin word and the Japanese text right
// after it (its particle stays with it). A piece with no break wider than the
// line stays whole.
#include <juce_gui_basics/juce_gui_basics.h>

namespace QoI {

// The text with a line feed at each line's end, each line at most `width`
// wide in `font` where the rules allow; the text's own line feeds stay.
// evenLastLines: the last paragraph's last two lines are broken where their
// widths differ least (a message box narrows an uneven pair and breaks it again).
juce::String breakLines(const juce::String& text, const juce::Font& font, float width, bool evenLastLines = false);

// A message (or, with `title`, the title) of one of the panel's message boxes
// over `panel`: broken into lines so that the box fits the panel's window
// (withIcon: the box keeps a column for its icon).
juce::String fitMessageToPanel(const juce::String& text, const juce::Component* panel, bool withIcon,
                               bool title = false);

// The text of a message box over `panel` as showPanelMessageBoxAsync gives
// it to the box: fitted to the panel, and kept in those lines by the box.
juce::String panelMessageBoxText(const juce::String& message, const juce::Component* panel, bool withIcon);

// A message box centred over the panel's window, its title and text broken
// to fit it.
void showPanelMessageBoxAsync(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                              juce::Component* panel);

}  // namespace QoI

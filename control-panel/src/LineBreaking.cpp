#include <controlpanel/LineBreaking.h>
#include <controlpanel/LookAndFeel.h>

#include <cmath>
#include <limits>

namespace QoI {

namespace {

bool isJapanese(juce::juce_wchar c) {
    return (c >= 0x3000 && c <= 0x30FF)     // CJK signs, hiragana, katakana
           || (c >= 0x3400 && c <= 0x9FFF)  // ideographs
           || (c >= 0xF900 && c <= 0xFAFF)  // compatibility ideographs
           || (c >= 0xFF00 && c <= 0xFFEF)  // full-width and half-width forms
           || (c >= 0x31F0 && c <= 0x31FF); // small katakana
}

// May not begin a line: closing signs, small kana, marks that lean on the
// character before them.
bool cannotStartLine(juce::juce_wchar c) {
    static const juce::String kSigns = juce::String::fromUTF8(
        "\xe3\x80\x81\xe3\x80\x82\xef\xbc\x8c\xef\xbc\x8e\xe3\x83\xbb\xef\xbc\x9a\xef\xbc\x9b\xef\xbc\x9f\xef\xbc\x81"  // 、。，．・：；？！
        "\xe3\x83\xbc\xe3\x80\x8d\xe3\x80\x8f\xef\xbc\x89\xef\xbc\xbd\xef\xbd\x9d\xe3\x80\x95\xe3\x80\x89\xe3\x80\x8b"  // ー」』）］｝〕〉》
        "\xe3\x80\x91\xe3\x80\x99\xe3\x80\x97\xe3\x80\x9f\xe2\x80\x99\xe2\x80\x9d\xe3\x82\x9d\xe3\x82\x9e\xe3\x83\xbd"  // 】〙〗〟’”ゝゞヽ
        "\xe3\x83\xbe\xe3\x80\x85\xe3\x80\xbb\xe2\x80\x90\xe3\x82\xa0\xe2\x80\x93\xe3\x80\x9c\xe2\x80\xa6\xe2\x80\xa5"  // ヾ々〻‐゠–〜…‥
        "\xe3\x81\x81\xe3\x81\x83\xe3\x81\x85\xe3\x81\x87\xe3\x81\x89\xe3\x81\xa3\xe3\x82\x83\xe3\x82\x85\xe3\x82\x87"  // ぁぃぅぇぉっゃゅょ
        "\xe3\x82\x8e\xe3\x82\x95\xe3\x82\x96\xe3\x82\xa1\xe3\x82\xa3\xe3\x82\xa5\xe3\x82\xa7\xe3\x82\xa9\xe3\x83\x83"  // ゎゕゖァィゥェォッ
        "\xe3\x83\xa3\xe3\x83\xa5\xe3\x83\xa7\xe3\x83\xae\xe3\x83\xb5\xe3\x83\xb6"                                      // ャュョヮヵヶ
        ")]},.:;!?%");
    return kSigns.containsChar(c) || (c >= 0x31F0 && c <= 0x31FF);
}

// May not end a line: opening brackets.
bool cannotEndLine(juce::juce_wchar c) {
    static const juce::String kSigns = juce::String::fromUTF8(
        "\xe3\x80\x8c\xe3\x80\x8e\xef\xbc\x88\xef\xbc\xbb\xef\xbd\x9b\xe3\x80\x94\xe3\x80\x88\xe3\x80\x8a\xe3\x80\x90"  // 「『（［｛〔〈《【
        "\xe3\x80\x98\xe3\x80\x96\xe3\x80\x9d\xe2\x80\x98\xe2\x80\x9c([{");                                            // 〘〖〝‘“([{
    return kSigns.containsChar(c);
}

// A line may break between `before` and `after` (neither a line feed).
bool mayBreakBetween(juce::juce_wchar before, juce::juce_wchar after) {
    if (cannotStartLine(after) || cannotEndLine(before)) return false;
    // A path breaks after each of its separators: whole, it is wider than
    // any line, and the words before it would stand alone.
    if (before == '/' && after != '/') return true;
    // After Japanese: into more of it, or into a Latin word. Never inside a
    // Latin word, nor from one into the Japanese right after it.
    return isJapanese(before);
}

// The pieces of one paragraph: a line may end after each piece. A space that
// separates Latin words ends the piece before it and is dropped at a line end.
struct Piece {
    juce::String text;
    bool spaceAfter = false;
};

std::vector<Piece> piecesOf(const juce::String& paragraph) {
    std::vector<Piece> pieces;
    Piece current;
    const int n = paragraph.length();
    for (int i = 0; i < n; ++i) {
        const juce::juce_wchar c = paragraph[i];
        if (c == ' ') {
            // Between two Latin words a break; elsewhere (beside Japanese)
            // the space is only spacing and holds its neighbours together.
            const juce::juce_wchar before = current.text.isEmpty() ? 0 : current.text.getLastCharacter();
            const juce::juce_wchar after = i + 1 < n ? paragraph[i + 1] : 0;
            if (before != 0 && after != 0 && !isJapanese(before) && !isJapanese(after) && !cannotStartLine(after)) {
                current.spaceAfter = true;
                pieces.push_back(current);
                current = {};
            } else {
                current.text << juce::String::charToString(c);
            }
            continue;
        }
        current.text << juce::String::charToString(c);
        if (i + 1 < n && paragraph[i + 1] != ' ' && mayBreakBetween(c, paragraph[i + 1])) {
            pieces.push_back(current);
            current = {};
        }
    }
    if (current.text.isNotEmpty()) pieces.push_back(current);
    return pieces;
}

// The text of pieces [from, to) as one line.
juce::String lineOf(const std::vector<Piece>& pieces, size_t from, size_t to) {
    juce::String line;
    for (size_t i = from; i < to; ++i) {
        line << pieces[i].text;
        if (i + 1 < to && pieces[i].spaceAfter) line << " ";
    }
    return line;
}

float widthOf(const juce::String& line, const juce::Font& font) { return font.getStringWidthFloat(line.trimEnd()); }

// Where each line of a paragraph starts (piece indexes): as much on each
// line as fits.
std::vector<size_t> lineStarts(const std::vector<Piece>& pieces, const juce::Font& font, float width) {
    std::vector<size_t> starts{0};
    for (size_t i = 1; i < pieces.size(); ++i)
        if (widthOf(lineOf(pieces, starts.back(), i + 1), font) > width) starts.push_back(i);
    return starts;
}

}  // namespace

juce::String breakLines(const juce::String& text, const juce::Font& font, float width, bool evenLastLines) {
    juce::StringArray out;
    const juce::StringArray paragraphs = juce::StringArray::fromLines(text);
    for (int p = 0; p < paragraphs.size(); ++p) {
        const std::vector<Piece> pieces = piecesOf(paragraphs[p]);
        if (pieces.empty()) {
            out.add({});
            continue;
        }
        std::vector<size_t> starts = lineStarts(pieces, font, width);
        if (evenLastLines && p + 1 == paragraphs.size() && starts.size() >= 2) {
            // The break between the last two lines where their widths differ least.
            const size_t first = starts[starts.size() - 2];
            size_t best = starts.back();
            float bestDifference = std::numeric_limits<float>::max();
            for (size_t k = first + 1; k < pieces.size(); ++k) {
                const float a = widthOf(lineOf(pieces, first, k), font), b = widthOf(lineOf(pieces, k, pieces.size()), font);
                if (a > width || b > width) continue;
                if (std::abs(a - b) < bestDifference) {
                    bestDifference = std::abs(a - b);
                    best = k;
                }
            }
            starts.back() = best;
        }
        starts.push_back(pieces.size());
        for (size_t i = 0; i + 1 < starts.size(); ++i) out.add(lineOf(pieces, starts[i], starts[i + 1]));
    }
    return out.joinIntoString("\n");
}

juce::String fitMessageToPanel(const juce::String& text, const juce::Component* panel, bool withIcon, bool title) {
    // The box is the text's width plus 40 (and the icon's column); it keeps
    // 20 pixels of the panel free on either side. A few pixels spare, as the
    // box measures its text on its own.
    // The panel's window is 604 wide; a box over one of its dialogs (the
    // settings) fits the panel too, not the smaller dialog.
    constexpr int kPanelWidth = 604;
    const auto* window = panel != nullptr ? panel->getTopLevelComponent() : nullptr;
    const int panelWidth = window != nullptr && window->getWidth() > kPanelWidth ? window->getWidth() : kPanelWidth;
    const int icon = withIcon ? AlertLookAndFeel::kIconColumn : 0;
    // At most 440: a box of one line narrower than 460 keeps it whole.
    const float width = float(juce::jlimit(200, 448, panelWidth - 80 - icon) - 8);
    auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
    const juce::Font font = title ? look.getAlertWindowTitleFont() : look.getAlertWindowMessageFont();
    // The box evens its last two lines by narrowing its text, which breaks
    // the lines anew where it finds them uneven: they are evened here.
    return breakLines(text, font, width, !title);
}

juce::String panelMessageBoxText(const juce::String& message, const juce::Component* panel, bool withIcon) {
    const juce::String text = fitMessageToPanel(message, panel, withIcon);
    // The box narrows its text, breaking the lines anew, until its last two
    // lines are within a tenth of each other. The shorter of the two is
    // made as long with no-break spaces (drawn as nothing, and no place to
    // break), so the box takes the lines as broken here at once, without a
    // line of its own more.
    juce::StringArray lines = juce::StringArray::fromLines(text);
    if (lines.size() < 2) return text;
    const juce::Font font = juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowMessageFont();
    juce::String& a = lines.getReference(lines.size() - 2);
    juce::String& b = lines.getReference(lines.size() - 1);
    juce::String& shorter = font.getStringWidthFloat(a) < font.getStringWidthFloat(b) ? a : b;
    const float longest = std::max(font.getStringWidthFloat(a), font.getStringWidthFloat(b));
    const juce::String noBreakSpace = juce::String::charToString(juce::juce_wchar(0x00a0));
    for (float width = font.getStringWidthFloat(shorter); width < longest * 0.95f;) {
        shorter << noBreakSpace;
        const float wider = font.getStringWidthFloat(shorter);
        if (wider <= width) break;  // a typeface without the sign
        width = wider;
    }
    return lines.joinIntoString("\n");
}

void showPanelMessageBoxAsync(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                              juce::Component* panel) {
    const bool withIcon = icon != juce::MessageBoxIconType::NoIcon;
    juce::AlertWindow::showMessageBoxAsync(icon, fitMessageToPanel(title, panel, withIcon, true),
                                           panelMessageBoxText(message, panel, withIcon), {}, panel);
}

}  // namespace QoI

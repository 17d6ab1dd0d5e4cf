// The studio's two string tables against the keys its code looks up: every
// key the sources ask for by name, and every key of the program's own
// tables of commands, tool buttons and recording stops, must have a text in
// the English and in the Japanese table the program carries; and the
// Japanese table must be Japanese.
#include <gtest/gtest.h>
#include <platform/resources/Resources.h>
#include <studio/engine/manager/TransportRequests.h>
#include <studio/gui/NerixComponent.h>

#include <juce_core/juce_core.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <suite_test_paths.h>

using namespace Nerix;

namespace {

// The functions that turn a key into a text, and which of the literals in a
// call's arguments are keys: all of them (a choice between keys), the first
// (key, then an English fallback) or the last (an English literal, then the key).
enum class Pick { all, first, last };
const std::map<std::string, Pick> kLookups = {
    {"getString", Pick::all},    {"localText", Pick::all},   {"text", Pick::all},
    {"setUpLabel", Pick::all},   {"warnAboutLocation", Pick::all},
    {"setUpMessageLabel", Pick::all}, {"setUpPreferenceLabel", Pick::all},
    {"textOf", Pick::first},     {"preferenceTextOf", Pick::first},     {"localisedOr", Pick::first}, {"headerText", Pick::first},
    {"report", Pick::first},     {"cannotCreate", Pick::first},
    {"setUpTitle", Pick::last},  {"setUpCaption", Pick::last}, {"setUpDialogCaption", Pick::last},
};

// The argument text of the call whose opening parenthesis is at `open`.
std::string callArguments(const std::string& src, size_t open) {
    int depth = 0;
    for (size_t i = open; i < src.size(); ++i) {
        const char c = src[i];
        if (c == '"' || c == '\'') {
            for (++i; i < src.size() && src[i] != c; ++i)
                if (src[i] == '\\') ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return src.substr(open + 1, i - open - 1);
        }
    }
    return {};
}

bool isKeyLike(const std::string& s) { return std::regex_match(s, std::regex("[A-Za-z][A-Za-z0-9_]*")); }

// Every key looked up by name in the studio's program sources (tests left out).
std::map<std::string, std::string> keysInSources() {
    std::map<std::string, std::string> keys;  // key -> a file that asks for it
    const std::regex call("\\b([A-Za-z_][A-Za-z0-9_]*)\\s*\\(");
    const std::regex literal("\"((?:[^\"\\\\]|\\\\.)*)\"");
    const juce::File root(STUDIO_SOURCE_DIR);
    for (const auto& entry : juce::RangedDirectoryIterator(root, true, "*.cpp;*.h", juce::File::findFiles)) {
        const juce::String path = entry.getFile().getRelativePathFrom(root);
        if (path.contains("/tests/") || path.contains("/bench/") || path.contains("/testsupport/")) continue;
        const std::string src = entry.getFile().loadFileAsString().toStdString();
        for (std::sregex_iterator m(src.begin(), src.end(), call), end; m != end; ++m) {
            const auto lookup = kLookups.find((*m)[1].str());
            if (lookup == kLookups.end()) continue;
            const std::string args = callArguments(src, size_t(m->position(0) + m->length(0) - 1));
            std::vector<std::string> literals;
            for (std::sregex_iterator l(args.begin(), args.end(), literal); l != end; ++l) literals.push_back((*l)[1]);
            if (literals.empty()) continue;
            std::vector<std::string> picked = literals;
            if (lookup->second == Pick::first) picked = {literals.front()};
            if (lookup->second == Pick::last) picked = {literals.back()};
            for (const auto& k : picked)
                if (isKeyLike(k)) keys.emplace(k, path.toStdString());
        }
    }
    return keys;
}

// The keys of the program's own tables, which the code looks up row by row.
std::map<std::string, std::string> keysInTables() {
    std::map<std::string, std::string> keys;
    for (const auto& row : NerixComponent::kCommands)
        if (!row.literal) keys.emplace(row.shortName, "command table");
    for (const auto& row : NerixComponent::kToolButtons)
        if (row.tooltipKey != nullptr) keys.emplace(row.tooltipKey, "tool buttons");
    for (const auto& row : kRequestMessages) {
        keys.emplace(std::string(row.titleKey), "recording stops");
        keys.emplace(std::string(row.messageKey), "recording stops");
    }
    return keys;
}

// The program's embedded table of a language: key -> text.
std::map<std::string, juce::String> table(uint16_t language) {
    std::map<std::string, juce::String> texts;
    const auto data = platform::findResource("LocalizableStrings", "xml", language);
    auto xml = juce::parseXML(juce::String::fromUTF8(reinterpret_cast<const char*>(data.data()), int(data.size())));
    if (xml != nullptr)
        for (const auto* e : xml->getChildIterator()) texts[e->getTagName().toStdString()] = e->getStringAttribute("Text");
    return texts;
}

bool hasJapanese(const juce::String& text) {
    for (const juce::juce_wchar c : text)
        if ((c >= 0x3040 && c <= 0x30ff) || (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xff01 && c <= 0xff60)) return true;
    return false;
}

}  // namespace

TEST(StringTableTest, EveryKeyTheStudioLooksUpHasATextInBothTables) {
    auto keys = keysInSources();
    // The reading of the sources still finds lookups of each form.
    for (const char* known : {"ErrMsg_UnableExecNormalize", "PeakIndicatorDisplay", "Warning_ExportOverwrite2",
                              "EncodeAudioFile", "Message_DropData", "QL_Tab0_Title", "ExportSong"})
        EXPECT_EQ(keys.count(known), 1u) << known;
    ASSERT_GT(keys.size(), 80u);
    keys.merge(keysInTables());

    for (const auto& [language, name] : {std::pair{platform::kLanguageEnglish, "English"},
                                         std::pair{platform::kLanguageJapanese, "Japanese"}}) {
        SCOPED_TRACE(name);
        const auto texts = table(language);
        ASSERT_FALSE(texts.empty());
        for (const auto& [key, where] : keys) {
            const auto it = texts.find(key);
            EXPECT_TRUE(it != texts.end() && it->second.trim().isNotEmpty()) << key << " (asked for in " << where << ")";
        }
    }
}

TEST(StringTableTest, TheJapaneseTableIsJapaneseAndHasTheEnglishKeys) {
    const auto english = table(platform::kLanguageEnglish);
    const auto japanese = table(platform::kLanguageJapanese);
    std::set<std::string> enKeys, jaKeys;
    for (const auto& [k, v] : english) enKeys.insert(k);
    for (const auto& [k, v] : japanese) jaKeys.insert(k);
    EXPECT_EQ(enKeys, jaKeys);
    EXPECT_EQ(japanese.at("Common_Language"), "ja");
    // The language code, the product's name and the OK buttons read the same in both.
    const std::set<std::string> same = {"Common_Language", "Common_ApplicationName", "OK", "SelectOK"};
    for (const auto& [key, text] : japanese)
        if (same.count(key) == 0) {
            EXPECT_TRUE(hasJapanese(text)) << key << ": " << text;
        }
}

// Lumivex's own string table, as embedded in the program: every key the
// program can look up has a text in English and in Japanese.
//
// The keys are gathered, not listed: from the parameter table's items that
// are text keys, and from the program's sources, where every string literal
// shaped like a key ("Family_Name") is one, except the settings value names
// (first argument of a settings read or write, or what a registry-name
// function returns).
#include <player/parameters/levelmeter/LevelMeterParameters.h>
#include <player/parameters/localised/LocalisedParameters.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>

#include <platform/resources/Resources.h>
#include <shared/support/CZRTResource.h>

#include <platform/files/SafeFiles.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <suite_test_paths.h>

namespace fs = std::filesystem;

namespace {

// Sets LC_ALL for one scope, as the resource loader picks the table by it.
class ScopedLanguage {
public:
    explicit ScopedLanguage(const char* lcAll) {
        if (const char* old = std::getenv("LC_ALL")) saved_ = old;
        ::setenv("LC_ALL", lcAll, 1);
    }
    ~ScopedLanguage() {
        if (saved_) ::setenv("LC_ALL", saved_->c_str(), 1);
        else ::unsetenv("LC_ALL");
    }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

private:
    std::optional<std::string> saved_;
};

// Key -> text of the embedded table of one language, in the program's own
// reading (the "##" line breaks resolved).
std::map<std::string, std::string> tableOf(const char* lcAll) {
    ScopedLanguage language(lcAll);
    CZRTResource strings;
    juce::StringArray keys, texts;
    strings.getAllStrings(keys, texts);
    std::map<std::string, std::string> table;
    for (int i = 0; i < keys.size(); ++i) table.emplace(keys[i].toStdString(), texts[i].toStdString());
    return table;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string withoutLineComments(const std::string& source) {
    static const std::regex comment(R"(//[^\n]*)");
    return std::regex_replace(source, comment, "");
}

// Where a key is found, for the failure message.
using KeySources = std::map<std::string, std::set<std::string>>;

void gatherSourceKeys(const fs::path& root, KeySources& keys) {
    static const std::regex literal(R"re("([A-Z][a-z][A-Za-z0-9]*_[A-Za-z0-9_]*[A-Za-z0-9])")re");
    // A settings value name, not a text key.
    static const std::regex settingsCall(
        R"re((get|set)(String|Dword|Int)\s*\(\s*$|FolderList\s*\(\s*$|getenv\s*\(\s*$)re");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto& path = entry.path();
        const auto ext = path.extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const auto relative = fs::relative(path, root).generic_string();
        if (relative.find("/tests/") != std::string::npos || relative.find("/bench/") != std::string::npos ||
            relative.find("/fuzz/") != std::string::npos || relative.find("testsupport/") != std::string::npos)
            continue;
        const std::string source = withoutLineComments(readFile(path));
        for (auto it = std::sregex_iterator(source.begin(), source.end(), literal); it != std::sregex_iterator();
             ++it) {
            const auto at = static_cast<size_t>(it->position(0));
            const std::string before = source.substr(at >= 40 ? at - 40 : 0, at >= 40 ? 40 : at);
            if (std::regex_search(before, settingsCall)) continue;
            const auto function = source.rfind("RegistryName(", at);
            const auto functionEnd = source.rfind("\n}", at);
            if (function != std::string::npos && (functionEnd == std::string::npos || function > functionEnd))
                continue;
            keys[(*it)[1].str()].insert(relative);
        }
    }
}

KeySources keysTheProgramLooksUp() {
    KeySources keys;
    for (const auto& row : Lumivex::fixedParameterTable())
        if (row.flags & Lumivex::kItemsAreTextKeys)
            for (auto item : row.items)
                keys[std::string(Lumivex::itemTextKey(item))].insert("parameter " + std::string(row.name));
    const fs::path root(SUITE_SOURCE_ROOT);
    gatherSourceKeys(root / "player", keys);
    gatherSourceKeys(root / "shared" / "support" / "src", keys);
    return keys;
}

TEST(LumivexStringTable, EveryKeyTheProgramLooksUpHasATextInBothLanguages) {
    const KeySources keys = keysTheProgramLooksUp();
    ASSERT_GT(keys.size(), 200u) << "the gathering found the program's keys";
    ASSERT_TRUE(keys.count("Menu_Item_Undo") && keys.count("Export_Dither_None") && keys.count("Pref_GaplessPlaybackOn"))
        << "sources and the parameter table were both read";
    EXPECT_FALSE(keys.count("Export_Disc_TempDirectory")) << "settings value names are not text keys";
    for (const char* language : {"en_US.UTF-8", "ja_JP.UTF-8"}) {
        const auto table = tableOf(language);
        for (const auto& [key, where] : keys) {
            const auto found = table.find(key);
            EXPECT_TRUE(found != table.end() && !juce::String(found->second).trim().isEmpty())
                << key << " is missing or empty in the " << language << " table (used in " << *where.begin() << ")";
        }
    }
}

TEST(LumivexStringTable, BothLanguagesCarryTheSameKeysAndSayWhichTheyAre) {
    const auto english = tableOf("en_US.UTF-8");
    const auto japanese = tableOf("ja_JP.UTF-8");
    ASSERT_FALSE(english.empty());
    EXPECT_EQ(english.at("Common_Language"), "en");
    EXPECT_EQ(japanese.at("Common_Language"), "ja");
    EXPECT_EQ(english.at("Common_ApplicationName"), "Lumivex");
    std::set<std::string> englishKeys, japaneseKeys;
    for (const auto& [key, text] : english) englishKeys.insert(key);
    for (const auto& [key, text] : japanese) japaneseKeys.insert(key);
    EXPECT_EQ(englishKeys, japaneseKeys);
    // Quoted texts and a message with its line breaks and argument.
    EXPECT_EQ(english.at("Action_Change"), "Change %1");
    EXPECT_EQ(english.at("Export_ConvertSong"), "Converting...\n%1");
    EXPECT_EQ(english.at("Menu_Item_PeakHold"), "Peak Hold Duration of Level Meter");
    EXPECT_EQ(japanese.at("Menu_Item_Undo"), "元に戻す");
    // Every text a Japanese user reads in a sentence is Japanese, not the English one.
    for (const char* key : {"Export_DiskFull", "DiscBurn_Failed", "Menu_Name_File", "Button_Cancel", "Export_Dither_None",
                            "Key_Symbol_Enter", "Recording_Recording", "Item_Playing", "Item_Simulated"})
        EXPECT_NE(english.at(key), japanese.at(key)) << key;
    // A full disk is named in the same words wherever it is met, by the
    // command-line tools too, in each language.
    for (const char* key : {"Export_DiskFull", "Library_DiskFull"}) {
        EXPECT_NE(english.at(key).find(platform::files::kDiskFullText), std::string::npos) << key;
        EXPECT_NE(japanese.at(key).find(japanese.at("Export_DiskFull").substr(0, japanese.at("Export_DiskFull").find('\n'))),
                  std::string::npos)
            << key;
    }
}

// What the program puts on the page: the parameter table's list items and the
// hold-time lists, built by the program's own code from the real tables.
TEST(LumivexStringTable, ListItemsReadAsWordsNotKeys) {
    struct Case {
        const char* language;
        std::vector<std::string> holdItems;
        std::string gaplessOn;
    };
    const Case cases[] = {
        {"en_US.UTF-8", {" 0.0 sec", " 0.5 sec", " 1.0 sec", " 2.0 sec", " 3.0 sec", " 4.0 sec", "10.0 sec", "oo"}, "On"},
        {"ja_JP.UTF-8",
         {" 0.0 秒", " 0.5 秒", " 1.0 秒", " 2.0 秒", " 3.0 秒", " 4.0 秒", "10.0 秒", "∞"},
         "オン"},
    };
    static const std::regex rawKey(R"([A-Z][a-z][A-Za-z0-9]*_[A-Za-z0-9_]+)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ScopedLanguage language(c.language);
        CZRTResource strings;
        Lumivex::LXParameterManager registry;
        Lumivex::registerFixedParameters(registry, Lumivex::localisedTextLookup(strings));
        for (const auto& row : Lumivex::fixedParameterTable()) {
            if (!(row.flags & Lumivex::kItemsAreTextKeys)) continue;
            std::vector<std::string> items;
            registry.getParameter(row.name)->getListItems(items);
            for (const auto& item : items)
                EXPECT_TRUE(!item.empty() && !std::regex_match(item, rawKey)) << row.name << " shows \"" << item << "\"";
        }
        std::vector<std::string> gapless;
        registry.getParameter(Lumivex::ParameterName::Preferences::GaplessPlayback)->getListItems(gapless);
        ASSERT_EQ(gapless.size(), 2u);
        EXPECT_EQ(gapless[1], c.gaplessOn);

        Lumivex::LevelMeterParameters meter(registry, Lumivex::localisedTextLookup(strings), {});
        meter.initialiseValues();
        std::vector<std::string> hold;
        registry.getParameter(Lumivex::ParameterName::LevelMeter::PeakHoldDuration)->getListItems(hold);
        EXPECT_EQ(hold, c.holdItems);
    }
}

}  // namespace

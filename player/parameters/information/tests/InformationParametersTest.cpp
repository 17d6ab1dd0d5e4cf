/*
 * Runs the information groups against a registry of their own, with hooks that only record what
 * reaches them. One test attaches the groups once and then goes through the published texts, the
 * write protection, dropped files, the link and the cancel trigger in turn, so later checks build
 * on the same registry and recorders.
 */
#include <player/parameters/information/InformationParameters.h>
#include <player/parameters/names/ParameterNames.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Lumivex;
namespace N = ParameterName;

namespace {
// Stands in for the string table; keys it does not know give an empty text.
std::string lookup(std::string_view key) {
    if (key == "Common_Version") return "Version";
    if (key == "Common_ApplicationName") return "Lumivex";
    if (key == "Link_OfficialWebInformation") return "https://example.org/news";
    return {};
}
}  // namespace

TEST(InformationParameters, AboutTextsDroppedFilesAndTheLink) {
    LXParameterManager registry;
    registerFixedParameters(registry);
    bool importAllowed = true;
    std::vector<std::vector<std::string>> imports;
    std::vector<std::string> links;
    int cancels = 0;
    // The hooks are filled by position, so this list must follow the order of the members of
    // InformationHooks.
    attachInformationParameters(registry, lookup,
                                {[&](const std::string& url) { links.push_back(url); }, [&] { return importAllowed; },
                                 [&](std::vector<std::string> paths) { imports.push_back(std::move(paths)); },
                                 [&] { ++cancels; }, "*.wav;*.prj;*.lxsl", "*.jpg;*.png;"});
    const auto text = [&](std::string_view name) { return registry.getParameter(name)->getValue().asString(); };
    EXPECT_EQ(text(N::AboutWindow::ApplicationName), "Lumivex");
    EXPECT_EQ(text(N::Import::AudioFileExtensions), "*.wav;*.prj;*.lxsl");
    EXPECT_EQ(text(N::Import::ImageFileExtensions), "*.jpg;*.png;");
    EXPECT_EQ(text(N::AboutWindow::VersionLabel), "Version : 4.5.2 (build  1FA7)");
    // Showing and hiding are both changes and each rebuilds the label; the text must come out the
    // same.
    registry.getParameter(N::AboutWindow::ShowAboutWindow)->setValue(ParameterValue::fromInt(1));
    registry.getParameter(N::AboutWindow::ShowAboutWindow)->setValue(ParameterValue::fromInt(0));
    EXPECT_EQ(text(N::AboutWindow::VersionLabel), "Version : 4.5.2 (build  1FA7)");
    // Texts of the string table are the program's; the drop target is the client's.
    // Every text of the about window is among them.
    for (const ParameterRow& row : fixedParameterTable()) {
        // rfind from position 0 can match only at the start, which makes it a prefix test. A new
        // string row under "AboutWindow/" fails here until kProgramTexts lists it.
        if (row.name.rfind("AboutWindow/", 0) == 0 && row.kind == ParameterKind::String) {
            EXPECT_NE(std::find(kProgramTexts.begin(), kProgramTexts.end(), row.name), kProgramTexts.end()) << row.name;
        }
    }
    for (const std::string_view name : kProgramTexts)
        EXPECT_FALSE(registry.getParameter(name)->isClientWritable()) << name;
    EXPECT_TRUE(registry.getParameter(N::Import::FilePath)->isClientWritable());
    // A drop while recording is ignored; afterwards a drop imports.
    std::vector<std::string> drop{"/music/a.dsf", "/music/b"};
    // The hook reads this variable by reference, so flipping it works without attaching again.
    importAllowed = false;
    registry.getParameter(N::Import::FilePath)->receiveStringSet(drop);
    EXPECT_TRUE(imports.empty());
    importAllowed = true;
    registry.getParameter(N::Import::FilePath)->receiveStringSet(drop);
    // Exactly one import with both paths: the refused drop is not made up for later, and a drop is
    // handed over as one batch.
    EXPECT_EQ(imports, std::vector<std::vector<std::string>>{drop});
    registry.getParameter(N::InformationMenu::CheckLatestInformation)->trigger();
    EXPECT_EQ(links, std::vector<std::string>{"https://example.org/news"});
    registry.getParameter(N::Import::Cancel)->trigger();
    EXPECT_EQ(cancels, 1);
}

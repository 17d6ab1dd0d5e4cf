// The desktop's registration of project files, read back by the desktop's own
// tools: xdg-mime names the type of a project file from the installed MIME
// package, and xdg-open starts the entry's program with the file.
#include <gtest/gtest.h>
#include <studio/app/core/DesktopFileType.h>

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <utility>

using Nerix::DesktopFileType;

namespace {

struct DesktopFolder {
    juce::TemporaryFile holder;
    juce::File dir{holder.getFile()};
    DesktopFolder() { dir.createDirectory(); }
    ~DesktopFolder() { dir.deleteRecursively(); }
};

// A desktop tool run as a plain session (no desktop named) of a user whose
// data and settings are under the test's folder.
juce::String runAsUser(const juce::File& home, juce::StringArray args) {
    juce::StringArray all{"env", "-u", "XDG_CURRENT_DESKTOP", "-u", "DESKTOP_SESSION", "-u", "KDE_FULL_SESSION",
                          "-u", "GNOME_DESKTOP_SESSION_ID", "-u", "XDG_DATA_DIRS", "-u", "XDG_CONFIG_DIRS",
                          "DISPLAY=:0",
                          "HOME=" + home.getFullPathName(),
                          "XDG_DATA_HOME=" + home.getChildFile("data").getFullPathName(),
                          "XDG_CONFIG_HOME=" + home.getChildFile("config").getFullPathName()};
    all.addArray(args);
    juce::ChildProcess p;
    if (!p.start(all)) return {};
    const juce::String out = p.readAllProcessOutput();
    p.waitForProcessToFinish(60000);
    return out.trim();
}

}  // namespace

TEST(DesktopFileType, ExecLinesAreQuotedByTheEntryRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/lumivex/studio", "/opt/lumivex/studio %f"},
        {"/opt/Lumivex Studio", "\"/opt/Lumivex Studio\" %f"},
        {"/a$b/c\"d", "\"/a\\\\$b/c\\\\\"d\" %f"},
        {"/a\\b", "\"/a\\\\\\\\b\" %f"},
        {"/100%", "/100%% %f"},
    };
    for (const auto& [path, line] : cases) EXPECT_EQ(DesktopFileType::execLine(path), line) << path;
}

TEST(DesktopFileType, XdgOpenStartsTheStudioWithTheProject) {
    for (const char* tool : {"/usr/bin/xdg-open", "/usr/bin/update-mime-database", "/usr/bin/mimetype"})
        if (!juce::File(tool).existsAsFile()) GTEST_SKIP() << "no " << tool;
    DesktopFolder tmp;
    const juce::File data = tmp.dir.getChildFile("data");
    // The program stands in for the studio: it notes what it was given.
    const juce::File opened = tmp.dir.getChildFile("opened.txt");
    const juce::File program = tmp.dir.getChildFile("Lumivex Studio");
    ASSERT_TRUE(program.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened.getFullPathName() + "'\n", false,
                                        false, "\n"));
    ASSERT_EQ(::chmod(program.getFullPathName().toRawUTF8(), 0755), 0);

    ASSERT_TRUE(DesktopFileType::install(program, data));
    const juce::File package = data.getChildFile("mime/packages/lumivex-studio.xml");
    const juce::File entry = data.getChildFile("applications").getChildFile(DesktopFileType::kEntryName);
    ASSERT_TRUE(package.existsAsFile());
    ASSERT_TRUE(entry.existsAsFile());
    EXPECT_TRUE(data.getChildFile("mime/mime.cache").existsAsFile()) << "the MIME database was not built";
    // A second start finds everything in place and rewrites nothing.
    const juce::Time written = entry.getLastModificationTime(), built = package.getLastModificationTime();
    ASSERT_TRUE(DesktopFileType::install(program, data));
    EXPECT_EQ(entry.getLastModificationTime(), written);
    EXPECT_EQ(package.getLastModificationTime(), built);

    const juce::File project = tmp.dir.getChildFile("My Songs").getChildFile("Take 1.lxprj");
    ASSERT_TRUE(project.getParentDirectory().createDirectory());
    ASSERT_TRUE(project.replaceWithText("<?xml version=\"1.0\"?>\n<NERIX_DOCUMENT>\n</NERIX_DOCUMENT>\n"));
    EXPECT_EQ(runAsUser(tmp.dir, {"xdg-mime", "query", "filetype", project.getFullPathName()}),
              juce::String(DesktopFileType::kMimeType));
    EXPECT_EQ(runAsUser(tmp.dir, {"xdg-mime", "query", "default", DesktopFileType::kMimeType}),
              juce::String(DesktopFileType::kEntryName));
    juce::String said = runAsUser(tmp.dir, {"xdg-open", project.getFullPathName()});
    EXPECT_EQ(opened.loadFileAsString().trim(), project.getFullPathName()) << said;

    // A moved program: the link follows it, the entry stays as it was.
    const juce::File moved = tmp.dir.getChildFile("bin/Lumivex Studio");
    ASSERT_TRUE(moved.getParentDirectory().createDirectory());
    ASSERT_TRUE(program.moveFileTo(moved));
    ASSERT_TRUE(opened.deleteFile());
    ASSERT_TRUE(DesktopFileType::install(moved, data));
    EXPECT_EQ(entry.getLastModificationTime(), written);
    said = runAsUser(tmp.dir, {"xdg-open", project.getFullPathName()});
    EXPECT_EQ(opened.loadFileAsString().trim(), project.getFullPathName()) << said;
}

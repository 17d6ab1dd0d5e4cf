/*
 * Runs RecentFiles on real folders and compares both its entries in memory and the history file it
 * leaves behind. Most tests write a history by hand, open it in an inner block and read the file
 * after that block, when the object is gone and its list must be on disk. Covered are which paths
 * are kept, the limit and its choice, the default folder, a history that is a pipe, and the access
 * modes of folder and file.
 */
#include <gtest/gtest.h>
#include <studio/app/core/RecentFiles.h>

#include <sys/stat.h>
#include <unistd.h>

using Nerix::RecentFiles;

namespace {

// A folder of its own for each test, removed with its contents at the end. holder supplies the
// unused path and must stay declared before dir, which is initialised from it.
struct Folder {
    juce::TemporaryFile holder;
    juce::File dir{holder.getFile()};
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }
};

// Takes the file's bytes as they are, so the comparison covers the CR LF after each entry.
juce::String rawText(const juce::File& f) {
    juce::MemoryBlock mb;
    f.loadFileAsData(mb);
    return mb.toString();
}

}  // namespace

TEST(RecentFiles, KeepsOnlyExistingProjectsOncePerPathInPathOrder) {
    Folder tmp;
    const auto b = tmp.dir.getChildFile("b.lxprj"), a = tmp.dir.getChildFile("a.lxprj");
    b.create();
    a.create();
    tmp.dir.getChildFile("x.lxprj").createDirectory();  // a folder of that name counts
    tmp.dir.getChildFile("notes.txt").create();
    const juce::File data = tmp.dir.getChildFile("data");
    data.createDirectory();
    data.getChildFile(".DocHistory")
        .replaceWithText(b.getFullPathName() + "\r\n" + tmp.dir.getChildFile("notes.txt").getFullPathName() +
                         "\r\n\r\n" + tmp.dir.getChildFile("gone.lxprj").getFullPathName() + "\r\n" +
                         tmp.dir.getChildFile("x.lxprj").getFullPathName() + "\r\nrelative.lxprj\r\n");
    {
        RecentFiles recent(".DocHistory", data);
        EXPECT_EQ(recent.getEntries().size(), 2u);
        recent.add(a.getFullPathName());
        recent.add(a.getFullPathName());
        EXPECT_EQ(recent.getEntries().size(), 3u);
    }
    // a.lxprj was added last but stands first, since the file follows path order and not the order
    // of use.
    EXPECT_EQ(rawText(data.getChildFile(".DocHistory")),
              a.getFullPathName() + "\r\n" + b.getFullPathName() + "\r\n" +
                  tmp.dir.getChildFile("x.lxprj").getFullPathName() + "\r\n");
    // The name of the temporary file used while saving; it must not stay behind.
    EXPECT_FALSE(data.getChildFile(".DocHistory__tmp__").exists());
}

// File i is named 149 - i and dated i minutes after the base, so p149 is the oldest and p000 the
// newest. The newest 100 are i = 50 to 149, which is p099 down to p000. A cut by path order from
// the other end would keep p050 to p149 instead.
TEST(RecentFiles, AHistoryOverTheLimitKeepsTheNewest) {
    Folder tmp;
    juce::String history;
    // Ten days back keeps all 150 times in the past, and steps of a minute keep them distinct on
    // file systems with coarse times.
    const juce::Time base = juce::Time::getCurrentTime() - juce::RelativeTime::days(10);
    for (int i = 0; i < 150; ++i) {
        // Path order runs against age, so newest and path order differ.
        const auto f = tmp.dir.getChildFile(juce::String::formatted("p%03d.lxprj", 149 - i));
        f.create();
        f.setLastModificationTime(base + juce::RelativeTime::minutes(i));
        history << f.getFullPathName() << "\r\n";
    }
    const juce::File data = tmp.dir.getChildFile("data");
    data.createDirectory();
    data.getChildFile(".DocHistory").replaceWithText(history);
    {
        RecentFiles recent(".DocHistory", data);
        ASSERT_EQ(recent.getEntries().size(), 100u);
        EXPECT_EQ(*recent.getEntries().begin(), tmp.dir.getChildFile("p000.lxprj").getFullPathName());
        EXPECT_EQ(*recent.getEntries().rbegin(), tmp.dir.getChildFile("p099.lxprj").getFullPathName());
    }
    // Nothing was added above, so opening and closing the history is enough to bring the file down
    // to the limit.
    juce::StringArray lines;
    lines.addLines(data.getChildFile(".DocHistory").loadFileAsString());
    lines.removeEmptyStrings();
    EXPECT_EQ(lines.size(), 100);
    EXPECT_EQ(lines[0], tmp.dir.getChildFile("p000.lxprj").getFullPathName());
}

TEST(RecentFiles, DefaultsToTheSuitesSettingsFolder) {
    // The test main points the settings at a private folder; the history must
    // land there, never in the real user's folder.
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    const juce::File folder = RecentFiles::defaultFolder();
    EXPECT_EQ(folder, juce::File(settings).getChildFile("LumivexStudio"));
    const auto project = folder.getSiblingFile("p.lxprj");
    // The file has to exist, or the history would not keep its path.
    project.create();
    { RecentFiles(".DocHistory").add(project.getFullPathName()); }
    EXPECT_TRUE(folder.getChildFile(".DocHistory").loadFileAsString().contains("p.lxprj"));
    RecentFiles again(".DocHistory");
    EXPECT_EQ(again.getEntries().size(), 1u);
}

// The history is read at start: a pipe without a writer in its place (open
// would block for ever) is no history, and the next save puts a regular
// history file there.
TEST(RecentFiles, AHistoryThatIsNoRegularFileIsNoHistory) {
    Folder tmp;
    const auto project = tmp.dir.getChildFile("p.lxprj");
    project.create();
    const juce::File data = tmp.dir.getChildFile("data");
    data.createDirectory();
    const juce::File history = data.getChildFile(".DocHistory");
    // Makes the pipe under the history's own name, so the constructor below meets it where it
    // expects its file.
    ASSERT_EQ(::mkfifo(history.getFullPathName().toRawUTF8(), 0600), 0);
    {
        RecentFiles recent(".DocHistory", data);  // returns at once
        EXPECT_TRUE(recent.getEntries().empty());
        recent.add(project.getFullPathName());
    }
    // A plain read works here only because the save replaced the pipe; writing into it would have
    // left nothing to read back.
    EXPECT_EQ(rawText(history), project.getFullPathName() + "\r\n");
}

// The history names the user's projects: another user reads neither the
// folder nor the file, whatever the umask, also where an earlier version left
// both readable.
TEST(RecentFiles, TheHistoryIsTheUsersAlone) {
    Folder tmp;
    const auto project = tmp.dir.getChildFile("p.lxprj");
    project.create();
    // A umask of 022 would by itself give 0755 and 0644, so the stricter modes can only come from
    // RecentFiles.
    const mode_t umaskBefore = ::umask(022);
    const juce::File made = tmp.dir.getChildFile("config/LumivexStudio");  // neither level exists
    const juce::File old = tmp.dir.getChildFile("old");
    old.createDirectory();
    ::chmod(old.getFullPathName().toRawUTF8(), 0755);
    old.getChildFile(".DocHistory").replaceWithText(project.getFullPathName() + "\r\n");
    ::chmod(old.getChildFile(".DocHistory").getFullPathName().toRawUTF8(), 0644);
    for (const auto& folder : {made, old}) {
        SCOPED_TRACE(folder.getFullPathName());
        RecentFiles recent(".DocHistory", folder);
        recent.add(project.getFullPathName());
        ASSERT_TRUE(recent.save());
        struct stat info {};
        ASSERT_EQ(::stat(folder.getFullPathName().toRawUTF8(), &info), 0);
        // The mask drops the file type bits, which st_mode holds as well.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(recent.getHistoryFile().getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(), 1)
            << "no temporary file left";
        // Another user (the suite runs as root) cannot read it.
        if (::geteuid() == 0 && juce::File("/usr/bin/setpriv").existsAsFile()) {
            // Root can read the file whatever its mode, so cat runs under user and group 65534
            // without extra groups. It must print no entry and end with an error.
            juce::ChildProcess cat;
            const juce::StringArray command{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "cat",
                                            recent.getHistoryFile().getFullPathName()};
            ASSERT_TRUE(cat.start(command));
            EXPECT_FALSE(cat.readAllProcessOutput().contains("p.lxprj"));
            ASSERT_TRUE(cat.waitForProcessToFinish(30000));
            EXPECT_NE(cat.getExitCode(), 0u);
        }
    }
    ::umask(umaskBefore);
    struct stat info {};
    ASSERT_EQ(::stat(made.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "a level made for it";
}

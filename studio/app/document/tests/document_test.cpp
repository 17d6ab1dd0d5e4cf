#include "document_fixture.h"

using namespace Nerix;
using namespace doctest_util;

namespace {

juce::String fileText(const juce::File& f) {
    juce::MemoryBlock mb;
    f.loadFileAsData(mb);
    return mb.toString();
}

// The outside referee: Python's XML parser must accept what we write.
bool pythonParses(const juce::File& f) {
    juce::ChildProcess p;
    if (!p.start(juce::StringArray{"python3", "-c",
                                   "import sys, xml.dom.minidom as m; m.parse(sys.argv[1])",
                                   f.getFullPathName()}))
        return false;
    p.waitForProcessToFinish(20000);
    return p.getExitCode() == 0;
}

}  // namespace

TEST(NerixDocumentCreate, NewProjectIsWrittenByteExact) {
    TempFolder tmp;
    NerixDocument doc;
    ASSERT_TRUE(doc.create(tmp.dir.getFullPathName() + "/", "  my#song  ", "DSD", 2, "Dev", 512, 5644800));
    EXPECT_EQ(doc.getDocumentFilePath(), tmp.dir.getFullPathName() + "/my_song/my_song.lxprj");
    EXPECT_EQ(doc.getBaseFilename(), "my#song");
    EXPECT_EQ(doc.getTrackAudioFilePath(1), tmp.dir.getFullPathName() + "/my_song/my#song_1.dff");
    EXPECT_EQ(doc.getTrackWaveformFileName(0), "my#song_0.wvform");
    EXPECT_EQ(doc.getProjectName(), "my_song");
    EXPECT_TRUE(tmp.dir.getChildFile("my_song").isDirectory());
    EXPECT_TRUE(doc.hasChanged());  // defaults were filled in after the saved copy

    ASSERT_TRUE(doc.save());
    const juce::File written(doc.getDocumentFilePath());
    // Attributes wrap only once a line has grown past 60 columns: the
    // RECORDINGSETTINGS line reaches exactly 60 before Recorded and stays whole.
    EXPECT_EQ(fileText(written),
              crlf({"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                    "",
                    "<NERIX_DOCUMENT>",
                    "  <VERSION>0</VERSION>",
                    "  <SONGLIST/>",
                    "  <FADESETTINGS FadeInPosition=\"0\" FadeOutPosition=\"-1\"/>",
                    "  <GAINSETTINGS GainValue=\"1.0\" GainRangeBegin=\"0\" GainRangeEnd=\"0\"/>",
                    "  <EXPORTMETADATA ExportArtworkPath=\"\" ExportAlbum=\"\" ExportAlbumArtist=\"\"/>",
                    "  <AUDIOSETTINGS AudioDeviceType=\"ASIO\" AudioDeviceName=\"Dev\" AudioDeviceBufferSize=\"512\"",
                    "                 AudioDeviceFS=\"5644800\"/>",
                    "  <RECORDINGSETTINGS BaseFilename=\"my#song\" AudioFormat=\"DSD\" NumberOfTracks=\"2\" Recorded=\"0\"/>",
                    "</NERIX_DOCUMENT>"}));
    EXPECT_TRUE(pythonParses(written));
    EXPECT_FALSE(doc.hasChanged());

    // Reading it back gives an equal, unchanged document.
    NerixDocument again(doc.getDocumentFilePath());
    ASSERT_TRUE(again.hasTree());
    EXPECT_FALSE(again.hasChanged());
    EXPECT_EQ(again.createDocumentText(), fileText(written));
}

TEST(NerixDocumentCreate, RefusesNamesThatAreNotPlainFileNames) {
    TempFolder tmp;
    for (const char* name : {"", "   ", "..", "a..b", "x\ty", "\"*\""}) {
        SCOPED_TRACE(name);
        NerixDocument doc;
        EXPECT_FALSE(doc.create(tmp.dir.getFullPathName(), name, "DSD", 2, "", 0, 2822400));
        EXPECT_FALSE(doc.hasTree());
    }
    // Separators are removed from the name first, so the project stays in the folder.
    NerixDocument doc;
    ASSERT_TRUE(doc.create(tmp.dir.getFullPathName(), "a/b\\c", "DSD", 2, "", 0, 2822400));
    EXPECT_EQ(doc.getBaseFilename(), "abc");
    EXPECT_EQ(juce::File(doc.getDocumentFilePath()).getParentDirectory().getParentDirectory(), tmp.dir);
}

TEST(NerixDocumentLoad, LegacyProjectIsUpgradedAndCountsAsChanged) {
    TempFolder tmp;
    auto f = writeProject(tmp.dir, "old.lxprj", project(R"(<VERSION>0</VERSION>
<SONGLIST><SONG NAME="A" TIME="500"/><SONG TIME="10000"/></SONGLIST>
<FADESETTINGS FadeInLength="1000" FadeOutLength="2000"/>
<GAINSETTINGS GainValue="0.5"/>
<AUDIOSETTINGS AudioDeviceFS="44100"/>
<RECORDINGSETTINGS ProjectName="take1" Recorded="1"/>
<CUSTOM keep="yes"/>)"));
    NerixDocument doc(f.getFullPathName());
    ASSERT_EQ(doc.getLoadError(), DocumentLoadError::none);
    EXPECT_EQ(doc.getBaseFilename(), "take1");
    EXPECT_TRUE(doc.hasChanged());
    EXPECT_EQ(doc.getFadeInPosition(), 1500.0);
    EXPECT_EQ(doc.getFadeOutPosition(), 8000.0);
    EXPECT_EQ(doc.getFadeOutLength(), 2000.0);
    ASSERT_EQ(doc.getSongs().size(), 2u);
    EXPECT_EQ(doc.getSongs()[1].name, "Song 1");

    ASSERT_TRUE(doc.save());
    EXPECT_EQ(fileText(f),
              crlf({"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                    "",
                    "<NERIX_DOCUMENT>",
                    "  <VERSION>0</VERSION>",
                    "  <SONGLIST>",
                    "    <SONG NAME=\"A\" TIME=\"500\"/>",
                    "    <SONG TIME=\"10000\"/>",
                    "  </SONGLIST>",
                    "  <FADESETTINGS FadeInPosition=\"1500\" FadeOutPosition=\"8000\"/>",
                    "  <GAINSETTINGS GainValue=\"0.5\" GainRangeBegin=\"0\" GainRangeEnd=\"0\"/>",
                    "  <AUDIOSETTINGS AudioDeviceFS=\"44100\" AudioDeviceType=\"ASIO\" AudioDeviceName=\"\"",
                    "                 AudioDeviceBufferSize=\"0\"/>",
                    "  <RECORDINGSETTINGS Recorded=\"1\" BaseFilename=\"take1\" AudioFormat=\"DSD\" NumberOfTracks=\"2\"/>",
                    "  <CUSTOM keep=\"yes\"/>",
                    "  <EXPORTMETADATA ExportArtworkPath=\"\" ExportAlbum=\"\" ExportAlbumArtist=\"\"/>",
                    "</NERIX_DOCUMENT>"}));
}

TEST(NerixDocumentLoad, SongTimesAreRoundedToWholeBytesAtDsdRates) {
    TempFolder tmp;
    struct Case { const char* rate; int64_t expected; } cases[] = {{"2822400", 1000}, {"5644800", 1000}, {"44100", 1003}};
    for (auto c : cases) {
        SCOPED_TRACE(c.rate);
        auto f = writeProject(tmp.dir, "t.lxprj",
                              project(juce::String("<SONGLIST><SONG TIME=\"1003\"/><SONG TIME=\"9999\"/></SONGLIST>"
                                                   "<AUDIOSETTINGS AudioDeviceFS=\"") + c.rate + "\"/>"));
        NerixDocument doc(f.getFullPathName());
        ASSERT_EQ(doc.getSongs().size(), 2u);
        EXPECT_EQ(doc.getSongs()[0].start, c.expected);
        EXPECT_EQ(doc.getSongs()[0].name, "Song 0");
    }
}

TEST(NerixDocumentLoad, RefusesUnsafeOrImpossibleProjects) {
    TempFolder tmp;
    struct Case { const char* body; DocumentLoadError error; } cases[] = {
        {"<RECORDINGSETTINGS BaseFilename=\"../../etc/x\"/>", DocumentLoadError::unsafeBaseFilename},
        {"<RECORDINGSETTINGS BaseFilename=\"sub/x\"/>", DocumentLoadError::unsafeBaseFilename},
        {"<RECORDINGSETTINGS BaseFilename=\"sub\\x\"/>", DocumentLoadError::unsafeBaseFilename},
        {"<RECORDINGSETTINGS BaseFilename=\"a&#10;b\"/>", DocumentLoadError::unsafeBaseFilename},
        {"<RECORDINGSETTINGS ProjectName=\"../up\"/>", DocumentLoadError::unsafeBaseFilename},
        {"<AUDIOSETTINGS AudioDeviceFS=\"0\"/>", DocumentLoadError::badSampleRate},
        {"<AUDIOSETTINGS AudioDeviceFS=\"-44100\"/>", DocumentLoadError::badSampleRate},
        {"<RECORDINGSETTINGS NumberOfTracks=\"-3\"/>", DocumentLoadError::badTrackCount},
        {"<unclosed>", DocumentLoadError::unreadable},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.body);
        auto f = writeProject(tmp.dir, "bad.lxprj", project(c.body));
        NerixDocument doc(f.getFullPathName());
        EXPECT_EQ(doc.getLoadError(), c.error);
        EXPECT_FALSE(doc.hasTree());
        EXPECT_FALSE(doc.trackFilesExist());
        EXPECT_FALSE(doc.hasChanged());
        EXPECT_TRUE(doc.getTrackAudioFilePath(0).isEmpty() || !doc.getTrackAudioFilePath(0).contains(".."));
    }
    NerixDocument missing(tmp.dir.getChildFile("none.lxprj").getFullPathName());
    EXPECT_EQ(missing.getLoadError(), DocumentLoadError::unreadable);
    missing.setGainValue(2.0);  // setters on a document without a tree do nothing
    EXPECT_EQ(missing.getGainValue(), 1.0);
}

TEST(NerixDocumentValues, NumbersReadAndWriteAsStored) {
    EXPECT_EQ(formatDecimal(5644800.0), "5644800");
    EXPECT_EQ(formatDecimal(1.5), "1.5");
    EXPECT_EQ(formatDecimal(0.1), "0.10000000000000000555");
    EXPECT_EQ(formatDecimal(-1.0), "-1");

    TempFolder tmp;
    struct Case { const char* gain; double expected; } cases[] = {
        {"GainValue=\"0\"", 1.0}, {"GainValue=\"-2\"", 1.0}, {"", 1.0}, {"GainValue=\"0.5\"", 0.5}, {"GainValue=\"junk\"", 1.0}};
    for (auto c : cases) {
        SCOPED_TRACE(c.gain);
        auto f = writeProject(tmp.dir, "g.lxprj", project(juce::String("<GAINSETTINGS ") + c.gain + "/>"));
        NerixDocument doc(f.getFullPathName());
        EXPECT_EQ(doc.getGainValue(), c.expected);
    }

    auto f = writeProject(tmp.dir, "i.lxprj",
                          project("<RECORDINGSETTINGS NumberOfTracks=\"12abc\"/><AUDIOSETTINGS AudioDeviceBufferSize=\"x\"/>"));
    NerixDocument doc(f.getFullPathName());
    EXPECT_EQ(doc.getNumberOfTracks(), 12);
    EXPECT_EQ(doc.getAudioDeviceBufferSize(), 0);
    doc.setActualDcOffsets({0.25f, -0.1f});
    EXPECT_EQ(doc.getActualDcOffset(0), 0.25);
    EXPECT_EQ(doc.getTree()->getChildByName("ACTUALDCOFFSET")->getStringAttribute("Track1"),
              formatDecimal(static_cast<double>(-0.1f)));
    EXPECT_EQ(doc.getActualDcOffset(7), 0.0);
}

TEST(NerixDocumentFiles, TrackFilesMustAllBeFiles) {
    TempFolder tmp;
    NerixDocument doc;
    ASSERT_TRUE(doc.create(tmp.dir.getFullPathName(), "my#song", "DSD", 2, "", 0, 2822400));
    EXPECT_FALSE(doc.trackFilesExist());
    EXPECT_EQ(doc.secondsToSamples(1.0), 0);  // no track files yet
    for (int i = 0; i < 2; ++i) {
        juce::File(doc.getTrackAudioFilePath(i)).create();
        if (i == 0) juce::File(doc.getTrackWaveformFilePath(i)).create();
    }
    juce::File(doc.getTrackWaveformFilePath(1)).createDirectory();
    EXPECT_FALSE(doc.trackFilesExist());
    juce::File(doc.getTrackWaveformFilePath(1)).deleteRecursively();
    juce::File(doc.getTrackWaveformFilePath(1)).create();
    EXPECT_TRUE(doc.trackFilesExist());
    EXPECT_EQ(doc.secondsToSamples(1.0 / 2822400.0 * 15), 8);  // whole bytes at DSD rates
}

TEST(NerixDocumentFiles, FileNameHelpers) {
    EXPECT_EQ(NerixDocument::sanitiseFileName("a#b@c,d;e:f<g>h^i|j?k"), "a_b_c_d_e_f_g_h_i_j_k");
    NerixDocument doc;
    doc.setFile("/p/", "x:y", false);
    EXPECT_EQ(doc.getDocumentFilePath(), "/p/x_y.lxprj");
    doc.setDocumentFilePath("C:\\proj\\a.lxprj.lxprj");
    EXPECT_EQ(doc.getDocumentDirectory(), "C:\\proj");
    EXPECT_EQ(doc.getProjectName(), "a.lxprj");
    doc.setDocumentFilePath("nofolder");
    EXPECT_EQ(doc.getDocumentDirectory(), "nofolder");
}

TEST(NerixDocumentSongs, FadesFollowTheSongList) {
    TempFolder tmp;
    NerixDocument doc;
    ASSERT_TRUE(doc.create(tmp.dir.getFullPathName(), "fade", "DSD", 1, "", 0, 2822400));
    juce::File(doc.getTrackAudioFilePath(0)).create();
    juce::File(doc.getTrackWaveformFilePath(0)).create();

    const int64_t rate = 2822400;
    doc.resetSongs(400 * rate + 5);
    ASSERT_EQ(doc.getSongs().size(), 2u);
    EXPECT_EQ(doc.getSongs()[0].name, "Song 01");
    EXPECT_EQ(doc.getSongs()[1].start, 400 * rate);
    EXPECT_EQ(doc.getFadeOutPosition(), static_cast<double>(400 * rate));  // -1 became the end
    EXPECT_EQ(doc.getFadeOutLength(), 0.0);

    // Fades longer than 180 s are cut back to exactly 180 s.
    doc.setFadeInPosition(static_cast<double>(200 * rate));
    doc.setFadeOutPosition(static_cast<double>(100 * rate));
    std::vector<NerixDocumentData::Song> songs(doc.getSongs());
    songs.insert(songs.begin() + 1, NerixDocumentData::Song{});
    songs[1].name = "B";
    songs[1].start = 250 * rate;
    doc.setSongs(songs);
    EXPECT_EQ(doc.getSongs().size(), 3u);
    EXPECT_EQ(doc.getFadeInLength(), static_cast<double>(180 * rate));
    EXPECT_EQ(doc.getFadeOutLength(), static_cast<double>(180 * rate));

    doc.setSongInfo(1, "Renamed", "Artist");
    doc.setSongInfo(9, "ignored", "");
    EXPECT_EQ(doc.getTree()->getChildByName("SONGLIST")->getChildElement(1)->getStringAttribute("NAME"), "Renamed");
    doc.setSongs({});  // an empty list changes nothing
    EXPECT_EQ(doc.getTree()->getChildByName("SONGLIST")->getNumChildElements(), 3);
}

TEST(NerixDocumentFiles, RemovingAnUnrecordedProjectDeletesOnlyItsOwnFiles) {
    TempFolder tmp;
    for (bool userFile : {false, true}) {
        SCOPED_TRACE(userFile);
        NerixDocument doc;
        ASSERT_TRUE(doc.create(tmp.dir.getFullPathName(), "rec", "DSD", 2, "", 0, 2822400));
        ASSERT_TRUE(doc.save());
        for (int i = 0; i < 2; ++i) {
            juce::File(doc.getTrackAudioFilePath(i)).create();
            juce::File(doc.getTrackWaveformFilePath(i)).create();
        }
        const juce::File folder(doc.getDocumentDirectory());
        if (userFile) folder.getChildFile("notes.txt").create();
        doc.removeCreatedFiles();
        EXPECT_EQ(folder.exists(), userFile);
        if (userFile) {
            EXPECT_TRUE(folder.getChildFile("notes.txt").existsAsFile());
            EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
            folder.deleteRecursively();
        }
    }
    // A folder that existed before the project was created stays.
    const juce::File existing = tmp.dir.getChildFile("keep");
    existing.createDirectory();
    NerixDocument doc;
    ASSERT_TRUE(doc.create(tmp.dir.getFullPathName(), "keep", "DSD", 2, "", 0, 2822400));
    doc.removeCreatedFiles();
    EXPECT_TRUE(existing.isDirectory());
}

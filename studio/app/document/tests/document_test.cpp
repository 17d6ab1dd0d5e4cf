/*
 * Drives NerixDocument through create, load, edit and save, and checks the XML tree, the getters
 * and the files left on disk. Input comes either from create() or from project text written into
 * the fixture's folder_, which a constructor then loads. Loading does more than parse: it refuses
 * unusable projects, fills in missing groups and converts older attributes, and such repairs show
 * up through hasChanged(). Several results depend on the disk as well as the tree, because sample
 * conversion and fade limits need the track files to exist. Tests of those features therefore
 * create empty track files, or use a track count of 0.
 */
#include "document_fixture.h"

#include <clocale>

namespace {

using Test = DocumentTest;

// Two names come from one input. Trimming "  my#song  " gives the base filename "my#song", which
// names the track files, while the project name also has '#' replaced and becomes "my_song", which
// names the folder and the project file. Track numbers in file names start at 0. The slash after
// the folder argument must not end up doubled in the path.
TEST_F(Test, ANewProjectIsPlacedInItsOwnFolderAndWrittenExactly) {
    NerixDocument doc;
    doc.create(folder_.getFullPathName() + "/", "  my#song  ", "DSD", 2, "VARN 2ch", 512, 5644800);
    EXPECT_EQ(doc.getFilePath(), path("my_song/my_song.lxprj"));
    EXPECT_TRUE(folder_.getChildFile("my_song").isDirectory());
    EXPECT_EQ(doc.getBaseFilename(), "my#song");
    EXPECT_EQ(doc.getProjectName(), "my_song");
    EXPECT_EQ(doc.getTrackAudioFilePath(1), path("my_song/my#song_1.dff"));
    EXPECT_EQ(doc.getTrackWaveformFileName(0), "my#song_0.wvform");
    EXPECT_TRUE(doc.hasChanged()) << "the groups filled in after the template count as a change";

    ASSERT_TRUE(doc.save());
    // The comparison is on raw bytes, so CRLF line ends, the blank line after the declaration,
    // attribute order and the wrapped, aligned AUDIOSETTINGS line are all part of the format.
    // FadeOutPosition -1 stands for a fade-out point not yet placed.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<NERIX_DOCUMENT>\r\n"
        "  <VERSION>0</VERSION>\r\n"
        "  <SONGLIST/>\r\n"
        "  <FADESETTINGS FadeInPosition=\"0\" FadeOutPosition=\"-1\"/>\r\n"
        "  <GAINSETTINGS GainValue=\"1.0\" GainRangeBegin=\"0\" GainRangeEnd=\"0\"/>\r\n"
        "  <EXPORTMETADATA ExportArtworkPath=\"\" ExportAlbum=\"\" ExportAlbumArtist=\"\"/>\r\n"
        "  <AUDIOSETTINGS AudioDeviceType=\"ASIO\" AudioDeviceName=\"VARN 2ch\" AudioDeviceBufferSize=\"512\"\r\n"
        "                 AudioDeviceFS=\"5644800\"/>\r\n"
        "  <RECORDINGSETTINGS BaseFilename=\"my#song\" AudioFormat=\"DSD\" NumberOfTracks=\"2\" Recorded=\"0\"/>\r\n"
        "</NERIX_DOCUMENT>\r\n";
    EXPECT_EQ(bytesOf(doc.getFilePath()), expected);
    EXPECT_FALSE(doc.hasChanged());

    // Opened and saved again, the file comes out byte for byte the same.
    NerixDocument again(doc.getFilePath());
    // A saved file already holds the groups and attributes that loading would fill in, so opening
    // it leaves nothing to repair and the document starts unchanged.
    EXPECT_FALSE(again.hasChanged());
    ASSERT_TRUE(again.save());
    EXPECT_EQ(bytesOf(doc.getFilePath()), expected);
}

// The check applies to the name after clean-up: " . " is trimmed to a dot, and quoted dots are
// refused just as bare ones are. A refusal leaves no tree behind and has to come before the
// project folder is created, which the empty folder_ proves.
TEST_F(Test, ANameThatCouldNotNameTrackFilesMakesNoProject) {
    for (const char* name : {"..", " . ", "tab\there", "\"..\""}) {
        SCOPED_TRACE(name);
        NerixDocument doc;
        EXPECT_FALSE(doc.create(folder_.getFullPathName(), name, "DSD", 2, "", 0, 2822400));
        EXPECT_EQ(doc.getRoot(), nullptr);
        EXPECT_EQ(doc.getLoadError(), NerixDocument::LoadError::unsafeBaseFilename);
    }
    EXPECT_EQ(folder_.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0) << "nothing made on disk";
    NerixDocument slashes;
    EXPECT_TRUE(slashes.create(folder_.getFullPathName(), "a/b\\c*", "DSD", 2, "", 0, 2822400));
    EXPECT_EQ(slashes.getBaseFilename(), "abc") << "separators are dropped, not refused";
}

// Twenty significant digits are more than the 17 a double needs to survive a trip through text, so
// the getter must return exactly the value that was set. They also expose the binary value: 0.1 is
// stored as slightly more than 0.1, and 1e-7 as slightly less. Whole numbers get no decimal point,
// and very small ones switch to an exponent.
TEST_F(Test, DecimalsAreWrittenWithTwentySignificantDigitsAndNoTrailingZeros) {
    NerixDocument doc;
    doc.create(folder_.getFullPathName(), "n", "DSD", 1, "", 0, 2822400);
    const struct { double value; const char* text; } rows[] = {
        {1.5, "1.5"}, {5644800.0, "5644800"}, {0.1, "0.10000000000000000555"}, {-3.0, "-3"}, {1e-7, "9.9999999999999995475e-08"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        doc.setGainRangeEnd(row.value);
        EXPECT_EQ(doc.getRoot()->getChildByName("GAINSETTINGS")->getStringAttribute("GainRangeEnd"), row.text);
        EXPECT_EQ(doc.getGainRangeEnd(), row.value);
    }
}

// Loading takes ProjectName as the base filename when BaseFilename is empty, then removes the old
// attribute. Because the tree now differs from the file, the document must count as changed, or
// the conversion would go unsaved.
TEST_F(Test, ALegacyProjectNameMovesToTheBaseFilenameAndCountsAsAChange) {
    const auto file = writeProject("old.lxprj", {
        "<NERIX_DOCUMENT>",
        "  <VERSION>0</VERSION>",
        "  <SONGLIST><SONG NAME=\"a\" TIME=\"0\"/><SONG TIME=\"1000\"/></SONGLIST>",
        "  <RECORDINGSETTINGS BaseFilename=\"\" ProjectName=\"take1\" NumberOfTracks=\"1\" Recorded=\"1\"/>",
        "  <AUDIOSETTINGS AudioDeviceFS=\"2822400\"/>",
        "</NERIX_DOCUMENT>"});
    NerixDocument doc(file);
    ASSERT_NE(doc.getRoot(), nullptr);
    EXPECT_EQ(doc.getBaseFilename(), "take1");
    EXPECT_FALSE(doc.getRoot()->getChildByName("RECORDINGSETTINGS")->hasAttribute("ProjectName"));
    EXPECT_TRUE(doc.hasChanged());
    EXPECT_EQ(doc.getAudioDeviceType(), "ASIO") << "missing attributes get their defaults";
    EXPECT_EQ(doc.getGainValue(), 1.0) << "a group made on load gets GainValue 0, which reads as 1";
}

// Old projects stored fade lengths, newer ones store positions on the timeline. The fade-in ends
// at the first song's start plus its length, 500 + 1000 = 1500, and the fade-out begins at the
// last marker minus its length, 9000 - 2000 = 7000.
TEST_F(Test, LegacyFadeLengthsBecomePositions) {
    const auto file = writeProject("fades.lxprj", {
        "<NERIX_DOCUMENT>",
        "  <SONGLIST><SONG TIME=\"500\"/><SONG TIME=\"9000\"/></SONGLIST>",
        "  <FADESETTINGS FadeInLength=\"1000\" FadeOutLength=\"2000\"/>",
        "  <AUDIOSETTINGS AudioDeviceFS=\"44100\"/>",
        "</NERIX_DOCUMENT>"});
    NerixDocument doc(file);
    const juce::XmlElement* fade = doc.getRoot()->getChildByName("FADESETTINGS");
    EXPECT_EQ(doc.getFadeInPosition(), 1500.0);
    EXPECT_EQ(doc.getFadeOutPosition(), 7000.0);
    // The old attributes have to go once converted, otherwise the file would carry two statements
    // of the same fade. The length getters work back from the positions: 1500 - 500 = 1000 and
    // 9000 - 7000 = 2000.
    EXPECT_FALSE(fade->hasAttribute("FadeInLength"));
    EXPECT_FALSE(fade->hasAttribute("FadeOutLength"));
    EXPECT_EQ(doc.getFadeInLength(), 1000.0);
    EXPECT_EQ(doc.getFadeOutLength(), 2000.0);
}

// One DSD byte holds eight one-bit samples, so a song start has to be a multiple of 8: 1003 is 125
// * 8 + 3 and becomes 1000. At 44100 the same mark stays at 1003.
TEST_F(Test, SongTimesAreRoundedToWholeBytesAtDsdRatesOnly) {
    const struct { const char* rate; int64_t start; } rows[] = {{"2822400", 1000}, {"5644800", 1000}, {"44100", 1003}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        // FADESETTINGS stands before SONGLIST here, so resolving the -1 must not rely on the order
        // of the groups in the file. The songs carry no NAME, which makes the loader number them
        // from 0.
        const juce::String text = juce::String("<NERIX_DOCUMENT><AUDIOSETTINGS AudioDeviceFS=\"") + row.rate +
                                  "\"/><FADESETTINGS FadeOutPosition=\"-1\"/>"
                                  "<SONGLIST><SONG TIME=\"1003\" SONGARTIST=\"x\"/><OTHER TIME=\"2000\"/>"
                                  "</SONGLIST></NERIX_DOCUMENT>";
        const juce::File f = folder_.getChildFile(juce::String("r") + row.rate + ".lxprj");
        f.replaceWithText(text);
        NerixDocument doc(f.getFullPathName());
        ASSERT_EQ(doc.getSongs().size(), 2u) << "every child of SONGLIST counts, whatever its tag";
        EXPECT_EQ(doc.getSongs()[0]->start, row.start);
        EXPECT_EQ(doc.getSongs()[0]->name, "Song 0");
        EXPECT_EQ(doc.getSongs()[0]->artist, "x");
        EXPECT_EQ(doc.getSongs()[1]->name, "Song 1");
        EXPECT_EQ(doc.getFadeOutPosition(), 2000.0) << "-1 becomes the end of the last song";
        EXPECT_EQ(doc.getFadeOutLength(), 0.0);
    }
}

// The limit is 180 s, or 180 * 2822400 = 508032000 samples. Both fades exceed it: the fade-in
// spans 900000000 - 800 samples and the fade-out 2000000000 - 1000. The limit is computed from
// seconds, and that conversion yields 0 without track files, so cutting has to wait until they
// exist.
TEST_F(Test, FadesLongerThanThreeMinutesAreCutWhenTheTrackFilesExist) {
    const auto file = writeProject("p/long.lxprj", {
        "<NERIX_DOCUMENT>",
        "  <SONGLIST><SONG TIME=\"800\"/><SONG TIME=\"2000000000\"/></SONGLIST>",
        "  <FADESETTINGS FadeInPosition=\"900000000\" FadeOutPosition=\"1000\"/>",
        "  <RECORDINGSETTINGS BaseFilename=\"t\" NumberOfTracks=\"1\" Recorded=\"1\"/>",
        "  <AUDIOSETTINGS AudioDeviceFS=\"2822400\"/>",
        "</NERIX_DOCUMENT>"});
    {
        NerixDocument untouched(file);  // without track files nothing is cut
        EXPECT_EQ(untouched.getFadeInPosition(), 900000000.0);
    }
    // Empty files are enough, since only their existence is checked. They are named after
    // BaseFilename "t" and lie beside the project file, whatever the project file itself is
    // called.
    folder_.getChildFile("p/t_0.dff").create();
    folder_.getChildFile("p/t_0.wvform").create();
    NerixDocument doc(file);
    ASSERT_TRUE(doc.trackFilesExist());
    const int64_t limit = doc.secondsToSamples(180.0);
    EXPECT_EQ(limit, 508032000);
    EXPECT_EQ(doc.getFadeInLength(), double(limit));
    EXPECT_EQ(doc.getFadeOutLength(), double(limit));
    // The argument is the duration of 13 samples. Rounding is downwards, to 8, not to the nearest
    // multiple, which would be 16.
    EXPECT_EQ(doc.secondsToSamples(1.0 / 2822400 * 13), 8) << "whole bytes at DSD rates";
}

// A gain of 0 or less, or text that is not a number, would silence or invert the sound, so the
// getter answers 1 instead. isNormalized() looks at the stored value, which keeps a stored gain
// apart from this fallback.
TEST_F(Test, GainReadsAsOneWhenAbsentOrNotAboveZero) {
    const struct { const char* attribute; double expected; } rows[] = {
        {"", 1.0}, {"GainValue=\"0\"", 1.0}, {"GainValue=\"-2\"", 1.0}, {"GainValue=\"0.5\"", 0.5}, {"GainValue=\"junk\"", 1.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.attribute);
        const juce::File f = folder_.getChildFile("g.lxprj");
        f.replaceWithText(juce::String("<NERIX_DOCUMENT><AUDIOSETTINGS AudioDeviceFS=\"2822400\"/><GAINSETTINGS ") + row.attribute + "/></NERIX_DOCUMENT>");
        NerixDocument doc(f.getFullPathName());
        EXPECT_EQ(doc.getGainValue(), row.expected);
        EXPECT_EQ(doc.isNormalized(), row.expected == 0.5) << "only a stored gain above 0 was normalized";
    }
}

// A track counts as present only when both its audio file and its waveform file are there, and one
// gap makes the whole answer false. Until then secondsToSamples() answers 0, so callers cannot
// read that 0 as a real position.
TEST_F(Test, TrackFilesMustAllBeFiles) {
    NerixDocument doc;
    doc.create(folder_.getFullPathName(), "my#song", "DSD", 2, "", 0, 2822400);
    EXPECT_FALSE(doc.trackFilesExist());
    EXPECT_EQ(doc.secondsToSamples(1.0), 0) << "no samples without the track files";
    for (int i = 0; i < 2; ++i) {
        juce::File(doc.getTrackAudioFilePath(i)).create();
        juce::File(doc.getTrackWaveformFilePath(i)).create();
    }
    EXPECT_TRUE(doc.trackFilesExist());
    // A folder with the right name must not pass for the waveform file, so a plain existence check
    // would be too weak here.
    juce::File(doc.getTrackWaveformFilePath(1)).deleteFile();
    juce::File(doc.getTrackWaveformFilePath(1)).createDirectory();
    EXPECT_FALSE(doc.trackFilesExist());
    // With no tracks there is nothing to miss, so the answer is true. Other tests rely on this to
    // convert seconds to samples without making files.
    doc.setNumberOfTracks(0);
    EXPECT_TRUE(doc.trackFilesExist());
}

// Loading is stricter than create(): create() drops separators from a typed name, while a stored
// name containing one is refused, because the track paths are built from it. Dots are a problem
// only when they make up the whole name, so "..take" loads.
TEST_F(Test, UnsafeOrImpossibleProjectsAreRefusedOnLoad) {
    using E = NerixDocument::LoadError;
    // The rate must be a positive number with nothing after it, so "44100x" fails although other
    // integers are read up to the first non-digit. An empty rate also fails, unlike an absent one,
    // which gets the default.
    const struct { const char* recording; const char* rate; E error; } rows[] = {
        {"BaseFilename=\"../../escape\"", "2822400", E::unsafeBaseFilename},
        {"BaseFilename=\"sub/take\"", "2822400", E::unsafeBaseFilename},
        {"BaseFilename=\"sub\\take\"", "2822400", E::unsafeBaseFilename},
        {"BaseFilename=\"..\"", "2822400", E::unsafeBaseFilename},
        {"BaseFilename=\"a&#10;b\"", "2822400", E::unsafeBaseFilename},
        {"ProjectName=\"../up\"", "2822400", E::unsafeBaseFilename},  // also through the legacy name
        {"BaseFilename=\"ok\"", "0", E::badSampleRate},
        {"BaseFilename=\"ok\"", "-44100", E::badSampleRate},
        {"BaseFilename=\"ok\"", "44100x", E::badSampleRate},
        {"BaseFilename=\"ok\"", "", E::badSampleRate},
        {"BaseFilename=\"ok\"", "1.2.3", E::badSampleRate},
        {"BaseFilename=\"ok\" NumberOfTracks=\"-1\"", "2822400", E::badTrackCount},
        {"BaseFilename=\"..take\" NumberOfTracks=\"0\"", "2822400", E::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.recording);
        const juce::File f = folder_.getChildFile("bad.lxprj");
        f.replaceWithText(juce::String("<NERIX_DOCUMENT><RECORDINGSETTINGS ") + row.recording +
                          "/><AUDIOSETTINGS AudioDeviceFS=\"" + row.rate + "\"/></NERIX_DOCUMENT>");
        NerixDocument doc(f.getFullPathName());
        EXPECT_EQ(doc.getLoadError(), row.error);
        // A refused project leaves no tree, so a null root and a load error go together. The row
        // that loads has 0 tracks, which is why trackFilesExist() is true for it and false for the
        // refused ones.
        EXPECT_EQ(doc.getRoot() == nullptr, row.error != E::none);
        EXPECT_EQ(doc.trackFilesExist(), row.error == E::none);
    }
    // An empty file, an unclosed root and plain text end in the same error as a missing file. None
    // of them counts as a change, since there is nothing that could be saved.
    for (const char* text : {"", "<NERIX_DOCUMENT>", "not xml at all"}) {
        const juce::File f = folder_.getChildFile("broken.lxprj");
        f.replaceWithText(text);
        NerixDocument doc(f.getFullPathName());
        EXPECT_EQ(doc.getLoadError(), E::notParsed);
        EXPECT_FALSE(doc.hasChanged());
        doc.setGainValue(2.0);  // setters do nothing without a tree
        EXPECT_EQ(doc.getGainValue(), 1.0);
    }
    NerixDocument missing(path("nowhere.lxprj"));
    EXPECT_EQ(missing.getLoadError(), E::notParsed);
}

// An older project that does not state its rate at all opens at the default
// rate, as any missing attribute is filled in; it then counts as changed.
TEST_F(Test, AProjectWithoutARateOpensAtTheDefaultRate) {
    // The rate can be missing in two ways, as an absent attribute in an existing group or with the
    // whole group absent, and both must lead to the same default.
    for (const char* audio : {"<AUDIOSETTINGS AudioDeviceName=\"Dac\"/>", ""}) {
        SCOPED_TRACE(audio);
        const juce::File f = folder_.getChildFile("legacy.lxprj");
        // The track count of 0 is needed by the secondsToSamples() check below: with a track
        // declared and no files on disk it would answer 0 whatever the rate.
        f.replaceWithText(juce::String("<NERIX_DOCUMENT><RECORDINGSETTINGS BaseFilename=\"take\" NumberOfTracks=\"0\"/>") +
                          audio + "</NERIX_DOCUMENT>");
        NerixDocument doc(f.getFullPathName());
        EXPECT_EQ(doc.getLoadError(), NerixDocument::LoadError::none);
        ASSERT_NE(doc.getRoot(), nullptr);
        EXPECT_EQ(doc.getAudioDeviceFS(), 5644800);
        EXPECT_EQ(doc.secondsToSamples(1.0), 5644800);
        EXPECT_TRUE(doc.hasChanged());
        ASSERT_TRUE(doc.save());
        EXPECT_EQ(NerixDocument(f.getFullPathName()).getAudioDeviceFS(), 5644800);
    }
}

// These inputs must be turned away before the parser sees them. In the second, F0 9F is the first
// half of a four-byte sequence; in the third, E6 opens a three-byte one and the file ends. The
// last is one byte over kMaxFileBytes.
TEST_F(Test, FilesThatWouldHangOrOverreadTheParserAreRefused) {
    // The first hangs JUCE 7.0.5's parser for ever; the others are cut
    // UTF-8 sequences its reader runs past.
    const std::string files[] = {
        "<A><?x?>b",
        "<NERIX_DOCUMENT><RECORDINGSETTINGS BaseFilename=\"\xF0\x9F\"/></NERIX_DOCUMENT>",
        "<NERIX_DOCUMENT>\xE6",
        std::string(NerixDocument::kMaxFileBytes + 1, ' '),
    };
    for (const auto& bytes : files) {
        // Only the first 40 bytes go into the trace, so a failure on the oversized entry does not
        // print all of it.
        SCOPED_TRACE(bytes.substr(0, 40));
        const juce::File f = folder_.getChildFile("hostile.lxprj");
        // The data is written as raw bytes, because a text write could alter the broken sequences
        // that the test is about.
        ASSERT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));
        NerixDocument doc(f.getFullPathName());
        EXPECT_EQ(doc.getLoadError(), NerixDocument::LoadError::notParsed);
        EXPECT_EQ(doc.getRoot(), nullptr);
    }
}

TEST_F(Test, SettersWriteOnlyChangesAndGiveNewGroupsTheirDefaults) {
    const auto file = writeProject("s.lxprj", {"<NERIX_DOCUMENT><AUDIOSETTINGS AudioDeviceFS=\"44100\"/></NERIX_DOCUMENT>"});
    NerixDocument doc(file);
    // Loading has already added this group, so it is taken out again to see what the setter does
    // without it. The second argument makes JUCE delete the element as well as detach it.
    doc.getRoot()->removeChildElement(doc.getRoot()->getChildByName("EXPORTMETADATA"), true);
    doc.setExportAlbum("");  // equal to the absent value: nothing
    EXPECT_EQ(doc.getRoot()->getChildByName("EXPORTMETADATA"), nullptr);
    doc.setExportAlbum("Album");
    // A setter that has to create a group fills in the group's other attributes too, so a saved
    // group is complete even if only one value was ever set.
    const juce::XmlElement* meta = doc.getRoot()->getChildByName("EXPORTMETADATA");
    ASSERT_NE(meta, nullptr);
    EXPECT_TRUE(meta->hasAttribute("ExportArtworkPath"));
    EXPECT_EQ(meta->getStringAttribute("ExportAlbum"), "Album");

    // Both values are exact in binary, so they stay equal when widened from float to double. An
    // index past the end of the list reads as 0.
    doc.setActualDcOffsets({0.25f, -0.5f});
    EXPECT_EQ(doc.getActualDcOffset(0), 0.25);
    EXPECT_EQ(doc.getActualDcOffset(1), -0.5);
    EXPECT_EQ(doc.getActualDcOffset(7), 0.0);
    doc.setRecorded();
    EXPECT_TRUE(doc.isRecorded());
    doc.resetRecorded();
    EXPECT_FALSE(doc.isRecorded());
}

TEST_F(Test, SongListsAreSetAndResetWithTheirEndMarker) {
    NerixDocument doc;
    doc.create(folder_.getFullPathName(), "s", "DSD", 1, "", 0, 5644800);
    // Resetting makes one song plus a last entry that only marks the end. The length 1003 is cut
    // to whole bytes, 1000, and the fade-out point moves to that end.
    doc.resetSongs(1003);
    ASSERT_EQ(doc.getSongs().size(), 2u);
    EXPECT_EQ(doc.getSongs()[0]->name, "Song 01");
    EXPECT_EQ(doc.getSongs()[1]->start, 1000);
    EXPECT_EQ(doc.getFadeOutPosition(), 1000.0);

    doc.setSongs({});  // nothing
    EXPECT_EQ(doc.getSongs().size(), 2u);
    // Reset fades: no fade-in, and a fade-out point not yet placed, whose length is 0.
    doc.setFadeInLength(200);
    // The song list ends at 1000, so a length of 300 puts the fade-out point at 700.
    doc.setFadeOutLength(300);
    EXPECT_EQ(doc.getFadeOutLength(), 300.0);
    doc.resetFadeInPosition();
    doc.resetFadeOutPosition();
    // The raw attribute is read here because -1 is a marker and not a position. Taken as a
    // position it would give a length of 1000 + 1 = 1001, where the getter must answer 0.
    EXPECT_EQ(doc.getRoot()->getChildByName("FADESETTINGS")->getStringAttribute("FadeOutPosition"), "-1");
    EXPECT_EQ(doc.getFadeInLength(), 0.0);
    EXPECT_EQ(doc.getFadeOutLength(), 0.0);
    // The list needs its end marker, passed as a last entry without a name: two songs make three
    // entries. An index outside the list, such as 9 below, is ignored by setSongInfo().
    doc.setSongs({{"One", "A", 0}, {"Two", "B", 400}, {"", "", 800}});
    ASSERT_EQ(doc.getSongs().size(), 3u);
    doc.setSongInfo(1, "Second", "C");
    doc.setSongInfo(9, "ignored", "");
    doc.pushSnapshot();
    EXPECT_EQ(doc.getSongs()[1]->name, "Second");
    EXPECT_EQ(doc.getSongs()[1]->artist, "C");
    // Attributes are saved in the order they have in the tree, so NAME, SONGARTIST, TIME is also
    // the order in the file.
    const juce::XmlElement* first = doc.getRoot()->getChildByName("SONGLIST")->getChildElement(0);
    EXPECT_EQ(first->getAttributeName(0), "NAME");
    EXPECT_EQ(first->getAttributeName(1), "SONGARTIST");
    EXPECT_EQ(first->getAttributeName(2), "TIME");
}

TEST_F(Test, DeletingAnUnrecordedProjectRemovesOnlyWhatTheProgramMade) {
    NerixDocument doc;
    doc.create(folder_.getFullPathName(), "take", "DSD", 2, "", 0, 2822400);
    ASSERT_TRUE(doc.save());
    for (int i = 0; i < 2; ++i) {
        juce::File(doc.getTrackAudioFilePath(i)).create();
        juce::File(doc.getTrackWaveformFilePath(i)).create();
    }
    const juce::File dir(doc.getDocumentDirectory());
    dir.getChildFile("notes.txt").replaceWithText("the user's own file");
    // Success means that the program's own files are gone. The folder stays because of notes.txt,
    // and that does not count as a failure.
    EXPECT_TRUE(doc.deleteCreatedFiles());
    EXPECT_TRUE(dir.getChildFile("notes.txt").existsAsFile()) << "never a folder with other content";
    EXPECT_FALSE(juce::File(doc.getFilePath()).exists());
    EXPECT_FALSE(juce::File(doc.getTrackAudioFilePath(1)).exists());
    EXPECT_FALSE(juce::File(doc.getTrackWaveformFilePath(0)).exists());

    dir.getChildFile("notes.txt").deleteFile();
    // The project and track files were removed by the first call, so files already missing must
    // not turn the result into false.
    EXPECT_TRUE(doc.deleteCreatedFiles());
    EXPECT_FALSE(dir.exists()) << "an emptied folder goes too";
    EXPECT_TRUE(folder_.isDirectory()) << "and nothing above it";
}

// Each of the ten special characters becomes one underscore, which keeps the length of the name.
// Only the last ".lxprj" is cut off, so a doubled extension leaves "a.lxprj", and a path without a
// separator is returned whole as its own directory.
TEST_F(Test, NameHelpersAcceptBothSeparatorsAndCutTheLastExtension) {
    EXPECT_EQ(NerixDocument::sanitiseFileName("a#b@c,d;e:f<g>h^i|j?k"), "a_b_c_d_e_f_g_h_i_j_k");
    NerixDocument doc("C:\\proj\\a.lxprj.lxprj");  // not there: only the path is kept
    EXPECT_EQ(doc.getDocumentDirectory(), "C:\\proj");
    EXPECT_EQ(doc.getProjectName(), "a.lxprj");
    NerixDocument bare("nofolder");
    EXPECT_EQ(bare.getDocumentDirectory(), "nofolder");
    // With false as the last argument the file goes straight into the given folder; with true it
    // would get a folder of its own named after the project.
    doc.setFile("/p/", "x:y", false);
    EXPECT_EQ(doc.getFilePath(), "/p/x_y.lxprj");
}

// Reading stops at the first character that is not a digit: "12abc" gives 12, and "x" has no
// leading digits and gives 0. The sample rate does not follow this lenient rule.
TEST_F(Test, IntegersAreTheLeadingDigits) {
    const auto file = writeProject("i.lxprj", {
        "<NERIX_DOCUMENT><RECORDINGSETTINGS NumberOfTracks=\"12abc\"/>",
        "<AUDIOSETTINGS AudioDeviceFS=\"44100\" AudioDeviceBufferSize=\"x\"/></NERIX_DOCUMENT>"});
    NerixDocument doc(file);
    EXPECT_EQ(doc.getNumberOfTracks(), 12);
    EXPECT_EQ(doc.getAudioDeviceBufferSize(), 0);
}

TEST_F(Test, FadesAreCutWhenTheSongListChanges) {
    const int64_t rate = 2822400;
    NerixDocument doc;
    ASSERT_TRUE(doc.create(folder_.getFullPathName(), "fade", "DSD", 1, "", 0, int(rate)));
    // The track files must exist before the song list is set, or the limit in samples could not be
    // computed and no fade would be cut.
    juce::File(doc.getTrackAudioFilePath(0)).create();
    juce::File(doc.getTrackWaveformFilePath(0)).create();
    // The song ends at 400 s. The positions set next make a fade-in of 200 s and a fade-out of 400
    // - 100 = 300 s, both over the limit of 180 s, and the new list keeps the same start and end.
    doc.resetSongs(400 * rate + 5);
    doc.setFadeInPosition(double(200 * rate));
    doc.setFadeOutPosition(double(100 * rate));
    doc.setSongs({{"A", "", 0}, {"B", "", 250 * rate}, {"", "", 400 * rate}});
    EXPECT_EQ(doc.getFadeInLength(), double(180 * rate));
    EXPECT_EQ(doc.getFadeOutLength(), double(180 * rate));
}

// Even the root tag is kept as found, since loading does not insist on NERIX_DOCUMENT. Saving
// writes the loaded tree rather than a fresh one built from known fields, so data from other
// programs is carried along.
TEST_F(Test, UnknownElementsAndAttributesSurviveASave) {
    const auto file = writeProject("keep.lxprj", {
        "<OTHER_ROOT Extra=\"1\">",
        "  <AUDIOSETTINGS AudioDeviceFS=\"44100\" Vendor=\"x\"/>",
        "  <PRIVATE><DATA a=\"b\"/></PRIVATE>",
        "</OTHER_ROOT>"});
    NerixDocument doc(file);
    ASSERT_TRUE(doc.save());
    NerixDocument again(file);
    EXPECT_EQ(again.getRoot()->getTagName(), "OTHER_ROOT");
    EXPECT_EQ(again.getRoot()->getStringAttribute("Extra"), "1");
    EXPECT_EQ(again.getRoot()->getChildByName("AUDIOSETTINGS")->getStringAttribute("Vendor"), "x");
    EXPECT_NE(again.getRoot()->getChildByName("PRIVATE")->getChildByName("DATA"), nullptr);
}

}  // namespace

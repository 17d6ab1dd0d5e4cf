// Song-list files, the FileInfo text and the normalising property setter.
#include <player/library/jobs/Disc.h>
#include <player/library/jobs/ImportRestriction.h>
#include <player/library/jobs/TrackInfo.h>
#include <player/library/jobs/TrackReaders.h>

#include "../../tests/LibraryTestSupport.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include <sys/stat.h>

namespace {

using namespace librarytest;
using Lumivex::LXSLReader;
using Lumivex::TrackInfo;

// The stream is a temporary, so the file is flushed and closed by the end of the statement and a
// reader can open it at once. Binary mode keeps the bytes as given, which the malformed cases
// need.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Builds one track that the reader accepts when the defaults are used. Gain is written with a
// decimal comma and TitleReplayGain with a point, so both spellings get read, and there is no
// album gain. Leaving out Control gives a track the reader passes over. The extra text goes in as
// a sibling after FileInfo.
std::string trackXml(const std::string& fileInfo, const std::string& rate = "44100", const std::string& extra = {},
                     bool withControl = true) {
    return "<Track><Name>song</Name><TextData><Title>T</Title><Album>Al</Album></TextData>"
           "<DataSpec><Bit>16</Bit><SampleRate>" + rate +
           "</SampleRate><Format>wav</Format><Channels>2</Channels></DataSpec>" +
           (withControl ? "<Control><Gain>1,5</Gain><TitleReplayGain>-3.5</TitleReplayGain></Control>" : "") +
           "<FileInfo>" + fileInfo + "</FileInfo>" + extra + "</Track>";
}

// The root name is in lower case here, while some cases below spell it LumivexProject. Both are
// read, so the root's case doesn't matter.
std::string songList(const std::string& tracks, const std::string& version = "2.0.0.0") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lumivexproject version=\"" + version + "\">" + tracks +
           "</lumivexproject>";
}

class SongSourceTest : public LibraryTest {};

TEST_F(SongSourceTest, SongListVersionGateAndRefusedDocuments) {
    struct Case {
        std::string text;
        bool read;
        const char* error;
    };
    // This source need not exist: a track whose file is missing is still returned, so these cases
    // depend on the document alone.
    const std::string one = trackXml("<File><FilePath option=\"absolute\">/x.wav</FilePath></File>");
    const Case cases[] = {
        {songList(one, "2.0.0.0"), true, ""},
        {songList(one, "v1.5"), true, ""},
        {"<LumivexProject>" + one + "</LumivexProject>", true, ""},  // no version attribute
        {songList(one, "2.0.0.1"), false, "Songlist_NewerVersion"},
        {songList(one, "3"), false, "Songlist_NewerVersion"},
        {"<Other>" + one + "</Other>", false, "Songlist_Invalid"},
        {"not xml", false, "Songlist_Invalid"},
        // A document type declaration is never expanded: the file is refused.
        {"<?xml version=\"1.0\"?><!DOCTYPE LumivexProject [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
             songList(one).substr(songList(one).find('\n') + 1),
         false, "Songlist_Invalid"},
        // Texts JUCE's parser would spin on or read past the end of are refused unread.
        {"<LumivexProject>" + one + "<?x?>b</LumivexProject>", false, "Songlist_Invalid"},
        {"<A><?x?>b", false, "Songlist_Invalid"},
        {"<A><<!DOCTYPE x>?x?>b", false, "Songlist_Invalid"},  // would become the one above once the type went
        {songList(one + "<Track><Name>&<x>&a;<></Name></Track>"), false, "Songlist_Invalid"},
        {songList(one + "<Track><Name>\xC3</Name></Track>"), false, "Songlist_Invalid"},
    };
    // Each case overwrites the same file, and a new reader opens it, so no state passes from one
    // case to the next.
    for (const auto& c : cases) {
        writeText(file("list.lxsl"), c.text);
        LXSLReader reader(file("list.lxsl").string());
        EXPECT_EQ(reader.next() != nullptr, c.read) << c.text;
        // Without a string table the localised text is its key.
        EXPECT_EQ(reader.getErrorText(), c.error) << c.text;
    }
    // Neither a pipe without a writer nor a folder named as a list blocks or reads.
    ASSERT_EQ(::mkfifo(file("pipe.lxsl").c_str(), 0600), 0);
    std::filesystem::create_directories(file("folder.lxsl"));
    // The names carry the list extension, so the reader has to look at what kind of entry it is.
    // Opening a pipe for reading normally waits for a writer, so a reader that simply opened it
    // would hang here instead of failing an expectation.
    for (const char* name : {"pipe.lxsl", "folder.lxsl"}) {
        LXSLReader reader(file(name).string());
        EXPECT_EQ(reader.next(), nullptr) << name;
        EXPECT_EQ(reader.getErrorText(), "Songlist_Invalid") << name;
    }
    EXPECT_EQ(LXSLReader::parseVersion("2.0.0.1"), (2u << 24) | 1u);
    EXPECT_EQ(LXSLReader::parseVersion("1.2"), (1u << 24) | (2u << 16));
}

TEST_F(SongSourceTest, SongListTracksPathsMarksAndRefusals) {
    // One letter is enough for a source: the reader reports it as found without needing real
    // audio, and takes rate and format from the list's own DataSpec.
    writeText(file("lists/near.wav"), "x");
    writeText(file("far.wav"), "x");
    writeText(file("lists/cover.jpg"), "not a picture");
    // Both paths exist, so the result shows which one wins: the relative one, resolved against the
    // list's folder and not the working directory.
    const std::string both = "<File><FilePath option=\"relative\">near.wav</FilePath><FilePath option=\"absolute\">" +
                             file("far.wav").string() + "</FilePath><StartSample>5</StartSample>"
                             "<StopSample>-1</StopSample></File>";
    // Neither path exists here. The track is still returned, marked as not found, and it names the
    // relative path resolved against the list's folder.
    const std::string missing = "<File><FilePath option=\"relative\">gone.wav</FilePath>"
                                "<FilePath option=\"absolute\">/nowhere/gone.wav</FilePath></File>";
    const std::string capital = "<File><FilePath option=\"Relative\">near.wav</FilePath></File>";
    // The first two marks are 0.3 ms apart and out of order. Only the first listed, 1.0004, is
    // kept, and 2,5 is read as 2.5, so three marks give two.
    const std::string marks = "<Marker><Mark><Time>1.0004</Time></Mark><Mark><Time>1.0001</Time></Mark>"
                              "<Mark><Time>2,5</Time></Mark></Marker>";
    const std::string picture = "<Picture><FilePath option=\"relative\">cover.jpg</FilePath></Picture>";
    // Five tracks: a good one whose rate has a decimal comma, one with missing files, one without
    // Control, one at 22050 Hz, and one whose files sit in a Section and which names a picture.
    writeText(file("lists/list.lxsl"),
              songList(trackXml(both, "44100,0", marks) + trackXml(missing) + trackXml(capital, "44100", {}, false) +
                       trackXml(both, "22050") + trackXml("<Section><Track>" + both + "</Track></Section>" + picture)));

    LXSLReader reader(file("lists/list.lxsl").string());
    // The count is taken before any track is judged, so it includes the two that next() will pass
    // over.
    EXPECT_EQ(reader.getTrackCount(), 5);
    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->sourcesFound);
    EXPECT_EQ(first->collectFilePaths(), std::vector<std::string>{file("lists/near.wav").string()});
    // The start sample comes along with the path that was chosen.
    EXPECT_EQ(first->song.GetSection(0)->GetTrack(0)->GetFile(0)->StartSample, 5);
    EXPECT_EQ(first->sampleRate, 44100.0);
    EXPECT_TRUE(first->lossless);
    EXPECT_FALSE(first->compressed);
    EXPECT_EQ(first->format, "WAV");
    EXPECT_FLOAT_EQ(first->gain, 1.5f);
    EXPECT_EQ(first->getMarkers(), (std::vector<double>{1.0004, 2.5}));
    // The two replay gains are optional values: the title's was in Control, while the album's was
    // absent and so stays unset instead of becoming 0.
    ASSERT_TRUE(first->titleReplayGain);
    EXPECT_FALSE(first->albumReplayGain);

    auto second = reader.next();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->sourcesFound);
    EXPECT_EQ(second->collectFilePaths(), std::vector<std::string>{file("lists/gone.wav").string()});

    // The track without Control and the 22050 Hz one are passed over.
    auto last = reader.next();
    ASSERT_TRUE(last);
    // Three tracks returned and two skipped make up the five counted. The skips happened inside
    // the third call to next(), which went on until it found a usable track.
    EXPECT_EQ(reader.getSkippedCount(), 2);
    // A named picture file that is no JPEG or PNG is not kept.
    EXPECT_EQ(last->attachedPicturePath, "");
    // The end of the list is also told by a null result, so a caller needs the error text to tell
    // it from a refused document.
    EXPECT_FALSE(reader.next());
}

TEST_F(SongSourceTest, MissingPartsAreNamedInOrder) {
    TrackInfo info;
    std::string error;
    // DataSpec is present though empty, so it isn't reported. The other three parts are absent,
    // and their messages are joined in a fixed order with nothing between them.
    auto track = juce::XmlDocument::parse("<Track><Name>x</Name><DataSpec/></Track>");
    EXPECT_FALSE(Lumivex::readSongListTrack(info, *track, error, {}));
    EXPECT_EQ(error, "Text data tag not found.Control tag not found.File info tag not found.");
}

TEST_F(SongSourceTest, FileInfoTextRoundTrips) {
    Lumivex::CPlaylistSong song;
    // The ampersand has to be escaped in the text and come back as a plain character. The stop
    // sample of -1 has to survive as a negative number.
    song.AddSection()->AddTrack()->AddFile()->Set("/music/a & b.wav", 0, -1, 0);
    auto* second = song.AddSection();
    second->AddTrack()->AddFile()->Set("/music/left.wav", 10, 20, 7);
    second->AddTrack()->AddFile()->Set("/music/right.wav", 10, 20, 7);
    const std::string text = Lumivex::songListToXmlText(song);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(text.find("<StopSample type=\"integer\">-1</StopSample>"), std::string::npos);
    Lumivex::CPlaylistSong back;
    // The result says whether the sources exist, not whether the text was understood: the song is
    // filled either way, as the checks below show.
    EXPECT_FALSE(Lumivex::loadFileInfoXml(back, text));  // the files do not exist
    ASSERT_EQ(back.GetSectionCount(), 2);
    EXPECT_EQ(back.GetSection(1)->GetTrackCount(), 2);
    EXPECT_EQ(back.GetSection(0)->GetTrack(0)->GetFile(0)->FilePath, "/music/a & b.wav");
    EXPECT_EQ(back.GetSection(1)->GetTrack(1)->GetFile(0)->MediaUniqueID, 7);
    // The library's album key reads the same text.
    LumivexPlaylistRecord record;
    record.FilePaths = text;
    // The key contains the folder of the first source after a colon, so finding it proves that the
    // record could read the path from this text.
    EXPECT_NE(record.getAlbumKey().find(":/music"), std::string::npos);
}

// Rows written by hand or by older versions: the song library, the edit
// actions' reading and the album key see the same sources in each.
TEST_F(SongSourceTest, HandMadeFileInfoRowsReadAlikeEverywhere) {
    const std::string there = file("there.wav").string();
    writeText(there, "RIFF");
    const std::string missing = file("gone/missing.wav").string();
    struct Case {
        const char* name;
        std::string text;
        // The outer list holds the tracks of the single section, the inner one the files of each
        // track. Two files in one track and one file in each of two tracks are therefore different
        // expectations.
        std::vector<std::vector<std::pair<std::string, int64_t>>> tracks;  // per track: (path, stop) of each file
        bool allFound;
    };
    // The option's value and the attribute's own name are parameters so that a case can change the
    // spelling of either.
    const auto filePath = [](const std::string& path, const char* option = "absolute", const char* attribute = "option") {
        return std::string("<FilePath type=\"string\" ") + attribute + "=\"" + option + "\">" + path + "</FilePath>";
    };
    const Case cases[] = {
        {"the writer's own form",
         "<FileInfo><Section><Track><File>" + filePath(there) +
             "<StartSample>1</StartSample><StopSample>-1</StopSample></File></Track></Section></FileInfo>",
         {{{there, -1}}}, true},
        {"a missing StopSample reads as 0",
         "<FileInfo><Section><Track><File>" + filePath(there) + "</File></Track></Section></FileInfo>",
         {{{there, 0}}}, true},
        {"tag and attribute names in any case, another root name",
         "<fileinfo><SECTION><track><file>" + filePath(there, "ABSOLUTE", "Option") +
             "<stopsample>9</stopsample></file></track></SECTION></fileinfo>",
         {{{there, 9}}}, true},
        {"the older layout: Files right under FileInfo",
         "<Other><File>" + filePath(missing) + "<StopSample>5</StopSample></File><File>" + filePath(there) +
             "</File></Other>",
         {{{missing, 5}, {there, 0}}}, false},
        {"a relative path without a song-list folder gives way to the absolute one",
         "<FileInfo><Section><Track><File>" + filePath("gone/x.wav", "relative") + filePath(there) +
             "</File></Track></Section></FileInfo>",
         {{{there, 0}}}, true},
        {"two tracks, the first file missing",
         "<FileInfo><Section><Track><File>" + filePath(missing) + "</File></Track><Track><File>" + filePath(there) +
             "</File></Track></Section></FileInfo>",
         {{{missing, 0}}, {{there, 0}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumivexPlaylistRecord record;
        record.FilePaths = c.text;
        // The assertions leave only this lambda, so after a mismatch the remaining readers of the
        // same row are still checked. Each case expects exactly one section. In the older layout
        // that section is made up by the reader, with one track holding both files.
        const auto expect = [&](const Lumivex::CPlaylistSong& song) {
            ASSERT_EQ(song.GetSectionCount(), 1);
            const auto* section = song.GetSection(0);
            ASSERT_EQ(section->GetTrackCount(), static_cast<int32_t>(c.tracks.size()));
            for (size_t t = 0; t < c.tracks.size(); ++t) {
                const auto* track = section->GetTrack(static_cast<int32_t>(t));
                ASSERT_EQ(track->GetFileCount(), static_cast<int32_t>(c.tracks[t].size()));
                for (size_t f = 0; f < c.tracks[t].size(); ++f) {
                    EXPECT_EQ(track->GetFile(static_cast<int32_t>(f))->GetPath(), c.tracks[t][f].first);
                    EXPECT_EQ(track->GetFile(static_cast<int32_t>(f))->GetStopSample(), c.tracks[t][f].second);
                }
            }
        };
        // The song library: a row's sources and the song a player opens.
        Lumivex::CPlaylistSong library;
        // True only when each file of the row exists. The song is filled even when it returns
        // false, so the comparison after it holds for rows with missing files too.
        EXPECT_EQ(Lumivex::findSongSources(library, record), c.allFound);
        expect(library);
        TrackInfo info;
        // The sources are not to be opened here: the file that exists holds just four bytes and is
        // no playable audio.
        info.loadFromRecord(record, false);
        expect(info.song);
        // The join, divide and channel-link actions' reading.
        Lumivex::CPlaylistSong actions;
        // The arguments are the other way round from the overload in the round-trip test, and so
        // is the sense of the result. This one returns true even for the rows with missing files,
        // so it must not be used to learn whether the sources exist.
        EXPECT_TRUE(Lumivex::loadFileInfoXml(record.FilePaths, actions));
        expect(actions);
        // The album key's first source.
        const std::string first = c.tracks.front().front().first;
        EXPECT_EQ(Lumivex::firstFilePathOfFileInfoXml(record.FilePaths), first);
        EXPECT_EQ(record.getFirstSourceFolder(), std::filesystem::path(first).parent_path().string());
    }
}

// The keys that name an edit: the date's and time's parts name the date and
// the time, the counts name their numbers, and indexes outside name nothing.
TEST(TrackInfoProperties, ChangeTargetKeysByIndex) {
    // Valid sound indexes run from 0 to 8. Both neighbours, -1 and 9, give an empty string and not
    // a null pointer, so a caller can use the result unchecked.
    const std::pair<int, const char*> sound[] = {{-1, ""}, {0, "ChangeTarget_Gain"}, {6, "ChangeTarget_Balance"},
                                                 {8, "ChangeTarget_InvertPhase"}, {9, ""}};
    // The keys are C strings, so they are compared by content; comparing the pointers would prove
    // nothing.
    for (const auto& [index, key] : sound) EXPECT_STREQ(TrackInfo::getSoundChangeTargetKey(index), key) << index;
    // Several indexes share a key: 7 and 9 both give the date, 10 and 12 the time. The last valid
    // index is 16.
    const std::pair<int, const char*> tags[] = {{-1, ""},
                                                {0, "ChangeTarget_SongName"},
                                                {4, "ChangeTarget_AlbumArtist"},
                                                {7, "ChangeTarget_RecDate"},
                                                {9, "ChangeTarget_RecDate"},
                                                {10, "ChangeTarget_RecTime"},
                                                {12, "ChangeTarget_RecTime"},
                                                {14, "ChangeTarget_TrackNumber"},
                                                {16, "ChangeTarget_DiscNumber"},
                                                {17, ""}};
    for (const auto& [index, key] : tags) EXPECT_STREQ(TrackInfo::getTagChangeTargetKey(index), key) << index;
}

TEST(TrackInfoProperties, NormalisedAsStored) {
    struct Case {
        int property;
        std::string in, out;
    };
    // Values that are too large are cut to the nearest valid one, so month 13 becomes 12. A year
    // or day of zero becomes blanks of the field's full width, four or two. A two-digit year gets
    // 20 in front, and a track number keeps its digits only, so "3 of 12" is stored as 312.
    // Literals are split after an escape where the next letter is a hex digit, which would
    // otherwise be taken into the escape.
    const Case cases[] = {
        {TrackInfo::kYear, "98", "2098"},   {TrackInfo::kYear, "0", "    "},    {TrackInfo::kMonth, "13", "12"},
        {TrackInfo::kDay, "00", "  "},      {TrackInfo::kHour, "25", "23"},     {TrackInfo::kMinute, "75", "59"},
        {TrackInfo::kTrackNumber, "3 of 12", "312"},
        {TrackInfo::kTitle, "\xEF\xBC\xA1\xEF\xBC\xA2\xE3\x80\x80\xEF\xBC\x91", "AB 1"},  // full-width
        {TrackInfo::kSongName, "a\xEF\xBC\x9A" "b", "a\xEF\xBC\x9A" "b"},                    // full-width colon kept
        {TrackInfo::kTitle, "a\xEF\xBC\x9A" "b", "a:b"},
        {TrackInfo::kTitle, "e\xCC\x81", "\xC3\xA9"},  // NFC
        // The page protocol's separators and other control characters become spaces.
        {TrackInfo::kTitle, "a\x1F" "b\x1E" "c\x01" "d", "a b c d"},
        {TrackInfo::kArtist, "\xE9\x9F\xB3\x1E" "x", "\xE9\x9F\xB3 x"},
    };
    for (const auto& c : cases) {
        // A new object for each case keeps one property's result from affecting the next.
        TrackInfo info;
        info.setPropertyValue(c.property, c.in);
        EXPECT_EQ(info.getPropertyValue(c.property), c.out) << c.property << " " << c.in;
    }
    TrackInfo info;
    // The sound setters round to a fixed step: a tenth for the gain, a hundredth for the balance.
    // So 60.04 is stored as 60.0, 0.006 as 0.01, and -0.05 goes away from zero to -0.1.
    info.setGain(60.04f);
    EXPECT_FLOAT_EQ(info.gain, 60.0f);
    info.setGain(-0.05f);
    EXPECT_FLOAT_EQ(info.gain, -0.1f);
    info.setBalance(0.006f);
    EXPECT_FLOAT_EQ(info.balance, 0.01f);
    // The two fades are handled separately: 25 is cut to the limit of 20, while 0.04 is too small
    // to count and becomes 0.
    info.setFadeTimes(25, 0.04f);
    EXPECT_FLOAT_EQ(info.fadeInTime, 20.0f);
    EXPECT_FLOAT_EQ(info.fadeOutTime, 0.0f);
}

TEST(TrackInfoRecords, LongTotalsAndMissingNumbersSurviveTheRow) {
    TrackInfo info;
    info.song.AddSection()->AddTrack()->AddFile()->Set("/music/night take.wav", 0, -1, 0);
    info.sampleRate = 44100;
    info.bitsPerSample = 24;
    // More than a day, to show that the hours are not wrapped at 24. The half second is dropped
    // when the time is written as text.
    info.hours = 25;
    info.minutes = 3;
    info.seconds = 4.5;
    LumivexPlaylistRecord record;
    info.storeToRecord(record);
    EXPECT_EQ(record.TotalTime, "25:03:04");
    EXPECT_EQ(record.Title, "night take");  // no title: the file's name
    // A missing number stays unset in the row and does not become 0.
    EXPECT_FALSE(record.TrackNumber);
    // An unset date still has the full ten characters, with blanks in place of the digits, so its
    // parts stay at fixed positions.
    EXPECT_EQ(record.RecDate, "    -  -  ");
    TrackInfo back;
    back.loadFromRecord(record);
    EXPECT_EQ(back.hours, 25);
    EXPECT_EQ(back.minutes, 3);
    // The length is rebuilt from the row's text, so the half second is gone: 90184 s at 44100 Hz
    // is 3977114400 samples. That is beyond a signed 32-bit number, hence the 64-bit factor.
    EXPECT_EQ(back.lengthSamples, (25 * 3600 + 3 * 60 + 4) * int64_t{44100});
}

// A song being imported gives the album key of the row it is stored as, so
// that songs read now and rows read later group into the same album.
TEST(TrackInfoRecords, AnImportedSongsAlbumKeyIsThatOfItsRow) {
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        TrackInfo info;
        info.song.AddSection()->AddTrack()->AddFile()->Set("/music/Album/01 First.flac", 0, -1, 0);
        info.sampleRate = 96000.0;
        // The depth is set to 24 in both runs, yet the compressed song's key begins with 0: depth
        // isn't used to tell compressed songs apart.
        info.bitsPerSample = 24;
        info.compressed = compressed;
        info.format = compressed ? "MP3" : "WAV";
        info.setPropertyValue(TrackInfo::kAlbum, "Album");
        LumivexPlaylistRecord record;
        info.storeToRecord(record);
        EXPECT_EQ(info.getAlbumKey(), record.getAlbumKey());
        // The expected text is spelled out as well, since two keys that were wrong in the same way
        // would still be equal. The parts are depth, rate, format, album and the folder of the
        // first source.
        EXPECT_EQ(info.getAlbumKey(), compressed ? "0:96000:MP3:Album:/music/Album" : "24:96000:WAV:Album:/music/Album");
    }
}

// Listeners hear a property only when it is stored changed and the setter
// asks for it, a balance that changed, and the sources once they are opened.
TEST_F(SongSourceTest, TrackInfoListenersHearWhatChanged) {
    // Events are logged as text in one list, so the final comparison checks their order and that
    // there are no extra ones, as well as their content.
    struct Heard : Lumivex::TrackInfoListener {
        std::vector<std::string> events;
        void propertyChanged(TrackInfo&, int p) override { events.push_back("property " + std::to_string(p)); }
        void soundSettingChanged(TrackInfo&, int what) override { events.push_back("sound " + std::to_string(what)); }
        void sourceStateChanged(TrackInfo& info) override {
            events.push_back(info.sourcesFound ? "sources found" : "sources missing");
        }
    } heard;
    const std::string wav = file("mono.wav").string();
    // This needs sox on the path. A tenth of a second at 44100 Hz is 4410 samples, which is the
    // stop sample given to the source below.
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 '" + wav + "' trim 0 0.1").c_str()), 0);
    TrackInfo info;
    info.addListener(&heard);
    info.addListener(&heard);  // once only
    info.setPropertyValue(TrackInfo::kTitle, "A", true);
    info.setPropertyValue(TrackInfo::kTitle, "A", true);        // unchanged
    info.setPropertyValue(TrackInfo::kArtist, "B");             // not asked
    info.setPropertyValue(TrackInfo::kMonth, "13", true);       // stored as 12
    info.setPropertyValue(TrackInfo::kMonth, "12", true);       // the same once normalised
    info.setBalance(0.5f);
    info.setBalance(0.501f);  // the same 0.01 step
    // A song without sections gives null here and is not an error.
    EXPECT_EQ(info.getFirstSourceFile(), nullptr);
    info.song.AddSection()->AddTrack()->AddFile()->Set(wav, 0, 4410, 0);
    ASSERT_NE(info.getFirstSourceFile(), nullptr);
    EXPECT_EQ(info.getFirstSourceFile()->GetPath(), wav);
    // A mono song's balance becomes 0 when its sources are read.
    EXPECT_TRUE(info.loadFromSong(true));
    // These values come from the opened file: the test set neither the channels nor the format.
    EXPECT_EQ(info.numChannels, 1);
    EXPECT_EQ(info.getFormat(), "WAV");
    EXPECT_FALSE(info.needsFileInfo);
    info.removeListener(&heard);
    info.setPropertyValue(TrackInfo::kTitle, "C", true);
    // Property 1 is the title and 7 the month, each heard once despite the repeated calls. The
    // first sound 6 is the balance set to 0.5, the second its return to 0 for the mono file. That
    // one comes before the source event, so a listener told of the sources already sees the final
    // balance. The title C is absent because the listener had been removed.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"property 1", "property 7", "sound 6", "sound 6", "sources found"}));

    // A row read back opens its sources only when asked; a missing file says so.
    LumivexPlaylistRecord row;
    info.gain = 3;
    info.fadeInType = 1;
    info.storeToRecord(row);
    TrackInfo back;
    back.loadFromRecord(row);
    EXPECT_TRUE(back.needsFileInfo);
    back.loadFromRecord(row, true);
    EXPECT_FALSE(back.needsFileInfo);
    EXPECT_TRUE(back.sourcesFound);
    back.slotIndex = 4;
    back.replayGainEnabled = true;
    back.resetSoundSettings();
    // The reset also gives up the slot, which goes back to -1 for none, and not only the audible
    // settings.
    EXPECT_EQ(back.slotIndex, -1);
    EXPECT_FALSE(back.replayGainEnabled);
    EXPECT_EQ(back.gain, 0.0f);
    EXPECT_EQ(back.fadeInType, 0);
    std::filesystem::remove(wav);
    // The object had found its file before, so this shows that loading looks at the disk again and
    // replaces the earlier answer.
    EXPECT_FALSE(back.loadFromSong());
    EXPECT_FALSE(back.sourcesFound);
}

// A row's length ("hh:mm:ss", hours of any width) comes back as its seconds.
TEST_F(SongSourceTest, TrackInfoLengthIsTheRowsTotalTimeInSeconds) {
    // The first row is 3600 + 120 + 5 = 3725 seconds. The second, at its rate, is over a million
    // million samples, far beyond 32 bits. The last has no rate, and its length must come out as 0
    // and not as the result of a division by zero.
    const struct {
        const char* totalTime;
        double rate, seconds;
    } cases[] = {{"01:02:05", 44100, 3725}, {"100:00:00", 2822400, 360000}, {"00:00:59", 96000, 59},
                 {"00:00:07", 0, 0}};
    for (const auto& c : cases) {
        LumivexPlaylistRecord row;
        row.TotalTime = c.totalTime;
        row.SampleRate = c.rate;
        TrackInfo info;
        info.loadFromRecord(row);
        EXPECT_DOUBLE_EQ(info.getLengthSeconds(), c.seconds) << c.totalTime << " at " << c.rate;
    }
}

// The files of a FileInfo text: each once, in order, missing ones too; a text
// that does not parse adds nothing.
TEST_F(SongSourceTest, FilePathsOfAFileInfoTextAreEachListedOnce) {
    Lumivex::CPlaylistSong edit;
    auto* section = edit.AddSection();
    section->AddTrack()->AddFile()->Set("/music/b.wav", 0, 10, 0);
    auto* track = section->AddTrack();
    track->AddFile()->Set("/music/a.wav", 0, 10, 0);
    track->AddFile()->Set("/music/b.wav", 20, 30, 0);
    // The list already holds one path, to show that the call adds to it and also compares with
    // what was there. The edit names b, a, b: the first b is added, a is already listed, and the
    // second b is a repeat, even though it covers another range.
    std::vector<std::string> files{"/music/a.wav"};
    Lumivex::filePathsOfFileInfoXml(Lumivex::songListToXmlText(edit), files);
    EXPECT_EQ(files, (std::vector<std::string>{"/music/a.wav", "/music/b.wav"}));
    // The tags are left open, so the text doesn't parse, and the paths gathered before must stay
    // as they were.
    Lumivex::filePathsOfFileInfoXml("<FileInfo><Section>", files);
    EXPECT_EQ(files.size(), 2u);
}

// The folder walk: hidden files and folders skipped, exclusions by exact
// path, sorted ignoring case; a path that is no folder is itself the list.
TEST_F(SongSourceTest, CollectFilesWalksAFolderAsTheImportDoes) {
    const auto root = file("disc");
    // Names with a leading dot are not treated alike: .hidden and the folder .secret are left out,
    // but ._apple is listed. Code that uses the list has to expect such entries.
    for (const char* name : {"b.txt", "A.dsf", "sub/c.wav", ".hidden", ".secret/d.wav", "._apple"})
        writeText(root / name, "x");
    // The old entry must be gone afterwards: the walk replaces the list and does not add to it.
    std::vector<std::string> out{"stale"};
    Lumivex::DiscLoader::collectFiles(root.string(), {(root / "A.dsf").string()}, out);
    EXPECT_EQ(out, (std::vector<std::string>{(root / "._apple").string(), (root / "b.txt").string(),
                                             (root / "sub/c.wav").string()}));
    // The same list is used again, so this also shows that the earlier folder's files are cleared.
    Lumivex::DiscLoader::collectFiles((root / "b.txt").string(), {}, out);
    EXPECT_EQ(out, std::vector<std::string>{(root / "b.txt").string()});
    // The callback asks for a stop at once. The list comes back empty, without the files of the
    // previous call, so a stopped walk can't be taken for a result.
    Lumivex::DiscLoader::collectFiles(root.string(), {}, out, [] { return true; });
    EXPECT_TRUE(out.empty()) << "a walk told to stop gives nothing";
}

TEST(ImportRestrictionTable, PatternsAndAcceptedFormats) {
    const auto& restriction = Lumivex::ImportRestriction::getInstance();
    // The whole string is compared, so order and separators count too: the picture patterns below
    // end with a semicolon, while these do not.
    EXPECT_EQ(restriction.audioFilePatterns(),
              "*.wav;*.aif;*.aiff;*.dff;*.dsf;*.wsd;*.mp3;*.wma;*.m4a;*.fla;*.flac;*.cda;*.prj;*.lxsl");
    EXPECT_EQ(restriction.pictureFilePatterns(),
              "*.jpg;*.jpeg;*.png;*.aif;*.aiff;*.dsf;*.mp3;*.wma;*.m4a;*.fla;*.flac;");
    EXPECT_TRUE(restriction.isAccepted(2822400, 2, "DSF"));
    // This is the same rate for which the song-list reader passes over a track.
    EXPECT_FALSE(restriction.isAccepted(22050, 2, "WAV"));
    EXPECT_FALSE(restriction.isAccepted(44100, 8, "WAV"));
    EXPECT_FALSE(restriction.isAccepted(44100, 2, "MPEG"));
    // The format name is compared with its case, so callers must pass it in capitals, as TrackInfo
    // gives it.
    EXPECT_FALSE(restriction.isAccepted(44100, 2, "wav"));
}

}  // namespace

namespace {

std::string shell(const std::string& command) {
    // The deleter closes the pipe on leaving the function. A failed popen gives null, which skips
    // both the loop and the deleter and returns an empty text. The exit status is not kept, so the
    // caller has to judge success from the output.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    std::string out;
    // A line longer than the buffer arrives in pieces, which are joined again in the result.
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

// The size of a song's picture: a picture file counts whole; an audio file
// counts only the picture embedded in it (metaflac puts one into a FLAC).
TEST_F(SongSourceTest, AttachedPictureSizeCountsThePictureOnly) {
    const auto folder = file("pictures");
    std::filesystem::create_directories(folder);
    // The quotes keep a folder name with spaces together in the shell.
    const std::string q = "'" + folder.string() + "'";
    // The steps are chained so that the first failure ends them. The final word is printed only
    // when the picture, the plain FLAC and the tagged FLAC have been made, which stands in for the
    // missing exit status.
    const std::string made =
        shell("cd " + q + " && ffmpeg -v error -f lavfi -i color=red:s=32x32 -frames:v 1 cover.jpg"
                              " && sox -n -r 44100 -c 2 -b 16 plain.wav trim 0 1 && sox plain.wav plain.flac"
                              " && cp plain.flac tagged.flac && metaflac --import-picture-from=cover.jpg tagged.flac"
                              " && echo done");
    ASSERT_EQ(made, "done\n");
    const auto picture = static_cast<int64_t>(std::filesystem::file_size(folder / "cover.jpg"));
    // With an empty picture the cases expecting its size would look the same as those expecting 0.
    ASSERT_GT(picture, 0);
    struct Case { std::string path; int64_t bytes; };
    // The two FLAC files hold the same audio and differ by the embedded picture, so the result
    // can't include the audio's size. An empty path and missing files, picture or audio, count as
    // 0 and raise no error.
    for (const Case& c : {Case{"", 0}, Case{(folder / "cover.jpg").string(), picture},
                          Case{(folder / "tagged.flac").string(), picture}, Case{(folder / "plain.flac").string(), 0},
                          Case{(folder / "missing.jpg").string(), 0}, Case{(folder / "missing.flac").string(), 0}})
        EXPECT_EQ(Lumivex::attachedPictureSize(c.path), c.bytes) << c.path;
}

}  // namespace

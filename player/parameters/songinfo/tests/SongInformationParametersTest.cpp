// The song information panel over a small library, written over the real
// WebSocket: edits as named undo steps, balance texts, slider drags as one
// step, the guard while recording, and the artwork the page is served.

#include "../../../library/tests/LibraryTestSupport.h"
#include "../../tests/GuiEnvironment.h"
#include "../../tests/SongEditFixture.h"

#include <player/app/server/FileRequestHandler.h>
#include <player/app/testsupport/MessageThreadServerFixture.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>
#include <player/library/FileInfoXml.h>
#include <player/parameters/songinfo/SongInformationParameters.h>
#include <player/ui/TextHelpers.h>

#include <player/audiofile/songedit/CPlaylist.h>

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>

using namespace Lumivex;
namespace N = ParameterName::SongInformation;

namespace {

// Checks that what a page writes to the song parameters reaches the stored song as undoable edits,
// and that a refresh carries stored values back without making any. The fixture opens a one-song
// playlist and builds the panel over the shared registry and command history. A test writes
// through drive() or straight to a parameter, then compares the parameter texts, the stored row
// and the undo history. Jobs the panel posts run later on the message thread, so a test that
// writes or refreshes directly calls settle() before it expects their effect. Plain tests beside
// the fixture cover the balance text conversion and the joining of overview files.
class SongInfoTest : public servertest::MessageThreadServerFixture, protected parametertest::SongEditLibrary {
protected:
    void SetUp() override {
        MessageThreadServerFixture::SetUp();
        registerFixedParameters(*registry);
        std::vector<LumivexPlaylistRecord> songs{librarytest::song("A")};
        // A balance other than the centre gives the balance test a stored value, shown as "L30",
        // that a differently spelled text can match.
        songs[0].Balance = -0.3f;
        SongEditLibrary::open(library.path(), songs);
        // A fatal assertion inside open() leaves only that function, so SetUp has to stop here
        // itself before it builds the panel over a library that did not open.
        if (HasFatalFailure()) return;
        rowId = songs[0].Id;
        SongInformationParameters::Hooks hooks;
        // callAsync queues the job even when it is called on the message thread, so nothing posted
        // has run when the posting call returns.
        hooks.post = [](std::function<void()> job) { juce::MessageManager::callAsync(std::move(job)); };
        hooks.currentSong = [this] { return std::make_pair(playlist, rowId); };
        // The lambda captures the fixture and reads the flag at each call, so a test can switch
        // recording on after the panel is built.
        hooks.editsBlocked = [this] { return recording; };
        hooks.showArtwork = [](const std::string& path) {
            loadArtworkImage(std::string(kSongInformationArtworkPath), path);
        };
        hooks.recording = [this] { return recordingInfo; };
        info = std::make_unique<SongInformationParameters>(*registry, *commands, parametertest::englishStepName, hooks);
        info->refresh();
        settle();
    }
    void TearDown() override {
        // The panel was built over the registry, the command history and hooks that point into
        // this fixture, so it is destroyed before the library and the server are taken down.
        info.reset();
        SongEditLibrary::close();
        MessageThreadServerFixture::TearDown();
    }
    // Reads the row again by its Id on every call, so a test sees what is stored now and not a
    // copy from before an edit or an undo.
    LumivexPlaylistRecord song() {
        LumivexPlaylistRecord record;
        EXPECT_TRUE(playlist->selectById(record, rowId));
        return record;
    }
    std::string text(std::string_view name) { return registry->getParameter(name)->getValue().asString(); }

    servertest::TempDir library;
    uint64_t rowId = 0;
    bool recording = false;
    SongInformationParameters::Hooks::Recording recordingInfo;
    std::unique_ptr<SongInformationParameters> info;
};

}  // namespace

TEST(BalanceText, BothWays) {
    // The number is the magnitude in percent and the letter is the side: -0.3 gives "L30", and
    // exactly 0 gives "C".
    const struct { float value; const char* text; } shown[] = {{0.0f, "C"}, {-0.3f, "L30"}, {0.25f, "R25"}, {-1.0f, "L100"}};
    for (const auto& c : shown) EXPECT_EQ(balanceToText(c.value), c.text) << c.value;
    // Reading is more lenient than writing: either letter case is accepted, 150 and 300 percent
    // are limited to full left or right, and a text that is no balance gives the centre.
    const struct { const char* text; float value; } read[] = {
        {"l30", -0.3f}, {"R25", 0.25f}, {"L150", -1.0f}, {"x", 0.0f}, {"R0", 0.0f}, {"C", 0.0f}, {"r300", 1.0f}};
    for (const auto& c : read) EXPECT_FLOAT_EQ(balanceFromText(c.text), c.value) << c.text;
}

TEST_F(SongInfoTest, EditsAreNamedUndoStepsAndStoredValuesMakeNone) {
    EXPECT_FALSE(commands->canUndo());  // the refresh wrote the stored values
    EXPECT_EQ(drive({set(N::Title, "s", "B")}), "");
    EXPECT_EQ(song().Title, "B");
    EXPECT_EQ(commands->getUndoDescription(), "Change Title");
    // The day is left blank, so a date with only year and month must be accepted. The two writes
    // are separate steps although they arrive in one drive() call.
    EXPECT_EQ(drive({set(N::Genre, "s", "Jazz"), set(N::RecDate, "s", "2020-05-  ")}), "");
    EXPECT_EQ(song().Genre, "Jazz");
    EXPECT_EQ(song().getRecDate()[0], 2020);
    EXPECT_EQ(song().getRecDate()[1], 5);
    EXPECT_EQ(commands->getUndoDescription(), "Change RecDate");
    // Three undos match the three edits, date, genre and title in that order. The history must
    // then be empty, so no edit may have recorded a second step.
    ASSERT_TRUE(commands->undo());
    ASSERT_TRUE(commands->undo());
    ASSERT_TRUE(commands->undo());
    EXPECT_EQ(song().Title, "A");
    EXPECT_FALSE(commands->canUndo());
    // While recording nothing is changed.
    recording = true;
    EXPECT_EQ(drive({set(N::Title, "s", "C")}), "");
    EXPECT_EQ(song().Title, "A");
}

// What the panel shows of the song is no edit: a refresh on another thread
// (an analysis storing its result) that read the song before a page's edit
// ran does not write the old value back after it.
TEST_F(SongInfoTest, ARefreshThatReadTheSongBeforeAnEditDoesNotUndoIt) {
    // The page's write; its edit waits for this (the message) thread.
    std::thread([this] { registry->getParameter(N::GaindB)->setValue(ParameterValue::fromFloat(6.0f)); }).join();
    // This thread has handled no messages since the write, so the edit is still queued while the
    // refresh reads the old gain of 0 and puts it into the parameter.
    std::thread([this] { info->refresh(); }).join();
    EXPECT_FLOAT_EQ(registry->getParameter(N::GaindB)->getValue().asFloat(), 0.0f)
        << "the refresh showed the song as it read it";
    settle();
    // The parameter already showed 0 when the queued edit ran, so 6 can only come from the value
    // that was written, not from reading the parameter again.
    EXPECT_FLOAT_EQ(song().Gain, 6.0f);
    EXPECT_EQ(commands->getUndoDescription(), "Change Gain");
    ASSERT_TRUE(commands->undo());
    EXPECT_FALSE(commands->canUndo()) << "the page's edit is the only step";
}

TEST_F(SongInfoTest, BalanceTextsAreMadeCanonicalWithoutAStep) {
    EXPECT_EQ(text(N::Balance), "L30");
    // "l30" means the stored -0.3, so only the spelling in the parameter changes and the history
    // stays empty.
    EXPECT_EQ(drive({set(N::Balance, "s", "l30")}), "");
    EXPECT_EQ(text(N::Balance), "L30");
    EXPECT_FALSE(commands->canUndo());
    // 150 percent is limited to 100, which differs from the stored -0.3 and therefore does make a
    // step.
    EXPECT_EQ(drive({set(N::Balance, "s", "L150")}), "");
    EXPECT_FLOAT_EQ(song().Balance, -1.0f);
    EXPECT_EQ(commands->getUndoDescription(), "Change Balance");
}

TEST_F(SongInfoTest, ASliderDragIsOneStepWhoseRedoRestoresTheDraggedValue) {
    // The writes of 2, 4 and 6 fall between the dragging flag's 1 and 0, which makes them one
    // gesture.
    EXPECT_EQ(drive({set(N::GaindB_IsDragging, "o", "1"), set(N::GaindB, "f", "2"), set(N::GaindB, "f", "4"),
                     set(N::GaindB, "f", "6"), set(N::GaindB_IsDragging, "o", "0")}),
              "");
    EXPECT_FLOAT_EQ(song().Gain, 6.0f);
    EXPECT_EQ(commands->getUndoDescription(), "Change Gain");
    ASSERT_TRUE(commands->undo());
    EXPECT_FLOAT_EQ(song().Gain, 0.0f);
    EXPECT_FALSE(commands->canUndo());  // one step for the whole drag
    // Redo must give 6, the last value of the drag, and not 2, the first one written.
    ASSERT_TRUE(commands->redo());
    EXPECT_FLOAT_EQ(song().Gain, 6.0f);
    // Outside a drag a value out of range is clamped and makes its own step.
    EXPECT_EQ(drive({set(N::GaindB, "f", "75")}), "");
    // 75 is limited to 60, and the limited value is what the song stores.
    EXPECT_FLOAT_EQ(song().Gain, 60.0f);
}

TEST_F(SongInfoTest, ArtworkIsServedOnlyWhenItIsAPicture) {
    const auto png = library.path() + "/cover.png";
    {
        juce::Image image(juce::Image::RGB, 4, 4, true);
        // The stream ends with this block, which flushes and closes the file before the panel is
        // asked to load it.
        juce::FileOutputStream out{juce::File(png)};
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
    // The name ends in .png but the content is text, so a check of the extension alone would fail
    // this test.
    library.write("fake.png", "not a picture at all");
    // The type starts empty on each call, so an empty result means that no type was reported for
    // the artwork path.
    const auto served = [] {
        std::vector<char> bytes;
        std::string type;
        WebExFileProc::getInstance().getFile(std::string(kSongInformationArtworkPath), bytes, &type);
        return type;
    };
    EXPECT_EQ(drive({set(N::Artwork, "s", png)}), "");
    EXPECT_EQ(served(), "image/png");
    EXPECT_EQ(song().AttachedPicturePath, png);
    EXPECT_EQ(drive({set(N::Artwork, "s", library.path() + "/fake.png")}), "");
    EXPECT_EQ(served(), "");
    EXPECT_EQ(commands->getUndoDescription(), "Change AttachedPicture");
}

namespace {

// An overview file: header of 52 bytes, then `points` 16-bit points valued
// 1, 2, 3, ...; the header may claim more points than the file holds.
std::vector<char> overviewFile(uint32_t samplesPerPoint, uint64_t totalSamples, uint32_t claimedPoints,
                               uint32_t points) {
    std::vector<char> bytes(52, 0);
    // Writes the low byte first: put(4, 10, 4) stores 0A 00 00 00 from offset 4.
    auto put = [&](size_t at, uint64_t v, int size) {
        for (int i = 0; i < size; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::copy_n("jatm", 4, bytes.begin());
    put(4, samplesPerPoint, 4);
    put(8, totalSamples, 8);
    put(16, totalSamples, 8);
    put(24, claimedPoints, 4);
    for (uint32_t i = 0; i < points; ++i) {
        // Only the low byte carries the value, so point i reads back as i + 1 from a single char
        // as long as the counts stay small; the tests use at most 10.
        bytes.push_back(static_cast<char>(i + 1));
        bytes.push_back(0);
    }
    return bytes;
}

// Rebuilds the little-endian point count at offset 24 from its highest byte down; the cast to
// uint8_t keeps a byte above 127 from being sign-extended. The channel must hold at least 28
// bytes, so a result that may be empty is tested with empty() instead.
uint32_t pointsOf(const std::vector<char>& channel) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(channel[24 + static_cast<size_t>(i)]);
    return v;
}

}  // namespace

TEST(SongOverview, PiecesAreJoinedAndOnlyThePointsPresentAreCopied) {
    std::map<std::string, std::vector<char>> files{
        {"a.ch1", overviewFile(10, 100, 10, 10)},
        {"b.ch1", overviewFile(10, 100, 10, 10)},
        {"b.ch2", overviewFile(10, 100, 10, 10)},
        {"short.ch1", overviewFile(10, 1000, 100, 3)},  // claims 100 points, holds 3
    };
    // Gives one overview file per channel of a source, and an empty list for a source that has
    // none.
    auto overviewFiles = [](const std::string& path) {
        if (path == "a") return std::vector<std::string>{"a.ch1"};
        if (path == "b") return std::vector<std::string>{"b.ch1", "b.ch2"};
        if (path == "short") return std::vector<std::string>{"short.ch1"};
        return std::vector<std::string>{};
    };
    auto read = [&](const std::string& file, std::vector<char>& bytes) {
        auto it = files.find(file);
        if (it == files.end()) return false;
        bytes = it->second;
        return true;
    };

    CPlaylistSong song;
    auto* section = song.AddSection();
    // At 10 samples per point, samples 20 to 59 cover points 20 / 10 = 2 to 59 / 10 = 5, four
    // points with the values 3 to 6.
    section->AddTrack()->AddFile()->Set("a", 20, 59, 0);   // points 2..5 of a mono source: both channels
    section->AddTrack();                                     // an empty second track
    auto* stereo = song.AddSection()->AddTrack();
    stereo->AddFile()->Set("b", 0, -1, 0);                   // the whole stereo source
    auto channels = assembleSongOverview(song, overviewFiles, read);
    ASSERT_EQ(pointsOf(channels[0]), 4u + 10u);
    EXPECT_EQ(pointsOf(channels[1]), 4u + 10u) << "made as long as the first after each section";
    EXPECT_EQ(channels[1][52], 0);
    // The second section begins after four points of two bytes, at 52 + 8 = 60. The stereo
    // source's first value there shows that channel 1 was filled up to the length of channel 0
    // before the section was added.
    EXPECT_EQ(channels[1][52 + 4 * 2], 1);
    EXPECT_EQ(channels[0].size(), 52u + 14u * 2u);
    EXPECT_EQ(channels[0][52], 3) << "the piece starts at point 20 / 10";

    CPlaylistSong shortSong;
    // Samples 0 to 999 at 10 per point ask for 100 points, while the file holds three.
    shortSong.AddSection()->AddTrack()->AddFile()->Set("short", 0, 999, 0);
    channels = assembleSongOverview(shortSong, overviewFiles, read);
    ASSERT_EQ(pointsOf(channels[0]), 100u);
    ASSERT_EQ(channels[0].size(), 52u + 200u) << "the piece keeps its length";
    // Index 2 is the last point the file really holds, with the value 3.
    EXPECT_EQ(channels[0][52 + 2 * 2], 3);
    EXPECT_EQ(channels[0][52 + 3 * 2], 0) << "points the file does not hold are zero, not read past its end";

    CPlaylistSong missing;
    auto* track = missing.AddSection()->AddTrack();
    track->AddFile()->Set("a", 0, -1, 0);
    track->AddFile()->Set("gone", 0, -1, 0);  // no overview: what came before is dropped
    // The first piece can be read and the second cannot. Both channels must come back empty, not
    // as an overview that stops halfway.
    channels = assembleSongOverview(missing, overviewFiles, read);
    EXPECT_TRUE(channels[0].empty());
    EXPECT_TRUE(channels[1].empty());
}

TEST_F(SongInfoTest, WhileRecordingThePanelShowsTheRecording) {
    recordingInfo = {"Take 1", "DSF", "01:00:00.000", "RIAA", 2822400, 1};
    recording = true;
    // The recorder status is set as well as the fixture's recording flag, before the refresh that
    // has to switch the panel over.
    registry->getParameter(ParameterName::RecoderInformation::RecorderStatus)->setValue(ParameterValue::fromInt(2));
    info->refresh();
    settle();
    EXPECT_EQ(text(N::Title), "Take 1");
    // The recording details carry no artist, so the field must be empty and not keep the song's.
    EXPECT_EQ(text(N::Artist), "");
    EXPECT_EQ(text(N::Format), "DSF");
    EXPECT_EQ(text(N::Channel), "STEREO");
    // 2822400 Hz is shown in MHz with one decimal, followed by the "RIAA" text from the recording
    // details.
    EXPECT_EQ(text(N::SampleRate), "2.8 MHz / RIAA");
    EXPECT_EQ(text(N::BitDepth), "1 bit");
    EXPECT_EQ(text(N::TotalTime), "01:00:00.000");
    EXPECT_EQ(song().Title, "A") << "the song is not touched";
    EXPECT_FALSE(commands->canUndo());
}

// A FLAC keeps no bit depth in its row (its format is compressed); the panel
// shows the file's bit depth, and the bit rate only for lossy songs.
TEST_F(SongInfoTest, AFlacShowsItsBitDepth) {
    const std::string flac = library.path() + "/deep.flac";
    const std::string mp3 = library.path() + "/lossy.mp3";
    // Needs sox, and the next command ffmpeg with libmp3lame; without them the test fails here and
    // is not skipped.
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 24 '" + flac + "' synth 0.2 sine 440 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(("ffmpeg -v quiet -f lavfi -i sine=d=0.5:r=48000 -ac 2 -c:a libmp3lame -b:a 128k '" + mp3 +
                           "'").c_str()),
              0);
    for (const auto& [file, format, shown] :
         {std::tuple{flac, "FLAC", "24 bit"}, std::tuple{mp3, "MP3", "128 kbps"}}) {
        CPlaylistSong edit;
        // 9600 samples at 48000 Hz are the 0.2 seconds generated for the FLAC, and lie within the
        // half second of the MP3.
        edit.AddSection()->AddTrack()->AddFile()->Set(file, 0, 9600, 0);
        LumivexPlaylistRecord row = song();
        row.FilePaths = songListToXmlText(edit);
        row.FileFormat = format;
        // With no bit depth in the row, the expected "24 bit" has to come from the file itself.
        row.BitsPerSample.reset();
        // Both rows get the bit rate, so the FLAC case also proves that a stored bit rate is not
        // shown for a lossless song.
        row.BitRate = 128000;
        ASSERT_TRUE(PlaylistManager::getInstance().updateSong(playlist, row, false));
        // Called on the message thread, the refresh has written the parameters when it returns, so
        // the text is read without settle().
        info->refresh();
        EXPECT_EQ(text(N::BitDepth), shown) << format;
    }
}

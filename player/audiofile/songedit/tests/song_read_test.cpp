// The song read stream against sox's concatenation of the same audio, its
// seeks across every boundary, channel layout, and how it cuts songs.
#include <player/audiofile/songedit/CSongRead.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>

#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CWavFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace audiotest;
using namespace Lumivex;

namespace {

// A 16-bit WAV file of the test signal; returns its samples as read back
// (interleaved, value in the top bits).
std::vector<int32_t> MakeWav(const std::string& path, uint32_t rate, uint16_t channels, uint32_t frames,
                             uint32_t seed) {
    // The signal comes interleaved while the writer takes one buffer per channel, so each sample
    // is stored twice: in data for WriteInt and in interleaved for the caller to compare with. The
    // factor 65536 moves the 16 bits to the top of an int32_t, sign included: -1 becomes -65536.
    const std::vector<int16_t> signal = TestSignal16(frames, channels, seed);
    std::vector<std::vector<int32_t>> data(channels, std::vector<int32_t>(frames));
    std::vector<int32_t> interleaved;
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c) {
            data[c][i] = int32_t{signal[size_t{i} * channels + c]} * 65536;
            interleaved.push_back(data[c][i]);
        }
    std::vector<int32_t*> ptrs;
    for (auto& d : data) ptrs.push_back(d.data());
    CWavFileWrite w;
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and does not
    // compile in a function that returns one. A failed write is reported and the test goes on.
    EXPECT_EQ(w.Create(path.c_str(), rate, 16, channels, 0), audiofile::kFileOk);
    EXPECT_EQ(w.WriteInt(ptrs.data(), frames), frames);
    EXPECT_EQ(w.Close(), 0);
    return interleaved;
}

// Reads the open song to its end, two channels, in chunks of `chunk` frames.
std::vector<int32_t> ReadStereo(CAudioPlayerInput& r, uint32_t chunk, size_t maxFrames = SIZE_MAX) {
    std::vector<int32_t> left(chunk), right(chunk), out;
    int32_t* ptrs[2] = {left.data(), right.data()};
    // The limit is tested between reads, so the result is not cut to an exact length: with chunk
    // 97 and maxFrames 300, full reads stop after the fourth, at 388 frames. A caller with a limit
    // compares a prefix or reads one frame at a time. A short read does not end the loop, a read
    // of zero frames does.
    while (out.size() / 2 < maxFrames) {
        // Two pointers are passed, so the reader may fill two channels at most: the song is
        // stereo, or ResetMode has been called.
        const uint32_t got = r.ReadInt(ptrs, chunk, 0);
        if (got == 0) break;
        for (uint32_t i = 0; i < got; ++i) {
            out.push_back(left[i]);
            out.push_back(right[i]);
        }
    }
    return out;
}

// "f011": a prefix and digits, built by appending (gcc 12 warns falsely about "f" + std::to_string).
std::string Numbered(const char* prefix, std::initializer_list<int> digits) {
    std::string name(prefix);
    for (const int d : digits) name += std::to_string(d);
    return name;
}

// Start and stop are samples of the file itself and the stop is exclusive: 100 to 1100 is 1000
// samples. The defaulted comparison lets EXPECT_EQ compare whole vectors of segments.
struct Segment {
    int64_t start, stop;
    bool operator==(const Segment&) const = default;
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Segment. A
// mismatch then prints as (100, 1100) instead of raw bytes.
void PrintTo(const Segment& s, std::ostream* os) { *os << "(" << s.start << ", " << s.stop << ")"; }

// A null track gives an empty list, so that a song without sections can be compared with no
// segments.
std::vector<Segment> Segments(const CPlaylistTrack* track) {
    std::vector<Segment> out;
    for (int32_t i = 0; track && i < track->GetFileCount(); ++i)
        out.push_back({track->GetFile(i)->GetStartSample(), track->GetFile(i)->GetStopSample()});
    return out;
}

}  // namespace

TEST(SongRead, TwoSectionsOfTwoTracksOfTwoFilesReadAsSoxJoinsThem) {
    if (!HaveTool("sox") || !HaveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg not installed";
    // Section s, track t (mono), file f: a segment of its own file.
    struct Piece { uint32_t frames; int64_t start, stop; };
    // Both tracks of a section take the same cuts and are therefore equally long: 1400 + 1200
    // frames in the first section, 900 + 500 in the second. A stop of -1 means the end of the
    // file.
    const Piece pieces[2][2] = {{{1500, 100, -1}, {1300, 0, 1200}}, {{900, 0, -1}, {1000, 250, 750}}};
    CPlaylistSong song;
    std::string sections;
    for (int s = 0; s < 2; ++s) {
        CPlaylistSection* section = song.AddSection();
        std::string tracks;
        for (int t = 0; t < 2; ++t) {
            CPlaylistTrack* track = section->AddTrack();
            std::string segments;
            for (int f = 0; f < 2; ++f) {
                const Piece& p = pieces[s][f];
                const std::string name = Numbered("f", {s, t, f});
                const std::string path = TempPath(name + ".wav"), cut = TempPath(name + "_cut.wav");
                // The seeds run from 1 to 8 without a repeat, so that a file read in the wrong
                // place or a track in the wrong channel shows up in the samples.
                MakeWav(path, 44100, 1, p.frames, static_cast<uint32_t>(s * 4 + t * 2 + f + 1));
                track->AddFile()->Set(path, p.start, p.stop, 0);
                const int64_t stop = p.stop < 0 ? p.frames : p.stop;
                // The trim effect takes a start and then a length, not an end, hence stop -
                // p.start; the suffix s counts samples. The first piece becomes "trim 100s 1400s".
                ASSERT_TRUE(RunQuietly("sox '" + path + "' '" + cut + "' trim " + std::to_string(p.start) + "s " +
                                       std::to_string(stop - p.start) + "s"));
                segments += " '" + cut + "'";
            }
            const std::string joined = TempPath(Numbered("t", {s, t}) + ".wav");
            // Given several inputs, sox appends them. This joins the files of a track here and the
            // sections further down.
            ASSERT_TRUE(RunQuietly("sox" + segments + " '" + joined + "'"));
            tracks += " '" + joined + "'";
        }
        const std::string merged = TempPath(Numbered("s", {s}) + ".wav");
        // With -M the inputs become channels side by side instead, so two mono tracks make one
        // stereo section.
        ASSERT_TRUE(RunQuietly("sox -M" + tracks + " '" + merged + "'"));
        sections += " '" + merged + "'";
    }
    const std::string reference = TempPath("song.wav");
    ASSERT_TRUE(RunQuietly("sox" + sections + " '" + reference + "'"));
    const std::vector<int32_t> expected = DecodeWithFfmpeg(reference);
    const int64_t frames = static_cast<int64_t>(expected.size() / 2);
    // Checks the reference before it judges the reader; a wrong cut or merge would otherwise look
    // like an error of CSongRead.
    ASSERT_EQ(frames, 1400 + 1200 + 900 + 500);

    CSongRead r;
    ASSERT_TRUE(r.OpenSong(song));
    EXPECT_EQ(r.GetLength(), frames);
    EXPECT_EQ(r.GetChannels(), 2);
    EXPECT_EQ(r.GetSampleRate(), 44100u);
    EXPECT_STREQ(r.GetFirstFileFormatName(), "WAV");
    EXPECT_STREQ(r.GetFormatName(), "WAV");
    // 333 divides none of the inner boundaries, so full reads run across them: the fifth covers
    // 1332 to 1665 and meets the file join at 1400, later ones pass 2600 and 3500.
    EXPECT_EQ(ReadStereo(r, 333), expected);
    EXPECT_EQ(r.GetPosition(), frames);

    // Every file and section boundary, and one sample either side of it.
    std::set<int64_t> boundaries = {0, frames};
    int64_t at = 0;
    for (int s = 0; s < 2; ++s)
        for (int f = 0; f < 2; ++f) {
            const Piece& p = pieces[s][f];
            at += (p.stop < 0 ? p.frames : p.stop) - p.start;
            boundaries.insert(at);
        }
    for (const int64_t b : boundaries)
        for (const int64_t position : {b - 1, b, b + 1}) {
            // Drops -1 and 4001, the neighbours outside the song; 0 and 4000 themselves are valid
            // positions.
            if (position < 0 || position > frames) continue;
            SCOPED_TRACE(position);
            EXPECT_EQ(r.SetPosition(position), position);
            const std::vector<int32_t> got = ReadStereo(r, 97, 300);
            // The frames left, at most 300, times two channels: from 3999 that is 2 values, from
            // 4000 none.
            const size_t n = std::min<size_t>(300, static_cast<size_t>(frames - position)) * 2;
            // ReadStereo can return more than 300 frames, so the first n values are compared. Too
            // few must stop the test here, before std::equal runs past the end of got.
            ASSERT_GE(got.size(), n);
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n),
                                   expected.begin() + position * 2));
        }
}

// In the players' mode (two output channels).
TEST(SongRead, MonoSongsReadTheSameSignalOnBothChannelsAcrossSections) {
    const std::vector<int32_t> a = MakeWav(TempPath("mono_a.wav"), 44100, 1, 600, 21);
    const std::vector<int32_t> b = MakeWav(TempPath("mono_b.wav"), 44100, 1, 900, 22);
    CPlaylistSong song;
    song.AddSection()->AddTrack()->AddFile()->Set(TempPath("mono_a.wav"), 0, -1, 0);
    song.AddSection()->AddTrack()->AddFile()->Set(TempPath("mono_b.wav"), 0, -1, 0);
    CSongRead r;
    ASSERT_TRUE(r.OpenSong(song));
    EXPECT_EQ(r.GetChannels(), 1);
    std::vector<int32_t> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    // Otherwise a read fills the one buffer of the song's one channel, as a
    // file reader does: a caller handing GetChannels() buffers gets no more.
    {
        std::vector<int32_t> only(700, 7);
        int32_t* one[1] = {only.data()};
        r.SetPosition(400);
        // From 400 the first section has 200 frames left, so this one call has to take the other
        // 500 from the second.
        ASSERT_EQ(r.ReadInt(one, 700, 0), 700u);
        EXPECT_TRUE(std::equal(only.begin(), only.end(), expected.begin() + 400));
    }
    // Called with the song already open, this makes the reads below fill two buffers from the
    // song's one channel. The other tests that use it call it before OpenSong.
    r.ResetMode();
    // Reads at an offset into the buffers, crossing into the second section.
    for (const auto& [kind, read] : {std::pair{"int", 0}, std::pair{"float", 1}}) {
        SCOPED_TRACE(kind);
        r.SetPosition(400);
        // 7 marks what a read did not write. It cannot be a sample: the integers are multiples of
        // 65536 and the floats stay between -1 and 1.
        std::vector<int32_t> left(1000, 7), right(1000, 7);
        std::vector<float> leftF(1000, 7.0f), rightF(1000, 7.0f);
        int32_t* ints[2] = {left.data(), right.data()};
        float* floats[2] = {leftF.data(), rightF.data()};
        const uint32_t got = read == 0 ? r.ReadInt(ints, 700, 50) : r.ReadFloat(floats, 700, 50);
        ASSERT_EQ(got, 700u);
        for (uint32_t i = 0; i < 700; ++i) {
            if (read == 0) {
                ASSERT_EQ(left[50 + i], expected[400 + i]) << i;
                ASSERT_EQ(right[50 + i], left[50 + i]) << i;
            } else {
                // Full scale is 2^31. An exact comparison works because 16 significant bits fit
                // the 24-bit mantissa of a float and dividing by a power of two does not round.
                ASSERT_EQ(leftF[50 + i], static_cast<float>(expected[400 + i]) / 2147483648.0f) << i;
                ASSERT_EQ(rightF[50 + i], leftF[50 + i]) << i;
            }
        }
        EXPECT_EQ(read == 0 ? left[49] : static_cast<int32_t>(leftF[49]), 7) << "before the offset untouched";
    }
}

TEST(SongRead, SeeksStayAtTheEndOfASectionAndReadOnIntoTheNext) {
    const std::vector<int32_t> a = MakeWav(TempPath("s1000.wav"), 44100, 2, 1000, 31);
    const std::vector<int32_t> b = MakeWav(TempPath("s500.wav"), 44100, 2, 500, 32);
    CPlaylistSong song;
    song.AddSection()->AddTrack()->AddFile()->Set(TempPath("s1000.wav"), 0, -1, 0);
    song.AddSection()->AddTrack()->AddFile()->Set(TempPath("s500.wav"), 0, -1, 0);
    CSongRead r;
    ASSERT_TRUE(r.OpenSong(song));
    // 1000 is both the end of the first section and the start of the second, and the seek has to
    // report it unchanged. 1001 is then frame 1 of the second section, whose stereo pair is b[2]
    // and b[3].
    EXPECT_EQ(r.SetPosition(1000), 1000);
    EXPECT_EQ(r.SetPosition(1001), 1001);
    const std::vector<int32_t> oneIn = ReadStereo(r, 1, 1);
    EXPECT_EQ(oneIn, std::vector<int32_t>(b.begin() + 2, b.begin() + 4));
    // 300 frames remain from 700 to the end of the first section, so index 299 holds frame 999 of
    // a and index 300 the first frame of b. 700 + 600 leaves the position at 1300.
    EXPECT_EQ(r.SetPosition(700), 700);
    std::vector<int32_t> left(600), right(600);
    int32_t* ptrs[2] = {left.data(), right.data()};
    EXPECT_EQ(r.ReadInt(ptrs, 600, 0), 600u);
    EXPECT_EQ(r.GetPosition(), 1300);
    EXPECT_EQ(left[299], a[999 * 2]);
    EXPECT_EQ(left[300], b[0]);
    // A position past the song becomes its length, 1000 + 500, and a read from there returns 0.
    EXPECT_EQ(r.SetPosition(5000), 1500) << "past the end: the last section clamps";
    EXPECT_EQ(r.ReadInt(ptrs, 600, 0), 0u);
}

TEST(SongRead, OpeningEdgeCases) {
    MakeWav(TempPath("r44.wav"), 44100, 2, 300, 41);
    MakeWav(TempPath("r48.wav"), 48000, 2, 300, 42);
    MakeWav(TempPath("m44.wav"), 44100, 1, 300, 43);
    // An empty song is an empty stream of idle DSD and silence.
    {
        CSongRead r;
        r.ResetMode();
        // There is no file to take a format from, so the getters below return defaults: 44100 Hz,
        // 16 bits and no channels.
        ASSERT_TRUE(r.OpenSong(CPlaylistSong()));
        EXPECT_EQ(r.GetLength(), 0);
        EXPECT_EQ(r.GetSampleRate(), 44100u);
        EXPECT_EQ(r.GetBitsPerSample(), 16);
        EXPECT_EQ(r.GetChannels(), 0);
        EXPECT_FALSE(r.IsVariableBitRate());
        EXPECT_FALSE(r.GetAuxiliaryFlag());
        // 4096 one-bit samples are 512 bytes per channel. The buffers start out as 1 to show that
        // the read fills them although it returns 0.
        std::vector<uint8_t> a(512, 1), b(512, 1);
        uint8_t* ptrs[2] = {a.data(), b.data()};
        EXPECT_EQ(r.ReadDsd(ptrs, 4096, 0), 0u);
        EXPECT_EQ(a, std::vector<uint8_t>(512, 0x96));
        EXPECT_EQ(b, std::vector<uint8_t>(512, 0x96));
    }
    // What the first file says of its stream the song says: a FLAC song's bit rate varies.
    ASSERT_TRUE(RunQuietly("sox '" + TempPath("r44.wav") + "' '" + TempPath("r44.flac") + "'"));
    {
        CPlaylistSong flac;
        flac.AddSection()->AddTrack()->AddFile()->Set(TempPath("r44.flac"), 0, -1, 0);
        CSongRead r;
        ASSERT_TRUE(r.OpenSong(flac));
        EXPECT_STREQ(r.GetFormatName(), "FLAC");
        EXPECT_TRUE(r.IsVariableBitRate());
        EXPECT_FALSE(r.GetAuxiliaryFlag());
    }
    // Each inner list is one section with a single track of those files. The cases show that the
    // format must agree within a track and the rate over the whole song, while the channel count
    // may differ between sections.
    struct Case { const char* what; std::vector<std::vector<std::string>> sections; bool opens; };
    const Case cases[] = {
        {"missing file", {{"r44.wav", "nothing.wav"}}, false},
        {"44100 then 48000 in a track", {{"r44.wav", "r48.wav"}}, false},
        {"mono then stereo in a track", {{"m44.wav", "r44.wav"}}, false},
        {"sections at 44100 and 48000", {{"r44.wav"}, {"r48.wav"}}, false},
        {"mono and stereo sections", {{"m44.wav"}, {"r44.wav"}}, true},
        {"a track without files", {{}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPlaylistSong song;
        for (const auto& files : c.sections) {
            CPlaylistTrack* track = song.AddSection()->AddTrack();
            for (const std::string& f : files) track->AddFile()->Set(TempPath(f), 0, -1, 0);
        }
        // A new reader for each case, so that what is checked after a failed open cannot come from
        // an earlier song.
        CSongRead r;
        EXPECT_EQ(r.OpenSong(song), c.opens);
        if (!c.opens) {
            EXPECT_EQ(r.GetLength(), 0) << "a failed open leaves the reader empty";
            EXPECT_STREQ(r.GetFirstFileFormatName(), "");
        }
    }
    // A file on another medium than the one the song names.
    CPlaylistSong other;
    // The last argument names the medium; the same file with 0 there opens in the cases above.
    other.AddSection()->AddTrack()->AddFile()->Set(TempPath("r44.wav"), 0, -1, 77);
    CSongRead r;
    EXPECT_FALSE(r.OpenSong(other));
}

TEST(SongRead, TwoStereoTracksFillOnlyTheTwoBuffersWithTheFirstTrack) {
    const std::vector<int32_t> first = MakeWav(TempPath("st1.wav"), 44100, 2, 400, 51);
    MakeWav(TempPath("st2.wav"), 44100, 2, 400, 52);
    CPlaylistSong song;
    CPlaylistSection* section = song.AddSection();
    section->AddTrack()->AddFile()->Set(TempPath("st1.wav"), 0, -1, 0);
    section->AddTrack()->AddFile()->Set(TempPath("st2.wav"), 0, -1, 0);
    CSongRead r;
    // In this mode two buffers are enough although GetChannels reports 4. ReadStereo passes an
    // array of two pointers, and a read of all four channels would run past it.
    r.ResetMode();
    ASSERT_TRUE(r.OpenSong(song));
    EXPECT_EQ(r.GetChannels(), 4);
    EXPECT_EQ(ReadStereo(r, 128), first);
}

// Out of the players' mode every channel is read, the tracks' side by side.
TEST(SongRead, TwoStereoTracksFillFourBuffersInTrackOrder) {
    const std::vector<int32_t> first = MakeWav(TempPath("st1.wav"), 44100, 2, 400, 51);
    const std::vector<int32_t> second = MakeWav(TempPath("st2.wav"), 44100, 2, 400, 52);
    CPlaylistSong song;
    CPlaylistSection* section = song.AddSection();
    section->AddTrack()->AddFile()->Set(TempPath("st1.wav"), 0, -1, 0);
    section->AddTrack()->AddFile()->Set(TempPath("st2.wav"), 0, -1, 0);
    CSongRead r;
    ASSERT_TRUE(r.OpenSong(song));
    // 7 lies outside the range of the samples, so a channel that the read leaves out is noticed.
    std::vector<std::vector<float>> buffers(4, std::vector<float>(400, 7.0f));
    float* ptrs[4] = {buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data()};
    ASSERT_EQ(r.ReadFloat(ptrs, 400, 0), 400u);
    for (uint32_t i = 0; i < 400; ++i)
        for (int c = 0; c < 4; ++c) {
            // Buffers 0 and 1 belong to the first track, 2 and 3 to the second, and c % 2 is the
            // channel within the file: buffer 3 at frame i holds second[i * 2 + 1].
            const int32_t v = (c < 2 ? first : second)[i * 2 + static_cast<uint32_t>(c % 2)];
            ASSERT_EQ(buffers[static_cast<size_t>(c)][i], static_cast<float>(v) / 2147483648.0f) << c << " " << i;
        }
}

TEST(SongRead, MarkersSplitSongsAtTheirPositions) {
    MakeWav(TempPath("long.wav"), 44100, 1, 100000, 61);
    CPlaylistSong song;
    song.AddSection()->AddTrack()->AddFile()->Set(TempPath("long.wav"), 0, -1, 0);
    // The marker at 0 stands at the start of the first song and makes no empty one before it, so
    // three markers give three songs. The last runs to the end of the file at 100000.
    song.markers = {0, 44100, 88200};
    CSongRead r;
    ASSERT_TRUE(r.OpenSong(song));
    EXPECT_TRUE(r.HasDividingMarks());
    CPlaylist playlist;
    r.DivideAtMarks(playlist);
    ASSERT_EQ(playlist.GetSongCount(), 3);
    const std::vector<Segment> expected[] = {{{0, 44100}}, {{44100, 88200}}, {{88200, 100000}}};
    for (int i = 0; i < 3; ++i) {
        // Each song refers to the same source file by a range of its own, and the markers that
        // made the cuts are not carried into the parts.
        EXPECT_EQ(Segments(playlist.GetSong(i)->GetSection(0)->GetTrack(0)), expected[i]) << i;
        EXPECT_TRUE(playlist.GetSong(i)->markers.empty());
        EXPECT_EQ(playlist.GetSong(i)->GetSection(0)->GetTrack(0)->GetFile(0)->GetPath(), TempPath("long.wav"));
    }
    // A marker divides when it lies strictly inside the song: 0 and 100000 are its two ends and
    // 200000 is beyond it, so nothing is left to cut at. The reader is opened again on the changed
    // song.
    song.markers = {0, 100000, 200000};
    ASSERT_TRUE(r.OpenSong(song));
    EXPECT_FALSE(r.HasDividingMarks());
}

// A track of two segments at 1000 Hz: samples 100..1100 of a 1500-sample file, then 0..800 of another.
class SongCutting : public ::testing::Test {
protected:
    // Song positions 0 to 1000 lie in cut_a from its sample 100, and 1000 to 1800 in cut_b from
    // its sample 0. Position 500 is thus sample 600 of cut_a, and 1300 is sample 300 of cut_b. The
    // markers are song positions too. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        MakeWav(TempPath("cut_a.wav"), 1000, 1, 1500, 71);
        MakeWav(TempPath("cut_b.wav"), 1000, 1, 800, 72);
        CPlaylistTrack* track = song.AddSection()->AddTrack();
        track->AddFile()->Set(TempPath("cut_a.wav"), 100, 1100, 0);
        track->AddFile()->Set(TempPath("cut_b.wav"), 0, -1, 0);
        song.markers = {100, 700, 1500};
        ASSERT_TRUE(reader.OpenSong(song));
    }
    // Kept as a member so that a test can add to the song and open it again.
    CPlaylistSong song;
    CSongRead reader;
};

TEST_F(SongCutting, ExtractRange) {
    struct Case { int64_t start, end; std::vector<Segment> segments; };
    // Ranges are song positions, segments are file samples. 500 to 1300 gives 500 + 100 = 600 up
    // to the stop at 1100, then 0 to 1300 - 1000 = 300. A range that starts or ends exactly at the
    // join, 1000, must leave no empty segment of the other file.
    const Case cases[] = {
        {0, 1800, {{100, 1100}, {0, 800}}},
        {500, 1300, {{600, 1100}, {0, 300}}},  // over the join
        {1000, 1800, {{0, 800}}},
        {200, 900, {{300, 1000}}},
        {0, 1000, {{100, 1100}}},
        {300, 100, {{400, 1100}, {0, 800}}},  // an end before the start means to the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        CPlaylistSong out;
        // The old name shows that ExtractRange resets the song it is given.
        out.SetName(u"old");
        reader.ExtractRange(out, c.start, c.end);
        EXPECT_TRUE(out.GetName().empty());
        ASSERT_EQ(out.GetSectionCount(), 1);
        EXPECT_EQ(Segments(out.GetSection(0)->GetTrack(0)), c.segments);
        // The last file is cut_b when the range spans the join or starts at it; otherwise the
        // range stays within cut_a.
        EXPECT_EQ(out.GetSection(0)->GetTrack(0)->GetLastFile()->GetPath(),
                  TempPath(c.segments.size() == 2 || c.start >= 1000 ? "cut_b.wav" : "cut_a.wav"));
    }
}

TEST_F(SongCutting, DivideAtATime) {
    struct Case { double seconds; std::vector<Segment> before, after; std::vector<int64_t> beforeMarks, afterMarks; };
    // At 1000 Hz, 0.5 s is position 500. Marks before the cut keep their positions and later ones
    // move back by it: 700 becomes 200 and 1500 becomes 1000. A time past the end, such as 5.0 s
    // for 1.8 s of audio, puts everything into the first part.
    const Case cases[] = {
        {0.5, {{100, 600}}, {{600, 1100}, {0, 800}}, {100}, {200, 1000}},
        {1.0, {{100, 1100}}, {{0, 800}}, {100, 700}, {500}},
        {1.2, {{100, 1100}, {0, 200}}, {{200, 800}}, {100, 700}, {300}},
        {0.0, {}, {{100, 1100}, {0, 800}}, {}, {100, 700, 1500}},
        {5.0, {{100, 1100}, {0, 800}}, {}, {100, 700, 1500}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        CPlaylistSong before, after;
        reader.DivideAt(before, after, c.seconds);
        // A side that received nothing has no section at all.
        EXPECT_EQ(before.GetSectionCount(), c.before.empty() ? 0 : 1);
        EXPECT_EQ(after.GetSectionCount(), c.after.empty() ? 0 : 1);
        // For a side without sections GetSection(0) is expected to be null, which Segments turns
        // into an empty list.
        EXPECT_EQ(Segments(before.GetSection(0) ? before.GetSection(0)->GetTrack(0) : nullptr), c.before);
        EXPECT_EQ(Segments(after.GetSection(0) ? after.GetSection(0)->GetTrack(0) : nullptr), c.after);
        EXPECT_EQ(before.markers, c.beforeMarks);
        EXPECT_EQ(after.markers, c.afterMarks);
    }
}

TEST_F(SongCutting, RangesOverSectionsKeepOnlyTheSectionsTheyTouch) {
    MakeWav(TempPath("cut_c.wav"), 1000, 1, 600, 73);
    song.AddSection()->AddTrack()->AddFile()->Set(TempPath("cut_c.wav"), 0, -1, 0);
    // Opened again so that the reader covers the added section. The song is now 1800 + 600 = 2400
    // samples long.
    ASSERT_TRUE(reader.OpenSong(song));
    struct Case { int64_t start, end; std::vector<std::vector<Segment>> sections; };
    // The section border is at 1800. 1700 to 1900 takes cut_b from 700 to 800 and cut_c from 0 to
    // 100. A range that merely starts or ends at the border gives one section, without an empty
    // one beside it.
    const Case cases[] = {
        {1700, 1900, {{{700, 800}}, {{0, 100}}}},
        {1800, 2400, {{{0, 600}}}},
        {0, 1800, {{{100, 1100}, {0, 800}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        CPlaylistSong out;
        reader.ExtractRange(out, c.start, c.end);
        // Has to be fatal, because the loop below asks for a section for each expected one.
        ASSERT_EQ(out.GetSectionCount(), static_cast<int32_t>(c.sections.size()));
        for (size_t s = 0; s < c.sections.size(); ++s)
            EXPECT_EQ(Segments(out.GetSection(static_cast<int32_t>(s))->GetTrack(0)), c.sections[s]);
    }
}

TEST(SongRead, DsdTracksDivideAtWholeBytes) {
    const std::string path = TempPath("dsd.dff");
    {
        // The writer has a scope of its own, so it is closed and destroyed before the file is
        // opened for reading.
        CDsdiffFileWrite w(4096, DsdFileBuild::Lumivex);
        ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 1, 0), audiofile::kFileOk);
        std::vector<uint8_t> bytes(360000, 0x69);
        uint8_t* ptrs[1] = {bytes.data()};
        // WriteDsd counts one-bit samples, not bytes: 360000 bytes are 2880000 samples, which is
        // where the second part ends.
        ASSERT_EQ(w.WriteDsd(ptrs, 360000 * 8), 360000u * 8);
        ASSERT_EQ(w.Close(), 0);
    }
    CPlaylistTrack track, before, after;
    track.AddFile()->Set(path, 0, -1, 0);
    CTrackRead r;
    ASSERT_TRUE(r.Open(track));
    // 2822428 / 8 is 352803 whole bytes, and 352803 * 8 = 2822424. Both parts use this rounded
    // position, so no sample is lost or doubled between them.
    r.DivideAt(before, after, 1.00001);  // 2822428.2 samples, cut back to a byte boundary
    EXPECT_EQ(Segments(&before), (std::vector<Segment>{{0, 2822424}}));
    EXPECT_EQ(Segments(&after), (std::vector<Segment>{{2822424, 2880000}}));
}

namespace {

// A file reader that may still be decoding in the background; every cancel
// it is asked for is logged with its number.
class DecodingFile final : public CAudioFileReadBase {
public:
    // The log is held by reference and shared by the files of a track, so it records the order of
    // the cancels across them. It must outlive every reader that refers to it.
    DecodingFile(int number, bool decoding, float progress, std::vector<int>& cancels)
        : number_(number), decoding_(decoding), progress_(progress), cancels_(cancels) {}
    // The format is the same in every instance, so that the readers can share a track. The answers
    // up to ReadUInt are fixed; the three methods on background decoding are what the test is
    // about.
    uint32_t GetSampleRate() override { return 44100; }
    uint16_t GetBitsPerSample() override { return 16; }
    uint16_t GetChannels() override { return 2; }
    int64_t GetLength() override { return 1000; }
    int64_t GetPosition() override { return 0; }
    int64_t SetPosition(int64_t) override { return 0; }
    void Close() override {}
    const char* GetFormatName() override { return "test"; }
    void SetRange(int64_t, int64_t) override {}
    int64_t GetRangeStart() override { return 0; }
    audiofile::FileResult ParseHeader() override { return audiofile::kFileOk; }
    uint64_t ReadUInt(int) override { return 0; }
    bool IsBackgroundDecoding() override { return decoding_; }
    void CancelBackgroundDecoding() override { cancels_.push_back(number_); }
    float GetBackgroundDecodingProgress() override { return progress_; }

private:
    int number_;
    bool decoding_;
    float progress_;
    std::vector<int>& cancels_;
};

}  // namespace

// A track reports the background decoding of its files: decoding while any
// is, the mean progress of those decoding only, and cancels reach every file
// from the last one back.
TEST(SongRead, BackgroundDecodingOfTheFilesOfATrack) {
    struct File { bool decoding; float progress; };
    struct Case { const char* what; std::vector<File> files; bool decoding; float progress; };
    // In "two of three" the mean is (20 + 60) / 2 = 40; counting the idle file's 90 would give
    // about 56.7. With no file decoding the progress must be 0, also when the track is empty.
    const Case cases[] = {
        {"no files", {}, false, 0.0f},
        {"none decoding, progress ignored", {{false, 90.0f}, {false, 10.0f}}, false, 0.0f},
        {"only the last", {{false, 90.0f}, {false, 0.0f}, {true, 40.0f}}, true, 40.0f},
        {"two of three", {{true, 20.0f}, {false, 90.0f}, {true, 60.0f}}, true, 40.0f},
        {"all", {{true, 10.0f}, {true, 20.0f}, {true, 60.0f}}, true, 30.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before track, so the readers that refer to it are destroyed first.
        std::vector<int> cancels;
        CTrackRead track;
        for (size_t i = 0; i < c.files.size(); ++i)
            ASSERT_TRUE(track.AddReader(std::make_unique<DecodingFile>(static_cast<int>(i), c.files[i].decoding,
                                                                       c.files[i].progress, cancels),
                                        0, -1));
        EXPECT_EQ(track.IsBackgroundDecoding(), c.decoding);
        EXPECT_FLOAT_EQ(track.GetBackgroundDecodingProgress(), c.progress);
        track.CancelBackgroundDecoding();
        // Three files give {2, 1, 0}. The list holds every file, since those that are not decoding
        // are cancelled as well.
        std::vector<int> lastFirst(c.files.size());
        for (size_t i = 0; i < lastFirst.size(); ++i) lastFirst[i] = static_cast<int>(lastFirst.size() - 1 - i);
        EXPECT_EQ(cancels, lastFirst);
    }
}

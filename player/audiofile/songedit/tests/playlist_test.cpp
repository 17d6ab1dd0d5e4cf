/*
 * Checks the playlist tree of songs, sections, tracks and files, and the sorted marker list. The
 * tree tests cover access out of range, clearing, deep copies and the question whether one element
 * carries on where another stops. That last check is tested on files first, then on tracks,
 * sections and songs built from them. No audio file is opened, so the paths are mere text.
 */
#include <player/audiofile/songedit/CMarker.h>
#include <player/audiofile/songedit/CPlaylist.h>

#include <gtest/gtest.h>

using namespace Lumivex;

namespace {
CPlaylistFile MakeFile(const std::string& path, int64_t start, int64_t stop, int32_t medium) {
    CPlaylistFile f;
    f.Set(path, start, stop, medium);
    return f;
}
}  // namespace

TEST(Playlist, ListsGiveNullOutOfRangeAndNewFilesHaveDefaults) {
    CPlaylist playlist;
    EXPECT_EQ(playlist.GetSong(0), nullptr);
    CPlaylistSong* song = playlist.AddSong();
    EXPECT_EQ(playlist.GetSong(1), nullptr);
    EXPECT_EQ(song->GetSection(0), nullptr);
    EXPECT_EQ(song->GetLastSection(), nullptr);
    CPlaylistSection* section = song->AddSection();
    EXPECT_EQ(section->GetTrack(-1), nullptr);
    EXPECT_EQ(section->GetLastTrack(), nullptr);
    CPlaylistTrack* track = section->AddTrack();
    EXPECT_EQ(track->GetLastFile(), nullptr);
    CPlaylistFile* file = track->AddFile();
    EXPECT_EQ(track->GetFile(1), nullptr);
    EXPECT_EQ(track->GetLastFile(), file);
    EXPECT_TRUE(file->GetPath().empty());
    EXPECT_FALSE(file->HasPath());
    EXPECT_EQ(file->GetStartSample(), 0);
    // A stop of -1 stands for the end of the file, whatever its length.
    EXPECT_EQ(file->GetStopSample(), -1);
    EXPECT_EQ(file->GetMediaUniqueId(), 0);
    // A tree whose only file has no path has no file.
    EXPECT_FALSE(playlist.HasAnyFile());
    EXPECT_FALSE(song->HasAnyFile());
    file->Set("/music/a.wav", 0, -1, 0);
    EXPECT_TRUE(playlist.HasAnyFile());
    track->RemoveLastFile();
    EXPECT_EQ(track->GetFileCount(), 0);
    // The last song goes and the first stays; an empty list stays empty.
    playlist.AddSong()->SetName(u"second");
    playlist.RemoveLastSong();
    ASSERT_EQ(playlist.GetSongCount(), 1);
    EXPECT_EQ(playlist.GetSong(0), song);
    playlist.RemoveAllSongs();
    EXPECT_EQ(playlist.GetSongCount(), 0);
    // Removing from an empty list must do nothing.
    playlist.RemoveLastSong();
    EXPECT_EQ(playlist.GetSongCount(), 0);
}

// RemoveAllSections clears the name and the markers along with the sections, so the song can be
// filled again with nothing left over.
TEST(Playlist, RemovingAllSectionsMakesAFreshSong) {
    CPlaylistSong song;
    song.SetName(u"Take 1");
    song.markers = {10, 20};
    song.AddSection()->AddTrack()->AddFile()->Set("/a.dff", 0, 100, 0);
    song.RemoveAllSections();
    EXPECT_EQ(song.GetSectionCount(), 0);
    EXPECT_TRUE(song.GetName().empty());
    EXPECT_TRUE(song.markers.empty());
}

TEST(Playlist, CopyIsDeepAndLeavesTheNameEmpty) {
    CPlaylistSong source;
    source.SetName(u"Source");
    source.markers = {1, 2, 3};
    for (int s = 0; s < 2; ++s) {
        CPlaylistSection* section = source.AddSection();
        // Each file gets its own values, so a mixed-up copy shows: s = 1, t = 0 gives "/f2.wav"
        // with start 1, stop 100 and medium 0.
        for (int t = 0; t < 2; ++t)
            section->AddTrack()->AddFile()->Set("/f" + std::to_string(s * 2 + t) + ".wav", s, 100 + t, t);
    }
    CPlaylistSong copy;
    copy.SetName(u"Old");
    // This section must vanish: if CopyFrom appended instead of replacing, the count below would
    // be 3.
    copy.AddSection();
    copy.CopyFrom(source);
    EXPECT_TRUE(copy.GetName().empty());
    EXPECT_EQ(copy.markers, source.markers);
    ASSERT_EQ(copy.GetSectionCount(), 2);
    for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(copy.GetSection(s)->GetTrackCount(), 2);
        for (int t = 0; t < 2; ++t) {
            const CPlaylistFile* a = copy.GetSection(s)->GetTrack(t)->GetFile(0);
            const CPlaylistFile* b = source.GetSection(s)->GetTrack(t)->GetFile(0);
            EXPECT_NE(a, b);
            EXPECT_EQ(a->GetPath(), b->GetPath());
            EXPECT_EQ(a->GetStartSample(), b->GetStartSample());
            EXPECT_EQ(a->GetStopSample(), b->GetStopSample());
            EXPECT_EQ(a->GetMediaUniqueId(), b->GetMediaUniqueId());
        }
    }
    // Changes in the copy must not reach the source, which holds only if no file object or marker
    // list is shared.
    copy.GetSection(0)->GetTrack(0)->GetFile(0)->Set("/changed.wav", 5, 6, 7);
    copy.markers.push_back(4);
    EXPECT_EQ(source.GetSection(0)->GetTrack(0)->GetFile(0)->GetPath(), "/f0.wav");
    EXPECT_EQ(source.markers.size(), 3u);
}

TEST(Playlist, FileContinuation) {
    struct Case {
        const char* what;
        CPlaylistFile previous, next;
        bool continues;
    };
    // A file continues another if the paths are equal to the letter, the stop equals the next
    // start and the media agree. Medium 0 matches any other, so 0 and 7 pass while 5 and 7 do not.
    // The stop is exclusive: 1000 meets 1000, and 999 leaves a gap. A stop of -1 meets no start.
    const Case cases[] = {
        {"same file, stop meets start, any medium", MakeFile("/m/a.wav", 0, 1000, 0), MakeFile("/m/a.wav", 1000, -1, 7), true},
        {"other medium", MakeFile("/m/a.wav", 0, 1000, 5), MakeFile("/m/a.wav", 1000, -1, 7), false},
        {"same medium", MakeFile("/m/a.wav", 0, 1000, 7), MakeFile("/m/a.wav", 1000, -1, 7), true},
        {"path differs in case", MakeFile("/m/A.wav", 0, 1000, 0), MakeFile("/m/a.wav", 1000, -1, 0), false},
        {"previous runs to the end", MakeFile("/m/a.wav", 0, -1, 0), MakeFile("/m/a.wav", 1000, -1, 0), false},
        {"gap", MakeFile("/m/a.wav", 0, 999, 0), MakeFile("/m/a.wav", 1000, -1, 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.next.IsContinuationOf(&c.previous), c.continues) << c.what;
    EXPECT_FALSE(cases[0].next.IsContinuationOf(nullptr));
}

TEST(Playlist, TrackSectionAndSongContinuation) {
    auto track = [](CPlaylistTrack& t, int64_t start, int64_t stop) { t.AddFile()->Set("/a.wav", start, stop, 0); };
    CPlaylistTrack empty, b, a;
    track(b, 0, 500);
    // The last file of b decides: it stops at 1000, where a starts. The first one stops at 500 and
    // would not match.
    track(b, 500, 1000);
    track(a, 1000, 2000);
    EXPECT_TRUE(a.IsContinuationOf(&b));
    EXPECT_FALSE(empty.IsContinuationOf(&b));
    EXPECT_FALSE(a.IsContinuationOf(&empty));
    EXPECT_FALSE(a.IsContinuationOf(nullptr));

    CPlaylistSection s1, s2, s3;
    s1.AddTrack()->CopyFrom(b);
    s2.AddTrack()->CopyFrom(a);
    EXPECT_TRUE(s2.IsContinuationOf(&s1));
    // Both tracks of s3 would continue the track of s1 on their own, so only the differing count
    // can make the answer false.
    s3.AddTrack()->CopyFrom(a);
    s3.AddTrack()->CopyFrom(a);
    EXPECT_FALSE(s3.IsContinuationOf(&s1)) << "different track counts";
    EXPECT_FALSE(s2.IsContinuationOf(&s3));

    CPlaylistSong first, second;
    first.AddSection()->CopyFrom(s1);
    second.AddSection()->CopyFrom(s2);
    EXPECT_TRUE(second.IsContinuationOf(&first));
    // Order matters: second stops at 2000, while first starts at 0.
    EXPECT_FALSE(first.IsContinuationOf(&second));
    CPlaylistSong none;
    EXPECT_FALSE(second.IsContinuationOf(&none));
}

TEST(Marker, KeepsOneTimePerMillisecondInOrder) {
    CMarker m;
    EXPECT_EQ(m.IndexAt(5.0), -1);
    EXPECT_TRUE(m.AddMarker(2.0));
    EXPECT_TRUE(m.AddMarker(1.0));
    // A time 0.4 ms from an existing one is refused, one 0.6 ms away is taken. The stored value is
    // the exact 1.0006, not a rounded one.
    EXPECT_FALSE(m.AddMarker(1.0004));
    EXPECT_TRUE(m.AddMarker(1.0006));
    ASSERT_EQ(m.GetCount(), 3);
    EXPECT_EQ(m.GetAt(0), 1.0);
    EXPECT_EQ(m.GetAt(1), 1.0006);
    EXPECT_EQ(m.GetAt(2), 2.0);
    // An index out of range gives 0.0, which looks the same as a marker at the start, so callers
    // need GetCount to tell them apart.
    EXPECT_EQ(m.GetAt(-1), 0.0);
    EXPECT_EQ(m.GetAt(3), 0.0);
    // IndexAt finds the last marker at or before the time: 1.5 gives index 1, the marker at
    // 1.0006. Before the first marker it is -1.
    EXPECT_EQ(m.IndexAt(0.5), -1);
    EXPECT_EQ(m.IndexAt(1.0), 0);
    EXPECT_EQ(m.IndexAt(1.5), 1);
    EXPECT_EQ(m.IndexAt(2.0), 2);
    EXPECT_EQ(m.IndexAt(100.0), 2);
    m.Clear();
    EXPECT_EQ(m.GetCount(), 0);
    EXPECT_EQ(m.IndexAt(1.0), -1);
}

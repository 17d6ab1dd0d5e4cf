// Lyrics slots of the readers: the size of an "USLT" frame's text and the text itself, read through the
// reader's own file (AIFF and DSDIFF keep the ID3 tag in a chunk, DSF at its metadata pointer).
#include "dsd_test_util.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <shared/audiofile/CAiffFile.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWavFile.h>

#include <functional>
#include <memory>

using namespace testfiles;
using namespace dsdtest;

// A named namespace: the tests of this folder are also compiled as one unit.
namespace lyricstest {

const std::string kLyrics = "First line\nsecond line\nthird: \xe9t\xe9 !";  // Latin-1

Bytes LyricsFrame(const std::string& id, const Bytes& body) {
    Bytes b;
    Append(b, id);
    AppendBE(b, body.size(), 4);
    b.push_back(0);
    b.push_back(0);
    Append(b, body);
    return b;
}

// An ID3v2.3 tag of exactly `size` bytes (header included) holding a title and, when `lyrics` is set, an
// "USLT" frame; the rest is padding, so that it can stand in place of the tag a writer wrote.
Bytes TagOfSize(size_t size, bool lyrics) {
    Bytes frames = LyricsFrame("TIT2", [] { Bytes b = {0}; Append(b, "Song"); return b; }());
    if (lyrics) {
        Bytes body = {0};
        Append(body, "eng");
        Append(body, "words");
        body.push_back(0);
        Append(body, kLyrics);
        Append(frames, LyricsFrame("USLT", body));
    }
    Bytes tag;
    Append(tag, "ID3");
    tag.push_back(3);
    tag.push_back(0);
    tag.push_back(0);
    Append(tag, Syncsafe(static_cast<uint32_t>(size - 10)));
    Append(tag, frames);
    EXPECT_LE(tag.size(), size);
    tag.resize(size, 0);
    return tag;
}

// Replaces the tag the writer put into `path` by one of the same size with (or without) lyrics.
void PutLyrics(const std::string& path, bool lyrics) {
    Bytes f = ReadFile(path);
    size_t at = 0;
    for (size_t i = 0; i + 10 <= f.size(); ++i)
        if (f[i] == 'I' && f[i + 1] == 'D' && f[i + 2] == '3' && f[i + 3] == 3) {
            at = i;
            break;
        }
    ASSERT_NE(at, 0u) << path << " has no ID3 tag";
    const size_t size = 10 + ((size_t{f[at + 6]} << 21) | (size_t{f[at + 7]} << 14) | (size_t{f[at + 8]} << 7) | f[at + 9]);
    const Bytes tag = TagOfSize(size, lyrics);
    std::copy(tag.begin(), tag.end(), f.begin() + static_cast<long>(at));
    WriteFile(path, f);
}

// Each format's writer makes a short file whose tag is large enough (a picture) to be replaced.
struct Format {
    const char* name;
    std::function<void(const std::string& path)> write;
    std::function<std::unique_ptr<CAudioFileReadBase>()> reader;
};

std::vector<Format> Formats() {
    const std::string cover = TempPath("lyrics-cover.jpg");
    WriteFile(cover, FakeJpeg(200));
    return {
        {"aiff",
         [cover](const std::string& path) {
             CAiffFileWrite w;
             ASSERT_EQ(w.Create(path.c_str(), 44100, 16, 2, 0), 0);
             std::vector<int32_t> l(100, 1 << 20), r(100, -(1 << 20));
             int32_t* p[2] = {l.data(), r.data()};
             ASSERT_EQ(w.WriteInt(p, 100), 100u);
             w.GetMetadata()->SetFieldMultiByte(MetadataTag::kPictureSource, cover, false);
             ASSERT_EQ(w.Close(), 0);
         },
         [] { return std::make_unique<CAiffFileRead>(); }},
        {"dff",
         [cover](const std::string& path) {
             CDsdiffFileWrite w;
             ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 2, 0), 0);
             Channels data = RandomChannels(2, 4096, 5);
             WriteInPieces(w, data, 4096);
             w.GetMetadata()->SetFieldMultiByte(MetadataTag::kPictureSource, cover, false);
             ASSERT_EQ(w.Close(), 0);
         },
         [] { return std::make_unique<CDsdiffFileRead>(); }},
        {"dsf",
         [cover](const std::string& path) {
             CDsfFileWrite w;
             ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 2, 0), 0);
             Channels data = RandomChannels(2, 4096, 6);
             WriteInPieces(w, data, 4096);
             w.GetMetadata()->SetFieldMultiByte(MetadataTag::kPictureSource, cover, false);
             ASSERT_EQ(w.Close(), 0);
         },
         [] { return std::make_unique<CDsfFileRead>(); }},
    };
}


TEST(ReaderLyrics, SizeAndTextFromEachTaggedFormat) {
    std::u16string expected(kLyrics.begin(), kLyrics.end());
    for (auto& c : expected) c = static_cast<char16_t>(static_cast<unsigned char>(c));
    for (const Format& format : Formats()) {
        SCOPED_TRACE(format.name);
        const std::string path = TempPath(std::string("lyrics.") + format.name);
        format.write(path);
        PutLyrics(path, true);
        auto r = format.reader();
        ASSERT_EQ(r->Open(path.c_str()), 0);
        EXPECT_EQ(r->GetMetadata()->GetField(MetadataTag::kTitle), u"Song");
        EXPECT_EQ(r->GetLyricsSize(), kLyrics.size());
        EXPECT_EQ(r->ReadLyrics(nullptr, 0), kLyrics.size()) << "without a buffer: the size";

        // The buffer's size counts bytes; the text arrives as UTF-16 units and ends with a 0.
        std::vector<char16_t> text(64, u'x');
        EXPECT_EQ(r->ReadLyrics(text.data(), 128), kLyrics.size());
        EXPECT_EQ(std::u16string(text.data()), expected);
        std::vector<char16_t> cut(11, u'x');
        EXPECT_EQ(r->ReadLyrics(cut.data(), 20), 9u) << "cut to the buffer, the end mark kept";
        EXPECT_EQ(std::u16string(cut.data()), u"First lin");
        EXPECT_EQ(cut[10], u'x') << "nothing written past the buffer";

        // The read leaves the reader where it was.
        const int64_t position = r->GetPosition();
        EXPECT_EQ(r->ReadLyrics(text.data(), 128), kLyrics.size());
        EXPECT_EQ(r->GetPosition(), position);
        r->Close();

        PutLyrics(path, false);
        auto none = format.reader();
        ASSERT_EQ(none->Open(path.c_str()), 0);
        EXPECT_EQ(none->GetLyricsSize(), 0u);
        std::vector<char16_t> empty(8, u'x');
        EXPECT_EQ(none->ReadLyrics(empty.data(), 16), 0u);
        EXPECT_EQ(empty[0], 0) << "no lyrics: an empty text";
    }
}

// The DSD readers' own names for the picture and lyrics of their tag answer
// as the shared ones do: the writers embed the 200-byte cover, then the tag
// is swapped for one with lyrics (and no picture).
TEST(ReaderLyrics, DsdReadersAnswerUnderTheirFormatNames) {
    const auto check = [](auto& r, const std::string& path, const Format& format) {
        ASSERT_EQ(r.Open(path.c_str()), 0);
        EXPECT_EQ(r.GetPictureSize(), 200u);
        Bytes picture(200);
        EXPECT_EQ(r.GetPicture(picture.data(), 200), 200u);
        EXPECT_EQ(picture, FakeJpeg(200));
        EXPECT_EQ(r.GetLyrics(nullptr, 0), 0u);
        r.Close();
        PutLyrics(path, true);
        ASSERT_EQ(r.Open(path.c_str()), 0);
        EXPECT_EQ(r.GetLyrics(nullptr, 0), kLyrics.size());
        std::vector<char16_t> text(64, u'x');
        EXPECT_EQ(r.GetLyrics(text.data(), 128), kLyrics.size());
        EXPECT_EQ(text[0], u'F');
        EXPECT_EQ(r.GetPictureSize(), 0u);
        format.write(path);  // the cover again, for the caller
    };
    for (const Format& format : Formats()) {
        const std::string name = format.name;
        if (name == "aiff") continue;
        SCOPED_TRACE(name);
        const std::string path = TempPath("named." + name);
        format.write(path);
        if (name == "dsf") {
            CDsfFileRead r;
            check(r, path, format);
            r.Close();
            r.SetSkipTags(true);
            ASSERT_EQ(r.Open(path.c_str()), 0);
            EXPECT_EQ(r.GetPictureSize(), 0u) << "no picture while tags are skipped";
            Bytes picture(200, 1);
            EXPECT_EQ(r.GetPicture(picture.data(), 200), 0u);
        } else {
            CDsdiffFileRead r;
            check(r, path, format);
        }
    }
}

TEST(ReaderLyrics, ReadersWithoutLyricsAnswerEmpty) {
    const std::string path = TempPath("lyrics.wav");
    {
        CWavFileWrite w;
        ASSERT_EQ(w.Create(path.c_str(), 44100, 16, 1, 0), 0);
        std::vector<int32_t> m(10, 0);
        int32_t* p[1] = {m.data()};
        ASSERT_EQ(w.WriteInt(p, 10), 10u);
        ASSERT_EQ(w.Close(), 0);
    }
    CWavFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(r.GetLyricsSize(), 0u);
    uint8_t buffer[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(r.ReadLyrics(buffer, 6), 0u);
    for (const uint8_t b : buffer) EXPECT_EQ(b, 0) << "the base fills the buffer with 0";
}

}  // namespace lyricstest

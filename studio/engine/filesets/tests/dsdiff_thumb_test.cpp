/*
 * Builds small DSDIFF files in memory and checks that the waveform format opens good ones, refuses
 * damaged or unsupported ones, and reports level ranges that match the signal. Helpers wrap data
 * into size-prefixed chunks, nest them in one container and hand the bytes to the format as a
 * stream; the tests then question the reader that comes back. Chunk sizes count bytes while reader
 * positions count one-bit samples, so a factor of 8 runs through the expectations. The last test
 * reads a file made by the library's own writer, so the reader is not judged by this builder
 * alone.
 */
#include <studio/engine/filesets/DsdiffFormatWaveform.h>

#include <shared/audiofile/CDsdiffFile.h>
#include <studio/engine/testsupport/DsdSignals.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace Nerix;

using enginetest::Modulate;

struct Chunk {
    std::string id;
    std::vector<uint8_t> data;
};

// Appends the low n bytes of x, highest first: 2822400 is 0x2B1100, so with n = 4 it gives 00 2B
// 11 00.
void PutBE(std::vector<uint8_t>& v, uint64_t x, int n) {
    for (int i = n - 1; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

// The size field holds the unpadded length, and the pad byte after odd data is not counted in it.
// Five data bytes give 4 + 8 + 5 + 1 = 18 bytes with a size field of 5, so a reader has to round
// up when it steps to the next chunk.
std::vector<uint8_t> Wrap(const std::string& id, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> v(id.begin(), id.end());
    PutBE(v, data.size(), 8);
    v.insert(v.end(), data.begin(), data.end());
    if (data.size() % 2) v.push_back(0);
    return v;
}

// The defaults describe a valid mono file; a test changes one field to get a file with a single
// defect.
struct Layout {
    bool fs = true, chnl = true, cmpr = true;
    std::string compression = "DSD ";
    uint16_t channels = 1;
};

std::vector<uint8_t> BuildDff(const std::vector<uint8_t>& sound, const Layout& l = {}) {
    std::vector<uint8_t> snd = {'S', 'N', 'D', ' '};
    auto add = [&](const std::vector<uint8_t>& c) { snd.insert(snd.end(), c.begin(), c.end()); };
    if (l.fs) {
        std::vector<uint8_t> d;
        PutBE(d, 2822400, 4);
        add(Wrap("FS  ", d));
    }
    if (l.chnl) {
        std::vector<uint8_t> d;
        PutBE(d, l.channels, 2);
        // The digit wraps after ten channels, which keeps each channel id at four characters.
        for (int c = 0; c < l.channels; ++c) d.insert(d.end(), {'C', uint8_t('0' + c % 10), '0', '0'});
        add(Wrap("CHNL", d));
    }
    if (l.cmpr) {
        std::vector<uint8_t> d(l.compression.begin(), l.compression.end());
        // The zero is the length of an empty compression name. It makes the data five bytes long,
        // so this chunk also exercises the pad byte.
        d.push_back(0);
        add(Wrap("CMPR", d));
    }
    std::vector<uint8_t> form = {'D', 'S', 'D', ' '};
    auto fver = Wrap("FVER", {1, 5, 0, 0});
    form.insert(form.end(), fver.begin(), fver.end());
    auto comt = Wrap("COMT", {0, 0});  // a chunk the reader must step over
    form.insert(form.end(), comt.begin(), comt.end());
    auto prop = Wrap("PROP", snd);
    form.insert(form.end(), prop.begin(), prop.end());
    auto dsd = Wrap("DSD ", sound);
    form.insert(form.end(), dsd.begin(), dsd.end());
    return Wrap("FRM8", form);
}

// The memory stream keeps its own copy of the bytes, because callers pass temporaries that are
// gone before the reader is used. The second argument makes the format delete the stream when it
// refuses the file; otherwise the reader owns it.
std::unique_ptr<juce::AudioFormatReader> Open(const std::vector<uint8_t>& file) {
    DsdiffFormatWaveform format;
    auto* stream = new juce::MemoryInputStream(file.data(), file.size(), true);
    return std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(stream, true));
}

TEST(DsdiffThumbnailReader, ParsesTheHeader) {
    auto reader = Open(BuildDff(std::vector<uint8_t>(1000, 0x96)));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 2822400.0);
    EXPECT_EQ(reader->bitsPerSample, 1u);
    EXPECT_EQ(reader->numChannels, 1u);
    // 1000 bytes of sound data hold 8 one-bit samples each.
    EXPECT_EQ(reader->lengthInSamples, 8000);
    EXPECT_EQ(reader->getFormatName(), "DSDIFF file");

    DsdiffFormatWaveform format;
    EXPECT_EQ(format.getFormatName(), "DSDIFF file");
    EXPECT_TRUE(format.getFileExtensions().contains(".dff"));
    EXPECT_EQ(format.getPossibleSampleRates(), (juce::Array<int>{2822400, 5644800, 11289600}));
    EXPECT_TRUE(format.canDoMono());
    EXPECT_FALSE(format.canDoStereo());
    juce::MemoryOutputStream sink;
    EXPECT_EQ(format.createWriterFor(&sink, 2822400, 1, 1, {}, 0), nullptr);
}

TEST(DsdiffThumbnailReader, RefusesWhatIsNotPlainDsd) {
    const std::vector<uint8_t> sound(100, 0x96);
    struct Case { const char* name; Layout layout; };
    Layout noFs, noChnl, noCmpr, dst;
    noFs.fs = false;
    noChnl.chnl = false;
    noCmpr.cmpr = false;
    dst.compression = "DST ";
    for (const Case& c : {Case{"no FS", noFs}, Case{"no CHNL", noChnl}, Case{"no CMPR", noCmpr}, Case{"DST", dst}}) {
        EXPECT_EQ(Open(BuildDff(sound, c.layout)), nullptr) << c.name;
    }
    EXPECT_EQ(Open(BuildDff({})), nullptr) << "empty sound data";
    auto truncated = BuildDff(sound);
    // 30 bytes end inside the FVER data: 12 for the outer header, 4 for the form type, 12 for the
    // FVER header and 2 of its 4 data bytes.
    truncated.resize(30);
    EXPECT_EQ(Open(truncated), nullptr);
    EXPECT_EQ(Open(std::vector<uint8_t>(64, 'x')), nullptr);
    // Every cut of a good file either opens (sound data cut short) or is refused; nothing reads out of bounds.
    const auto good = BuildDff(sound);
    for (size_t cut = 0; cut < good.size(); ++cut) {
        auto reader = Open({good.begin(), good.begin() + long(cut)});
        if (reader) {
            juce::Range<float> r;
            // Asks for 1000 samples more than the reader claims to have, so the read has to stop
            // at the end of the data by itself.
            reader->readMaxLevels(0, reader->lengthInSamples + 1000, &r, 1);
            EXPECT_LE(reader->lengthInSamples, int64_t(sound.size() * 8));
        }
    }
    // Chunk sizes that point far beyond the file.
    auto huge = BuildDff(sound);
    // Starts at the top byte of the outer size. The step of 7 is no multiple of the 4- and 8-byte
    // fields, so the changed byte falls on ids, sizes and contents in turn. Either outcome is
    // accepted, as long as opening and measuring do not crash.
    for (size_t i = 4; i + 8 < huge.size(); i += 7) {
        auto bent = huge;
        bent[i] = 0x7F;
        auto reader = Open(bent);
        if (reader) {
            juce::Range<float> r;
            reader->readMaxLevels(0, 5000, &r, 1);
        }
    }

    // The caller keeps the stream when it asked to.
    auto bad = BuildDff(sound, noFs);
    // This stream refers to the bytes without copying them, so the vector must outlive it.
    juce::MemoryInputStream kept(bad.data(), bad.size(), false);
    DsdiffFormatWaveform format;
    EXPECT_EQ(format.createReaderFor(&kept, false), nullptr);
    // Uses the stream after the refusal; had the format deleted it, this call would touch a dead
    // object.
    EXPECT_EQ(kept.getTotalLength(), int64_t(bad.size()));
}

TEST(DsdiffThumbnailReader, HugeChunkSizesNeverOverflowAPosition) {
    // Each chunk in turn claims the largest signed size, and the same minus
    // one (odd, so a pad byte is added): stepping over it or adding its pad
    // must not wrap a position.
    const std::vector<uint8_t> sound(100, 0x96);
    const auto good = BuildDff(sound);
    for (const char* id : {"FVER", "COMT", "PROP", "FS  ", "CHNL", "CMPR", "DSD "}) {
        // The last value has every bit set, which reads as -1 in a signed 64-bit size.
        for (uint64_t size : {uint64_t(INT64_MAX), uint64_t(INT64_MAX) - 1, ~uint64_t(0)}) {
            SCOPED_TRACE(std::string(id) + " " + std::to_string(size));
            auto bent = good;
            const auto at = std::search(bent.begin(), bent.end(), id, id + 4) - bent.begin();
            ASSERT_LT(size_t(at) + 12, bent.size());
            for (int i = 0; i < 8; ++i) bent[size_t(at) + 4 + size_t(i)] = uint8_t(size >> (56 - 8 * i));
            auto reader = Open(bent);
            // Refusing the file is a valid outcome; the checks below apply to a reader that did
            // open.
            if (!reader) continue;
            // Only the last chunk of its container may claim more than is
            // there; it is cut to the container's end.
            const std::string last = id;
            EXPECT_TRUE(last == "DSD " || last == "CMPR");
            EXPECT_EQ(reader->lengthInSamples, int64_t(sound.size()) * 8);
            juce::Range<float> r;
            reader->readMaxLevels(0, reader->lengthInSamples, &r, 1);
        }
    }
}

TEST(DsdiffThumbnailReader, LevelsOfShortAndLongRanges) {
    // 0.5 s: a steady +0.5 level, then a 441 Hz sine of amplitude 0.4.
    const size_t half = 2822400 / 8 / 4;
    auto sound = Modulate(half * 2, [&](size_t i) {
        return i < half * 8 ? 0.5 : 0.4 * std::sin(2 * std::numbers::pi * 441.0 * double(i) / 2822400);
    });
    auto reader = Open(BuildDff(sound));
    ASSERT_NE(reader, nullptr);
    juce::Range<float> r;

    // Fewer than 8 samples: one measurement, zero width.
    reader->readMaxLevels(80000, 7, &r, 1);
    EXPECT_EQ(r.getLength(), 0.0f);
    EXPECT_NEAR(r.getStart(), 0.5f, 0.03f);  // full scale reads 1.0
    // Up to 768 samples: the two end points.
    reader->readMaxLevels(80000, 768, &r, 1);
    EXPECT_NEAR(r.getStart(), 0.5f, 0.03f);
    EXPECT_NEAR(r.getEnd(), 0.5f, 0.03f);

    // Long ranges over the sine find its peaks.
    const int64_t sineStart = half * 8 + 100000;
    // One period of the sine is 2822400 / 441 = 6400 samples, so these 512000 samples span 80
    // periods and must contain both peaks.
    reader->readMaxLevels(sineStart, 64000 * 8, &r, 1);
    EXPECT_NEAR(r.getEnd(), 0.4f, 0.03f);
    EXPECT_NEAR(r.getStart(), -0.4f, 0.03f);

    // Adjacent columns over the steady part touch or overlap.
    juce::Range<float> prev;
    const int64_t column = 6400;
    reader->readMaxLevels(200000, column, &prev, 1);
    for (int64_t at = 200000 + column; at < 200000 + 20 * column; at += column) {
        reader->readMaxLevels(at, column, &r, 1);
        // Range::intersects is false for ranges that merely share an end point, and for two equal
        // ranges of zero width, so touching is tested separately.
        EXPECT_TRUE(r.intersects(prev) || r.getStart() == prev.getEnd() || r.getEnd() == prev.getStart())
            << at << ": " << r.getStart() << ".." << r.getEnd() << " after " << prev.getStart() << ".."
            << prev.getEnd();
        EXPECT_NEAR(r.getStart(), 0.5f, 0.05f);
        prev = r;
    }

    // Ranges that start before the data or run past it still measure.
    reader->readMaxLevels(-100, 50, &r, 1);
    EXPECT_LT(std::fabs(r.getStart()), 0.5f);
    reader->readMaxLevels(reader->lengthInSamples - 1000, 100000, &r, 1);
    EXPECT_LE(r.getStart(), r.getEnd());
}

TEST(DsdiffThumbnailReader, ReadsTheLibrarysOwnTrackFile) {
    const auto path = std::filesystem::temp_directory_path() / ("thumb_" + std::to_string(::getpid()) + ".dff");
    auto sound = Modulate(50000, [](size_t) { return -0.25; });
    {
        CDsdiffFileWrite w(0);
        ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 1, 0), 0);
        uint8_t* ch[1] = {sound.data()};
        ASSERT_EQ(w.WriteDsd(ch, uint32_t(sound.size() * 8)), sound.size() * 8);
        ASSERT_EQ(w.Close(), 0);
    }
    DsdiffFormatWaveform format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::FileInputStream(juce::File(path.string())), true));
    // The open stream keeps the data readable after the name is removed on a POSIX system.
    // Removing it here cleans up even when the next assertion ends the test.
    std::filesystem::remove(path);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 400000);
    juce::Range<float> r;
    reader->readMaxLevels(100000, 100000, &r, 1);
    EXPECT_NEAR(r.getStart(), -0.25f, 0.03f);
    EXPECT_NEAR(r.getEnd(), -0.25f, 0.03f);
}

}  // namespace

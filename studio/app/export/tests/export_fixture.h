/*
 * Makes DSD test data, writes it to files and reads results back as bytes per channel, first
 * sample in the top bit, so tests can compare vectors directly. Shell commands supply the outside
 * view: their raw output goes through deinterleave or dsfBlocksToChannels to reach that same form.
 * The last two helpers supply a volume with ample room and a runner that blocks until the job
 * ends.
 */
#pragma once
// Temporary folders, DSD source files and the outside referees (ffmpeg,
// ffprobe, mutagen) that the import and export tests share.
#include <gtest/gtest.h>

#include <studio/app/export/NerixEncoder.h>

#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace exporttest {

using Channels = std::vector<std::vector<uint8_t>>;

struct TempDir {
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getNonexistentChildFile("studioio", "", false);
    // getNonexistentChildFile only picks an unused name, so the folder has to be created here.
    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
    juce::String path(const juce::String& name) const { return dir.getChildFile(name).getFullPathName(); }
};

inline Channels randomChannels(size_t channels, size_t bytes, uint32_t seed) {
    // One generator runs on through the channels, so each gets its own stretch of the sequence,
    // and the same seed gives the same data again.
    std::mt19937 gen(seed);
    Channels c(channels, std::vector<uint8_t>(bytes));
    for (auto& ch : c)
        for (auto& b : ch) b = static_cast<uint8_t>(gen());
    return c;
}

// A first-order modulator's bits for a sine: a signal whose level a PCM
// decode can measure.
inline std::vector<uint8_t> toneBytes(size_t bytes, uint32_t rate, double hz, double amplitude) {
    std::vector<uint8_t> out(bytes, 0);
    double integ = 0.0, y = 0.0;
    for (size_t i = 0; i < bytes * 8; ++i) {
        const double x = amplitude * std::sin(2.0 * 3.14159265358979 * hz * double(i) / rate);
        // The error between the sine and the previous output bit adds up here, and its sign picks
        // the next bit. With amplitude 0 the bits alternate from 1, giving bytes of 0xAA.
        integ += x - y;
        const bool bit = integ >= 0.0;
        y = bit ? 1.0 : -1.0;
        if (bit) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

inline void writeDsdFile(const juce::String& path, const char* format, uint32_t rate, const Channels& data) {
    std::unique_ptr<CAudioFileWriteBase> w(CimaroFileUtil::CreateAudioFileWriteObject(
        path.toRawUTF8(), format, rate, 1, static_cast<uint32_t>(data.size()), 0));
    ASSERT_NE(w, nullptr);
    std::vector<uint8_t*> p;
    for (auto& c : data) p.push_back(const_cast<uint8_t*>(c.data()));
    // The first channel sets the length for the whole file, so the others must hold at least as
    // many bytes: 24000 bytes make 192000 bits.
    const auto bits = static_cast<uint32_t>(data[0].size() * 8);
    ASSERT_EQ(w->WriteDsd(p.data(), bits), bits);
    ASSERT_EQ(w->Close(), 0);
}

inline std::vector<uint8_t> readMonoDsdiff(const juce::String& path) {
    CDsdiffFileRead r(0);
    r.SetSkipTags(true);
    if (r.Open(path.toRawUTF8()) != 0 || r.GetChannels() != 1) return {};
    std::vector<uint8_t> out(static_cast<size_t>(r.GetLength() / 8));
    uint8_t* p = out.data();
    const uint32_t got = r.ReadDsd(&p, static_cast<uint32_t>(out.size() * 8), 0);
    // The count read is in bits; a short read cuts the vector, so unread zero bytes do not pass
    // for audio.
    out.resize(got / 8);
    return out;
}

// Returns the command's standard output with NUL bytes kept, so it can carry raw audio. The exit
// status is dropped: a failed command shows only in what it printed.
inline std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A quote in the path closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
inline std::string quoted(const juce::String& path) { return "'" + path.replace("'", "'\\''").toStdString() + "'"; }

inline bool haveTool(const char* name) { return !shell(std::string("command -v ") + name).empty(); }

// The audio stream's packets as ffmpeg's demuxer hands them out.
inline std::string ffmpegRawData(const juce::String& path) {
    return shell("ffmpeg -v error -i " + quoted(path) + " -map 0:a:0 -c copy -f data -");
}

// Interleaved DSDIFF bytes back into channels.
inline Channels deinterleave(const std::string& raw, size_t channels) {
    Channels c(channels);
    for (size_t i = 0; i < raw.size(); ++i) c[i % channels].push_back(static_cast<uint8_t>(raw[i]));
    return c;
}

// DSF packets (4096-byte blocks per channel, least significant bit first)
// back into channels of MSB-first bytes, cut to `bytes`.
inline Channels dsfBlocksToChannels(const std::string& raw, size_t channels, size_t bytes) {
    Channels c(channels);
    // The demuxer hands out the last block cut to the bytes that hold audio.
    for (size_t block = 0; block < raw.size();) {
        // With two channels and 10000 bytes the first pass takes 4096 per channel, the second
        // (10000 - 8192) / 2 = 904.
        const size_t per = std::min<size_t>(4096, (raw.size() - block) / channels);
        // With fewer bytes left than channels, block would stop advancing and the loop would not
        // end.
        if (per == 0) break;
        for (size_t ch = 0; ch < channels; ++ch)
            for (size_t i = 0; i < per; ++i) {
                uint8_t b = static_cast<uint8_t>(raw[block + ch * per + i]), r = 0;
                // Reverses the bit order: 0x01 becomes 0x80.
                for (int k = 0; k < 8; ++k) r |= static_cast<uint8_t>(((b >> k) & 1) << (7 - k));
                c[ch].push_back(r);
            }
        block += per * channels;
    }
    // Cuts off surplus bytes at the end; a channel that came out short stays short, so a
    // comparison shows it.
    for (auto& ch : c)
        if (ch.size() > bytes) ch.resize(bytes);
    return c;
}

inline Nerix::VolumeProbe roomyVolume() {
    Nerix::VolumeProbe v;
    v.isFat = [](const juce::String&) { return false; };
    // 2^40 bytes, or 1 TiB; tests that probe the limits replace this function with their own.
    v.bytesFree = [](const juce::String&) { return int64_t{1} << 40; };
    v.fileSize = [](const juce::String& f) { return juce::File(f).getSize(); };
    return v;
}

inline Nerix::ProgressRunner waitingRunner() {
    // A job that takes over 60 seconds is cancelled by waitForJob and recorded as a test failure;
    // the two strings are ignored.
    return [](Nerix::ProgressModule::Owner& job, const std::function<void()>& start, const juce::String&,
              const juce::String&) { EXPECT_TRUE(Nerix::waitForJob(job, start, 60000)); };
}

}  // namespace exporttest

#pragma once
// A stand-in player for the host's tests, which drive it by calling Process
// themselves and need no worker thread or pre-buffering: it outputs silence
// and keeps the position by the frames the device asks for, with the players'
// state table, winding, play-from and play-to, repeat and the end of the
// source.

#include <player/audiofile/songedit/CMarker.h>
#include <player/engine/transport/CAudioFileTransport.h>

#include <shared/dsp/control/CDynamicControl.h>

#include <shared/audiofile/AudioFileBase.h>

#include <atomic>
#include <mutex>
#include <string>

namespace Lumivex {

class StandInPlayer final : public CAudioFilePlayer {
public:
    // dsdOutput: the outputs carry DSD bytes (idle pattern) rather than floats.
    explicit StandInPlayer(bool dsdOutput = false) : dsdOutput_(dsdOutput) {}

    uint32_t Process(const float* const* inputs, float* const* outputs, uint32_t frames) override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void FastForward() override;
    void Rewind() override;
    void PlayFrom() override;
    void PlayTo() override;
    double Locate(double seconds) override;
    double LocatePercent(double percent) override;
    bool SetRepeat(bool repeat) override;
    void GetPeakLevels(float* levels) override;
    double GetPosition() const override;
    double GetPositionPercent() const override;
    bool GetRepeat() const override;
    bool IsRepeatAtEnd() const override;
    bool IsRepeatAtStart() const override;

    bool Open(CAudioPlayerInput* source) override;
    void Close() override;
    bool IsOpen() const override;
    double SetOutputSampleRate(double rate) override;
    void SetHighQuality() override { highQuality_ = true; }
    void SetVolumeDb(double db) override;
    double GetVolumeDb() const override;
    void SetReplayGainDb(double db) override;
    double GetReplayGainDb() const override;
    // Message thread only, like the host that fills them.
    CMarker* EditMarkers() override { return &markers_; }
    const CMarker* GetMarkers() const override { return &markers_; }
    // The song's sound settings as the host hands them over; the silence it
    // plays does not pass through them.
    CDynamicControl* GetDynamicControl() override { return &control_; }

    // Tests say when the player is to read ahead (it must run as well).
    bool IsBufferLow() const override { return readingAhead_.load() && IsRunning(); }
    void SetReadingAhead(bool on) { readingAhead_.store(on); }

    bool IsHighQuality() const { return highQuality_; }
    double GetOutputSampleRate() const;
    double GetSourceLength() const;

private:
    double positionLocked() const;
    double locateLocked(double seconds);

    const bool dsdOutput_;
    mutable std::mutex mutex_;  // held only for a few instructions, also by the audio callback
    CAudioPlayerInput* source_ = nullptr;
    double length_ = 0.0;
    double outputRate_ = 44100.0;
    double baseTime_ = 0.0;
    uint64_t outputCount_ = 0;
    uint64_t spanRemaining_ = 0;
    double playFromStart_ = 0.0;
    bool repeat_ = false;
    bool highQuality_ = false;
    double volumeDb_ = 0.0;
    double replayGainDb_ = 0.0;
    std::atomic<bool> readingAhead_{false};
    CMarker markers_;
    CDynamicControl control_{2};
};

// A song source of silence with a given rate, channel count and length, for
// the host until the song library and the song read stream take its place.
class StandInSongSource final : public CAudioPlayerInput {
public:
    StandInSongSource(uint32_t rate, uint16_t channels, double seconds);
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetBitsPerSample() override { return rate_ >= 2822400 ? 1 : 24; }
    uint16_t GetChannels() override { return channels_; }
    int64_t GetLength() override { return length_; }
    int64_t GetPosition() override { return position_; }
    int64_t SetPosition(int64_t position) override;
    // Silence (0.0, or the DSD idle pattern), advancing the position.
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t frameOffset) override;
    uint32_t ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) override;

private:
    uint32_t rate_;
    uint16_t channels_;
    int64_t length_;
    int64_t position_ = 0;
};

}  // namespace Lumivex

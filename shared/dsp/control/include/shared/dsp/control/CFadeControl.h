#pragma once
// A song's timeline and its fades. The position counts samples processed since
// it was last set; the song's own timeline is position - start offset.
#include <cstdint>

class CFadeControl {
public:
    enum State : int32_t { kSilent = 0, kInFade = 1, kUnity = 2 };

    explicit CFadeControl(uint16_t channels) : channels_(channels) {}
    virtual ~CFadeControl() = default;

    double SetSongLengthSeconds(double seconds);
    double SetFadeInSeconds(double seconds);
    double SetFadeOutSeconds(double seconds);
    int32_t SetFadeInType(int32_t type);
    int32_t SetFadeOutType(int32_t type);

    int32_t GetFadeInType() const { return fadeInType_; }
    int32_t GetFadeOutType() const { return fadeOutType_; }
    double GetFadeInSeconds() const { return fadeInSeconds_; }     // in effect
    double GetFadeOutSeconds() const { return fadeOutSeconds_; }   // in effect
    double GetRequestedFadeInSeconds() const { return requestedFadeIn_; }
    double GetRequestedFadeOutSeconds() const { return requestedFadeOut_; }
    int32_t GetFadeInSamples() const { return fadeInSamples_; }
    int32_t GetFadeOutSamples() const { return fadeOutSamples_; }
    int64_t GetFadeOutStart() const { return songLengthSamples_ - fadeOutSamples_; }
    int64_t GetSongLengthSamples() const { return songLengthSamples_; }
    uint32_t GetSampleRate() const { return sampleRate_; }
    int64_t GetPosition() const { return position_; }
    uint32_t GetStartOffset() const { return startOffset_; }

    void SetStartSeconds(double seconds);
    void SetPositionSeconds(double seconds);
    // Keeps the timeline in seconds: position and start offset are rescaled.
    uint32_t SetSampleRate(uint32_t sampleRate);

    int32_t GetState() const;
    // Applies the fades in place and advances the position by count.
    int32_t Process(float* const* channels, int32_t count);

    // Recomputes the sample counts from the requested lengths, types and rate.
    void UpdateSampleCounts();

private:
    uint16_t channels_;
    uint32_t sampleRate_ = 44100;
    int64_t position_ = 0;
    double songLength_ = 0.0;
    double fadeInSeconds_ = 0.0;
    double fadeOutSeconds_ = 0.0;
    double requestedFadeIn_ = 0.0;
    double requestedFadeOut_ = 0.0;
    uint32_t startOffset_ = 0;
    int64_t songLengthSamples_ = 0;
    int32_t fadeInSamples_ = 0;
    int32_t fadeOutSamples_ = 0;
    int32_t fadeInType_ = 0;
    int32_t fadeOutType_ = 0;
};

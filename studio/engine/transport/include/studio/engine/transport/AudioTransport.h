#pragma once
// The studio's audio transports (player, recorder, input level meter) behind
// one interface, driven from one device callback. Positions and lengths are
// counts of 1-bit samples at the device rate.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace Nerix {

// A signed 64-bit sample count; 0 is the start of the project. Negative values
// only ever mark an absent limit in callers, never a position.
class AudioTime {
public:
    AudioTime() = default;
    AudioTime(int64_t samples) : samples_(samples) {}  // NOLINT: a plain number in disguise
    virtual ~AudioTime() = default;
    AudioTime(const AudioTime&) = default;
    AudioTime& operator=(const AudioTime&) = default;

    int64_t samples() const { return samples_; }
    operator int64_t() const { return samples_; }  // NOLINT

    friend bool operator==(const AudioTime& a, const AudioTime& b) { return a.samples_ == b.samples_; }
    friend auto operator<=>(const AudioTime& a, const AudioTime& b) { return a.samples_ <=> b.samples_; }

private:
    int64_t samples_ = 0;
};

class AudioTransport;

// Called from the player's reader and render threads, from a direct locate's
// caller, or (data dropped) from the device thread: listeners must not block
// and hand any work to the message thread.
class AudioTransportListener {
public:
    virtual ~AudioTransportListener() = default;
    virtual void transportLocated(AudioTransport* transport) = 0;
    virtual void transportBufferReady(AudioTransport* transport) = 0;
    virtual void transportStopped(AudioTransport* transport) = 0;
    virtual void transportFinished(AudioTransport* transport) = 0;
    virtual void transportDataDropped(AudioTransport* transport) = 0;
    // A recorder's output refused data (full or failing disk): the take ends
    // at what reached the disk. Called from the recorder's writer thread.
    virtual void transportWriteFailed(AudioTransport* transport) { (void)transport; }
};

class AudioTransport {
public:
    virtual ~AudioTransport() = default;

    // Device thread, under the manager's callback lock. Each channel carries
    // sampleCount/8 DSD bytes (sampleCount is a multiple of 8). Returns the
    // samples handled.
    virtual int process(const uint8_t* const* inputs, uint8_t* const* outputs, int sampleCount) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void stopAndRewind() = 0;
    virtual bool isPlaying() const { return false; }
    virtual bool isRecording() const { return false; }
    virtual bool isAtStart() const = 0;
    virtual void locate(const AudioTime& target) { (void)target; }
    virtual AudioTime getPosition() const = 0;
    virtual AudioTime getLength() const = 0;
    virtual void setDcOffsetCorrection(bool on) { dcOffsetCorrection_ = on; }
    // One dB value per channel, -200 for silence.
    virtual void getPeakLevels(float* levels) = 0;
    // Fill of the transport's ring, 0..100 percent.
    virtual double getBufferFill() const = 0;

    // The transport does not own its listeners; one may be added more than once
    // (once per project change) and is then notified that many times.
    void addListener(AudioTransportListener* listener) { listeners_.push_back(listener); }
    void removeListener(AudioTransportListener* listener) {
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    }
    bool getDcOffsetCorrection() const { return dcOffsetCorrection_; }

protected:
    template <class Fn>
    void notifyListeners(Fn fn) {
        for (auto* l : listeners_) (l->*fn)(this);
    }
    void sendLocated() { notifyListeners(&AudioTransportListener::transportLocated); }
    void sendBufferReady() { notifyListeners(&AudioTransportListener::transportBufferReady); }
    void sendStopped() { notifyListeners(&AudioTransportListener::transportStopped); }
    void sendFinished() { notifyListeners(&AudioTransportListener::transportFinished); }
    void sendDataDropped() { notifyListeners(&AudioTransportListener::transportDataDropped); }
    void sendWriteFailed() { notifyListeners(&AudioTransportListener::transportWriteFailed); }

private:
    std::vector<AudioTransportListener*> listeners_;
    bool dcOffsetCorrection_ = true;
};

// Transports that meter their device input learn the device's rate and the DC
// offset the device itself adds to its input (on the meter's -1..1 scale).
class INerixLevelMeterTransport {
public:
    virtual ~INerixLevelMeterTransport() = default;
    virtual void setSampleRate(int32_t rateHz) = 0;
    virtual void setDeviceDcOffset(float offset) = 0;
};

}  // namespace Nerix

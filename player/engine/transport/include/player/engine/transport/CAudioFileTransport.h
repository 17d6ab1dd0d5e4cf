#pragma once
// What every object that moves audio between a file and the audio device
// offers the host: the file players, the recorders and the input monitors.
// The host calls it from the message thread; from the device's audio callback
// it calls only Process of the current transport. Each transport keeps one
// state (TransportState) and reports the end of its source, or a failed read,
// to its listeners on the thread that finds it.

#include <atomic>
#include <cstdint>
#include <vector>

class CAudioPlayerInput;

namespace Lumivex {

class CMarker;  // the song's marker times (the song model's class)
class CDynamicControl;  // gain, fades, pan, volume and meters of a transport

enum TransportState : int {
    kTransportStopped = 0,
    kTransportPlaying = 1,
    kTransportRecordPause = 2,
    kTransportRecording = 3,
    kTransportFastForward = 4,
    kTransportRewind = 5,
    kTransportPlayFrom = 6,
    kTransportPlayTo = 7,
    kTransportMonitoring = 8,
    // The DSD-output player's steps between a request and its fade.
    kTransportPlayFromStarting = 100,
    kTransportPlayToStarting = 101,
    kTransportPlayFromEnding = 102,
};

class CAudioFileTransport;

class CAudioFileTransportListener {
public:
    virtual ~CAudioFileTransportListener() = default;
    // The source has played out (repeat off), or a play-from or play-to span ended.
    virtual void transportFinished(CAudioFileTransport&) {}
    // The source gave a short read: the transport has stopped and dropped it.
    virtual void transportFailed(CAudioFileTransport&) {}
};

class CAudioFileTransport {
public:
    CAudioFileTransport() = default;
    virtual ~CAudioFileTransport() = default;
    CAudioFileTransport(const CAudioFileTransport&) = delete;
    CAudioFileTransport& operator=(const CAudioFileTransport&) = delete;

    // Device side of one audio callback; the frames handled.
    virtual uint32_t Process(const float* const* inputs, float* const* outputs, uint32_t frames) { return 0; }
    virtual void Play() {}
    virtual void Pause() {}
    virtual void Stop() {}
    virtual void FastForward() {}
    virtual void Rewind() {}
    virtual void PlayFrom() {}
    virtual void PlayTo() {}
    // The new position in seconds (percent); by default nothing moves.
    virtual double Locate(double seconds) { return GetPosition(); }
    virtual double LocatePercent(double percent) { return GetPositionPercent(); }
    virtual bool SetRepeat(bool) { return false; }
    virtual bool IsRunning() const { return state_ != kTransportStopped && state_ != kTransportRecordPause; }
    virtual bool IsStoppedAtStart() const { return state_ == kTransportStopped && GetPosition() <= 0.0; }
    virtual bool IsPlayingFrom() const { return state_ == kTransportPlayFrom; }
    // One dB value per channel.
    virtual void GetPeakLevels(float* levels) {}
    virtual bool CheckChannelOverload(int channel) { return false; }
    virtual double GetPosition() const { return 0.0; }
    virtual double GetPositionPercent() const { return 0.0; }
    virtual double GetBufferFill() const { return 0.0; }
    virtual bool GetRepeat() const { return false; }
    virtual bool IsRepeatAtEnd() const { return false; }
    virtual bool IsRepeatAtStart() const { return false; }
    // True when the source may be changed now.
    virtual bool WaitForOutputIdle() { return true; }
    virtual const CMarker* GetMarkers() const { return nullptr; }
    virtual bool LocateMarker(int index) { return false; }
    virtual bool LocateNextMarker() { return false; }
    virtual bool LocatePreviousMarker() { return false; }
    virtual int GetCurrentMarkerIndex() const { return -1; }
    // The transport's processing chain; none by default.
    virtual CDynamicControl* GetDynamicControl() { return nullptr; }

    int GetState() const noexcept { return state_; }
    // GetPosition split into hours, minutes and seconds.
    void GetPositionHms(int& hours, int& minutes, float& seconds) const;

    // Listeners are not owned; one is never listed twice.
    void AddListener(CAudioFileTransportListener* listener);
    void RemoveListener(CAudioFileTransportListener* listener);

protected:
    void NotifyFinished();
    void NotifyFailed();

    // Written by the message thread and the audio callback, read by all three threads.
    std::atomic_int state_{kTransportStopped};

private:
    std::vector<CAudioFileTransportListener*> listeners_;
};

// What the host needs of a player beyond the transport: a source to play,
// the device's rate, the quality of its converters.
class CAudioFilePlayer : public CAudioFileTransport {
public:
    // Closes first; a source outside 44100 ... 11289600 Hz is refused (false).
    virtual bool Open(CAudioPlayerInput* source) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The song restarts at 0; the caller restores the position itself.
    virtual double SetOutputSampleRate(double rate) = 0;
    virtual void SetHighQuality() = 0;
    // The player's own volume in dB, reset to 0 by Close.
    virtual void SetVolumeDb(double db) = 0;
    virtual double GetVolumeDb() const = 0;
    // The ReplayGain to apply in dB.
    virtual void SetReplayGainDb(double db) = 0;
    virtual double GetReplayGainDb() const = 0;
    // The song's marker list, which the host refills after Open and after
    // each edit of the song; null for a player that keeps no markers.
    virtual CMarker* EditMarkers() { return nullptr; }
    // Playback needs the disk now: a source is open, the player runs and its
    // read-ahead is below half. Imports and analysis wait meanwhile.
    virtual bool IsBufferLow() const { return false; }
    // The name the library's jobs ask it by.
    bool IsReadingAhead() const { return IsBufferLow(); }
};

// A source rate a player accepts.
constexpr bool IsPlayableSourceRate(uint32_t rate) noexcept { return rate - 44100u <= 11245500u; }

}  // namespace Lumivex

// The host's takes: the file a recording writes, the watch over its writes,
// and the input monitors' and recorders' shared settings.
#include <player/app/host/CLXHost.h>
#include <player/app/support/DiskHelpers.h>

#include <player/audiofile/formats/ExportFormats.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/engine/recorders/Recorders.h>
#include <player/ui/TextHelpers.h>

#include <shared/dsp/control/CDynamicControl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace Lumivex {

// Stands between the recorder's worker and the file's writer: counts what
// reached the file and notes the first write that fell short. After a short
// write nothing more is written, so the file ends at its last good block
// instead of carrying a gap.
class CLXHost::WatchedRecordingOutput final : public CAudioRecorderOutput {
public:
    WatchedRecordingOutput(CAudioFileWriteBase& writer, std::atomic<TakeFault>& fault)
        : writer_(writer), fault_(fault), rate_(writer.GetSampleRate()), channels_(writer.GetChannels()),
          bits_(writer.GetBitsPerSample()) {}
    void Discard() override { writer_.Discard(); }
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetChannels() override { return channels_; }
    uint16_t GetBitsPerSample() override { return bits_; }
    bool IsFloat() override { return writer_.IsFloat(); }
    bool IsLossless() override { return writer_.IsLossless(); }
    uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override {
        if (failed_.load()) return 0;
        return counted(writer_.WriteDsd(channels, bits), bits);
    }
    uint32_t WriteInt(int32_t** channels, uint32_t frames) override {
        if (failed_.load()) return 0;
        return counted(writer_.WriteInt(channels, frames), frames);
    }
    uint32_t WriteFloat(float** channels, uint32_t frames) override {
        if (failed_.load()) return 0;
        return counted(writer_.WriteFloat(channels, frames), frames);
    }
    uint64_t framesWritten() const { return frames_.load(); }
    // The audio data that reached the file, in bytes.
    int64_t dataBytes() const {
        const uint64_t bitsPerFrame = uint64_t(channels_) * std::max<uint16_t>(bits_, 1);
        return static_cast<int64_t>(frames_.load() * bitsPerFrame / 8);
    }

private:
    uint32_t counted(uint32_t written, uint32_t asked) {
        frames_ += written;
        if (written < asked) {
            failed_ = true;
            TakeFault none = kNoFault;
            fault_.compare_exchange_strong(none, kWriteFailed);
        }
        return written;
    }
    CAudioFileWriteBase& writer_;
    std::atomic<TakeFault>& fault_;
    const uint32_t rate_;
    const uint16_t channels_, bits_;
    std::atomic<bool> failed_{false};
    std::atomic<uint64_t> frames_{0};
};

bool CLXHost::isRecorder(const CAudioFileTransport* t) const {
    return t && (t == transports_.pcmRecorder.get() || t == transports_.dsdRecorder.get());
}

bool CLXHost::isMonitor(const CAudioFileTransport* t) const {
    return t && (t == transports_.pcmMonitor.get() || t == transports_.dsdMonitor.get());
}

bool CLXHost::startRecording(const std::string& path, const std::string& formatText, double sampleRate,
                             int bitsPerSample, double limitSeconds) {
    std::lock_guard lock(transportLock_);
    if (!isRecorder(currentTransport_)) {
        if (CAudioFileTransport* recorder = recorderForDeviceMode()) currentTransport_ = recorder;
    }
    auto* recorder = dynamic_cast<CAudioFileRecorderBase*>(currentTransport_.load());
    if (recorder == nullptr || !isRecorder(recorder)) return false;
    if (!device_.isRunning() || device_.getCurrentSampleRate() <= 0) return false;
    recorder->Stop();
    closeRecordingFile();
    recorder->Open(nullptr, 0);
    takeFault_ = kNoFault;
    // The take's file is made here, exclusively: a file of that name made by
    // anyone in the meantime stays as it is and the take does not start.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    std::unique_ptr<CAudioFileWriteBase> writer(CreateExtendedAudioFileWriteObject(
        path.c_str(), formatText.c_str(), static_cast<uint32_t>(sampleRate), static_cast<uint32_t>(bitsPerSample), 2,
        GetExportWriterQuality(formatText, static_cast<uint16_t>(bitsPerSample), 0)));
    if (!writer) {
        (void)deleteFile(path);
        return false;
    }
    // A take killed with the program keeps all the recorder handed over.
    writer->SetWriteThrough(true);
    recordOutput_ = std::make_shared<WatchedRecordingOutput>(*writer, takeFault_);
    recordWriter_ = std::move(writer);
    recorder->Open(recordOutput_.get(), limitSeconds);
    return true;
}

void CLXHost::closeRecordingFile() {
    std::lock_guard lock(transportLock_);
    if (!recordWriter_) return;
    // The recorder lets go of the output before the file is finished.
    for (CAudioFileTransport* t : {transports_.pcmRecorder.get(), transports_.dsdRecorder.get()})
        if (auto* recorder = dynamic_cast<CAudioFileRecorderBase*>(t)) {
            recorder->Stop();
            recorder->Open(nullptr, 0);
            recorder->Stop();
        }
    if (recordOutput_->framesWritten() == 0) {
        recordWriter_->Discard();
    } else if (recordWriter_->Close() != 0) {
        TakeFault none = kNoFault;
        takeFault_.compare_exchange_strong(none, kWriteFailed);
    }
    recordWriter_.reset();
    recordOutput_.reset();
}

int64_t CLXHost::getRecordingFileSize() const {
    std::lock_guard lock(transportLock_);
    return recordOutput_ ? recordOutput_->dataBytes() : 0;
}

void CLXHost::setPhonoEqType(int type) {
    std::lock_guard lock(transportLock_);
    for (CAudioFileTransport* t : {transports_.pcmRecorder.get(), transports_.dsdRecorder.get(),
                                   transports_.pcmMonitor.get(), transports_.dsdMonitor.get()})
        if (t)
            if (CDynamicControl* control = t->GetDynamicControl()) control->SetPhonoEqType(type);
}

void CLXHost::handleMessage(const DeviceChangeMessage& message) {
    if (message.value != kDriveChangeValue || message.removal != 1) return;
    post_([this, drive = message.drive] { closeSongOnRemovedDrive(drive); });
}

void CLXHost::closeSongOnRemovedDrive(const std::string& drive) {
    if (!trackInfo_ || !songReader_ || drive.empty()) return;
    // Names compare in one Unicode form: a file system may hand back either.
    std::string root = toNFCUtf8(drive);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string path = toNFCUtf8(trackInfo_->path);
    const bool inside = path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                                         (root == "/" || path[root.size()] == '/'));
    if (!inside) return;
    stop();
    closeCurrentSong(false);
}

void CLXHost::systemSuspending(PowerStateBroadcaster&) {
    // The device stops with the system: a take ends as for a lost device.
    if (isTransportBusy()) {
        TakeFault none = kNoFault;
        takeFault_.compare_exchange_strong(none, kDeviceLost);
        return;
    }
    setPlayerSpeedStatus(0);
    setPlayerStatus(1);
    setFromToPlayStatus(0);
    waitForTransportReady();
}

double CLXHost::getDeviceSelectionValue(const std::string& name) const {
    if (name == "QoISampleRate") return qoiSampleRate_;
    if (name == "QoIBufferSize") return qoiBufferSize_;
    if (name == "ConnectedQoI") return connectedQoI_ ? 1 : 0;
    if (name == "TDDAC3RSampleRate") return tddac3rSampleRate_;
    if (name == "TDDAC3RBufferSize") return tddac3rBufferSize_;
    if (name == "ConnectedTDDAC3R") return connectedTDDAC3R_ ? 1 : 0;
    return 0;
}

void CLXHost::setDeviceSelectionValue(const std::string& name, double value) {
    if (name == "QoISampleRate") qoiSampleRate_ = static_cast<int>(value);
    else if (name == "QoIBufferSize") qoiBufferSize_ = static_cast<int>(value);
    else if (name == "ConnectedQoI") connectedQoI_ = value != 0;
    else if (name == "TDDAC3RSampleRate") tddac3rSampleRate_ = static_cast<int>(value);
    else if (name == "TDDAC3RBufferSize") tddac3rBufferSize_ = static_cast<int>(value);
    else if (name == "ConnectedTDDAC3R") connectedTDDAC3R_ = value != 0;
}

void CLXHost::audioDeviceFailed() {
    // A take the device can no longer feed ends here; what reached the file stays.
    if (isTransportBusy()) {
        TakeFault none = kNoFault;
        takeFault_.compare_exchange_strong(none, kDeviceLost);
    }
    stop();
}

}  // namespace Lumivex

#include <player/app/host/HostLayers.h>

#include <cmath>
#include <filesystem>
#include <initializer_list>

namespace Lumivex {

CLXHostLayerAdapter::CLXHostLayerAdapter(CLXHost& host, HostDevice& device, Hooks hooks)
    : host_(host), device_(device), hooks_(std::move(hooks)) {}

bool CLXHostLayerAdapter::isExporting() const { return hooks_.isExporting && hooks_.isExporting(); }

void CLXHostLayerAdapter::invokeCommand(int commandId) {
    if (hooks_.invokeCommand) hooks_.invokeCommand(commandId);
}

std::optional<LayerSongInfo> CLXHostLayerAdapter::getCurrentSongInfo() const {
    const auto& record = host_.getCurrentSongRecord();
    if (!record || host_.getCurrentSongKey() == 0) return std::nullopt;
    LayerSongInfo info;
    info.available = !record->missing;
    // Field 0 is the song's name, field 1 its title.
    info.fields[0] = juce::String::fromUTF8(record->title.c_str());
    info.fields[1] = info.fields[0];
    std::string extension = std::filesystem::path(record->path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    info.fileFormat = juce::String(extension).toUpperCase();
    // Channels, bits and length are not known to the host: their labels stay empty.
    info.sampleRateHz = host_.getCurrentSongSampleRate();
    return info;
}

std::optional<double> CLXHostLayerAdapter::getDeviceSampleRate() const {
    if (!device_.isRunning()) return std::nullopt;
    const double rate = device_.getCurrentSampleRate();
    return rate > 0 ? std::optional<double>(rate) : std::nullopt;
}

std::optional<double> CLXHostLayerAdapter::getSessionSampleRate() const {
    return hooks_.sessionSampleRate ? hooks_.sessionSampleRate() : std::nullopt;
}

juce::String CLXHostLayerAdapter::getTimeDisplayText() const {
    int hours = 0, minutes = 0;
    double seconds = 0.0;
    host_.getTimeDisplay(hours, minutes, seconds);
    const int whole = static_cast<int>(std::floor(seconds));
    const int millis = std::min(999, static_cast<int>(std::lround((seconds - whole) * 1000.0)));
    return juce::String::formatted("%02d:%02d:%02d.%03d", hours, minutes, whole, millis);
}

HostLayers::HostLayers(CLXHost& host, HostDevice& device, MainComponent& main)
    : host_(host), device_(device), main_(main) {
    for (CLXHostListener* layer : std::initializer_list<CLXHostListener*>{main_.getTransportLayer(), main_.getInfoLayer(),
                                                                       main_.getRightLayer(), main_.getListLayer()})
        if (layer != nullptr) host_.addListener(layer);
    device_.addListener(this);
}

HostLayers::~HostLayers() {
    device_.removeListener(this);
    for (CLXHostListener* layer : std::initializer_list<CLXHostListener*>{main_.getTransportLayer(), main_.getInfoLayer(),
                                                                       main_.getRightLayer(), main_.getListLayer()})
        if (layer != nullptr) host_.removeListener(layer);
}

void HostLayers::refresh() { info().timeChanged(); }

void HostLayers::sessionStarting(int kind) { meters().sessionStarting(kind); }

void HostLayers::sessionFinished(int kind) { meters().sessionFinished(kind); }

void HostLayers::currentSongEdited() {
    for (int key = 0; key < LayerSongInfo::kFieldCount; ++key) info().trackInfoChanged(key);
}

}  // namespace Lumivex

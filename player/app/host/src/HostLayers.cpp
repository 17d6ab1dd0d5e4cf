/*
 * Feeds the main component's layers with the host's current song, time and device rate, and
 * connects them to the host's and the device's notifications. The adapter keeps a cached TrackInfo
 * that it reloads when the playlist or song key changes, and builds the layers' song info from it.
 * HostLayers adds the listeners when it is made, removes them when it goes, and passes session and
 * edit events on to the layers.
 */
#include <player/app/host/HostLayers.h>

#include <player/parameters/names/ValueTexts.h>

#include <cmath>
#include <filesystem>
#include <initializer_list>

namespace Lumivex {

namespace {

// The page's time text, so the layer and the page show one time alike.
juce::String timeText(int hours, int minutes, double seconds) {
    return juce::String(formatTimeText(hours, minutes, static_cast<float>(seconds), 0));
}

}  // namespace

CLXHostLayerAdapter::CLXHostLayerAdapter(CLXHost& host, HostDevice& device, Hooks hooks)
    : host_(host), device_(device), hooks_(std::move(hooks)) {}

bool CLXHostLayerAdapter::isExporting() const { return hooks_.isExporting && hooks_.isExporting(); }

void CLXHostLayerAdapter::invokeCommand(int commandId) {
    if (hooks_.invokeCommand) hooks_.invokeCommand(commandId);
}

void CLXHostLayerAdapter::followCurrentSong() const {
    // Playlist and key are compared together, because a change of either one can mean another
    // song.
    const std::pair<int, int64_t> current{host_.getCurrentPlaylist(), host_.getCurrentSongKey()};
    if (current == loadedSong_) return;
    loadedSong_ = current;
    // Loaded without notification: this runs while a layer is asking for the song info, and the
    // caller reads the result directly.
    loadTrackInfo(false);
}

void CLXHostLayerAdapter::loadTrackInfo(bool notify) const {
    // Everything is gathered in a new object first, so a value the new song lacks falls back to
    // its default instead of staying from the last song. With no current song the whole cache is
    // reset this way.
    TrackInfo fresh;
    const auto& record = host_.getCurrentSongRecord();
    if (record && host_.getCurrentSongKey() != 0) {
        const auto row = hooks_.currentRow ? hooks_.currentRow() : std::nullopt;
        if (row) {
            fresh.loadFromRecord(*row);
        } else {
            // Without a row only the title and format are known, from the host's record.
            fresh.setPropertyValue(TrackInfo::kTitle, record->title);
            fresh.format = record->format;
        }
        fresh.sourcesFound = !record->missing;
        // No row keeps a song name: the song is named by its title.
        fresh.setPropertyValue(TrackInfo::kSongName, fresh.getPropertyValue(TrackInfo::kTitle));
    }
    // The plain fields are copied before the properties, so a listener called by setPropertyValue
    // finds them already up to date.
    trackInfo_.sourcesFound = fresh.sourcesFound;
    trackInfo_.format = fresh.format;
    trackInfo_.sampleRate = fresh.sampleRate;
    trackInfo_.bitsPerSample = fresh.bitsPerSample;
    trackInfo_.numChannels = fresh.numChannels;
    trackInfo_.bitRate = fresh.bitRate;
    trackInfo_.compressed = fresh.compressed;
    trackInfo_.hours = fresh.hours;
    trackInfo_.minutes = fresh.minutes;
    trackInfo_.seconds = fresh.seconds;
    trackInfo_.lengthSamples = fresh.lengthSamples;
    trackInfo_.attachedPicturePath = fresh.attachedPicturePath;
    trackInfo_.song.CopyFrom(fresh.song);
    for (int property = 0; property < TrackInfo::kPropertyCount; ++property)
        trackInfo_.setPropertyValue(property, fresh.getPropertyValue(property), notify);
}

std::optional<LayerSongInfo> CLXHostLayerAdapter::getCurrentSongInfo() const {
    const auto& record = host_.getCurrentSongRecord();
    if (!record || host_.getCurrentSongKey() == 0) return std::nullopt;
    // Must come before trackInfo_ is read, or the info could still describe the previous song.
    followCurrentSong();
    LayerSongInfo info;
    info.available = trackInfo_.sourcesFound;
    // The same number selects a layer field and a TrackInfo property, so the two numberings must
    // stay in step.
    for (int key = 0; key < LayerSongInfo::kFieldCount; ++key)
        info.fields[static_cast<size_t>(key)] = juce::String::fromUTF8(trackInfo_.getPropertyValue(key).c_str());
    std::string extension = std::filesystem::path(record->path).extension().string();
    // The dot is dropped: a path ending in ".flac" shows as "FLAC".
    if (!extension.empty()) extension.erase(0, 1);
    info.fileFormat = juce::String(extension).toUpperCase();
    // A rate missing from the track info is taken from the host.
    info.sampleRateHz = trackInfo_.sampleRate > 0 ? trackInfo_.sampleRate : host_.getCurrentSongSampleRate();
    // Compressed formats report 0 bits per sample, whatever the track info holds.
    info.bitsPerSample = trackInfo_.compressed ? 0 : trackInfo_.bitsPerSample;
    info.bitRate = static_cast<int>(trackInfo_.bitRate);
    info.channels = trackInfo_.numChannels;
    // With an unknown length the text stays empty instead of showing a zero time.
    if (trackInfo_.lengthSamples > 0) info.lengthText = timeText(trackInfo_.hours, trackInfo_.minutes, trackInfo_.seconds);
    info.picturePath = juce::String::fromUTF8(trackInfo_.getAttachedPicturePath().c_str());
    return info;
}

std::optional<double> CLXHostLayerAdapter::getDeviceSampleRate() const {
    // A stopped device, like a rate of 0 or less, gives no value, so callers need not treat 0 as a
    // rate.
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
    return timeText(hours, minutes, seconds);
}

HostLayers::HostLayers(CLXHost& host, HostDevice& device, MainComponent& main, CLXHostLayerAdapter& adapter)
    : host_(host), device_(device), main_(main), adapter_(adapter) {
    adapter_.trackInfo().addListener(main_.getInfoLayer());
    // The four layers have different types, so the list names their common listener base; a layer
    // that is absent is skipped.
    for (CLXHostListener* layer : std::initializer_list<CLXHostListener*>{main_.getTransportLayer(), main_.getInfoLayer(),
                                                                       main_.getRightLayer(), main_.getListLayer()})
        if (layer != nullptr) host_.addListener(layer);
    device_.addListener(this);
}

HostLayers::~HostLayers() {
    // Undoes each registration of the constructor, so that the host, the device and the track info
    // do not call listeners that may be gone.
    adapter_.trackInfo().removeListener(main_.getInfoLayer());
    device_.removeListener(this);
    for (CLXHostListener* layer : std::initializer_list<CLXHostListener*>{main_.getTransportLayer(), main_.getInfoLayer(),
                                                                       main_.getRightLayer(), main_.getListLayer()})
        if (layer != nullptr) host_.removeListener(layer);
}

void HostLayers::refresh() { info().timeChanged(); }

void HostLayers::sessionStarting(int kind) { meters().sessionStarting(kind); }

void HostLayers::sessionFinished(int kind) { meters().sessionFinished(kind); }

void HostLayers::currentSongEdited() {
    // The adapter is told first, so that the refreshes below read its state after the edit.
    adapter_.currentSongEdited();
    // A new picture or sound setting changes no text property.
    info().pictureRefresh();
    info().formatRefresh();
}

}  // namespace Lumivex

// The song-list "Track" element.
#include <player/library/jobs/TrackInfo.h>

#include <player/library/jobs/ImportRestriction.h>

#include <juce_core/juce_core.h>

namespace Lumivex {

namespace {

// Returns the first direct child with that name, ignoring case, or null; deeper levels are not
// searched.
juce::XmlElement* child(const juce::XmlElement& parent, const char* name) {
    for (auto* element : parent.getChildIterator())
        if (element->getTagName().equalsIgnoreCase(name)) return element;
    return nullptr;
}

std::string textOf(const juce::XmlElement* element) {
    return element ? element->getAllSubText().toStdString() : std::string();
}

// Walks down one child per name, so {"RecDate", "Year"} reads the Year inside RecDate. A null
// parent or a missing step gives empty text, which callers cannot tell from an element that is
// present but empty.
std::string textAt(const juce::XmlElement* parent, std::initializer_list<const char*> path) {
    const juce::XmlElement* element = parent;
    for (const char* name : path) {
        if (!element) return {};
        element = child(*element, name);
    }
    return textOf(element);
}

// Tells a missing element from an empty one, which textAt cannot do.
bool has(const juce::XmlElement* parent, std::initializer_list<const char*> path) {
    const juce::XmlElement* element = parent;
    for (const char* name : path) {
        if (!element) return false;
        element = child(*element, name);
    }
    return element != nullptr;
}

// Text that does not start with a number gives 0, so a missing element also reads as 0.
int64_t integerOf(const std::string& text) { return juce::String(text).trim().getLargeIntValue(); }

// Real numbers accept "," as the decimal separator too.
double realOf(const std::string& text) { return juce::String(text).replaceCharacter(',', '.').trim().getDoubleValue(); }

// None means the element is absent; one that is present but empty gives 0. "-6,5" gives -6.5.
std::optional<float> optionalReal(const juce::XmlElement* parent, const char* name) {
    if (!parent || !child(*parent, name)) return std::nullopt;
    return static_cast<float>(realOf(textAt(parent, {name})));
}

}  // namespace

// Fills info from one Track element and returns true only if Name, TextData, DataSpec, Control and
// FileInfo are all there. A missing section adds its message to error and the rest is still read,
// so info may be partly filled when false is returned. An element of another name returns false
// with error left empty.
bool readSongListTrack(TrackInfo& info, const juce::XmlElement& track, std::string& error,
                       const std::string& baseFolder) {
    error.clear();
    if (!track.getTagName().equalsIgnoreCase("Track")) return false;
    bool complete = true;
    // Messages are joined without a separator, in the order the sections are asked for below.
    auto require = [&](const char* name, const char* message) {
        auto* element = child(track, name);
        if (!element) {
            error += message;
            complete = false;
        }
        return element;
    };

    if (auto* name = require("Name", "Track name tag not found.")) info.setPropertyValue(TrackInfo::kSongName, textOf(name));
    if (auto* text = require("TextData", "Text data tag not found.")) {
        static constexpr std::pair<const char*, int> kTexts[] = {{"Title", TrackInfo::kTitle},
                                                                 {"Artist", TrackInfo::kArtist},
                                                                 {"Album", TrackInfo::kAlbum},
                                                                 {"Genre", TrackInfo::kGenre},
                                                                 {"Location", TrackInfo::kLocation}};
        // Once TextData exists, each of its properties is set, and an absent element overwrites
        // the old value with empty text.
        for (auto [name, property] : kTexts) info.setPropertyValue(property, textAt(text, {name}));
        info.setPropertyValue(TrackInfo::kYear, textAt(text, {"RecDate", "Year"}));
        info.setPropertyValue(TrackInfo::kMonth, textAt(text, {"RecDate", "Month"}));
        info.setPropertyValue(TrackInfo::kDay, textAt(text, {"RecDate", "Day"}));
        info.setPropertyValue(TrackInfo::kHour, textAt(text, {"RecTime", "Hour"}));
        info.setPropertyValue(TrackInfo::kMinute, textAt(text, {"RecTime", "Minute"}));
        info.setPropertyValue(TrackInfo::kSecond, textAt(text, {"RecTime", "Second"}));
    }
    if (auto* spec = require("DataSpec", "Data spec tag not found.")) {
        info.bitsPerSample = static_cast<int>(integerOf(textAt(spec, {"Bit"})));
        info.sampleRate = realOf(textAt(spec, {"SampleRate"}));
        info.compressed = juce::String(textAt(spec, {"Compressed"})).trim().equalsIgnoreCase("true");
        // A missing Lossless element counts as lossless; one that is present must say "true".
        info.lossless = !has(spec, {"Lossless"}) ||
                        juce::String(textAt(spec, {"Lossless"})).trim().equalsIgnoreCase("true");
        info.format = juce::String(textAt(spec, {"Format"})).toUpperCase().toStdString();
        info.numChannels = static_cast<int>(integerOf(textAt(spec, {"Channels"})));
        info.hours = static_cast<int>(integerOf(textAt(spec, {"Time", "Hour"})));
        info.minutes = static_cast<int>(integerOf(textAt(spec, {"Time", "Minute"})));
        // Only the seconds may have a fraction: "12,5" is read as 12.5, while hours and minutes
        // are whole numbers.
        info.seconds = realOf(textAt(spec, {"Time", "Second"}));
    }
    if (auto* control = require("Control", "Control tag not found.")) {
        info.setGain(static_cast<float>(realOf(textAt(control, {"Gain"}))));
        info.setBalance(static_cast<float>(realOf(textAt(control, {"Balance"}))));
        // Starts from the present times because both are set in one call below: a track with only
        // FadeOut keeps its fade-in time. A FadeIn element without FadeTime sets 0, however.
        float fadeIn = info.fadeInTime, fadeOut = info.fadeOutTime;
        if (auto* in = child(*control, "FadeIn")) {
            info.fadeInType = static_cast<int>(integerOf(textAt(in, {"FadeType"})));
            fadeIn = static_cast<float>(realOf(textAt(in, {"FadeTime"})));
        }
        if (auto* out = child(*control, "FadeOut")) {
            info.fadeOutType = static_cast<int>(integerOf(textAt(out, {"FadeType"})));
            fadeOut = static_cast<float>(realOf(textAt(out, {"FadeTime"})));
        }
        info.setFadeTimes(fadeIn, fadeOut);
        info.dcCut = static_cast<int>(integerOf(textAt(control, {"DCCut"})));
        // These stay unset when absent, so a song without measured values differs from one
        // measured as 0.
        info.titleReplayGain = optionalReal(control, "TitleReplayGain");
        info.titlePeakLevel = optionalReal(control, "TitlePeakLevel");
        info.albumReplayGain = optionalReal(control, "AlbumReplayGain");
        info.albumPeakLevel = optionalReal(control, "AlbumPeakLevel");
    }
    if (auto* fileInfo = require("FileInfo", "File info tag not found.")) {
        // Has to run before collectFilePaths below, which needs the sources read into info.song
        // here.
        info.sourcesFound = readFileInfoSections(*fileInfo, info.song, baseFolder);
        info.attachedPicturePath.clear();
        // A Picture element takes precedence, and its path is stored whatever found says. Without
        // one, the first audio file serves as the picture source if its type can carry a picture:
        // "a.flac" does, "a.wav" does not.
        if (auto* picture = child(*fileInfo, "Picture")) {
            bool found = false;
            info.attachedPicturePath = chooseFilePath(*picture, baseFolder, found);
        } else if (const auto paths = info.collectFilePaths();
                   !paths.empty() &&
                   ImportRestriction::hasExtension(paths[0], ImportRestriction::getInstance().pictureExtensions())) {
            info.attachedPicturePath = paths[0];
        }
    }
    // Markers are optional and do not affect the result. A blank Time is skipped, since it would
    // otherwise be read as 0 and put a marker at the start.
    if (auto* marker = child(track, "Marker"))
        for (auto* mark : marker->getChildIterator())
            if (mark->getTagName().equalsIgnoreCase("Mark"))
                if (const std::string time = textAt(mark, {"Time"}); !juce::String(time).trim().isEmpty())
                    info.addMarker(realOf(time));
    // Set even when a section was missing.
    info.needsFileInfo = true;
    return complete;
}

}  // namespace Lumivex

// The FileInfo text of a song's edit list and the song-list "Track" element.
#include <player/library/jobs/TrackInfo.h>

#include <player/library/jobs/ImportRestriction.h>
#include <player/library/StoredPath.h>

#include <shared/support/XmlFileGuard.h>

#include <juce_core/juce_core.h>

#include <filesystem>

namespace Lumivex {

namespace {

// A song's source is there: a file, or the drive a CD track is read from
// (a device, or a folder standing for a drive).
bool isSource(const std::string& path) {
    std::error_code error;
    return !path.empty() && (std::filesystem::is_regular_file(path, error) ||
                             std::filesystem::is_directory(path, error) || std::filesystem::is_block_file(path, error));
}

juce::XmlElement* child(const juce::XmlElement& parent, const char* name) {
    for (auto* element : parent.getChildIterator())
        if (element->getTagName().equalsIgnoreCase(name)) return element;
    return nullptr;
}

std::string textOf(const juce::XmlElement* element) {
    return element ? element->getAllSubText().toStdString() : std::string();
}

std::string textAt(const juce::XmlElement* parent, std::initializer_list<const char*> path) {
    const juce::XmlElement* element = parent;
    for (const char* name : path) {
        if (!element) return {};
        element = child(*element, name);
    }
    return textOf(element);
}

bool has(const juce::XmlElement* parent, std::initializer_list<const char*> path) {
    const juce::XmlElement* element = parent;
    for (const char* name : path) {
        if (!element) return false;
        element = child(*element, name);
    }
    return element != nullptr;
}

int64_t integerOf(const std::string& text) { return juce::String(text).trim().getLargeIntValue(); }

// Real numbers accept "," as the decimal separator too.
double realOf(const std::string& text) { return juce::String(text).replaceCharacter(',', '.').trim().getDoubleValue(); }

std::optional<float> optionalReal(const juce::XmlElement* parent, const char* name) {
    if (!parent || !child(*parent, name)) return std::nullopt;
    return static_cast<float>(realOf(textAt(parent, {name})));
}

// A path as it was found when it names a file, else its NFC form (the form
// the library compares names in).
std::string existingForm(const std::string& path) {
    return isSource(path) ? path : toNFC(path);
}

// The relative candidate when it exists, else the absolute one when it
// exists, else the relative one (or the absolute one when there is none).
// `found` tells whether the chosen file exists.
std::string choosePath(const juce::XmlElement& holder, const std::string& baseFolder, bool& found) {
    std::optional<std::string> relative, absolute;
    for (auto* element : holder.getChildIterator()) {
        if (!element->getTagName().equalsIgnoreCase("FilePath")) continue;
        const auto option = element->getStringAttribute("option");
        const std::string text = storedPath(*element);
        if (option == "relative") {
            if (!baseFolder.empty()) relative = (std::filesystem::path(baseFolder) / text).lexically_normal().string();
        } else if (option == "absolute") {
            absolute = text;
        }
    }
    found = true;
    if (relative && isSource(*relative)) return existingForm(*relative);
    if (absolute && isSource(*absolute)) return existingForm(*absolute);
    found = false;
    if (relative) return toNFC(*relative);
    return absolute ? toNFC(*absolute) : std::string();
}

bool readFileElement(const juce::XmlElement& element, CPlaylistFile& file, const std::string& baseFolder) {
    bool found = false;
    file.FilePath = choosePath(element, baseFolder, found);
    file.StartSample = integerOf(textAt(&element, {"StartSample"}));
    file.StopSample = integerOf(textAt(&element, {"StopSample"}));
    file.MediaUniqueID = static_cast<int32_t>(integerOf(textAt(&element, {"MediaUniqueID"})));
    return found;
}

}  // namespace

std::string songToFileInfoXml(const CPlaylistSong& song) {
    juce::XmlElement root("FileInfo");
    for (int32_t s = 0; s < song.GetSectionCount(); ++s) {
        auto* sectionElement = root.createNewChildElement("Section");
        const auto* section = song.GetSection(s);
        for (int32_t t = 0; t < section->GetTrackCount(); ++t) {
            auto* trackElement = sectionElement->createNewChildElement("Track");
            const auto* track = section->GetTrack(t);
            for (int32_t f = 0; f < track->GetFileCount(); ++f) {
                const auto* file = track->GetFile(f);
                auto* fileElement = trackElement->createNewChildElement("File");
                auto* path = fileElement->createNewChildElement("FilePath");
                path->setAttribute("type", "string");
                path->setAttribute("option", "absolute");
                setStoredPath(*path, file->FilePath);
                auto integer = [&](const char* name, int64_t value) {
                    auto* element = fileElement->createNewChildElement(name);
                    element->setAttribute("type", "integer");
                    element->addTextElement(juce::String(value));
                };
                integer("StartSample", file->StartSample);
                integer("StopSample", file->StopSample);
                integer("MediaUniqueID", file->MediaUniqueID);
            }
        }
    }
    // The document form: the XML header, nested elements indented on lines of
    // their own, long lines wrapped at 60 characters.
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    format.lineWrapLength = 60;
    return root.toString(format).toStdString();
}

bool readFileInfoSections(const juce::XmlElement& fileInfo, CPlaylistSong& song, const std::string& baseFolder) {
    song.RemoveAllSections();
    bool allFound = true;
    bool anySection = false;
    for (auto* sectionElement : fileInfo.getChildIterator()) {
        if (!sectionElement->getTagName().equalsIgnoreCase("Section")) continue;
        anySection = true;
        auto* section = song.AddSection();
        for (auto* trackElement : sectionElement->getChildIterator()) {
            if (!trackElement->getTagName().equalsIgnoreCase("Track")) continue;
            auto* track = section->AddTrack();
            for (auto* fileElement : trackElement->getChildIterator())
                if (fileElement->getTagName().equalsIgnoreCase("File"))
                    allFound = readFileElement(*fileElement, *track->AddFile(), baseFolder) && allFound;
        }
    }
    if (!anySection) {
        CPlaylistTrack* track = nullptr;
        for (auto* fileElement : fileInfo.getChildIterator()) {
            if (!fileElement->getTagName().equalsIgnoreCase("File")) continue;
            if (!track) track = song.AddSection()->AddTrack();
            allFound = readFileElement(*fileElement, *track->AddFile(), baseFolder) && allFound;
        }
    }
    return allFound;
}

void filePathsOfFileInfoXml(const std::string& text, std::vector<std::string>& files) {
    const auto root = parseUntrustedXml(text);
    if (!root) return;
    CPlaylistSong song;
    readFileInfoSections(*root, song, {});  // a missing file keeps its path
    for (int32_t s = 0; s < song.GetSectionCount(); ++s)
        for (int32_t t = 0; t < song.GetSection(s)->GetTrackCount(); ++t) {
            const auto* track = song.GetSection(s)->GetTrack(t);
            for (int32_t f = 0; f < track->GetFileCount(); ++f) {
                const std::string& path = track->GetFile(f)->GetPath();
                if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
            }
        }
}

bool loadFileInfoXml(CPlaylistSong& song, const std::string& text) {
    auto root = parseUntrustedXml(text);
    if (!root) {
        song.RemoveAllSections();
        return false;
    }
    return readFileInfoSections(*root, song, {});
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml(const std::string& text) {
    // The callers have limited the size already; text elements of white space
    // are kept, as a song's texts may be nothing else.
    return support::parseUntrustedXml(text, support::kMostXmlBytes, nullptr, true);
}

bool readSongListTrack(TrackInfo& info, const juce::XmlElement& track, std::string& error,
                       const std::string& baseFolder) {
    error.clear();
    if (!track.getTagName().equalsIgnoreCase("Track")) return false;
    bool complete = true;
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
        info.lossless = !has(spec, {"Lossless"}) ||
                        juce::String(textAt(spec, {"Lossless"})).trim().equalsIgnoreCase("true");
        info.format = juce::String(textAt(spec, {"Format"})).toUpperCase().toStdString();
        info.numChannels = static_cast<int>(integerOf(textAt(spec, {"Channels"})));
        info.hours = static_cast<int>(integerOf(textAt(spec, {"Time", "Hour"})));
        info.minutes = static_cast<int>(integerOf(textAt(spec, {"Time", "Minute"})));
        info.seconds = realOf(textAt(spec, {"Time", "Second"}));
    }
    if (auto* control = require("Control", "Control tag not found.")) {
        info.setGain(static_cast<float>(realOf(textAt(control, {"Gain"}))));
        info.setBalance(static_cast<float>(realOf(textAt(control, {"Balance"}))));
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
        info.titleReplayGain = optionalReal(control, "TitleReplayGain");
        info.titlePeakLevel = optionalReal(control, "TitlePeakLevel");
        info.albumReplayGain = optionalReal(control, "AlbumReplayGain");
        info.albumPeakLevel = optionalReal(control, "AlbumPeakLevel");
    }
    if (auto* fileInfo = require("FileInfo", "File info tag not found.")) {
        info.sourcesFound = readFileInfoSections(*fileInfo, info.song, baseFolder);
        info.attachedPicturePath.clear();
        if (auto* picture = child(*fileInfo, "Picture")) {
            bool found = false;
            info.attachedPicturePath = choosePath(*picture, baseFolder, found);
        } else if (const auto paths = info.collectFilePaths();
                   !paths.empty() &&
                   ImportRestriction::hasExtension(paths[0], ImportRestriction::getInstance().pictureExtensions())) {
            info.attachedPicturePath = paths[0];
        }
    }
    if (auto* marker = child(track, "Marker"))
        for (auto* mark : marker->getChildIterator())
            if (mark->getTagName().equalsIgnoreCase("Mark"))
                if (const std::string time = textAt(mark, {"Time"}); !juce::String(time).trim().isEmpty())
                    info.addMarker(realOf(time));
    info.needsFileInfo = true;
    return complete;
}

}  // namespace Lumivex

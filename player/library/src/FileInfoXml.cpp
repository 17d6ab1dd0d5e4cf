/*
 * Turns a song's sections, tracks and files into FileInfo XML and back. Writing stores each path
 * as absolute; reading also accepts relative ones and picks the path whose source exists. Both
 * loadFileInfoXml overloads parse the text and hand the root to readFileInfoSections, and the two
 * path helpers build on the more lenient of them. A missing source does not stop the reading: its
 * path is kept and only the result tells.
 */
#include <player/library/FileInfoXml.h>

#include <player/app/params/PrecomposedTextDescriptor.h>
#include <player/library/StoredPath.h>

#include <shared/support/XmlFileGuard.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace Lumivex {

namespace {

// A song's source is there: a file, or the drive a CD track is read from
// (a device, or a folder standing for a drive).
bool isSource(const std::string& path) {
    // The error code forms of these calls do not throw, so a path that cannot be examined simply
    // counts as no source.
    std::error_code error;
    return !path.empty() && (std::filesystem::is_regular_file(path, error) ||
                             std::filesystem::is_directory(path, error) || std::filesystem::is_block_file(path, error));
}

// A path as it was found when it names a file, else its NFC form (the form
// the library compares names in).
std::string existingForm(const std::string& path) { return isSource(path) ? path : toNFC(path); }

bool named(const juce::XmlElement& element, const char* name) { return element.getTagName().equalsIgnoreCase(name); }

// Gives an empty string when the attribute is missing. A FilePath without an option thus matches
// neither kind and is passed over.
juce::String attributeOf(const juce::XmlElement& element, const char* name) {
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName(i).equalsIgnoreCase(name)) return element.getAttributeValue(i);
    return {};
}

// Takes the first child of that name, in any letter case. A missing element and one without a
// number both read as 0.
int64_t integerChild(const juce::XmlElement& parent, const char* name) {
    for (auto* element : parent.getChildIterator())
        if (named(*element, name)) return element->getAllSubText().trim().getLargeIntValue();
    return 0;
}

// Fills the file even when its source is missing; the result only says whether the chosen path was
// found.
bool readFileElement(const juce::XmlElement& element, CPlaylistFile& file, const std::string& baseFolder) {
    bool found = false;
    // A stored path keeps every byte of the file's name, spaces included:
    // it is decoded, not trimmed.
    file.FilePath = chooseFilePath(element, baseFolder, found);
    file.StartSample = integerChild(element, "StartSample");
    file.StopSample = integerChild(element, "StopSample");
    file.MediaUniqueID = static_cast<int32_t>(integerChild(element, "MediaUniqueID"));
    return found;
}

}  // namespace

// The library sits below the user interface's text helpers: it reaches the
// one NFC they use through the parameters' own text normaliser.
std::string toNFC(const std::string& text) { return toPrecomposedUtf8(text); }

std::string chooseFilePath(const juce::XmlElement& holder, const std::string& baseFolder, bool& found) {
    std::optional<std::string> relative, absolute;
    for (auto* element : holder.getChildIterator()) {
        if (!named(*element, "FilePath")) continue;
        const auto option = attributeOf(*element, "option");
        if (option.equalsIgnoreCase("relative")) {
            // Without a base folder a relative path has nothing to start from and is left out, so
            // only an absolute one can be chosen.
            if (!baseFolder.empty())
                relative = (std::filesystem::path(baseFolder) / storedPath(*element)).lexically_normal().string();
        } else if (option.equalsIgnoreCase("absolute")) {
            absolute = storedPath(*element);
        }
    }
    found = true;
    if (relative && isSource(*relative)) return existingForm(*relative);
    if (absolute && isSource(*absolute)) return existingForm(*absolute);
    found = false;
    // A path that was not found goes back in NFC, so that it compares equal to other names in that
    // form; an empty string means that no usable element was there.
    if (relative) return toNFC(*relative);
    return absolute ? toNFC(*absolute) : std::string();
}

// Mirrors the nesting of the song, so empty sections and tracks are written as empty elements and
// come back when the text is read.
std::string songListToXmlText(const CPlaylistSong& song) {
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
                // Each number becomes a child element of its own, which integerChild finds by the
                // same name on reading.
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

// Replaces whatever the song held. The result is true when no file was missing, which includes a
// document with no files at all.
bool readFileInfoSections(const juce::XmlElement& fileInfo, CPlaylistSong& song, const std::string& baseFolder) {
    song.RemoveAllSections();
    bool allFound = true;
    bool anySection = false;
    for (auto* sectionElement : fileInfo.getChildIterator()) {
        if (!named(*sectionElement, "Section")) continue;
        anySection = true;
        auto* section = song.AddSection();
        for (auto* trackElement : sectionElement->getChildIterator()) {
            if (!named(*trackElement, "Track")) continue;
            auto* track = section->AddTrack();
            // The read stands to the left of &&, so files after a missing one are still read and
            // added.
            for (auto* fileElement : trackElement->getChildIterator())
                if (named(*fileElement, "File"))
                    allFound = readFileElement(*fileElement, *track->AddFile(), baseFolder) && allFound;
        }
    }
    // Without any Section element, File elements directly below the root are taken instead. They
    // share one section and one track, made at the first File so that a document without files
    // leaves the song empty.
    if (!anySection) {
        CPlaylistTrack* track = nullptr;
        for (auto* fileElement : fileInfo.getChildIterator()) {
            if (!named(*fileElement, "File")) continue;
            if (!track) track = song.AddSection()->AddTrack();
            allFound = readFileElement(*fileElement, *track->AddFile(), baseFolder) && allFound;
        }
    }
    return allFound;
}

// With the song first, false means either text that cannot be parsed or a missing source; in the
// second case the song is filled all the same. The overload with the text first returns false only
// for the parse, so swapping the arguments changes the meaning of the result.
bool loadFileInfoXml(CPlaylistSong& song, const std::string& text) {
    auto root = parseUntrustedXml(text);
    if (!root) {
        song.RemoveAllSections();
        return false;
    }
    return readFileInfoSections(*root, song, {});
}

bool loadFileInfoXml(const std::string& text, CPlaylistSong& song) {
    auto root = parseUntrustedXml(text);
    if (!root) {
        song.RemoveAllSections();
        return false;
    }
    readFileInfoSections(*root, song, {});  // a missing file keeps its path
    return true;
}

// Adds to the list without clearing it and skips paths already in it, also those the caller put
// there. Text that cannot be parsed leaves it as it was.
void filePathsOfFileInfoXml(const std::string& text, std::vector<std::string>& files) {
    CPlaylistSong song;
    if (!loadFileInfoXml(text, song)) return;
    for (int32_t s = 0; s < song.GetSectionCount(); ++s)
        for (int32_t t = 0; t < song.GetSection(s)->GetTrackCount(); ++t) {
            const auto* track = song.GetSection(s)->GetTrack(t);
            for (int32_t f = 0; f < track->GetFileCount(); ++f) {
                const std::string& path = track->GetFile(f)->GetPath();
                if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
            }
        }
}

// Looks only at the first track of the first section: if that track is empty the result is empty,
// even when a later one has files.
std::string firstFilePathOfFileInfoXml(const std::string& text) {
    CPlaylistSong song;
    if (!loadFileInfoXml(text, song) || song.GetSectionCount() == 0) return {};
    const auto* section = song.GetSection(0);
    if (section->GetTrackCount() == 0 || section->GetTrack(0)->GetFileCount() == 0) return {};
    return section->GetTrack(0)->GetFile(0)->GetPath();
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml(const std::string& text) {
    // The callers have limited the size already; text elements of white space
    // are kept, as a song's texts may be nothing else.
    return support::parseUntrustedXml(text, support::kMostXmlBytes, nullptr, true);
}

}  // namespace Lumivex

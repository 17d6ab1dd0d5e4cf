#include <player/parameters/actions/FileInfoXml.h>

#include <juce_core/juce_core.h>

namespace Lumivex {

namespace {

void addValue(juce::XmlElement& file, const char* name, const char* type, const juce::String& text) {
    auto* value = file.createNewChildElement(name);
    value->setAttribute("type", type);
    value->addTextElement(text);
}

juce::String childText(const juce::XmlElement& parent, const char* name) {
    const auto* child = parent.getChildByName(name);
    return child != nullptr ? child->getAllSubText().trim() : juce::String();
}

}  // namespace

std::string songListToXmlText(const CPlaylistSong& song) {
    juce::XmlElement root("FileInfo");
    for (int32_t s = 0; s < song.GetSectionCount(); ++s) {
        auto* section = root.createNewChildElement("Section");
        const auto* sourceSection = song.GetSection(s);
        for (int32_t t = 0; t < sourceSection->GetTrackCount(); ++t) {
            auto* track = section->createNewChildElement("Track");
            const auto* sourceTrack = sourceSection->GetTrack(t);
            for (int32_t f = 0; f < sourceTrack->GetFileCount(); ++f) {
                const auto* segment = sourceTrack->GetFile(f);
                auto* file = track->createNewChildElement("File");
                auto* path = file->createNewChildElement("FilePath");
                path->setAttribute("type", "string");
                path->setAttribute("option", "absolute");
                path->addTextElement(juce::String::fromUTF8(segment->GetPath().c_str()));
                addValue(*file, "StartSample", "integer", juce::String(segment->GetStartSample()));
                addValue(*file, "StopSample", "integer", juce::String(segment->GetStopSample()));
                addValue(*file, "MediaUniqueID", "integer", juce::String(segment->GetMediaUniqueId()));
            }
        }
    }
    const auto format = juce::XmlElement::TextFormat().singleLine();
    return root.toString(format.withoutHeader()).toStdString().insert(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
}

bool loadFileInfoXml(const std::string& text, CPlaylistSong& song) {
    song.RemoveAllSections();
    const auto root = juce::XmlDocument::parse(juce::String::fromUTF8(text.c_str()));
    if (root == nullptr || !root->hasTagName("FileInfo")) return false;
    for (const auto* section : root->getChildWithTagNameIterator("Section")) {
        auto* targetSection = song.AddSection();
        for (const auto* track : section->getChildWithTagNameIterator("Track")) {
            auto* targetTrack = targetSection->AddTrack();
            for (const auto* file : track->getChildWithTagNameIterator("File")) {
                // The absolute path first; a relative one only names a file
                // next to a song-list file, which the library never holds.
                juce::String path;
                for (const auto* candidate : file->getChildWithTagNameIterator("FilePath"))
                    if (path.isEmpty() || candidate->getStringAttribute("option") == "absolute")
                        path = candidate->getAllSubText().trim();
                const auto stop = childText(*file, "StopSample");
                targetTrack->AddFile()->Set(path.toStdString(), childText(*file, "StartSample").getLargeIntValue(),
                                            stop.isEmpty() ? -1 : stop.getLargeIntValue(),
                                            childText(*file, "MediaUniqueID").getIntValue());
            }
        }
    }
    return true;
}

}  // namespace Lumivex

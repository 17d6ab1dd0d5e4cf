/*
 * Holds a project as an XML tree and gives typed access to its settings, songs and fades. The tree
 * comes from a file in load or from the built-in template in createDefault; both then build songs_
 * and finish in documentLoaded, which settles the fades, takes the saved copy and fills in missing
 * attributes. Getters and setters go through the read and write helpers to getElement, which finds
 * or makes the group's element. songs_ is a decoded copy of the song list, so a change to song
 * times in the tree has to be followed by rebuildSongs, and by normaliseFades, which measures from
 * the first and last song. Without a tree, the getters give empty or neutral values and the
 * setters do nothing.
 */
#include <studio/NerixDocument.h>

#include <cstdio>

namespace Nerix {

namespace {

// The built-in template of a new project (four-space indentation, CR LF).
const char* const kTemplate =
    "<NERIX_DOCUMENT>\r\n"
    "    <VERSION>0</VERSION>\r\n"
    "    <SONGLIST>\r\n"
    "    </SONGLIST>\r\n"
    "    <FADESETTINGS FadeInPosition=\"0\" FadeOutPosition=\"-1\"/>\r\n"
    "    <GAINSETTINGS GainValue=\"1.0\" GainRangeBegin=\"0\" GainRangeEnd=\"0\"/>\r\n"
    "    <EXPORTMETADATA ExportArtworkPath=\"\" ExportAlbum=\"\" ExportAlbumArtist=\"\"/>\r\n"
    "</NERIX_DOCUMENT>\r\n";

// One attribute and the text it gets when a group is new or lacks it.
struct GroupDefault {
    const char* attribute;
    const char* value;
};

// Defaults per group, in the order missing attributes are filled in.
const GroupDefault kAudioDefaults[] = {{"AudioDeviceType", "ASIO"},
                                       {"AudioDeviceName", ""},
                                       {"AudioDeviceBufferSize", "0"},
                                       {"AudioDeviceFS", "5644800"}};
// Two tracks and not recorded. The empty BaseFilename passes isPlainBaseName, so a file without
// one still loads.
const GroupDefault kRecordingDefaults[] = {
    {"BaseFilename", ""}, {"AudioFormat", "DSD"}, {"NumberOfTracks", "2"}, {"Recorded", "0"}};
// A FadeOutPosition below zero means not set yet; normaliseFades turns it into the end of the last
// song once there are songs.
const GroupDefault kFadeDefaults[] = {{"FadeInPosition", "0"}, {"FadeOutPosition", "-1"}};
// The GainValue of 0 is not silence: getGainValue reads anything not above zero as 1.0.
const GroupDefault kGainDefaults[] = {{"GainValue", "0"}, {"GainRangeBegin", "0"}, {"GainRangeEnd", "0"}};
const GroupDefault kExportDefaults[] = {{"ExportArtworkPath", ""}, {"ExportAlbum", ""}, {"ExportAlbumArtist", ""}};

// Both kinds of slash count on every platform, because a project file may carry paths or names
// written on another one.
bool isSeparator(juce::juce_wchar c) { return c == '/' || c == '\\'; }

// Gives -1 when the path has neither slash, which getProjectName relies on: -1 + 1 starts its
// substring at 0.
int lastSeparator(const juce::String& path) {
    return juce::jmax(path.lastIndexOfChar('/'), path.lastIndexOfChar('\\'));
}

}  // namespace

// Twenty significant digits are more than the 17 a double needs to come back unchanged from text.
// %g drops trailing zeros, so 0.5 stays "0.5", and the longest result fits easily into 64
// characters.
juce::String formatDecimal(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.20g", v);
    return juce::String(text);
}

NerixDocument::NerixDocument() = default;

NerixDocument::NerixDocument(const juce::String& path) : path_(path) { load(); }

NerixDocument::~NerixDocument() = default;

// ---------------------------------------------------------------- groups

static const char* groupTag(int g) {
    // Indexed by the Group value cast to int, so the order here must match the enum; a new group
    // needs its tag at the same position.
    static const char* const tags[] = {"AUDIOSETTINGS", "RECORDINGSETTINGS", "FADESETTINGS", "GAINSETTINGS",
                                       "EXPORTMETADATA", "ACTUALDCOFFSET",   "SONGLIST"};
    return tags[g];
}

juce::XmlElement* NerixDocument::findGroup(Group g) const {
    return tree_ ? tree_->getChildByName(groupTag(static_cast<int>(g))) : nullptr;
}

// Writes the group's default attributes, either all of them or, with onlyMissing, just those not
// there. An attribute that is present but empty counts as present and is kept. The DC offset and
// song list groups have no defaults.
void NerixDocument::writeDefaults(Group g, juce::XmlElement& e, bool onlyMissing) {
    auto apply = [&](const auto& table) {
        for (const auto& d : table)
            if (!onlyMissing || !e.hasAttribute(d.attribute)) e.setAttribute(d.attribute, d.value);
    };
    switch (g) {
        case Group::audio: apply(kAudioDefaults); break;
        case Group::recording: apply(kRecordingDefaults); break;
        case Group::fade: apply(kFadeDefaults); break;
        case Group::gain: apply(kGainDefaults); break;
        case Group::exportMeta: apply(kExportDefaults); break;
        case Group::dcOffset:
        case Group::songList: break;
    }
}

// Returns the group's element, which belongs to tree_ and is gone once the tree is dropped.
// Defaults go only into an element made here; one that already exists comes back as it is, even
// with attributes missing. The result is null without a tree, or when the group is absent and
// nobody asked to create it.
juce::XmlElement* NerixDocument::getElement(Group g, bool create, bool withDefaults) {
    if (!tree_) return nullptr;
    if (auto* e = findGroup(g)) return e;
    // These two are made whenever someone asks for them.
    if (g == Group::recording || g == Group::dcOffset) create = true;
    if (g == Group::recording) withDefaults = true;
    if (!create) return nullptr;
    auto* e = tree_->createNewChildElement(groupTag(static_cast<int>(g)));
    if (withDefaults) writeDefaults(g, *e, false);
    return e;
}

// Reading can change the tree: for the recording and DC offset groups, getElement makes the
// element even though creation is not asked for here.
juce::String NerixDocument::readText(Group g, const char* attr) {
    auto* e = getElement(g, false, false);
    return e ? e->getStringAttribute(attr) : juce::String();
}

// Text that is no number reads as 0, the same as a missing attribute or group.
int NerixDocument::readInt(Group g, const char* attr) {
    auto* e = getElement(g, false, false);
    return e ? e->getStringAttribute(attr).getIntValue() : 0;
}

// absent is returned only when the group or the attribute is missing. An attribute with unreadable
// text gives 0.0 instead.
double NerixDocument::readDouble(Group g, const char* attr, double absent) {
    auto* e = getElement(g, false, false);
    if (!e || !e->hasAttribute(attr)) return absent;
    return e->getStringAttribute(attr).getDoubleValue();
}

// Leaves the tree alone when the attribute already holds this text. The hasAttribute check matters
// for an empty value: a missing attribute also reads as empty, but must still be written. If the
// group is new, its other attributes get their defaults too.
void NerixDocument::writeText(Group g, const char* attr, const juce::String& v) {
    if (!tree_ || (findGroup(g) && readText(g, attr) == v && findGroup(g)->hasAttribute(attr))) return;
    if (auto* e = getElement(g, true, true)) e->setAttribute(attr, v);
}

void NerixDocument::writeInt(Group g, const char* attr, int v) {
    if (!tree_ || (findGroup(g) && findGroup(g)->hasAttribute(attr) && readInt(g, attr) == v)) return;
    if (auto* e = getElement(g, true, true)) e->setAttribute(attr, juce::String(v));
}

// Compares as numbers, not as text: setting 1.0 where the file says "1.0" changes nothing, whereas
// a rewrite would turn it into "1".
void NerixDocument::writeDouble(Group g, const char* attr, double v) {
    if (!tree_ || (findGroup(g) && findGroup(g)->hasAttribute(attr) && readDouble(g, attr) == v)) return;
    if (auto* e = getElement(g, true, true)) e->setAttribute(attr, formatDecimal(v));
}

// ---------------------------------------------------------------- construction

void NerixDocument::dropTree() {
    // Everything derived from the tree goes with it, so no copy, snapshot or song outlives the
    // document it came from.
    tree_.reset();
    saved_.reset();
    discardNewerSnapshots();
    songs_.clear();
}

// Reads the file at path_ and leaves either a complete tree or none. The songs are built before
// documentLoaded because normaliseFades needs them, and validate comes last because it judges the
// values after the defaults are filled in.
void NerixDocument::load() {
    loadError_ = DocumentLoadError::none;
    // A relative path becomes an empty File, which does not exist, so it ends as unreadable and is
    // never looked up in the working directory.
    const juce::File file = juce::File::isAbsolutePath(path_) ? juce::File(path_) : juce::File();
    if (file.existsAsFile()) tree_ = juce::XmlDocument::parse(file);
    if (!tree_) {
        loadError_ = DocumentLoadError::unreadable;
        return;
    }
    // These groups are made without attributes; addMissingAttributes fills them later. The
    // recording group is not listed because the first read of one of its values makes it.
    for (Group g : {Group::audio, Group::gain, Group::exportMeta, Group::songList}) getElement(g, true, false);
    clearSongs();
    rebuildSongs();
    getElement(Group::fade, true, false);
    documentLoaded();

    loadError_ = validate();
    // A refused document keeps its reason in loadError_ but no tree.
    if (loadError_ != DocumentLoadError::none) dropTree();
}

// A missing sample rate was already filled with 5644800 and passes; a rate written as "0" or as
// text that is no number reads as 0 and is refused. Zero tracks are allowed, negative counts are
// not.
DocumentLoadError NerixDocument::validate() {
    if (!isPlainBaseName(getBaseFilename())) return DocumentLoadError::unsafeBaseFilename;
    if (getAudioDeviceFS() <= 0) return DocumentLoadError::badSampleRate;
    if (getNumberOfTracks() < 0) return DocumentLoadError::badTrackCount;
    return DocumentLoadError::none;
}

// Builds a new document from the template, in the same order as load. The template's song list is
// empty, so the fades keep their 0 and -1 until songs are set.
void NerixDocument::createDefault() {
    tree_ = juce::XmlDocument::parse(juce::String(kTemplate));
    jassert(tree_ != nullptr);
    // Audio and recording are added bare, without going through getElement, which would give the
    // recording group its defaults at once. addMissingAttributes fills both after the saved copy
    // is taken.
    if (!findGroup(Group::audio)) tree_->createNewChildElement(groupTag(static_cast<int>(Group::audio)));
    if (!findGroup(Group::recording)) tree_->createNewChildElement(groupTag(static_cast<int>(Group::recording)));
    for (Group g : {Group::gain, Group::exportMeta, Group::songList}) getElement(g, true, false);
    rebuildSongs();
    getElement(Group::fade, true, false);
    documentLoaded();
}

// Sets up a new project in a subfolder named after it. The name is cleaned and checked before
// anything changes, so a refused name leaves the document as it was. Only the path goes through
// sanitiseFileName: "a#b" gives a folder and file called a_b, while BaseFilename stays "a#b".
bool NerixDocument::create(const juce::String& folder, const juce::String& name, const juce::String& audioFormat,
                           int trackCount, const juce::String& deviceName, int bufferSize, int sampleRate) {
    const juce::String cleaned = removeFileNameMarks(name);
    if (cleaned.isEmpty() || !isPlainBaseName(cleaned)) return false;
    loadError_ = DocumentLoadError::none;
    setFile(folder, cleaned, true);
    // Replaces the whole tree, so the setters below have to come after it.
    createDefault();
    setBaseFilename(cleaned);
    setAudioFormat(audioFormat);
    setNumberOfTracks(trackCount);
    setAudioDeviceName(deviceName);
    setAudioDeviceBufferSize(bufferSize);
    setAudioDeviceFS(sampleRate);

    const juce::String dir = getDocumentDirectory();
    if (dir.isNotEmpty() && juce::File::isAbsolutePath(dir)) {
        const juce::File projectFolder(dir);
        // Remembers the folder only if this call made it; removeCreatedFiles must not remove one
        // that was there before.
        if (!projectFolder.exists() && projectFolder.createDirectory().wasOk()) createdFolder_ = dir;
    }
    return true;
}

// Last step of both loading and creating. Fades are settled before the copy and the first snapshot
// are taken, so both hold the settled positions, while the defaults added afterwards are in the
// tree but not in the saved copy.
void NerixDocument::documentLoaded() {
    saved_.reset();
    discardNewerSnapshots();
    if (tree_) {
        normaliseFades();
        saved_ = std::make_unique<juce::XmlElement>(*tree_);
        pushSnapshot();
        addMissingAttributes();
    }
}

// The upgrade reads BaseFilename and so makes the recording group if it is missing. That is why
// findGroup then finds it in the loop.
void NerixDocument::addMissingAttributes() {
    upgradeProjectName();
    for (Group g : {Group::audio, Group::recording, Group::fade, Group::gain, Group::exportMeta})
        if (auto* e = findGroup(g)) writeDefaults(g, *e, true);
}

// Moves the old ProjectName attribute to BaseFilename, but only when BaseFilename is empty and the
// version is 0 or not given. When loading, validate runs later, so a moved name such as "a/b" is
// still refused there.
void NerixDocument::upgradeProjectName() {
    if (!tree_ || getBaseFilename().isNotEmpty()) return;
    const auto* version = tree_->getChildByName("VERSION");
    const int v = version ? version->getAllSubText().getIntValue() : 0;
    if (v != 0) return;
    auto* rec = getElement(Group::recording, true, true);
    const juce::String legacy = rec->getStringAttribute("ProjectName");
    if (legacy.isEmpty()) return;
    rec->setAttribute("BaseFilename", legacy);
    rec->removeAttribute("ProjectName");
}

// ---------------------------------------------------------------- file names

juce::String NerixDocument::removeFileNameMarks(const juce::String& name) {
    // Removes the marks rather than replacing them, so a/b* becomes ab; a name made only of marks
    // becomes empty, which create refuses.
    return name.trim().removeCharacters("\"\\/*");
}

// Puts one underscore in place of each listed character, so a:b? becomes a_b_ and the length stays
// the same.
juce::String NerixDocument::sanitiseFileName(const juce::String& name) {
    juce::String out;
    for (auto c : name) out << (juce::String("#@,;:<>^|?").containsChar(c) ? juce::juce_wchar('_') : c);
    return out;
}

// Accepts a name that stays inside the project folder when joined to it: no slash of either kind,
// no control character, and no two dots in a row, not even in take..2. An empty name is accepted,
// so callers that need one must check for it, as create does.
bool NerixDocument::isPlainBaseName(const juce::String& name) {
    if (name.contains("..")) return false;
    for (auto c : name)
        if (isSeparator(c) || c < 0x20 || c == 0x7f) return false;
    return true;
}

void NerixDocument::setFile(const juce::String& folder, const juce::String& name, bool withSubfolder) {
    juce::String dir = folder;
    // One trailing slash is dropped so that the join below does not double it.
    if (dir.isNotEmpty() && isSeparator(dir.getLastCharacter())) dir = dir.dropLastCharacters(1);
    const juce::String n = sanitiseFileName(name);
    // With folder /p/, name a:b and a subfolder, this gives /p/a_b/a_b followed by kExtension.
    path_ = dir + "/" + n + (withSubfolder ? "/" + n : juce::String()) + kExtension;
}

// A path without any slash comes back whole.
juce::String NerixDocument::getDocumentDirectory() const {
    const int at = lastSeparator(path_);
    return at < 0 ? path_ : path_.substring(0, at);
}

// Takes the part after the last slash up to the last kExtension. Without the extension the whole
// last part is the name.
juce::String NerixDocument::getProjectName() const {
    juce::String name = path_.substring(lastSeparator(path_) + 1);
    const int ext = name.lastIndexOf(kExtension);
    return ext < 0 ? name : name.substring(0, ext);
}

// Track numbers start at 0 here, so a base name of take gives take_0.dff for the first track.
juce::String NerixDocument::getTrackAudioFileName(int track) {
    return getBaseFilename() + "_" + juce::String(track) + ".dff";
}

juce::String NerixDocument::getTrackWaveformFileName(int track) {
    return getBaseFilename() + "_" + juce::String(track) + ".wvform";
}

juce::String NerixDocument::trackFilePath(const juce::String& fileName) {
    // Track files are plain names joined to the project folder; anything that
    // would land elsewhere yields no path at all.
    if (!isPlainBaseName(getBaseFilename())) return {};
    const juce::String dir = getDocumentDirectory();
    if (juce::File::isAbsolutePath(dir)) {
        const juce::File folder(dir);
        // Compares the folder the joined path really lands in with the project folder, as a second
        // check after the name itself.
        if (folder.getChildFile(fileName).getParentDirectory() != folder) return {};
    }
    return dir + "/" + fileName;
}

juce::String NerixDocument::getTrackAudioFilePath(int track) { return trackFilePath(getTrackAudioFileName(track)); }

juce::String NerixDocument::getTrackWaveformFilePath(int track) {
    return trackFilePath(getTrackWaveformFileName(track));
}

// Needs both the audio and the waveform file for each track, and one missing file is enough for
// false. With zero tracks the loop does not run and the answer is true.
bool NerixDocument::trackFilesExist() {
    if (!tree_) return false;
    const int n = getNumberOfTracks();
    for (int i = 0; i < n; ++i) {
        for (const juce::String& p : {getTrackAudioFilePath(i), getTrackWaveformFilePath(i)})
            if (p.isEmpty() || !juce::File::isAbsolutePath(p) || !juce::File(p).existsAsFile()) return false;
    }
    return true;
}

// Undoes what creating the project put on disk: the track files, the project file, then the
// folder. The folder comes last because it can only be removed when empty, so anything else in it
// keeps it there.
void NerixDocument::removeCreatedFiles() {
    const juce::String dir = getDocumentDirectory();
    if (!juce::File::isAbsolutePath(dir)) return;
    // Skips the empty path that trackFilePath gives for a name it refuses, and anything that is
    // not an existing file.
    auto removeFile = [](const juce::String& p) {
        if (p.isNotEmpty() && juce::File::isAbsolutePath(p) && juce::File(p).existsAsFile()) juce::File(p).deleteFile();
    };
    if (tree_) {
        const int n = getNumberOfTracks();
        for (int i = 0; i < n; ++i) {
            removeFile(getTrackAudioFilePath(i));
            removeFile(getTrackWaveformFilePath(i));
        }
    }
    removeFile(path_);
    // Only a folder this document made; removing a directory fails unless it is empty.
    if (createdFolder_.isNotEmpty() && createdFolder_ == dir) {
        const juce::File folder(dir);
        if (folder.isDirectory() && !folder.isSymbolicLink()) folder.deleteFile();
    }
}

// ---------------------------------------------------------------- time

int64_t NerixDocument::secondsToSamples(double seconds) {
    // Gives 0 until the track files exist, so callers must not take 0 for a real position without
    // checking trackFilesExist first.
    const int fs = getAudioDeviceFS();
    if (fs == 0 || !trackFilesExist()) return 0;
    auto samples = static_cast<int64_t>(seconds * fs);
    // At DSD rates, positions are kept on multiples of 8 by clearing the low three bits: sample
    // 169 becomes 168.
    if (fs >= kDsdRateThreshold) samples &= ~int64_t{7};
    return samples;
}

// ---------------------------------------------------------------- accessors

juce::String NerixDocument::getExportArtworkPath() { return readText(Group::exportMeta, "ExportArtworkPath"); }
juce::String NerixDocument::getExportAlbum() { return readText(Group::exportMeta, "ExportAlbum"); }
juce::String NerixDocument::getExportAlbumArtist() { return readText(Group::exportMeta, "ExportAlbumArtist"); }
void NerixDocument::setExportArtworkPath(const juce::String& v) { writeText(Group::exportMeta, "ExportArtworkPath", v); }
void NerixDocument::setExportAlbum(const juce::String& v) { writeText(Group::exportMeta, "ExportAlbum", v); }
void NerixDocument::setExportAlbumArtist(const juce::String& v) { writeText(Group::exportMeta, "ExportAlbumArtist", v); }

// A missing, zero or negative gain reads as 1.0, which leaves the level unchanged. The stored text
// is not touched.
double NerixDocument::getGainValue() {
    const double v = readDouble(Group::gain, "GainValue", 1.0);
    return v <= 0.0 ? 1.0 : v;
}
double NerixDocument::getGainRangeBegin() { return readDouble(Group::gain, "GainRangeBegin"); }
double NerixDocument::getGainRangeEnd() { return readDouble(Group::gain, "GainRangeEnd"); }
void NerixDocument::setGainValue(double v) { writeDouble(Group::gain, "GainValue", v); }
void NerixDocument::setGainRangeBegin(double v) { writeDouble(Group::gain, "GainRangeBegin", v); }
void NerixDocument::setGainRangeEnd(double v) { writeDouble(Group::gain, "GainRangeEnd", v); }

double NerixDocument::getFadeInPosition() { return readDouble(Group::fade, "FadeInPosition"); }
double NerixDocument::getFadeOutPosition() { return readDouble(Group::fade, "FadeOutPosition"); }
void NerixDocument::setFadeInPosition(double v) { writeDouble(Group::fade, "FadeInPosition", v); }
void NerixDocument::setFadeOutPosition(double v) { writeDouble(Group::fade, "FadeOutPosition", v); }
void NerixDocument::resetFadeInPosition() { writeText(Group::fade, "FadeInPosition", "0"); }
void NerixDocument::resetFadeOutPosition() { writeText(Group::fade, "FadeOutPosition", "-1"); }

// The tree stores positions; lengths are worked out from the first song's start. With the start at
// 500 and the position at 0, the difference is negative and the length is 0.
double NerixDocument::getFadeInLength() {
    if (songs_.empty()) return 0.0;
    return juce::jmax(0.0, getFadeInPosition() - static_cast<double>(songs_.front().start));
}

// The last entry of songs_ marks the end, so the length is end minus position: 1000 - 800 = 200.
double NerixDocument::getFadeOutLength() {
    if (songs_.empty()) return 0.0;
    auto* fade = findGroup(Group::fade);
    // Without this check a position of -1, which means not set, would count as a fade longer than
    // the whole recording.
    if (fade && fade->hasAttribute("FadeOutPosition") && getFadeOutPosition() < 0.0) return 0.0;
    return juce::jmax(0.0, static_cast<double>(songs_.back().start) - getFadeOutPosition());
}

void NerixDocument::setFadeInLength(double length) {
    if (!songs_.empty()) setFadeInPosition(static_cast<double>(songs_.front().start) + length);
}

// The inverse of getFadeOutLength: an end of 1000 and a length of 200 store position 800. Without
// songs there is no end to measure from, and nothing is written.
void NerixDocument::setFadeOutLength(double length) {
    if (!songs_.empty()) setFadeOutPosition(static_cast<double>(songs_.back().start) - length);
}

int NerixDocument::getNumberOfTracks() { return readInt(Group::recording, "NumberOfTracks"); }
juce::String NerixDocument::getAudioFormat() { return readText(Group::recording, "AudioFormat"); }
juce::String NerixDocument::getBaseFilename() { return readText(Group::recording, "BaseFilename"); }
bool NerixDocument::isRecorded() { return readInt(Group::recording, "Recorded") != 0; }
void NerixDocument::setNumberOfTracks(int v) { writeInt(Group::recording, "NumberOfTracks", v); }
void NerixDocument::setAudioFormat(const juce::String& v) { writeText(Group::recording, "AudioFormat", v); }
// Refuses a name that could lead out of the project folder and keeps the old one, so the caller
// has to look at the result.
bool NerixDocument::setBaseFilename(const juce::String& v) {
    if (!isPlainBaseName(v)) return false;
    writeText(Group::recording, "BaseFilename", v);
    return true;
}
void NerixDocument::setRecorded() {
    if (auto* e = getElement(Group::recording, true, true)) e->setAttribute("Recorded", "1");
}
void NerixDocument::resetRecorded() {
    if (auto* e = getElement(Group::recording, true, true)) e->setAttribute("Recorded", "0");
}

int NerixDocument::getAudioDeviceFS() { return readInt(Group::audio, "AudioDeviceFS"); }
int NerixDocument::getAudioDeviceBufferSize() { return readInt(Group::audio, "AudioDeviceBufferSize"); }
juce::String NerixDocument::getAudioDeviceName() { return readText(Group::audio, "AudioDeviceName"); }
juce::String NerixDocument::getAudioDeviceType() { return readText(Group::audio, "AudioDeviceType"); }
void NerixDocument::setAudioDeviceFS(int v) { writeInt(Group::audio, "AudioDeviceFS", v); }
void NerixDocument::setAudioDeviceBufferSize(int v) { writeInt(Group::audio, "AudioDeviceBufferSize", v); }
void NerixDocument::setAudioDeviceName(const juce::String& v) { writeText(Group::audio, "AudioDeviceName", v); }
void NerixDocument::setAudioDeviceType(const juce::String& v) { writeText(Group::audio, "AudioDeviceType", v); }

static juce::String trackAttribute(int track) { return "Track" + juce::String(track); }

// The attribute name is a temporary string that lives until the call returns, so its raw pointer
// is good for the call but must not be kept.
double NerixDocument::getActualDcOffset(int track) {
    return readDouble(Group::dcOffset, trackAttribute(track).toRawUTF8());
}

void NerixDocument::setActualDcOffset(int track, double v) {
    writeDouble(Group::dcOffset, trackAttribute(track).toRawUTF8(), v);
}

// The position in values is the track number. Tracks beyond the end of the list keep the offsets
// they had.
void NerixDocument::setActualDcOffsets(const std::vector<float>& values) {
    for (size_t i = 0; i < values.size(); ++i) setActualDcOffset(static_cast<int>(i), values[i]);
}

// ---------------------------------------------------------------- songs

juce::String NerixDocument::makeFirstSongName() { return "Song 01"; }

std::unique_ptr<juce::XmlElement> NerixDocument::makeSongElement(const juce::String& name,
                                                                 const juce::String& artist, int64_t time) {
    auto e = std::make_unique<juce::XmlElement>("SONG");
    e->setAttribute("NAME", name);
    e->setAttribute("SONGARTIST", artist);
    e->setAttribute("TIME", juce::String(time));
    return e;
}

// Decodes the song list into songs_, replacing what was there. Text between the elements is
// skipped and does not count towards the index.
void NerixDocument::rebuildSongs() {
    songs_.clear();
    auto* list = findGroup(Group::songList);
    if (!list) return;
    const bool dsd = getAudioDeviceFS() >= kDsdRateThreshold;
    int index = 0;
    for (auto* child : list->getChildIterator()) {
        if (child->isTextElement()) continue;
        NerixDocumentData::Song song;
        song.start = child->getStringAttribute("TIME").getLargeIntValue();
        // Rounds only the copy in songs_ down to a multiple of 8; the TIME in the tree stays as
        // written.
        if (dsd) song.start &= ~int64_t{7};
        song.artist = child->getStringAttribute("SONGARTIST");
        // Only a missing NAME gets a made-up one, counted from 0, so the first would be "Song 0".
        // An empty NAME stays empty, as resetSongs writes it for the end entry.
        song.name = child->hasAttribute("NAME") ? child->getStringAttribute("NAME")
                                                : juce::String::formatted("Song %d", index);
        songs_.push_back(song);
        ++index;
    }
}

void NerixDocument::setSongs(const std::vector<NerixDocumentData::Song>& songs) {
    // An empty list is ignored, so the last song, which marks the end, cannot be lost this way.
    if (songs.empty() || !tree_) return;
    auto* list = getElement(Group::songList, true, false);
    list->deleteAllChildElements();
    // The list element takes ownership of each child, hence the release.
    for (const auto& s : songs) list->addChildElement(makeSongElement(s.name, s.artist, s.start).release());
    // Read back from the tree rather than copied from the argument, so times are rounded the same
    // way as after loading. The fades follow, since the first and last song may have moved.
    rebuildSongs();
    normaliseFades();
}

void NerixDocument::setSongInfo(int index, const juce::String& name, const juce::String& artist) {
    auto* list = findGroup(Group::songList);
    if (!list || index < 0) return;
    int i = 0;
    for (auto* child : list->getChildIterator()) {
        if (child->isTextElement()) continue;
        // Counts elements only, the same way rebuildSongs does, so index means the same song in
        // the tree and in songs_.
        if (i++ == index) {
            child->setAttribute("NAME", name);
            child->setAttribute("SONGARTIST", artist);
            return;
        }
    }
}

// Starts over with one song covering the whole recording: "Song 01" at 0 and a nameless entry at
// the end. At a DSD rate a length of 1003 is first rounded down to 1000.
void NerixDocument::resetSongs(int64_t totalLength) {
    if (!tree_) return;
    if (getAudioDeviceFS() > kDsdRateThreshold - 1) totalLength &= ~int64_t{7};
    auto* list = getElement(Group::songList, true, false);
    list->deleteAllChildElements();
    list->addChildElement(makeSongElement(makeFirstSongName(), {}, 0).release());
    list->addChildElement(makeSongElement({}, {}, totalLength).release());
    rebuildSongs();
    normaliseFades();
}

// Brings the fades into the stored form of two positions. Without songs it returns at once,
// because lengths cannot be turned into positions without a start and an end.
void NerixDocument::normaliseFades() {
    auto* fade = findGroup(Group::fade);
    if (!fade || songs_.empty()) return;
    const double first = static_cast<double>(songs_.front().start);
    const double end = static_cast<double>(songs_.back().start);
    // Older attributes give lengths. With the first song at 100, a FadeInLength of 50 becomes
    // position 150, and the old attribute is removed so that it is not applied again next time.
    if (fade->hasAttribute("FadeInLength")) {
        fade->setAttribute("FadeInPosition", formatDecimal(first + fade->getStringAttribute("FadeInLength").getDoubleValue()));
        fade->removeAttribute("FadeInLength");
    }
    // Counted back from the end: an end of 1000 and a FadeOutLength of 200 give position 800.
    if (fade->hasAttribute("FadeOutLength")) {
        fade->setAttribute("FadeOutPosition", formatDecimal(end - fade->getStringAttribute("FadeOutLength").getDoubleValue()));
        fade->removeAttribute("FadeOutLength");
    }
    const int fs = getAudioDeviceFS();
    const double limitSeconds = 180.0;
    // The limit is applied only when the track files exist, because secondsToSamples returns 0
    // without them and a long fade would be cut to nothing instead of 180 seconds.
    if (fs != 0 && trackFilesExist()) {
        if (static_cast<double>(static_cast<int64_t>(getFadeInLength())) / fs > limitSeconds)
            setFadeInLength(static_cast<double>(secondsToSamples(limitSeconds)));
        if (static_cast<double>(static_cast<int64_t>(getFadeOutLength())) / fs > limitSeconds)
            setFadeOutLength(static_cast<double>(secondsToSamples(limitSeconds)));
    }
    // Turns a position that is not set into the end itself, a fade out of length 0. It comes last
    // because getFadeOutLength above has to see the negative value to skip the limit.
    if (getFadeOutPosition() < 0.0) setFadeOutPosition(end);
}

}  // namespace Nerix

/*
 * Keeps a recording project as one XML tree, root_, and hands out its settings as typed values.
 * load() or createDefault() builds the tree, completes it and takes the first snapshot; afterwards
 * getters parse attribute texts and setters write them back. songs_ is a parsed copy of the
 * SONGLIST element, so a change to the list needs rebuildSongs(), and fades are measured from its
 * first and last entry. Setters record no undo state; that takes a call of pushSnapshot().
 */
#include <studio/app/document/NerixDocument.h>
#include <studio/app/document/SamplePosition.h>

#include <shared/support/XmlFileGuard.h>

#include <cstdio>

namespace {

struct GroupInfo {
    const char* tag;
    // Default attribute texts, in the order they are written.
    std::vector<std::pair<const char*, const char*>> defaults;
};

// The group's number is the index into the table, so the entries must stand in the order of the
// Group enum, and a new group needs its entry at the matching place.
const GroupInfo& info(int g) {
    static const GroupInfo groups[] = {
        {"AUDIOSETTINGS",
         {{"AudioDeviceType", "ASIO"}, {"AudioDeviceName", ""}, {"AudioDeviceBufferSize", "0"}, {"AudioDeviceFS", "5644800"}}},
        {"RECORDINGSETTINGS", {{"BaseFilename", ""}, {"AudioFormat", "DSD"}, {"NumberOfTracks", "2"}, {"Recorded", "0"}}},
        {"FADESETTINGS", {{"FadeInPosition", "0"}, {"FadeOutPosition", "-1"}}},
        {"GAINSETTINGS", {{"GainValue", "0"}, {"GainRangeBegin", "0"}, {"GainRangeEnd", "0"}}},
        {"EXPORTMETADATA", {{"ExportArtworkPath", ""}, {"ExportAlbum", ""}, {"ExportAlbumArtist", ""}}},
        {"ACTUALDCOFFSET", {}},
    };
    return groups[g];
}

// The new project's file before its groups are completed.
const char* const kTemplate =
    "<NERIX_DOCUMENT>\r\n"
    "    <VERSION>0</VERSION>\r\n"
    "    <SONGLIST>\r\n"
    "    </SONGLIST>\r\n"
    "    <FADESETTINGS FadeInPosition=\"0\" FadeOutPosition=\"-1\"/>\r\n"
    "    <GAINSETTINGS GainValue=\"1.0\" GainRangeBegin=\"0\" GainRangeEnd=\"0\"/>\r\n"
    "    <EXPORTMETADATA ExportArtworkPath=\"\" ExportAlbum=\"\" ExportAlbumArtist=\"\"/>\r\n"
    "</NERIX_DOCUMENT>\r\n";

// Twenty significant digits exceed the 17 a double needs, so the text loses nothing of the value.
// Whole numbers stay short: 8000.0 gives "8000".
juce::String formatDecimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.20g", value);
    return buffer;
}

bool isSeparator(juce::juce_wchar c) { return c == '/' || c == '\\'; }

int lastSeparator(const juce::String& path) {
    return juce::jmax(path.lastIndexOfChar('/'), path.lastIndexOfChar('\\'));
}

}  // namespace

// ---- construction and loading ----

NerixDocument::NerixDocument() = default;

NerixDocument::NerixDocument(const juce::String& path) : path_(path) { load(); }

NerixDocument::~NerixDocument() = default;

// The steps depend on each other: rebuildSongs() reads the SONGLIST, documentLoaded() needs songs_
// to place the fades, and checkLoaded() comes last because an unstated rate gets its value from
// the defaults filled in by documentLoaded().
void NerixDocument::load() {
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path_);
    // Checked before parsing: malformed UTF-8 and some instructions make
    // JUCE's parser read out of bounds or never return.
    root_ = support::parseXmlFile(file, kMaxFileBytes);
    if (!root_) {
        loadError_ = LoadError::notParsed;
        return;
    }
    // Read before defaults fill the gaps: the rate divides every time
    // shown, so a file that states it as anything but a number is refused.
    // A file that does not state it at all (older projects) gets the
    // default rate like any other missing attribute.
    const juce::XmlElement* audio = findElement(Group::audio);
    const bool rateAbsent = audio == nullptr || !audio->hasAttribute("AudioDeviceFS");
    const juce::String rate = audio != nullptr ? audio->getStringAttribute("AudioDeviceFS").trim() : juce::String();
    // Digits with at most one point pass, such as "5644800" or "44100.0"; "", "-1", "48k" and "."
    // do not. Without a point both searches give -1, so the comparison still holds. "0" passes
    // here and is refused in checkLoaded().
    const bool rateStated = rateAbsent || (rate.isNotEmpty() && rate.containsOnly("0123456789.") &&
                                           rate.indexOfChar('.') == rate.lastIndexOfChar('.') && rate != ".");
    for (Group g : {Group::audio, Group::gain, Group::exportMeta}) getElement(g, true, false);
    if (!root_->getChildByName("SONGLIST")) root_->addChildElement(new juce::XmlElement("SONGLIST"));
    rebuildSongs();
    getElement(Group::fade, true, false);
    documentLoaded();
    checkLoaded(rateStated);
}

// A project that would put its track files outside its folder, or whose
// numbers make no sense, is refused whole: the caller reports that it cannot
// be opened, as for a file that does not parse.
void NerixDocument::checkLoaded(bool rateStated) {
    if (!root_) return;
    LoadError error = LoadError::none;
    // The name is joined to the project folder in getTrackAudioFilePath(), so a separator in it
    // would lead elsewhere. A legacy ProjectName is tested too, as upgradeProjectName() has moved
    // it into BaseFilename by now.
    if (!isPlainBaseName(getBaseFilename()))
        error = LoadError::unsafeBaseFilename;
    else if (!rateStated || getInteger(Group::audio, "AudioDeviceFS") <= 0)
        error = LoadError::badSampleRate;
    else if (getInteger(Group::recording, "NumberOfTracks") < 0)
        error = LoadError::badTrackCount;
    if (error == LoadError::none) return;
    // The saved copy, undo states and songs go together with the tree. With root_ empty, getText()
    // gives empty text and setText() does nothing.
    loadError_ = error;
    root_.reset();
    saved_.reset();
    discardNewerSnapshots();
    songs_.clear();
}

// The template lacks AUDIOSETTINGS and RECORDINGSETTINGS; they are added bare and documentLoaded()
// fills in their defaults. Its song list is empty, so normaliseFades() returns early and
// FadeOutPosition stays -1 until setSongs() or resetSongs() gives the project an end.
void NerixDocument::createDefault() {
    root_ = juce::parseXML(juce::String(kTemplate));
    loadError_ = LoadError::none;
    if (!root_) return;
    if (!findElement(Group::audio)) root_->addChildElement(new juce::XmlElement(info(int(Group::audio)).tag));
    if (!findElement(Group::recording)) root_->addChildElement(new juce::XmlElement(info(int(Group::recording)).tag));
    getElement(Group::gain, true, false);
    getElement(Group::exportMeta, true, false);
    if (!root_->getChildByName("SONGLIST")) root_->addChildElement(new juce::XmlElement("SONGLIST"));
    rebuildSongs();
    getElement(Group::fade, true, false);
    documentLoaded();
}

// A refused name returns false before path or tree is touched. The folder and file get the
// sanitised name, while BaseFilename keeps the cleaned one. The project file itself is not written
// until a later save().
bool NerixDocument::create(const juce::String& folder, const juce::String& name, const juce::String& audioFormat,
                           int trackCount, const juce::String& deviceName, int bufferSize, int rate) {
    const juce::String cleaned = removeFileNameMarks(name);
    if (!isPlainBaseName(cleaned)) {
        loadError_ = LoadError::unsafeBaseFilename;
        return false;
    }
    setFile(folder, cleaned, true);
    createDefault();
    // The setters do nothing without a tree, so they must follow createDefault().
    setBaseFilename(cleaned);
    setAudioFormat(audioFormat);
    setNumberOfTracks(trackCount);
    setAudioDeviceName(deviceName);
    setAudioDeviceBufferSize(bufferSize);
    setAudioDeviceFS(rate);
    const juce::String dir = getDocumentDirectory();
    if (dir.isNotEmpty()) {
        const juce::File d = juce::File::getCurrentWorkingDirectory().getChildFile(dir);
        if (!d.exists()) d.createDirectory();  // a failure shows later, when saving
    }
    return root_ != nullptr;
}

// The saved copy and first snapshot are taken after old fade attributes are converted but before
// missing attributes are added. The conversion therefore does not count as a change, while a
// default filled in makes hasChanged() true.
void NerixDocument::documentLoaded() {
    saved_.reset();
    discardNewerSnapshots();
    if (root_) {
        normaliseFades();
        saved_ = std::make_unique<juce::XmlElement>(*root_);
        pushSnapshot();
    }
    addMissingAttributes();
}

void NerixDocument::addMissingAttributes() {
    if (!root_) return;
    upgradeProjectName();
    for (Group g : {Group::audio, Group::recording, Group::fade, Group::gain, Group::exportMeta}) {
        juce::XmlElement* e = findElement(g);
        if (!e) continue;
        for (const auto& [attribute, value] : info(int(g)).defaults)
            if (!e->hasAttribute(attribute)) e->setAttribute(attribute, value);
    }
}

// Older projects hold the base name in ProjectName. It is moved when BaseFilename is empty and
// VERSION is missing or reads as 0.
void NerixDocument::upgradeProjectName() {
    juce::XmlElement* rec = findElement(Group::recording);
    if (!rec || rec->getStringAttribute("BaseFilename").isNotEmpty()) return;
    const juce::XmlElement* version = root_->getChildByName("VERSION");
    if (version && version->getAllSubText().getIntValue() != 0) return;
    const juce::String legacy = rec->getStringAttribute("ProjectName");
    if (legacy.isEmpty()) return;
    rec->setAttribute("BaseFilename", legacy);
    rec->removeAttribute("ProjectName");
}

// Turns fade lengths into absolute sample positions, with the start of the last entry in songs_ as
// the project's end. For a first song at 0 and an end at 10000, FadeInLength 1000 becomes
// FadeInPosition 1000 and FadeOutLength 2000 becomes FadeOutPosition 8000. Without songs there is
// nothing to measure from.
void NerixDocument::normaliseFades() {
    juce::XmlElement* fade = findElement(Group::fade);
    if (!fade || songs_.empty()) return;
    const double first = static_cast<double>(songs_.front()->start);
    const double end = static_cast<double>(songs_.back()->start);
    if (fade->hasAttribute("FadeInLength")) {
        fade->setAttribute("FadeInPosition", formatDecimal(first + fade->getStringAttribute("FadeInLength").getDoubleValue()));
        fade->removeAttribute("FadeInLength");
    }
    if (fade->hasAttribute("FadeOutLength")) {
        fade->setAttribute("FadeOutPosition", formatDecimal(end - fade->getStringAttribute("FadeOutLength").getDoubleValue()));
        fade->removeAttribute("FadeOutLength");
    }
    const int rate = getAudioDeviceFS();
    // secondsToSamples() gives 0 while track files are missing, so without this test a fade over
    // the limit would be cut to nothing instead of 180 seconds, which is 1016064000 samples at
    // 5644800 Hz.
    if (rate != 0 && trackFilesExist()) {
        const double limit = 180.0;
        if (static_cast<double>(static_cast<int64_t>(getFadeInLength())) / rate > limit)
            setFadeInLength(static_cast<double>(secondsToSamples(limit)));
        if (static_cast<double>(static_cast<int64_t>(getFadeOutLength())) / rate > limit)
            setFadeOutLength(static_cast<double>(secondsToSamples(limit)));
    }
    // A negative position means no fade-out; placing it at the project's end keeps the length at
    // 0.
    if (fade->getStringAttribute("FadeOutPosition").getDoubleValue() < 0.0)
        fade->setAttribute("FadeOutPosition", formatDecimal(end));
}

// Replaces the Song objects, so pointers to earlier ones become invalid. Entries are not sorted,
// and the fade code relies on the list being in order of time. Rounding affects songs_ and leaves
// TIME in the tree alone: at 5644800 Hz a TIME of 1005 gives start 1000.
void NerixDocument::rebuildSongs() {
    songs_.clear();
    if (!root_) return;
    const juce::XmlElement* list = root_->getChildByName("SONGLIST");
    if (!list) return;
    int index = 0;
    for (const auto* e : list->getChildIterator()) {
        // Text between elements is skipped without counting, so a generated name carries the
        // song's index: a first entry without NAME becomes "Song 0".
        if (e->isTextElement()) continue;
        auto song = std::make_unique<Song>();
        song->start = Nerix::roundDownForDsd(e->getStringAttribute("TIME").getLargeIntValue(), getAudioDeviceFS());
        song->artist = e->getStringAttribute("SONGARTIST");
        song->name = e->hasAttribute("NAME") ? e->getStringAttribute("NAME") : juce::String::formatted("Song %d", index);
        songs_.push_back(std::move(song));
        ++index;
    }
}

// ---- groups and attributes ----

juce::XmlElement* NerixDocument::findElement(Group g) const {
    return root_ ? root_->getChildByName(info(int(g)).tag) : nullptr;
}

// Although const, this can add an element to the tree. withDefaults matters for an element made by
// this call; an existing one is returned as it is, even if attributes are missing.
juce::XmlElement* NerixDocument::getElement(Group g, bool create, bool withDefaults) const {
    if (!root_) return nullptr;
    juce::XmlElement* e = findElement(g);
    if (e || !create) return e;
    e = root_->createNewChildElement(info(int(g)).tag);
    if (withDefaults)
        for (const auto& [attribute, value] : info(int(g)).defaults) e->setAttribute(attribute, value);
    return e;
}

juce::String NerixDocument::getText(Group g, const char* attribute) const {
    // RECORDINGSETTINGS and ACTUALDCOFFSET are made whenever they are asked for.
    const bool alwaysCreated = g == Group::recording || g == Group::dcOffset;
    // Even a plain read such as getBaseFilename() can thus add an empty element, which
    // hasChanged() then sees as a change.
    const juce::XmlElement* e = getElement(g, alwaysCreated, false);
    return e ? e->getStringAttribute(attribute) : juce::String();
}

bool NerixDocument::hasAttribute(Group g, const char* attribute) const {
    const juce::XmlElement* e = findElement(g);
    return e && e->hasAttribute(attribute);
}

double NerixDocument::getDecimal(Group g, const char* attribute) const { return getText(g, attribute).getDoubleValue(); }

int64_t NerixDocument::getInteger(Group g, const char* attribute) const { return getText(g, attribute).getLargeIntValue(); }

// A missing attribute reads as empty, so writing an empty text to it leaves it missing.
void NerixDocument::setText(Group g, const char* attribute, const juce::String& value) {
    if (!root_ || getText(g, attribute) == value) return;
    getElement(g, true, true)->setAttribute(attribute, value);
}

// Compares numbers, not texts: the template's GainValue "1.0" keeps that spelling when 1 is set. A
// missing attribute reads as 0, so setting 0 does not create it.
void NerixDocument::setDecimal(Group g, const char* attribute, double value) {
    if (!root_ || getDecimal(g, attribute) == value) return;
    getElement(g, true, true)->setAttribute(attribute, formatDecimal(value));
}

void NerixDocument::setInteger(Group g, const char* attribute, int64_t value) {
    if (!root_ || getInteger(g, attribute) == value) return;
    getElement(g, true, true)->setAttribute(attribute, juce::String(value));
}

juce::String NerixDocument::getExportArtworkPath() const { return getText(Group::exportMeta, "ExportArtworkPath"); }
juce::String NerixDocument::getExportAlbum() const { return getText(Group::exportMeta, "ExportAlbum"); }
juce::String NerixDocument::getExportAlbumArtist() const { return getText(Group::exportMeta, "ExportAlbumArtist"); }
void NerixDocument::setExportArtworkPath(const juce::String& v) { setText(Group::exportMeta, "ExportArtworkPath", v); }
void NerixDocument::setExportAlbum(const juce::String& v) { setText(Group::exportMeta, "ExportAlbum", v); }
void NerixDocument::setExportAlbumArtist(const juce::String& v) { setText(Group::exportMeta, "ExportAlbumArtist", v); }

double NerixDocument::getGainValue() const {
    const double v = getDecimal(Group::gain, "GainValue");
    return v > 0.0 ? v : 1.0;
}
// Reads the stored value, since getGainValue() replaces a missing or zero gain with 1.0 and would
// make each document look normalised.
bool NerixDocument::isNormalized() const { return getDecimal(Group::gain, "GainValue") > 0.0; }
double NerixDocument::getGainRangeBegin() const { return getDecimal(Group::gain, "GainRangeBegin"); }
double NerixDocument::getGainRangeEnd() const { return getDecimal(Group::gain, "GainRangeEnd"); }
void NerixDocument::setGainValue(double v) { setDecimal(Group::gain, "GainValue", v); }
void NerixDocument::setGainRangeBegin(double v) { setDecimal(Group::gain, "GainRangeBegin", v); }
void NerixDocument::setGainRangeEnd(double v) { setDecimal(Group::gain, "GainRangeEnd", v); }

double NerixDocument::getFadeInPosition() const { return getDecimal(Group::fade, "FadeInPosition"); }
double NerixDocument::getFadeOutPosition() const { return getDecimal(Group::fade, "FadeOutPosition"); }
void NerixDocument::setFadeInPosition(double v) { setDecimal(Group::fade, "FadeInPosition", v); }
void NerixDocument::setFadeOutPosition(double v) { setDecimal(Group::fade, "FadeOutPosition", v); }
void NerixDocument::resetFadeInPosition() { setText(Group::fade, "FadeInPosition", "0"); }
void NerixDocument::resetFadeOutPosition() { setText(Group::fade, "FadeOutPosition", "-1"); }

// Derived from the position and the first song's start, not stored: position 5000 with a first
// song at 1000 gives 4000. A position before the first song gives 0.
double NerixDocument::getFadeInLength() const {
    if (songs_.empty()) return 0.0;
    return juce::jmax(0.0, getFadeInPosition() - static_cast<double>(songs_.front()->start));
}

double NerixDocument::getFadeOutLength() const {
    if (songs_.empty()) return 0.0;
    // Without this test the unset value -1 would count as a position: with the end at 10000 the
    // length would come out as 10001.
    if (hasAttribute(Group::fade, "FadeOutPosition") && getFadeOutPosition() < 0.0) return 0.0;
    return juce::jmax(0.0, static_cast<double>(songs_.back()->start) - getFadeOutPosition());
}

void NerixDocument::setFadeInLength(double length) {
    if (!songs_.empty()) setFadeInPosition(static_cast<double>(songs_.front()->start) + length);
}

void NerixDocument::setFadeOutLength(double length) {
    if (!songs_.empty()) setFadeOutPosition(static_cast<double>(songs_.back()->start) - length);
}

int NerixDocument::getNumberOfTracks() const { return static_cast<int>(getInteger(Group::recording, "NumberOfTracks")); }
juce::String NerixDocument::getAudioFormat() const { return getText(Group::recording, "AudioFormat"); }
juce::String NerixDocument::getBaseFilename() const { return getText(Group::recording, "BaseFilename"); }
bool NerixDocument::isRecorded() const { return getInteger(Group::recording, "Recorded") != 0; }
void NerixDocument::setNumberOfTracks(int v) { setInteger(Group::recording, "NumberOfTracks", v); }
void NerixDocument::setAudioFormat(const juce::String& v) { setText(Group::recording, "AudioFormat", v); }
void NerixDocument::setBaseFilename(const juce::String& v) { setText(Group::recording, "BaseFilename", v); }
void NerixDocument::setRecorded() {
    if (auto* e = getElement(Group::recording, true, true)) e->setAttribute("Recorded", "1");
}
void NerixDocument::resetRecorded() {
    if (auto* e = getElement(Group::recording, true, true)) e->setAttribute("Recorded", "0");
}

int NerixDocument::getAudioDeviceFS() const { return static_cast<int>(getInteger(Group::audio, "AudioDeviceFS")); }
int NerixDocument::getAudioDeviceBufferSize() const {
    return static_cast<int>(getInteger(Group::audio, "AudioDeviceBufferSize"));
}
juce::String NerixDocument::getAudioDeviceName() const { return getText(Group::audio, "AudioDeviceName"); }
juce::String NerixDocument::getAudioDeviceType() const { return getText(Group::audio, "AudioDeviceType"); }
void NerixDocument::setAudioDeviceFS(int v) { setInteger(Group::audio, "AudioDeviceFS", v); }
void NerixDocument::setAudioDeviceBufferSize(int v) { setInteger(Group::audio, "AudioDeviceBufferSize", v); }
void NerixDocument::setAudioDeviceName(const juce::String& v) { setText(Group::audio, "AudioDeviceName", v); }
void NerixDocument::setAudioDeviceType(const juce::String& v) { setText(Group::audio, "AudioDeviceType", v); }

double NerixDocument::getActualDcOffset(int track) const {
    const juce::XmlElement* e = getElement(Group::dcOffset, true, false);
    return e ? e->getStringAttribute("Track" + juce::String(track)).getDoubleValue() : 0.0;
}

// Tests hasAttribute() as well, unlike setDecimal(), so an offset of 0 is written even when the
// attribute is missing.
void NerixDocument::setActualDcOffset(int track, double value) {
    const juce::String name = "Track" + juce::String(track);
    juce::XmlElement* e = getElement(Group::dcOffset, true, false);
    if (!e || (e->hasAttribute(name) && e->getStringAttribute(name).getDoubleValue() == value)) return;
    e->setAttribute(name, formatDecimal(value));
}

void NerixDocument::setActualDcOffsets(const std::vector<float>& values) {
    for (size_t i = 0; i < values.size(); ++i) setActualDcOffset(static_cast<int>(i), values[i]);
}

// ---- songs ----

juce::String NerixDocument::makeFirstSongName() { return juce::String("Song") + " 01"; }

std::unique_ptr<juce::XmlElement> NerixDocument::makeSongElement(const juce::String& name, const juce::String& artist,
                                                                 int64_t time) {
    auto e = std::make_unique<juce::XmlElement>("SONG");
    e->setAttribute("NAME", name);
    e->setAttribute("SONGARTIST", artist);
    e->setAttribute("TIME", juce::String(time));
    return e;
}

// An empty list is ignored and the project keeps its songs. songs_ is rebuilt before
// normaliseFades() because the fades are measured from it. TIME gets the start as given; rounding
// happens when rebuildSongs() reads it back.
void NerixDocument::setSongs(const std::vector<Song>& songs) {
    if (!root_ || songs.empty()) return;
    juce::XmlElement* list = root_->getChildByName("SONGLIST");
    if (!list) list = root_->createNewChildElement("SONGLIST");
    list->deleteAllChildElements();
    for (const Song& s : songs) list->addChildElement(makeSongElement(s.name, s.artist, s.start).release());
    rebuildSongs();
    normaliseFades();
}

// Counts elements as rebuildSongs() does, so index means the same as in songs_. songs_ itself
// keeps the old texts until the next rebuildSongs(), which pushSnapshot() runs.
void NerixDocument::setSongInfo(int index, const juce::String& name, const juce::String& artist) {
    if (!root_ || index < 0) return;
    juce::XmlElement* list = root_->getChildByName("SONGLIST");
    juce::XmlElement* song = nullptr;
    int i = 0;
    if (list)
        for (auto* e : list->getChildIterator())
            if (!e->isTextElement() && i++ == index) {
                song = e;
                break;
            }
    if (!song) return;
    song->setAttribute("NAME", name);
    song->setAttribute("SONGARTIST", artist);
}

// Leaves one song at position 0 and a nameless entry whose start marks the end. At 5644800 Hz a
// length of 1005 is stored as 1000, and a FadeOutPosition of -1 then becomes 1000 in
// normaliseFades().
void NerixDocument::resetSongs(int64_t totalLength) {
    if (!root_) return;
    totalLength = Nerix::roundDownForDsd(totalLength, getAudioDeviceFS());
    juce::XmlElement* list = root_->getChildByName("SONGLIST");
    if (!list) list = root_->createNewChildElement("SONGLIST");
    list->deleteAllChildElements();
    list->addChildElement(makeSongElement(makeFirstSongName(), {}, 0).release());
    list->addChildElement(makeSongElement({}, {}, totalLength).release());
    rebuildSongs();
    normaliseFades();
}

// ---- file names ----

juce::String NerixDocument::removeFileNameMarks(const juce::String& name) {
    // '/' and '\' are both path separators to this program.
    return name.trim().removeCharacters(kFileNameMarks);
}

// Separators pass through unchanged; create() and rename() deal with them before the name gets
// here.
juce::String NerixDocument::sanitiseFileName(const juce::String& name) {
    juce::String out;
    for (auto c : name) out += juce::String("#@,;:<>^|?").containsChar(c) ? juce::juce_wchar('_') : c;
    return out;
}

// An empty name is accepted, which lets a project without a BaseFilename load.
bool NerixDocument::isPlainBaseName(const juce::String& name) {
    if (name == "." || name == "..") return false;
    for (auto c : name)
        if (isSeparator(c) || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Folder "Music/", name "A:B" and a subfolder give "Music/A_B/A_B" plus kExtension. Changes path_
// and touches nothing on disk.
void NerixDocument::setFile(const juce::String& folder, const juce::String& name, bool withSubfolder) {
    juce::String base = folder;
    if (base.isNotEmpty() && isSeparator(base.getLastCharacter())) base = base.dropLastCharacters(1);
    const juce::String clean = sanitiseFileName(name);
    path_ = base + "/" + clean + (withSubfolder ? "/" + clean : juce::String()) + kExtension;
}

// A path without a separator comes back whole, not empty; deleteCreatedFiles() compares the result
// with path_ to recognise this case.
juce::String NerixDocument::getDocumentDirectory() const {
    const int cut = lastSeparator(path_);
    return cut < 0 ? path_ : path_.substring(0, cut);
}

juce::String NerixDocument::getProjectName() const {
    const juce::String file = path_.substring(lastSeparator(path_) + 1);
    const int ext = file.lastIndexOf(kExtension);
    return ext < 0 ? file : file.substring(0, ext);
}

juce::String NerixDocument::getTrackAudioFileName(int track) const {
    return getBaseFilename() + juce::String::formatted("_%d.dff", track);
}
juce::String NerixDocument::getTrackWaveformFileName(int track) const {
    return getBaseFilename() + juce::String::formatted("_%d.wvform", track);
}
juce::String NerixDocument::getTrackAudioFilePath(int track) const {
    return getDocumentDirectory() + "/" + getTrackAudioFileName(track);
}
juce::String NerixDocument::getTrackWaveformFilePath(int track) const {
    return getDocumentDirectory() + "/" + getTrackWaveformFileName(track);
}

// Needs both the audio and the waveform file of each track, numbered from 0. With zero tracks the
// loop does not run and the answer is true.
bool NerixDocument::trackFilesExist() const {
    if (!root_) return false;
    const int tracks = getNumberOfTracks();
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    for (int i = 0; i < tracks; ++i) {
        for (const juce::String& p : {getTrackAudioFilePath(i), getTrackWaveformFilePath(i)})
            if (p.isEmpty() || !cwd.getChildFile(p).existsAsFile()) return false;
    }
    return true;
}

// A file that is not there is no failure. A failed deletion makes the result false, but the
// remaining files are still tried.
bool NerixDocument::deleteCreatedFiles() {
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    bool ok = true;
    auto removeFile = [&](const juce::String& p) {
        if (p.isEmpty()) return;
        const juce::File f = cwd.getChildFile(p);
        if (f.existsAsFile() && !f.deleteFile()) ok = false;
    };
    removeFile(path_);
    // Tested again because setBaseFilename() stores a name unchecked, and the paths built from it
    // are about to be deleted.
    if (root_ && isPlainBaseName(getBaseFilename())) {
        for (int i = 0; i < getNumberOfTracks(); ++i) {
            removeFile(getTrackAudioFilePath(i));
            removeFile(getTrackWaveformFilePath(i));
        }
    }
    const juce::String dir = getDocumentDirectory();
    if (dir.isNotEmpty() && dir != path_) {
        // rmdir removes only an empty folder: anything the user put there stays.
        const juce::File d = cwd.getChildFile(dir);
        // Counted after the files are gone, since they would keep the folder from being empty.
        // deleteFile() stands before ok so that it runs even after an earlier failure.
        if (d.isDirectory() && d.getNumberOfChildFiles(juce::File::findFilesAndDirectories) == 0)  // hidden ones count
            ok = d.deleteFile() && ok;
    }
    return ok;
}

// The product is cut to a whole number, then rounded for DSD: 0.001 s at 5644800 Hz is 5644.8,
// then 5644, then 5640. A result of 0 can also mean that a track file is missing.
int64_t NerixDocument::secondsToSamples(double seconds) const {
    const int rate = getAudioDeviceFS();
    if (rate == 0 || !trackFilesExist()) return 0;
    return Nerix::roundDownForDsd(static_cast<int64_t>(seconds * rate), rate);
}

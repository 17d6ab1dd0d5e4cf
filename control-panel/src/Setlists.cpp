#include <controlpanel/Setlists.h>

#include <shared/support/CZRTResource.h>

#include <shared/support/QCPreference.h>

#include <platform/files/SafeFiles.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace QoI {

namespace {

// The text of a key of the panel's string table (the language of the user's locale).
juce::String localised(const juce::String& key) {
    const CZRTResource* table = CZRTSingleton<CZRTResource>::peekInstance();
    return table != nullptr ? table->getString(key) : juce::String();
}

constexpr const char* kVersionValue = "VelumSetlistVersionIndex";
constexpr const char* kCurrentValue = "VelumCurrentSetlistIndex";
constexpr const char* kJsonValue = "VelumSetlistJSON";

float numberOf(const juce::var& v) {
    return v.isDouble() || v.isInt() || v.isInt64() ? float(double(v)) : 0.0f;
}

juce::String envOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
}

// A setlist document is three levels deep and a few kilobytes long; the
// parser recurses once per level, so a deeper or larger text is refused
// before it is parsed.
constexpr int kMaxNesting = 32;
constexpr int64_t kMaxFileBytes = 4 * 1024 * 1024;

// Brackets inside strings do not count; the parser takes strings in double
// and in single quotes.
bool nestingWithin(const juce::String& text, int limit) {
    int depth = 0;
    juce::juce_wchar quote = 0;  // of the string we are in, or 0
    bool escaped = false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p) {
        const juce::juce_wchar c = *p;
        if (quote != 0) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The document of a text, or why it is not one.
juce::Result parseDocument(const juce::String& text, juce::var& document) {
    if (!nestingWithin(text, kMaxNesting)) return juce::Result::fail(localised("SetlistReason_TooDeep"));
    if (const auto parsed = juce::JSON::parse(text, document); parsed.failed()) {
        juce::Logger::writeToLog("setlist file: " + parsed.getErrorMessage());
        return juce::Result::fail(localised("SetlistReason_NotJson"));
    }
    return juce::Result::ok();
}

// A text of the string table with %1, %2, %3 replaced in order.
juce::String formatted(const juce::String& key, std::initializer_list<juce::String> arguments) {
    juce::String text = localised(key);
    int n = 1;
    for (const auto& argument : arguments) text = text.replace("%" + juce::String(n++), argument);
    return text;
}

}  // namespace

SetlistStore::SetlistStore() { load(); }

SetlistStore::~SetlistStore() { save(); }

juce::File SetlistStore::file() {
    juce::String base = envOrEmpty("LUMIVEX_CONFIG_DIR");
    if (base.isEmpty()) base = envOrEmpty("XDG_CONFIG_HOME");
    if (base.isEmpty()) {
        const auto home = envOrEmpty("HOME");
        base = (home.isEmpty() ? juce::String(".") : home) + "/.config";
    }
    return juce::File(base).getChildFile("Varn").getChildFile("Qo I Control Panel").getChildFile(
        "Qo I Control Panel Setlist.json");
}

std::vector<SetlistEntry> SetlistStore::readEntries(const juce::var& document) {
    std::vector<SetlistEntry> entries;
    const auto* top = document.getDynamicObject();
    if (top == nullptr) return entries;
    const auto* lists = top->getProperty("Setlists").getDynamicObject();
    if (lists == nullptr) return entries;
    for (const auto& member : const_cast<juce::DynamicObject*>(lists)->getProperties()) {
        SetlistEntry e;
        e.name = "Setlist 1";
        if (const auto* o = member.value.getDynamicObject()) {
            if (o->hasProperty("Setlist Name")) {
                const auto& name = o->getProperty("Setlist Name");
                e.name = name.isString() ? name.toString() : juce::String();
            }
            e.inputLevel = numberOf(o->getProperty("Input Level"));
            e.eqLow = numberOf(o->getProperty("EQ Low"));
            e.eqTone1 = numberOf(o->getProperty("EQ Tone1"));
            e.eqHigh = numberOf(o->getProperty("EQ High"));
            const auto& preset = o->getProperty("Preset Type");
            e.presetType = preset.isInt() || preset.isInt64() ? int32_t(static_cast<juce::int64>(preset)) : 0;
        }
        entries.push_back(e);
    }
    return entries;
}

juce::var SetlistStore::toJson(const std::vector<SetlistEntry>& entries) {
    auto* lists = new juce::DynamicObject();
    for (const auto& e : entries) {
        auto* o = new juce::DynamicObject();
        o->setProperty("Setlist Name", e.name);
        o->setProperty("Input Level", double(e.inputLevel));
        o->setProperty("Preset Type", int(e.presetType));
        o->setProperty("EQ Low", double(e.eqLow));
        o->setProperty("EQ Tone1", double(e.eqTone1));
        o->setProperty("EQ High", double(e.eqHigh));
        const auto key = juce::Uuid().toString();  // 32 lower-case hexadecimal digits
        lists->setProperty(key, juce::var(o));
    }
    auto* top = new juce::DynamicObject();
    top->setProperty("Setlists", juce::var(lists));
    return juce::var(top);
}

void SetlistStore::load() {
    entries_.clear();
    problem_.clear();
    unreadFile_ = false;
    auto* prefs = CUixSingleton<QCPreference>::getInstance();
    const bool open = prefs->isOpen();
    const int version = open ? prefs->getDword(kVersionValue, 0) : 0;
    if (version < kVersion) {
        const auto text = open ? prefs->getString(kJsonValue, {}) : juce::String();
        juce::var document;
        if (parseDocument(text, document).wasOk()) entries_ = readEntries(document);
        keepUnreadFileAside();
    } else {
        loadFile();
    }
    currentIndex_ = open ? prefs->getDword(kCurrentValue, -1) : -1;
    CUixSingleton<QCPreference>::release();
}

juce::File SetlistStore::moveAside(const juce::File& path) {
    const auto aside = path.getParentDirectory().getNonexistentChildFile(path.getFileNameWithoutExtension() + " (damaged)",
                                                                         path.getFileExtension(), false);
    if (!path.moveFileTo(aside)) return {};
    // It holds the user's setlists, as the file does: private to the user.
    ::chmod(aside.getFullPathName().toRawUTF8(), 0600);
    return aside;
}

void SetlistStore::keepUnreadFileAside() {
    // The settings name no file version yet (settings made afresh beside an
    // earlier panel's file), so the setlists come from the settings and the
    // file is not read. The next save would replace it unread: it is kept
    // beside first, as a damaged one is.
    const auto path = file();
    struct stat st {};
    if (::lstat(path.getFullPathName().toRawUTF8(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    const auto aside = moveAside(path);
    unreadFile_ = aside == juce::File();
    problem_ = unreadFile_ ? formatted("Message_SetlistFileUnreadLost", {path.getFullPathName()})
                           : formatted("Message_SetlistFileUnreadKept", {path.getFullPathName(), aside.getFullPathName()});
    juce::Logger::writeToLog(problem_);
}

void SetlistStore::loadFile() {
    const auto path = file();
    // Only a regular file under the limit is read, without blocking: a pipe
    // or a device there would hold the panel at every start.
    std::string bytes;
    const auto refusal =
        platform::files::readRegularFile(path.getFullPathName().toStdString(), uint64_t(kMaxFileBytes), bytes);
    if (refusal == platform::files::FileRefusal::notFound) return;  // none yet
    if (refusal == platform::files::FileRefusal::notRegularFile) {
        problem_ = formatted("Message_SetlistFileNotRegular", {path.getFullPathName()});
        return;
    }
    if (refusal == platform::files::FileRefusal::none && bytes.empty()) return;
    juce::var document;
    const juce::Result parsed =
        refusal == platform::files::FileRefusal::tooLarge
            ? juce::Result::fail(formatted("SetlistReason_TooLarge", {juce::String(kMaxFileBytes)}))
            : parseDocument(juce::String::createStringFromData(bytes.data(), int(bytes.size())), document);
    if (parsed.wasOk() && document.getDynamicObject() != nullptr) {
        entries_ = readEntries(document);
        return;
    }
    // A damaged file is kept aside under a name of its own, so the next
    // save does not overwrite what the user may still want back.
    const auto aside = moveAside(path);
    unreadFile_ = aside == juce::File();
    const auto reason = parsed.failed() ? parsed.getErrorMessage() : localised("SetlistReason_NotSetlist");
    problem_ = unreadFile_ ? formatted("Message_SetlistFileDamagedLost", {path.getFullPathName(), reason})
                           : formatted("Message_SetlistFileDamagedKept", {path.getFullPathName(), reason, aside.getFullPathName()});
    juce::Logger::writeToLog(problem_);
}

bool SetlistStore::writeFile(const juce::File& target, const juce::String& text) {
    // The folders and the file are the user's own (700 and 600, whatever the
    // umask). Written beside the file, synced and renamed over it: the old
    // file stays whole until the new one is complete.
    const std::string path = target.getFullPathName().toStdString();
    const std::string folder = target.getParentDirectory().getFullPathName().toStdString();
    if (!platform::files::makePrivateFolder(folder)) return false;
    const std::string temporary = path + ".tmp";
    const int fd = platform::files::openPrivateFile(temporary, O_TRUNC);
    if (fd < 0) return false;
    // The framework ends its lines with CR LF; the file has the system's own.
    const std::string bytes = text.replace("\r\n", "\n").toStdString();
    // A temporary file left by an earlier panel keeps its mode on open.
    bool written = ::fchmod(fd, 0600) == 0 && platform::files::writeAll(fd, bytes.data(), bytes.size()) &&
                   ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written) written = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    platform::files::syncFolder(folder);
    return true;
}

bool SetlistStore::save() {
    const auto target = file();
    // A file this store did not read whole is never replaced: it is kept
    // aside first, or left as it is.
    if (unreadFile_) {
        if (const auto aside = moveAside(target); aside != juce::File() || !target.exists()) {
            unreadFile_ = false;
            if (aside != juce::File())
                juce::Logger::writeToLog("The setlist file " + target.getFullPathName() + " was kept as " +
                                         aside.getFullPathName());
        }
    }
    const bool written = !unreadFile_ && writeFile(target, juce::JSON::toString(toJson(entries_), false, 20));
    if (!written && !writeFailureLogged_) {
        juce::Logger::writeToLog("Cannot write the setlist file " + target.getFullPathName() +
                                 (unreadFile_ ? "; it was not read and could not be kept aside, so it is not replaced"
                                              : "; the setlists are kept until the next save"));
        writeFailureLogged_ = true;
    }
    if (written) writeFailureLogged_ = false;
    auto* prefs = CUixSingleton<QCPreference>::getInstance();
    if (prefs->isOpen()) {
        prefs->setDword(kCurrentValue, currentIndex_);
        // The version tells the next start to read the file, so it moves only once the file exists.
        if (written) prefs->setDword(kVersionValue, kVersion);
    }
    CUixSingleton<QCPreference>::release();
    return written;
}

bool SetlistStore::nameExists(const juce::String& name) const {
    for (const auto& e : entries_)
        if (e.name == name) return true;
    return false;
}

void SetlistStore::removeAt(int index) {
    if (index < 0 || index >= count()) return;
    entries_.erase(entries_.begin() + index);
    if (index < currentIndex_) --currentIndex_;
}

void SetlistStore::clearAll() {
    entries_.clear();
    currentIndex_ = -1;
}

const SetlistEntry* SetlistStore::current() const {
    return currentIndex_ >= 0 && currentIndex_ < count() ? &entries_[size_t(currentIndex_)] : nullptr;
}

}  // namespace QoI

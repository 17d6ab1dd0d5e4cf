#include <controlpanel/Setlists.h>

#include <shared/support/QCPreference.h>

#include <cstdlib>

namespace QoI {

namespace {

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
    auto* prefs = QCPreference::getInstance();
    const bool open = prefs->isOpen();
    const int version = open ? prefs->getDword(kVersionValue, 0) : 0;
    if (version < kVersion) {
        const auto text = open ? prefs->getString(kJsonValue, {}) : juce::String();
        entries_ = readEntries(juce::JSON::parse(text));
    } else if (file().existsAsFile()) {
        entries_ = readEntries(juce::JSON::parse(file().loadFileAsString()));
    }
    currentIndex_ = open ? prefs->getDword(kCurrentValue, -1) : -1;
    QCPreference::release();
}

bool SetlistStore::save() {
    const auto target = file();
    const auto text = juce::JSON::toString(toJson(entries_), false, 20);
    // Written beside the file and renamed over it: the old file stays whole
    // until the new one is complete.
    bool written = target.getParentDirectory().createDirectory().wasOk();
    if (written) {
        const auto temporary = target.getSiblingFile(target.getFileName() + ".tmp");
        written = temporary.replaceWithText(text, false, false, "\n") && temporary.moveFileTo(target);
        if (!written) temporary.deleteFile();
    }
    if (!written && !writeFailureLogged_) {
        juce::Logger::writeToLog("Cannot write the setlist file " + target.getFullPathName() +
                                 "; the setlists are kept until the next save");
        writeFailureLogged_ = true;
    }
    if (written) writeFailureLogged_ = false;
    auto* prefs = QCPreference::getInstance();
    if (prefs->isOpen()) {
        prefs->setDword(kCurrentValue, currentIndex_);
        // The version tells the next start to read the file, so it moves only once the file exists.
        if (written) prefs->setDword(kVersionValue, kVersion);
    }
    QCPreference::release();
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

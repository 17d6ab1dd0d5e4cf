/*
 * Looks up texts in an XML table parsed once at construction, and reads other resources on
 * request. XML and image loads both pass through loadIntoBuffer, which sizes and fills one
 * reusable buffer by way of copyResource, so each load overwrites the bytes of the one before.
 */
#include <shared/support/CZRTResource.h>

#include <algorithm>
#include <cstring>

#include <platform/resources/Resources.h>

namespace {
// An entry's text: its "Text" attribute, with "##" standing for a line break.
juce::String entryText(const juce::XmlElement& e) { return e.getStringAttribute("Text").replace("##", "\n"); }
}  // namespace

// Loaded in the body because root_ is declared before buffer_ and bufferSize_: an initialiser list
// would run loadXml before those two are initialised.
CZRTResource::CZRTResource() { root_ = loadXml("LocalizableStrings", "xml"); }

CZRTResource::~CZRTResource() = default;

juce::String CZRTResource::getString(const juce::String& key) const {
    if (!root_ || key.isEmpty()) return {};
    // With duplicate keys the first element wins here, while getAllStrings lists them all.
    const juce::XmlElement* e = root_->getChildByName(key);
    if (!e) return {};
    return entryText(*e);
}

void CZRTResource::getAllStrings(juce::StringArray& keys, juce::StringArray& texts) const {
    keys.clear();
    texts.clear();
    if (!root_) return;
    for (const auto* e : root_->getChildIterator()) {
        if (!e->isTextElement()) {
            keys.add(e->getTagName());
            texts.add(entryText(*e));
        }
    }
}

int CZRTResource::copyResource(const char* name, const char* type, void* destination, int maxBytes, int* outSize) {
    const auto data = platform::findResource(name, type);
    // Resources are built into the program; none comes near 2 GiB.
    const int size = data.empty() ? -1 : static_cast<int>(std::min<size_t>(data.size(), INT32_MAX));
    // Set before the early return, so a call without a destination serves as a size query.
    if (outSize) *outSize = size;
    if (size <= 0 || !destination || maxBytes <= 0) return 0;
    const int n = std::min(maxBytes, size);
    std::memcpy(destination, data.data(), static_cast<size_t>(n));
    return n;
}

int CZRTResource::loadIntoBuffer(const char* name, const char* type) {
    int size = 0;
    copyResource(name, type, nullptr, 0, &size);
    if (size <= 0) return 0;
    // The buffer only grows: after 100 bytes, a 40-byte resource leaves 60 stale ones behind, so
    // callers must go by the returned size.
    if (bufferSize_ < size) {
        buffer_.reset();  // the old contents are not kept
        bufferSize_ = 0;
        buffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
        bufferSize_ = size;
    }
    return copyResource(name, type, buffer_.get(), size, nullptr);
}

std::unique_ptr<juce::XmlElement> CZRTResource::loadXml(const char* name, const char* type) {
    const int size = loadIntoBuffer(name, type);
    if (size <= 0) return nullptr;
    const char* text = reinterpret_cast<const char*>(buffer_.get());
    size_t length = static_cast<size_t>(size);
    // A table may begin with a UTF-8 byte-order mark; the parser wants '<'.
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        length -= 3;
    }
    // The String copies the bytes, so the parsed tree outlives the buffer's next reuse.
    return juce::parseXML(juce::String::fromUTF8(text, static_cast<int>(length)));
}

juce::Image CZRTResource::loadImage(const char* name, const char* type) {
    const int size = loadIntoBuffer(name, type);
    if (size <= 4) return {};
    return juce::ImageFileFormat::loadFrom(buffer_.get(), static_cast<size_t>(size));
}

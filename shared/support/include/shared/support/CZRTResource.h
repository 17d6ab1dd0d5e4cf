#pragma once
// The localised string table of a program: an XML resource "LocalizableStrings"
// of type "xml" in the user's language (English or Japanese), one element per
// key with the text in its "Text" attribute; "##" in a text is a line break.
// Also reads the program's other resources (PNG images).
//
// A process keeps one instance through CZRTSingleton<CZRTResource>.
#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <shared/support/CZRTSingleton.h>

class CZRTResource {
public:
    CZRTResource();
    virtual ~CZRTResource();
    CZRTResource(const CZRTResource&) = delete;
    CZRTResource& operator=(const CZRTResource&) = delete;

    // The text of the key, "##" read as a line break; empty when the table,
    // the key or its Text attribute is missing.
    juce::String getString(const juce::String& key) const;

    // Every key and text of the table in table order, "##" read as a line
    // break (both lists cleared first; left empty when no table is loaded).
    void getAllStrings(juce::StringArray& keys, juce::StringArray& texts) const;

    // The parsed table, null when none was loaded.
    const juce::XmlElement* getRoot() const { return root_.get(); }

    // The resource parsed as an XML document; null when missing, empty or not XML.
    std::unique_ptr<juce::XmlElement> loadXml(const char* name, const char* type);

    // Copies up to maxBytes of the resource to destination and returns the
    // bytes copied (0 without a destination or room). *outSize gets the
    // resource's size, -1 when it is missing or empty.
    int copyResource(const char* name, const char* type, void* destination, int maxBytes, int* outSize);

    // The resource decoded as an image; a null image when it is missing, 4
    // bytes or less, or not an image.
    juce::Image loadImage(const char* name, const char* type);
    juce::Image loadResourceData(const char* name, const char* type) { return loadImage(name, type); }

private:
    // Loads the resource into the reusable buffer; its size, or 0.
    int loadIntoBuffer(const char* name, const char* type);

    std::unique_ptr<juce::XmlElement> root_;
    std::unique_ptr<uint8_t[]> buffer_;
    int bufferSize_ = 0;
};

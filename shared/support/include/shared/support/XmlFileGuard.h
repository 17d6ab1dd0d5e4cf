#pragma once
// The one door for XML files that come from outside (projects, song lists,
// library exports): the bytes are checked before JUCE's parser sees them.
//
// JUCE 7.0.5's XmlDocument reads past its buffer on malformed UTF-8, and it
// loops for ever on a processing instruction inside an element that is
// followed by text ("<A><?x?>b"): its text reader rolls back to before the
// instruction, which the whitespace skipper passes over again and again.
// Our own files never carry an instruction after the XML declaration, so a
// file with one is refused rather than parsed.
#include <cstddef>
#include <memory>
#include <string_view>

#include <juce_core/juce_core.h>

namespace support {

enum class XmlFileCheck {
    ok,
    notARegularFile,       // missing, a folder, a pipe or a device
    unreadable,
    tooLarge,
    invalidUtf8,           // also overlong forms, surrogates, code points above U+10FFFF
    nulCharacter,
    instructionInContent,  // "<?" after the root element has begun
};

// Checks an XML text held in memory (a leading UTF-8 byte-order mark is allowed).
XmlFileCheck checkXmlText(std::string_view bytes, size_t maxBytes);

// Reads a file (never blocking on a pipe), checks it as above and parses it.
// Null when any check or the parse fails; *why (when given) says which check
// failed, ok when only the parse did.
std::unique_ptr<juce::XmlElement> parseXmlFile(const juce::File& file, size_t maxBytes, XmlFileCheck* why = nullptr);

}  // namespace support

#pragma once
// The one door for XML documents that come from outside (projects, song
// lists, library exports, FileInfo texts): the bytes are checked before
// JUCE's parser sees them, and the check runs on exactly the bytes the parser
// is given, after any rewrite of ours.
//
// JUCE 7.0.5's XmlDocument reads past its buffer on malformed UTF-8, and it
// loops for ever on a processing instruction inside an element that is
// followed by text ("<A><?x?>b"): its text reader rolls back to before the
// instruction, which the whitespace skipper passes over again and again.
// Its reference reader steps past the end of the text on "&#x" with no ';'
// before the end, and parses an unknown entity's name as markup. Our own
// files never carry an instruction or a declaration once the root element has
// begun, nor a malformed character reference, so a document with one is
// refused rather than parsed.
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
    declarationInContent,  // "<!" other than a comment or CDATA after the root element has begun
    declarationInProlog,   // a document type with declarations of its own, or any other "<!" declaration
    badReference,          // an '&' that opens no whole predefined entity or character reference
};

// The largest document read by default (libraries of a quarter of a million
// songs stay well below it).
inline constexpr size_t kMostXmlBytes = size_t{1024} << 20;

// Checks an XML text exactly as the parser would see it (a leading UTF-8
// byte-order mark is allowed): before the root element only white space,
// instructions and comments.
XmlFileCheck checkXmlText(std::string_view bytes, size_t maxBytes);

// Parses an XML text from outside. A document type declaration before the
// root that only names a DTD (as Apple's property lists do) is dropped
// unread; entities are the door to expansion bombs and to other files, so a
// document type with declarations of its own refuses the document. The
// remaining bytes pass checkXmlText and are then parsed. Null when a check or
// the parse fails; *why (when given) says which check failed, ok when only
// the parse did. keepWhitespaceText keeps text elements of white space only.
std::unique_ptr<juce::XmlElement> parseUntrustedXml(std::string_view bytes, size_t maxBytes = kMostXmlBytes,
                                                    XmlFileCheck* why = nullptr, bool keepWhitespaceText = false);

// Reads a file (never blocking on a pipe), checks it and parses it as parseUntrustedXml.
// Null when any check or the parse fails; *why (when given) says which check
// failed, ok when only the parse did.
std::unique_ptr<juce::XmlElement> parseXmlFile(const juce::File& file, size_t maxBytes, XmlFileCheck* why = nullptr,
                                                bool keepWhitespaceText = false);

// A short English text for a check's result, for messages and logs.
const char* describe(XmlFileCheck check);

}  // namespace support

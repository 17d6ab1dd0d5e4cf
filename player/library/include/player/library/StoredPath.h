#pragma once
// How a FileInfo text's "FilePath" element holds a file's path. A file
// system names a file by bytes, which need not be UTF-8 and may hold control
// characters; XML text can carry neither. Such a path is stored with each of
// those bytes (and "%") as "%" and two hex digits, and its element says so
// (encoding="escaped"); every other path is stored as it is.

#include <string>

namespace juce {
class XmlElement;
}

namespace Lumivex {

// Puts a path into a FilePath element: its text, escaped when it must be.
void setStoredPath(juce::XmlElement& element, const std::string& path);
// The path a FilePath element names, as the file system names it (escaped
// bytes decoded).
std::string storedPath(const juce::XmlElement& element);

}  // namespace Lumivex

#pragma once
// Thin wrappers over the file system that the song, disc and export code share.
// Paths are UTF-8.

#include <cstdint>
#include <string>

namespace Lumivex {

// Bytes available to the calling user on the volume of the path; 0 when unknown.
uint64_t getDiskFreeBytes(const std::string& path) noexcept;
// Removes an empty folder only.
bool removeDirectory(const std::string& path) noexcept;
// 0 on success; files only.
int deleteFile(const std::string& path) noexcept;
// Creates one folder level.
bool createDirectory(const std::string& path) noexcept;

// A disc burn's image folder is named this prefix and its start time as 14
// digits (YYYYMMDDhhmmss).
inline constexpr const char* kDiscImageFolderPrefix = "LumivexDiscImage_";
// Deletes, with their contents, the folders directly inside folder named the
// prefix and exactly 14 digits: image folders a burn that did not end left.
// A link is not followed; failures are ignored.
void removeDiscImageFolders(const std::string& folder);

}  // namespace Lumivex

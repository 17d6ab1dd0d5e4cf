#pragma once
// The picture a tag's picture-source field names, for embedding by a writer.
#include <cstdint>
#include <string>
#include <vector>

namespace audiofile {
// JPEG or PNG bytes of the file at `path`; empty when it names nothing usable.
std::vector<uint8_t> LoadTagPicture(const std::u16string& path);
}  // namespace audiofile

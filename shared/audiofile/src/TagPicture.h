#pragma once
// The picture a tag's picture-source field names, for embedding by a writer.
#include <cstdint>
#include <string>
#include <vector>

#include <shared/audiofile/AudioFileBase.h>

class CID3v2_3Create;

namespace audiofile {
// JPEG or PNG bytes of the file at `path`; empty when it names nothing usable.
std::vector<uint8_t> LoadTagPicture(const std::u16string& path);
// Adds the picture that the tag's field 7 names; a missing, huge or
// non-picture file adds nothing and is reported as refused.
CAudioFileWriteBase::PictureResult EmbedTagPicture(const MetadataTag& tags, CID3v2_3Create& builder);
}  // namespace audiofile

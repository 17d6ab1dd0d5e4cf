/*
 * Reads the image that a tag's picture-source field names and hands its bytes to the ID3 builder,
 * telling the caller how that went.
 */
#include "TagPicture.h"

#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CID3v2_3Create.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <memory>

namespace audiofile {
std::vector<uint8_t> LoadTagPicture(const std::u16string& path) {
    if (path.empty()) return {};
    std::unique_ptr<CImageFileReadBase> reader(CimaroFileUtil::CreateImageFileReadObject(ToMultiByteString(path).c_str()));
    if (!reader) return {};
    const uint32_t n = reader->Load();
    return std::vector<uint8_t>(reader->GetData(), reader->GetData() + n);
}

// An empty path means no picture was asked for and gives None. A path that yields no bytes, or a
// builder that returns nothing above 0, gives Refused.
CAudioFileWriteBase::PictureResult EmbedTagPicture(const MetadataTag& tags, CID3v2_3Create& builder) {
    const std::u16string& path = tags.GetField(MetadataTag::kPictureSource);
    if (path.empty()) return CAudioFileWriteBase::PictureResult::None;
    const std::vector<uint8_t> picture = LoadTagPicture(path);
    if (!picture.empty() && builder.AddPicture(picture.data(), static_cast<uint32_t>(picture.size())) > 0)
        return CAudioFileWriteBase::PictureResult::Embedded;
    return CAudioFileWriteBase::PictureResult::Refused;
}
}  // namespace audiofile

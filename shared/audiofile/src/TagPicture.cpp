#include "TagPicture.h"

#include <audiofile/AudioHelpers.h>
#include <audiofile/CImageFileRead.h>

namespace audiofile {
std::vector<uint8_t> LoadTagPicture(const std::u16string& path) {
    if (path.empty()) return {};
    const std::string utf8 = ToMultiByteString(path);
    CJpegFileRead jpeg;
    CPngFileRead png;
    CStandardImageFileReadBase* reader = nullptr;
    if (jpeg.Open(utf8.c_str()) == 0) reader = &jpeg;
    else if (png.Open(utf8.c_str()) == 0) reader = &png;
    if (reader == nullptr) return {};
    const uint32_t n = reader->Load();
    return std::vector<uint8_t>(reader->GetData(), reader->GetData() + n);
}
}  // namespace audiofile

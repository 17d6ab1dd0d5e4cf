/*
 * Loads a picture file into memory once its first bytes have passed a JPEG or PNG signature check.
 * Each Open goes through OpenChecked, which keeps the file open only on a match; Load then reads
 * the content into data, and Close lets the file go.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CImageFileRead.h>

void CStandardImageFileReadBase::Close() {
    if (file) file->Close();
    file.reset();
    CImageFileReadBase::Close();
}

uint32_t CStandardImageFileReadBase::GetSize() {
    if (!file || !file->IsOpen()) return 0;
    const int64_t size = file->GetSize();
    // An empty file and one above kMaxPictureBytes both count as size 0, which makes Load give up
    // before it allocates.
    return size > 0 && size <= kMaxPictureBytes ? static_cast<uint32_t>(size) : 0;
}

uint32_t CStandardImageFileReadBase::Load() {
    CImageFileReadBase::Close();
    const uint32_t size = GetSize();
    if (size == 0) return 0;
    data.resize(size);
    file->Seek(0, 0);
    const uint32_t got = file->Read(data.data(), size);
    data.resize(got);
    return got;
}

int CStandardImageFileReadBase::OpenChecked(const char* path, uint32_t signatureBytes,
                                            bool (*accept)(const uint8_t*)) {
    Close();
    file = std::make_unique<CBinaryFile64>(false);
    uint8_t head[16] = {};
    if (file->Open(path) != -1 && file->Read(head, signatureBytes) == signatureBytes && accept(head)) return 0;
    Close();
    return 2;
}

int CJpegFileRead::Open(const char* path) { return OpenChecked(path, 10, audiofile::IsJpegSignature); }
int CPngFileRead::Open(const char* path) { return OpenChecked(path, 4, audiofile::IsPngSignature); }

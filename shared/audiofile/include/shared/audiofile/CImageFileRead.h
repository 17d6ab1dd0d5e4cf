#pragma once
// Picture readers: deliver the bytes of a JPEG or PNG picture, recognised by
// its signature only.
#include <shared/audiofile/CBinaryFile64.h>

#include <memory>
#include <vector>

class CImageFileReadBase {
public:
    virtual ~CImageFileReadBase() = default;
    // 0 on success, 2 otherwise.
    virtual int Open(const char* path) = 0;
    virtual void Close() { data.clear(); data.shrink_to_fit(); }
    virtual uint32_t GetSize() = 0;
    // Bytes loaded into `data`.
    virtual uint32_t Load() = 0;
    const uint8_t* GetData() const { return data.data(); }

    // Pictures larger than this are refused: no cover art comes near it, and
    // a path naming a huge file must not make us allocate its size.
    static constexpr uint32_t kMaxPictureBytes = 64u << 20;

protected:
    std::vector<uint8_t> data;
};

class CStandardImageFileReadBase : public CImageFileReadBase {
public:
    void Close() override;
    uint32_t GetSize() override;
    uint32_t Load() override;

protected:
    // Opens `path` and checks `signatureBytes` bytes with `accept`.
    int OpenChecked(const char* path, uint32_t signatureBytes, bool (*accept)(const uint8_t*));
    std::unique_ptr<CBinaryFile64> file;
};

class CJpegFileRead : public CStandardImageFileReadBase {
public:
    int Open(const char* path) override;
};

class CPngFileRead : public CStandardImageFileReadBase {
public:
    int Open(const char* path) override;
};

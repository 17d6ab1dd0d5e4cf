#pragma once
// Mix-in of every reader: owns the file it parses and forwards file
// operations to it, so a reader works on disk and memory files alike.
#include <shared/audiofile/CBinaryFile64.h>
#include <shared/audiofile/FileResult.h>

class IAbstractFilePeer {
public:
    IAbstractFilePeer() = default;
    virtual ~IAbstractFilePeer() { delete file; }
    IAbstractFilePeer(const IAbstractFilePeer&) = delete;
    IAbstractFilePeer& operator=(const IAbstractFilePeer&) = delete;

    virtual audiofile::FileResult OpenFile(const CBinaryFile64Base::Factory& factory) = 0;
    virtual audiofile::FileResult OpenFile(CAbstractFile* newFile) = 0;
    virtual bool IsOpen() { return file ? file->IsOpen() : false; }
    virtual int64_t GetSize() { return file ? file->GetSize() : 0; }
    virtual int64_t GetDataSize() { return file ? file->GetDataSize() : 0; }
    virtual uint32_t Read(void* buffer, uint32_t bytes) { return file ? file->Read(buffer, bytes) : 0; }
    virtual uint32_t Write(const void* buffer, uint32_t bytes) { return file ? file->Write(buffer, bytes) : 0; }
    virtual int64_t Seek(int64_t offset, int origin) { return file ? file->Seek(offset, origin) : 0; }
    virtual int64_t Tell() { return file ? file->Tell() : 0; }
    virtual int64_t SeekToEnd() { return file ? file->SeekToEnd() : 0; }
    virtual int64_t Skip(int64_t delta) { return file ? file->Skip(delta) : 0; }
    virtual bool GetLastWriteTime(char date[11], char time[9]) {
        return file ? file->GetLastWriteTime(date, time) : false;
    }
    // Reads an integer in the file format's byte order.
    virtual uint64_t ReadUInt(int n) = 0;
    virtual void WriteUInt(uint64_t value, int n) = 0;

protected:
    CAbstractFile* file = nullptr;
};

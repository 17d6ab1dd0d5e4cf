#pragma once
// A text file written line by line: UTF-8 text (as every text and path of
// this program is), lines ended by CR LF.
#include <shared/audiofile/CBinaryFile64.h>

#include <string>
#include <string_view>

namespace Lumivex {

class CTextFileWrite : public CBinaryFile64 {
public:
    CTextFileWrite() : CBinaryFile64(true) {}
    ~CTextFileWrite() override = default;

    // Closes any open file, then creates (or truncates) `path`: 0, or 2 when
    // it cannot be opened.
    int Create(const std::string& path);
    // False when the bytes did not all reach the file.
    virtual bool WriteText(std::string_view text);
    // The bytes 13, 10.
    virtual bool WriteNewLine();
    // 0, or -1 when a write since Create failed or the file did not close cleanly.
    int Close() override;

private:
    bool failed_ = false;
};

}  // namespace Lumivex

/*
 * Writes text to a file and remembers a short write until Close, so callers may check only there;
 * Create starts afresh and returns 2 if the file cannot be opened.
 */
#include <player/audiofile/songedit/CTextFileWrite.h>

namespace Lumivex {

int CTextFileWrite::Create(const std::string& path) {
    if (IsOpen()) (void)Close();
    failed_ = false;
    return Open(path.c_str()) == -1 ? 2 : 0;
}

bool CTextFileWrite::WriteText(std::string_view text) {
    if (!IsOpen()) return false;
    if (Write(text.data(), static_cast<uint32_t>(text.size())) != text.size()) failed_ = true;
    return !failed_;
}

bool CTextFileWrite::WriteNewLine() { return WriteText("\r\n"); }

int CTextFileWrite::Close() {
    if (!IsOpen()) return 0;
    // The base Close stands first so that the file is closed even when a write has failed.
    const bool ok = CBinaryFile64::Close() == 0 && !failed_;
    return ok ? 0 : -1;
}

}  // namespace Lumivex

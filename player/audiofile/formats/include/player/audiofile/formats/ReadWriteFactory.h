#pragma once
// Every audio file the main application opens or creates goes through these.
// A path is matched by its lower-case extension; a path without one is
// offered to every reader in turn. Readers come back open, with their tags
// read; writers come back created. Null when nothing fits; the caller owns
// and deletes what it gets.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CImageFileRead.h>

#include <cstdint>

namespace Lumivex {

// An audio CD is tried first for a path without an extension (a drive or a
// disc image), a folder (standing for a drive) and a CUE or TOC sheet: the
// path a CD track's source is stored under. skipCdText leaves its titles and
// performers unread.
CAudioFileReadBase* CreateExtendedAudioFileReadObject(const char* path, int skipCdText = 0);
// The readers of files whose tags and pictures the application reads: AIFF
// (both byte orders), DSF, DSDIFF, MP3, WMA, MP4 (AAC, ALAC) and FLAC, by
// extension only.
CAudioFileReadBase* CreateExtendedTaggedAudioFileReadObject(const char* path);
// By export format name (see ExportFormats.h), any case. `quality` is the bit
// rate of lossy formats and is not used by the others.
CAudioFileWriteBase* CreateExtendedAudioFileWriteObject(const char* path, const char* formatName, uint32_t sampleRate,
                                                        uint32_t bitsPerSample, uint32_t channels, uint32_t quality);
// The picture embedded in a tagged audio file, else a JPEG or PNG file.
CImageFileReadBase* CreateImageFileReadObject(const char* path);

}  // namespace Lumivex

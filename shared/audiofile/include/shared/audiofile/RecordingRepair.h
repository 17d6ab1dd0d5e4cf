#pragma once
// A recording whose writer never reached Close (the program was killed) has
// its sound data on disk but a header that still says less: a WAV or AIFF
// header written at the start says the file holds no frames, and a DSF or
// DSDIFF header refreshed while recording lags behind by up to a refresh
// period. The repair writes the sizes that the bytes on disk give, so that
// every reader (ours and other programs') sees the whole take.
//
// Only a header in the unfinished state is touched: a file that was closed
// properly is left exactly as it is, whatever its sizes.
namespace audiofile {

enum class RecordingRepair {
    repaired,    // the header was unfinished; it now describes the data on disk
    complete,    // the header was already final; nothing was written
    refused,     // no WAV, AIFF, DSF or DSDIFF file we can read, or the write failed
};

// The sound data ends at the last whole frame (DSF: the last whole block
// group); a torn frame after it is cut off, and a pad byte is added where the
// format wants chunks of even length.
RecordingRepair RepairUnfinishedRecording(const char* path);

}  // namespace audiofile

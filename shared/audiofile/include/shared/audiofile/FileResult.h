#pragma once

namespace audiofile {
// What opening a reader or creating a writer gives. The values are the result
// codes callers have always compared with (0 is success), so they never change.
enum [[nodiscard]] FileResult : int {
    kFileOk = 0,
    kFileMissing = 1,       // no such file (the readers that JUCE decodes tell it apart)
    kFileCannotOpen = 2,    // no file, it cannot be opened or created, or its header cannot be written
    kFileBadFormat = 3,     // the format record is unusable (missing, too short, unsupported encoding)
    kFileNotThisFormat = 4, // not this container, or its data chunk is missing
};
}  // namespace audiofile

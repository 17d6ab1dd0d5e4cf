#pragma once
// A recorder output whose files are finished by an explicit close that says
// whether every file's header and trailing data reached the disk. Deleting
// such an output still closes it, but its result is then lost.
#include <shared/audiofile/AudioFileBase.h>

namespace Nerix {

class ClosableRecorderOutput : public CAudioRecorderOutput {
public:
    // Finishes and closes every file; false when any of them failed.
    virtual bool closeAll() = 0;
};

}  // namespace Nerix

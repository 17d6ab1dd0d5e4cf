/*
 * Creates one mono writer per track, passes channel i of each block to writer i, and ends the take
 * by either completing the files or deleting them. Both ways empty the list, so the destructor's
 * closeAll then finds nothing to do.
 */
#include <studio/engine/filesets/MultipleMonoDsdiffFileWrite.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Nerix {

MultipleMonoDsdiffFileWrite::~MultipleMonoDsdiffFileWrite() { closeAll(); }

bool MultipleMonoDsdiffFileWrite::addFile(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    // Claim the name first: an existing track is an error, never truncated.
    int fd;
    do {
        // O_EXCL makes the check and the creation one step, so no other process can slip a file in
        // between.
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) return false;
    ::close(fd);
    auto writer = std::make_unique<CDsdiffFileWrite>(0);  // direct mode: no copy per track
    if (writer->Create(path, sampleRate_, 1, 1, 0) != 0) {
        // The empty file came from this call, so removing it frees the name for another attempt.
        std::remove(path);
        return false;
    }
    writers_.push_back(std::move(writer));
    return true;
}

bool MultipleMonoDsdiffFileWrite::closeAll() {
    bool ok = true;
    while (!writers_.empty()) {
        // Goes on after a failure, so the other tracks still get closed.
        if (writers_.back()->Close() != 0) ok = false;
        writers_.pop_back();
    }
    return ok;
}

void MultipleMonoDsdiffFileWrite::Discard() {
    while (!writers_.empty()) {
        writers_.back()->Discard();
        writers_.pop_back();
    }
}

uint32_t MultipleMonoDsdiffFileWrite::WriteDsd(uint8_t** channels, uint32_t bits) {
    uint32_t smallest = bits;
    for (size_t i = 0; i < writers_.size(); ++i) smallest = std::min(smallest, writers_[i]->WriteDsd(channels + i, bits));
    return smallest;
}

}  // namespace Nerix

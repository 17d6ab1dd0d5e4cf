#pragma once
// Every file the programs open by a configured or fixed name (presets,
// settings, setlists, projects, song lists, libraries) may be something else
// by the time it is read: a folder (whose size reads as 2^63-1), a pipe
// without a writer (open blocks for ever), a device (/dev/zero never ends) or
// a file far larger than any the format allows. These helpers open the path
// without blocking, look at what it is (fstat on the opened descriptor, so
// nothing can be swapped in between) and read it only when it is a regular
// file under the caller's limit. A refusal is an answer the caller turns into
// a message, never a hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace platform::files {

enum class FileRefusal {
    none,
    notFound,
    notRegularFile,  // a folder, a pipe, a socket or a device
    tooLarge,
    unreadable,      // permissions or a read error
};

// A short English text ("is a folder, a pipe or a device"), for messages.
const char* describe(FileRefusal refusal);

// Opens a regular file of at most maxBytes for reading (close-on-exec, no
// controlling terminal, never blocking on a pipe; the descriptor is blocking
// again once it is known to be a regular file). -1 with *why set otherwise;
// *sizeBytes (when given) receives the size fstat reports.
int openRegularFile(const std::string& path, uint64_t maxBytes, FileRefusal* why, uint64_t* sizeBytes = nullptr);

// Reads a whole regular file of at most maxBytes into bytes. A file that grows
// past the limit while it is read is refused as too large.
FileRefusal readRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes);

// Creates a folder and every missing level above it, each new level with mode
// 700 whatever the umask; levels that exist keep the mode their owner gave
// them. True when the folder exists afterwards.
bool makePrivateFolder(const std::string& path);

// The same with another mode for the levels it makes (0755 for a folder that
// every user of the machine reads and only its owner writes), set whatever
// the umask.
bool makeFolder(const std::string& path, mode_t mode);

// The folder name inside the user's own state folder for this suite
// ($XDG_STATE_HOME/lumivex, else ~/.local/state/lumivex): made as
// makePrivateFolder makes folders. Its path, or "" without a home.
std::string privateStateFolder(const std::string& name);

// Opens (creating when needed) a file for writing with mode 600 whatever the
// umask; flags are added to O_WRONLY | O_CREAT | O_CLOEXEC. -1 on failure,
// and for anything in the file's place that is not a regular file (a pipe
// is refused without waiting for a reader).
int openPrivateFile(const std::string& path, int flags);

// Writes all of bytes to fd, going on after a signal or a short write. False
// on an error or a write that makes no progress; errno then tells why.
bool writeAll(int fd, const void* bytes, size_t size);

// Makes the entries of a folder (files created, renamed or removed in it)
// reach the disk, as fsync does for a file's data: without it a power cut
// can lose a new file's name even when its data was synced. False when the
// folder cannot be opened or synced.
bool syncFolder(const std::string& path);

// The words every program and tool of the suite uses for a full disk, so
// that a user meets one sentence whichever of them ran out of room.
inline constexpr const char* kDiskFullText = "There is not enough free space on the target drive.";

// True for the errors a write gives when the file system (or the user's
// quota on it) has no room left.
bool isOutOfSpaceError(int error);

// The bytes this user may still write on the file system holding path; 0
// when it cannot be looked at.
uint64_t freeBytes(const std::string& path);

// True when the file system holding path has less than 1 MiB left for this
// user: a write that failed there failed for want of space (a failed write
// leaves the disk full to its last block, whatever the size of the write).
// False when the path cannot be looked at.
bool fileSystemFull(const std::string& path);

// Why no file can be made in `folder`, as the system says it ("Permission
// denied", "Read-only file system", ...): found by making and removing a
// file there, so that every cause counts (modes and ownership, a read-only
// mount, an immutable folder, no folder). Empty when a file can be made.
std::string whyNoFileCanBeMadeIn(const std::string& folder);

// True when a process with this id runs on this machine (a process of another
// user counts; one that has ended but was not yet waited for does not). With
// `notStartedAfter` (seconds since the epoch, such as the time the process
// last wrote a file of its own), only a process that started by then: one
// that took the id over later is another process.
bool processIsRunning(pid_t pid, int64_t notStartedAfter = -1);

}  // namespace platform::files

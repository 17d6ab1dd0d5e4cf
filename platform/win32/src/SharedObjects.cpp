#include "SharedObjects.h"

#include <platform/threads/StopSignals.h>
#include <platform/win32/UserNamespace.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::win32::detail {
namespace {

constexpr uint32_t kMagic = 0x4C4E4F42;  // "BONL"
constexpr uint32_t kVersion = 1;
constexpr size_t kSlots = 256;
constexpr size_t kHolders = 16;
constexpr size_t kNameChars = 128;

struct Holder {
    int32_t pid;
    uint32_t count;
};

struct Slot {
    uint32_t used;
    uint32_t kind;
    uint32_t nameLength;
    char16_t name[kNameChars];
    uint32_t manual;
    uint32_t state;
    int32_t ownerPid;
    uint32_t ownerThread;
    uint32_t count;
    uint32_t abandoned;
    Holder holders[kHolders];
};

struct Table {
    uint32_t magic;
    uint32_t version;
    pthread_mutex_t lock;
    uint32_t generation;  // a futex word shared by every process
    Slot slots[kSlots];
};

std::atomic<Table*> gTable{nullptr};

bool processAlive(int32_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    // An exited child not yet reaped still answers kill: read its state.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || (text[close + 2] != 'Z' && text[close + 2] != 'X');
}

// The table's file is the user's for as long as a process of theirs maps it,
// and the last one to end removes it, so that nothing is left in the runtime
// folder once they are all gone. Two locks of this open file, on two bytes
// of it, say so: every process holds byte 0 shared for as long as it maps
// the table (the last one can take it exclusively), and byte 1 exclusively
// while it opens and checks the file or removes it. (One process may map it
// more than once: each shared object that carries this code has its own
// copy, and the last copy to end removes it.) A process that finds the
// file removed while it waited (its path names another file, or none) opens
// the new one instead.
struct TableFile {
    int fd = -1;
    std::string path;
    pid_t owner = 0;  // a child made by fork shares the locks, not the table's end
};

TableFile& tableFile() {
    static auto* file = new TableFile;
    return *file;
}

constexpr off_t kInUseByte = 0;
constexpr off_t kOpeningByte = 1;

// F_WRLCK, F_RDLCK or F_UNLCK on one byte, owned by this open file.
bool lockByte(int fd, off_t byte, short type, bool wait) {
    struct flock l{};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = byte;
    l.l_len = 1;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool stillAtPath(int fd, const std::string& path) {
    struct stat onPath{}, open{};
    return ::stat(path.c_str(), &onPath) == 0 && ::fstat(fd, &open) == 0 && onPath.st_ino == open.st_ino &&
           onPath.st_dev == open.st_dev;
}

void removeTableIfLast() {
    TableFile& file = tableFile();
    if (file.fd < 0 || file.owner != ::getpid()) return;
    // A process opening the file holds the opening byte for a moment; one
    // that does not let go within a second is left the file.
    bool opening = false;
    for (int attempt = 0; attempt < 100 && !(opening = lockByte(file.fd, kOpeningByte, F_WRLCK, false)); ++attempt)
        ::usleep(10'000);
    if (opening && lockByte(file.fd, kInUseByte, F_WRLCK, false) && stillAtPath(file.fd, file.path))
        ::unlink(file.path.c_str());
    // Let go of both bytes before the file is closed: the mapping keeps the
    // open file, and with it its locks, for as long as the process lives.
    lockByte(file.fd, kInUseByte, F_UNLCK, false);
    lockByte(file.fd, kOpeningByte, F_UNLCK, false);
    ::close(file.fd);
    file.fd = -1;
}

Table* sharedTable() {
    static Table* mapped = [] () -> Table* {
        std::string why;
        const std::string folder = userNamespaceFolder(&why);
        if (folder.empty()) return nullptr;
        const std::string path = folder + "/objects";
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) return nullptr;
            lockByte(fd, kOpeningByte, F_WRLCK, true);
            if (!stillAtPath(fd, path)) {
                ::close(fd);  // removed by the last process before this one
                fd = -1;
            }
        }
        if (fd < 0) return nullptr;
        struct stat st{};
        ::fstat(fd, &st);
        const bool fresh = st.st_size == 0;
        if (st.st_uid != ::getuid() || (fresh && ::ftruncate(fd, sizeof(Table)) != 0) ||
            (!fresh && static_cast<size_t>(st.st_size) != sizeof(Table))) {
            ::close(fd);
            return nullptr;
        }
        void* p = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        Table* t = p == MAP_FAILED ? nullptr : static_cast<Table*>(p);
        if (t == nullptr) {
            ::close(fd);
            return nullptr;
        }
        if (fresh || t->magic != kMagic || t->version != kVersion) {
            std::memset(t, 0, sizeof(Table));
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
            pthread_mutex_init(&t->lock, &attr);
            pthread_mutexattr_destroy(&attr);
            t->version = kVersion;
            std::atomic_ref(t->magic).store(kMagic);
        }
        lockByte(fd, kInUseByte, F_RDLCK, true);
        lockByte(fd, kOpeningByte, F_UNLCK, false);
        tableFile().fd = fd;
        tableFile().path = path;
        tableFile().owner = ::getpid();
        std::atexit(removeTableIfLast);
        platform::runAtForcedEnd(removeTableIfLast);
        return t;
    }();
    return mapped;
}

struct TableLock {
    explicit TableLock(Table* t) : t(t) {
        if (::pthread_mutex_lock(&t->lock) == EOWNERDEAD) ::pthread_mutex_consistent(&t->lock);
    }
    ~TableLock() { ::pthread_mutex_unlock(&t->lock); }
    Table* t;
};

void changed(Table* t) {
    std::atomic_ref(t->generation).fetch_add(1);
    ::syscall(SYS_futex, &t->generation, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Drops the holds of processes that ended; frees the slot when none is left.
void purge(Slot& s) {
    uint32_t total = 0;
    for (auto& h : s.holders) {
        if (h.count > 0 && !processAlive(h.pid)) h = Holder{0, 0};
        total += h.count;
    }
    if (total == 0) s.used = 0;
}

bool hold(Slot& s, int32_t pid) {
    for (auto& h : s.holders)
        if (h.count > 0 && h.pid == pid) {
            ++h.count;
            return true;
        }
    for (auto& h : s.holders)
        if (h.count == 0) {
            h = Holder{pid, 1};
            return true;
        }
    return false;
}

bool ownerGone(const Slot& s) {
    if (s.ownerPid == 0) return false;
    return !processAlive(s.ownerPid);
}

}  // namespace

bool SharedObject::signalled(const ThreadRecord* self) const {
    Table* t = gTable;
    TableLock lock(t);
    const Slot& s = t->slots[slot];
    if (kind == SharedKind::Event) return s.state != 0;
    return s.ownerPid == 0 || (s.ownerPid == ::getpid() && s.ownerThread == self->id) || ownerGone(s);
}

bool SharedObject::acquire(ThreadRecord* self) {
    Table* t = gTable;
    TableLock lock(t);
    Slot& s = t->slots[slot];
    if (kind == SharedKind::Event) {
        if (s.manual == 0) s.state = 0;
        return false;
    }
    if (s.ownerPid == ::getpid() && s.ownerThread == self->id) {
        ++s.count;
        return false;
    }
    const bool wasAbandoned = s.abandoned != 0 || ownerGone(s);
    s.ownerPid = ::getpid();
    s.ownerThread = self->id;
    s.count = 1;
    s.abandoned = 0;
    return wasAbandoned;
}

void SharedObject::handleClosed() {
    Table* t = gTable;
    TableLock lock(t);
    Slot& s = t->slots[slot];
    const int32_t pid = ::getpid();
    for (auto& h : s.holders)
        if (h.count > 0 && h.pid == pid) {
            --h.count;
            break;
        }
    purge(s);
    changed(t);
}

std::shared_ptr<SharedObject> openShared(SharedKind kind, const std::u16string& name, bool create, bool manual,
                                         bool initial, ThreadRecord* self, bool& existed) {
    existed = false;
    Table* t = sharedTable();
    if (t == nullptr) {
        setLastErrorValue(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    gTable = t;
    if (name.size() >= kNameChars) {
        setLastErrorValue(206);  // ERROR_FILENAME_EXCED_RANGE
        return nullptr;
    }
    TableLock lock(t);
    Slot* found = nullptr;
    Slot* free = nullptr;
    for (auto& s : t->slots) {
        if (s.used) purge(s);
        if (!s.used) {
            if (free == nullptr) free = &s;
            continue;
        }
        if (s.nameLength == name.size() && std::memcmp(s.name, name.data(), name.size() * 2) == 0) found = &s;
    }
    const int32_t pid = ::getpid();
    if (found != nullptr) {
        if (found->kind != static_cast<uint32_t>(kind)) {
            setLastErrorValue(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (!hold(*found, pid)) {
            setLastErrorValue(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        existed = true;
    } else {
        if (!create) {
            setLastErrorValue(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        if (free == nullptr) {
            setLastErrorValue(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        std::memset(free, 0, sizeof(Slot));
        free->used = 1;
        free->kind = static_cast<uint32_t>(kind);
        free->nameLength = static_cast<uint32_t>(name.size());
        std::memcpy(free->name, name.data(), name.size() * 2);
        free->manual = manual ? 1 : 0;
        if (kind == SharedKind::Event) {
            free->state = initial ? 1 : 0;
        } else if (initial) {
            free->ownerPid = pid;
            free->ownerThread = self->id;
            free->count = 1;
        }
        hold(*free, pid);
        found = free;
    }
    changed(t);
    auto object = std::make_shared<SharedObject>();
    object->slot = static_cast<uint32_t>(found - t->slots);
    object->kind = kind;
    return object;
}

bool setSharedEvent(const SharedObject& object, bool state) {
    Table* t = gTable;
    TableLock lock(t);
    t->slots[object.slot].state = state ? 1 : 0;
    changed(t);
    return true;
}

bool releaseSharedMutex(const SharedObject& object, const ThreadRecord* self) {
    Table* t = gTable;
    TableLock lock(t);
    Slot& s = t->slots[object.slot];
    if (s.ownerPid != ::getpid() || s.ownerThread != self->id) return false;
    if (--s.count == 0) {
        s.ownerPid = 0;
        s.ownerThread = 0;
        changed(t);
    }
    return true;
}

void abandonSharedMutexes(const ThreadRecord* self) {
    Table* t = gTable;
    if (t == nullptr) return;
    TableLock lock(t);
    const int32_t pid = ::getpid();
    for (auto& s : t->slots)
        if (s.used && s.kind == static_cast<uint32_t>(SharedKind::Mutex) && s.ownerPid == pid &&
            s.ownerThread == self->id) {
            s.ownerPid = 0;
            s.ownerThread = 0;
            s.count = 0;
            s.abandoned = 1;
        }
    changed(t);
}

uint32_t sharedGeneration() {
    Table* t = gTable;
    return t == nullptr ? 0 : std::atomic_ref(t->generation).load();
}

void waitSharedChange(uint32_t seen, uint32_t maxMicroseconds) {
    Table* t = gTable;
    if (t == nullptr) return;
    timespec limit{0, static_cast<long>(maxMicroseconds) * 1000};
    ::syscall(SYS_futex, &t->generation, FUTEX_WAIT, seen, &limit, nullptr, 0);
}

}  // namespace platform::win32::detail

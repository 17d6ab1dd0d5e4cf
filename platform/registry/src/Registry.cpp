/*
 * Carries out the registry calls on store files: a call loads the root's whole file into a tree of
 * keys, walks that tree along the handle's path and answers from it. Reads go through readTree,
 * which throws its copy away; changes go through modifyTree, which takes the root's lock file,
 * loads, runs the change and saves only when it reports one. Both hold one process-wide mutex
 * while the callback runs, so a callback must not call back into the public functions. Handles
 * carry names, not pointers, so a key deleted meanwhile is noticed on the next walk. Typed helpers
 * are thin layers over setValue and queryValue.
 */
#include <platform/registry/Registry.h>

#include "StoreFormat.h"

#include <platform/files/SafeFiles.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// RegKey's constructor from a root and a path is private; this friend lets openKey and createKey
// build handles without putting that constructor in the public interface.
struct RegKeyAccess {
    static RegKey make(RegRoot r, std::vector<std::string> p) { return RegKey(r, std::move(p)); }
};

// A root handle has an empty path and gives an empty string; the root's own name is not part of
// the result.
std::string RegKey::pathText() const {
    std::string s;
    for (const auto& part : path_) {
        if (!s.empty()) s += '\\';
        s += part;
    }
    return s;
}

namespace reg {
namespace {

namespace files = platform::files;
using regstore::Key;
using regstore::Value;

// ---- where the files are ----

std::string envOrEmpty(const char* name) {
    // A variable that is set but empty counts as unset, so storeFolder moves on to its next
    // choice.
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string();
}

const char* rootFileName(RegRoot root) {
    switch (root) {
        case RegRoot::ClassesRoot: return "HKEY_CLASSES_ROOT.reg";
        case RegRoot::CurrentUser: return "HKEY_CURRENT_USER.reg";
        case RegRoot::LocalMachine: return "HKEY_LOCAL_MACHINE.reg";
    }
    // Reached only for a number cast to RegRoot that matches none of the enumerators.
    return "unknown.reg";
}

bool isUserRoot(RegRoot root) { return root == RegRoot::CurrentUser; }

// ---- UTF-8 <-> UTF-16 (lenient: malformed input becomes U+FFFD) ----

std::u16string toUtf16(std::string_view s) {
    // One UTF-8 byte never yields more than one UTF-16 unit, so reserving the input's length is
    // enough for the whole conversion.
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // These defaults stand unless a complete valid sequence is found: one replacement
        // character, and a step of one byte. A truncated sequence E2 82 therefore becomes two
        // U+FFFD, and decoding picks up again at the next byte.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else {
            // The lead byte gives the sequence length. C0, C1 and F5 to FF cannot start a valid
            // sequence, nor can a continuation byte, so they get 0 and fall through to the
            // replacement.
            size_t need = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
            if (need && i + need <= s.size()) {
                // The shift strips the length marker from the lead byte. For E2 82 AC, need is 3,
                // the mask is 0x0F and v starts as 2; the two continuation bytes make it 0x82 and
                // then 0x20AC.
                uint32_t v = b & (0x7F >> need);
                bool ok = true;
                for (size_t k = 1; k < need; ++k) {
                    const auto c = static_cast<unsigned char>(s[i + k]);
                    if ((c & 0xC0) != 0x80) { ok = false; break; }
                    v = (v << 6) | (c & 0x3F);
                }
                // The smallest code point that needs this many bytes. Anything below it is an
                // overlong form, such as E0 80 80 for zero, and is refused along with surrogates
                // and values above U+10FFFF.
                const uint32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        // Code points above U+FFFF take a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, which splits into 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string toUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // A high surrogate joins with the low one after it: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = U+1F600. The extra increment skips the second half.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            // An unpaired surrogate has no UTF-8 form, so it becomes U+FFFD; text holding one does
            // not survive a round trip.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Name limits are counted in UTF-16 units, so a character outside the basic plane counts as two.
size_t utf16Length(std::string_view s) { return toUtf16(s).size(); }

// ---- paths ----

// Splits a backslash path; empty components are skipped. False when a name
// is too long.
bool splitPath(std::string_view path, std::vector<std::string>& parts) {
    // Parts are appended to what the vector already holds, which lets openKey and createKey start
    // from the parent's path. "A\\B\" adds just "A" and "B". After a false result the parts found
    // so far remain, so callers must drop the vector.
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            std::string_view part = path.substr(start, end - start);
            // Names containing a zero character are refused as well as long ones.
            if (utf16Length(part) > kRegMaxKeyNameChars || part.find('\0') != std::string_view::npos) return false;
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return true;
}

// Follows the names down from root and gives null at the first one missing; an empty path gives
// root itself. The pointer leads into a subKeys vector, so inserting or erasing a sibling key
// makes it stale.
Key* walk(Key& root, const std::vector<std::string>& path) {
    Key* k = &root;
    for (const auto& part : path) {
        k = regstore::findSubKey(*k, part);
        if (!k) return nullptr;
    }
    return k;
}

// ---- the store files ----

std::mutex& processMutex() {
    // Serialises the threads of this process; other processes are kept apart by FileLock. It is
    // not recursive, so taking it twice on one thread is not allowed.
    static std::mutex m;
    return m;
}

// The store files already reported on stderr. It has no lock of its own: loadFile touches it, and
// loadFile runs under processMutex.
std::set<std::string>& reportedDamaged() {
    static std::set<std::string> s;
    return s;
}

// Three outcomes matter to callers: a tree (empty when there is no file yet), an empty tree with
// damaged set, or a status that stops the operation before anything is overwritten.
struct Loaded {
    Key tree;
    bool damaged = false;
    LSTATUS status = ERROR_SUCCESS;  // a read error other than "no file yet"
};

// The caller must hold processMutex, because of the shared set of reported files.
Loaded loadFile(const std::string& file) {
    Loaded out;
    // O_NONBLOCK: whatever sits at the path (a FIFO with no writer, a device)
    // must not stop the open; only a regular file is read.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file, or a missing folder on the way to it, is an ordinary empty store and
        // leaves status at success. Other failures are passed on, so that a write does not replace
        // a file that merely could not be opened.
        if (errno != ENOENT && errno != ENOTDIR) out.status = (errno == EACCES) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        return out;
    }
    std::vector<uint8_t> bytes;
    struct stat st {};
    // A folder, FIFO or device at the path counts as a read failure, not as damage, and so is not
    // renamed away by the next write.
    bool readOk = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A file larger than the format allows is damaged: nothing of it is read.
    const bool tooLarge = readOk && static_cast<uint64_t>(st.st_size) > (256u << 20);
    if (readOk && !tooLarge) {
        // Read to the end whatever the size claims, but never more than the
        // format allows: a larger file is damaged by definition.
        constexpr size_t kCap = (256u << 20) + 1;
        uint8_t chunk[65536];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            // A signal may interrupt the read before it has delivered bytes; that is no error and
            // the read is repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) { readOk = false; break; }
            if (n == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
            if (bytes.size() > kCap) break;
        }
    }
    ::close(fd);
    // A file that could not be read is kept apart from one that was read and made no sense: this
    // returns an error, so modifyTree stops instead of saving an empty tree over it.
    if (!readOk) {
        out.status = ERROR_ACCESS_DENIED;
        return out;
    }
    // An oversized file skips the parser and lands in the same branch as one that fails to parse.
    if (auto tree = tooLarge ? std::nullopt : regstore::parse(bytes)) {
        out.tree = std::move(*tree);
    } else {
        out.damaged = true;
        // insert reports true only the first time a path is added, which limits the message to
        // once per file and process.
        if (reportedDamaged().insert(file).second)
            std::fprintf(stderr, "registry: the store file %s is damaged; it reads as empty and the next write replaces it\n",
                         file.c_str());
    }
    return out;
}

// Running out of space is tested first so that it keeps its own number; a refusal by permissions
// or a read-only file system is access denied, and the rest is a general write failure.
LSTATUS errnoStatus(int e) {
    if (platform::files::isOutOfSpaceError(e)) return ERROR_DISK_FULL;
    return (e == EACCES || e == EPERM || e == EROFS) ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
}

// A writer killed between creating its temporary file and renaming it leaves
// "<store file>.XXXXXX" behind. Called under the root's file lock, when no
// other writer of this root can be between those two steps.
void removeLeftoverTemporaries(const std::string& folder, const std::string& storeName) {
    const std::string prefix = storeName + ".";
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name must be the prefix plus exactly six characters, as mkostemp makes them. That
        // spares the neighbours of "X.reg": after "X.reg." the lock file has four characters and
        // the ".damaged" copy has seven.
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        const bool temporary = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                                           [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
        // The result of unlink is not checked: a leftover that cannot be removed does not hinder
        // the write that follows.
        if (temporary) ::unlink(it->path().c_str());
    }
}

// True when the owner has taken the write permission away from the path. The
// mode is the owner's statement, so it holds even for a process (root) that
// the permission bits would not stop.
bool madeReadOnly(const std::string& path) {
    // A path that does not exist counts as writable, so the first write to a new store goes
    // through.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

// Must run under the root's file lock. The order carries the guarantee: write the temporary file,
// sync it, rename it over the store, then sync the folder. A failure before the rename leaves the
// old content where readers find it, unless that content was damaged and set aside.
LSTATUS saveFile(const std::string& file, const Key& tree, bool damaged, mode_t mode) {
    const std::vector<uint8_t> bytes = regstore::serialize(tree);
    std::string tmp = file + ".XXXXXX";
    // mkostemp fills in the six characters in place. The file sits beside the store because rename
    // replaces a file atomically only within one file system.
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return errnoStatus(errno);
    // mkostemp creates the file for its owner alone, so the mode is set explicitly; machine-wide
    // roots need 0644. The sync comes before the rename so that a crash cannot leave the store's
    // name on data that was not yet written out.
    bool ok = ::fchmod(fd, mode) == 0 && platform::files::writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // Taken before close, which could overwrite the error of the step that failed.
    int e = errno;
    // close stands first in the condition so that the descriptor is released even when an earlier
    // step failed.
    ok = (::close(fd) == 0) && ok;
    // Between this rename and the next there is no store file for a moment. A reader then gets an
    // empty tree, the same as the damaged file gave it.
    if (ok && damaged) {
        // Keep what could not be read, for whoever wants to look at it.
        std::string keep = file + ".damaged";
        ::rename(file.c_str(), keep.c_str());
    }
    // When an earlier step failed the rename is not attempted, and e still holds that step's
    // error; it is replaced only when the rename itself fails.
    if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
        if (ok) e = errno;
        ::unlink(tmp.c_str());
        return errnoStatus(e);
    }
    // The rename is an entry of the folder: until the folder is on the disk
    // too, a power cut can bring back the old file (or none) after a write
    // that was reported done.
    const std::string folder = std::filesystem::path(file).parent_path().string();
    // A folder this process may write but not read cannot be opened for
    // that; the file is in place all the same. A file system that cannot
    // sync folders says EINVAL.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return ERROR_SUCCESS;
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
    e = errno;
    ::close(dir);
    // At this point the new file is already in place and readers see it; the error says only that
    // it may not survive a power cut.
    return synced ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Holds an exclusive flock on a separate lock file for the object's lifetime. The store file
// itself would not do: rename puts a new file under its name, and a lock would stay with the old
// one. Callers must check error() before relying on the lock.
class FileLock {
public:
    // create: false in a folder made read-only, where only an existing lock
    // file may be used.
    FileLock(const std::string& path, mode_t mode, bool create) {
        // Never through a symbolic link: whoever can write the folder could
        // otherwise have us create or lock a file anywhere.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), mode);
        if (fd_ < 0) {
            // ELOOP means a symbolic link sits at the path. ENOENT arises when create is false and
            // no lock file exists, which in a read-only folder amounts to a refusal.
            error_ = (errno == ELOOP || errno == ENOENT) ? ERROR_ACCESS_DENIED : errnoStatus(errno);
            return;
        }
        // Waits without a time limit until the current holder lets go; only an interruption by a
        // signal is retried.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = ERROR_CANTWRITE;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    LSTATUS error() const { return error_; }

private:
    int fd_ = -1;
    LSTATUS error_ = ERROR_SUCCESS;
};

// Whether the root's file is the user's own. The machine-wide roots name the
// code that every user's hosts load (drivers, control-panel programs): every
// user reads them and only their owner, the administrator, writes them. Where
// they share the user's own folder (LUMIVEX_CONFIG_DIR: tests, or a user who
// keeps everything in one folder of theirs), nobody else reads them either.
bool privateRoot(RegRoot root) {
    return isUserRoot(root) || storeFolder(root) == storeFolder(RegRoot::CurrentUser);
}

// Creates the folder, every level made 700 (private) or 755 (machine-wide)
// whatever the umask; an existing folder keeps the mode its owner gave it.
LSTATUS ensureFolder(const std::string& folder, bool privateFolder) {
    return files::makeFolder(folder, privateFolder ? 0700 : 0755) ? ERROR_SUCCESS : errnoStatus(errno);
}

// Runs fn over a fresh copy of the root's tree. Reads take no file lock:
// writers replace the file by rename, so a reader always sees a whole file.
LSTATUS readTree(RegRoot root, const std::function<LSTATUS(Key&)>& fn) {
    // Held while fn runs, so fn must not use another function that takes this mutex. Each read
    // loads and parses the file anew; listing a key of N values by index costs N loads, where
    // readKey needs one.
    std::lock_guard guard(processMutex());
    Loaded loaded = loadFile(storeFile(root));
    if (loaded.status != ERROR_SUCCESS) return loaded.status;
    return fn(loaded.tree);
}

// fn changes the tree and sets 'changed'; the file is written only then.
LSTATUS modifyTree(RegRoot root, const std::function<LSTATUS(Key&, bool& changed)>& fn) {
    std::lock_guard guard(processMutex());
    const bool own = privateRoot(root);
    const std::string folder = storeFolder(root);
    // The folder has to exist before the lock file can be created in it.
    if (LSTATUS s = ensureFolder(folder, own); s != ERROR_SUCCESS) return s;
    const bool folderReadOnly = madeReadOnly(folder);
    const mode_t mode = own ? 0600 : 0644;
    // The lock is taken before loading and held until after saving. Loading first would let two
    // processes start from the same tree, and the later save would lose the earlier one's change.
    FileLock lock(folder + "/" + rootFileName(root) + ".lock", mode, !folderReadOnly);
    if (lock.error() != ERROR_SUCCESS) return lock.error();
    const std::string file = storeFile(root);
    Loaded loaded = loadFile(file);
    if (loaded.status != ERROR_SUCCESS) return loaded.status;
    bool changed = false;
    LSTATUS s = fn(loaded.tree, changed);
    // An error found by fn and a call that had nothing to change both end here without a write, so
    // opening an existing key through createKey leaves the file untouched.
    if (!changed) return s;
    // Judged only once there is something to write, so a read-only store still answers calls that
    // turn out to change nothing. The rename would succeed on a read-only file, since it needs
    // rights on the folder only, hence the explicit test.
    if (folderReadOnly || madeReadOnly(file)) return ERROR_ACCESS_DENIED;
    removeLeftoverTemporaries(folder, rootFileName(root));
    LSTATUS w = saveFile(file, loaded.tree, loaded.damaged, mode);
    // A failed save outranks what fn returned.
    return w != ERROR_SUCCESS ? w : s;
}

// Callers test the result directly in an if, which works because ERROR_SUCCESS is zero.
LSTATUS checkHandle(const RegKey& key) { return key.isOpen() ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

// The empty name passes: it stands for the key's default value.
bool validValueName(std::string_view name) {
    return name.find('\0') == std::string_view::npos && utf16Length(name) <= kRegMaxValueNameChars;
}

}  // namespace

std::string storeFolder(RegRoot root) {
    std::string base = envOrEmpty("LUMIVEX_CONFIG_DIR");
    if (base.empty()) {
        if (isUserRoot(root)) {
            base = envOrEmpty("XDG_CONFIG_HOME");
            if (!base.empty()) {
                base += "/lumivex";
            } else {
                std::string home = envOrEmpty("HOME");
                // Without HOME the store lies below the current working directory.
                base = (home.empty() ? std::string(".") : home) + "/.config/lumivex";
            }
        } else {
            base = envOrEmpty("LUMIVEX_SYSTEM_CONFIG_DIR");
            if (base.empty()) base = "/var/lib/lumivex";
        }
    }
    return base + "/registry";
}

std::string storeFile(RegRoot root) { return storeFolder(root) + "/" + rootFileName(root); }

bool namesEqual(std::string_view a, std::string_view b) { return regstore::namesEqual(a, b); }

// Walks from the root, not from the parent, so that a parent deleted meanwhile is noticed. out is
// assigned only on success, from names gathered beforehand, so it may be the same object as
// parent.
LSTATUS openKey(const RegKey& parent, std::string_view subKey, RegKey& out) {
    if (LSTATUS s = checkHandle(parent)) return s;
    std::vector<std::string> path = parent.path();
    if (!splitPath(subKey, path)) return ERROR_INVALID_PARAMETER;
    // createKey refuses deeper paths, so looking for one is answered as not found rather than as a
    // bad parameter.
    if (path.size() > kRegMaxDepth) return ERROR_FILE_NOT_FOUND;
    const size_t parentDepth = parent.path().size();
    std::vector<std::string> stored;
    LSTATUS s = readTree(parent.rootId(), [&](Key& tree) {
        Key* k = &tree;
        for (size_t i = 0; i < path.size(); ++i) {
            k = regstore::findSubKey(*k, path[i]);
            // The position of the missing name decides the error. With parent "A\B" and subKey
            // "C", a missing "B" (i = 1) means the parent was deleted, while a missing "C" (i = 2)
            // is simply not found.
            if (!k) return i < parentDepth ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
            // The handle takes the spelling in the store, not the one the caller used.
            stored.push_back(k->name);
        }
        return ERROR_SUCCESS;
    });
    if (s == ERROR_SUCCESS) out = RegKeyAccess::make(parent.rootId(), std::move(stored));
    return s;
}

LSTATUS createKey(const RegKey& parent, std::string_view subKey, RegKey& out, uint32_t* disposition) {
    if (LSTATUS s = checkHandle(parent)) return s;
    std::vector<std::string> path = parent.path();
    if (!splitPath(subKey, path)) return ERROR_INVALID_PARAMETER;
    if (path.size() > kRegMaxDepth) return ERROR_INVALID_PARAMETER;
    const size_t parentDepth = parent.path().size();
    std::vector<std::string> stored;
    bool created = false;
    LSTATUS s = modifyTree(parent.rootId(), [&](Key& tree, bool& changed) {
        Key* k = &tree;
        for (size_t i = 0; i < path.size(); ++i) {
            Key* next = regstore::findSubKey(*k, path[i]);
            if (!next) {
                // Levels belonging to the parent are not recreated: a handle to a deleted key must
                // not bring that key back.
                if (i < parentDepth) return ERROR_KEY_DELETED;
                next = &regstore::insertSubKey(*k, path[i]);
                changed = true;
                // Only the last level decides the disposition. Creating "B" and "C" in "A\B\C"
                // sets this to false and then to true; when "C" already exists it stays false.
                created = (i + 1 == path.size());
            }
            stored.push_back(next->name);
            k = next;
        }
        return ERROR_SUCCESS;
    });
    if (s == ERROR_SUCCESS) {
        out = RegKeyAccess::make(parent.rootId(), std::move(stored));
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return s;
}

namespace {
// Shared by deleteKey and deleteTree. The parent is looked up first, so its absence gives
// ERROR_KEY_DELETED and a missing sub-key ERROR_FILE_NOT_FOUND.
LSTATUS removeSubKey(const RegKey& parent, std::string_view subKey, bool recursive) {
    if (LSTATUS s = checkHandle(parent)) return s;
    std::vector<std::string> rel;
    if (!splitPath(subKey, rel)) return ERROR_INVALID_PARAMETER;
    return modifyTree(parent.rootId(), [&](Key& tree, bool& changed) {
        Key* p = walk(tree, parent.path());
        if (!p) return ERROR_KEY_DELETED;
        if (rel.empty()) {
            if (!recursive) return ERROR_INVALID_PARAMETER;  // a key cannot delete itself
            // Worked out before the clearing; a key that is already empty causes no write.
            changed = !p->values.empty() || !p->subKeys.empty();
            p->values.clear();
            p->subKeys.clear();
            return ERROR_SUCCESS;
        }
        // The walk stops one level above the target, because erasing needs the vector that holds
        // it.
        std::vector<std::string> upTo(rel.begin(), rel.end() - 1);
        Key* holder = walk(*p, upTo);
        Key* target = holder ? regstore::findSubKey(*holder, rel.back()) : nullptr;
        if (!target) return ERROR_FILE_NOT_FOUND;
        if (!recursive && !target->subKeys.empty()) return ERROR_ACCESS_DENIED;
        // target points into this vector, so its distance from data() is the index to erase.
        holder->subKeys.erase(holder->subKeys.begin() + (target - holder->subKeys.data()));
        changed = true;
        return ERROR_SUCCESS;
    });
}
}  // namespace

LSTATUS deleteKey(const RegKey& parent, std::string_view subKey) { return removeSubKey(parent, subKey, false); }
LSTATUS deleteTree(const RegKey& parent, std::string_view subKey) { return removeSubKey(parent, subKey, true); }

LSTATUS setValue(const RegKey& key, std::string_view name, uint32_t type, std::span<const uint8_t> data) {
    if (LSTATUS s = checkHandle(key)) return s;
    if (!validValueName(name) || data.size() > kRegMaxValueBytes) return ERROR_INVALID_PARAMETER;
    return modifyTree(key.rootId(), [&](Key& tree, bool& changed) {
        Key* k = walk(tree, key.path());
        if (!k) return ERROR_KEY_DELETED;
        // An existing value is overwritten in place and keeps its position in the enumeration; a
        // new one goes to the end.
        Value* v = regstore::findValue(*k, name);
        if (!v) {
            k->values.push_back(Value{std::string(name), 0, {}});
            // Fetched after push_back, which may have moved the vector's elements.
            v = &k->values.back();
        }
        v->type = type;
        v->data.assign(data.begin(), data.end());
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS queryValue(const RegKey& key, std::string_view name, uint32_t* type, std::vector<uint8_t>* data) {
    if (LSTATUS s = checkHandle(key)) return s;
    return readTree(key.rootId(), [&](Key& tree) {
        Key* k = walk(tree, key.path());
        if (!k) return ERROR_KEY_DELETED;
        Value* v = regstore::findValue(*k, name);
        if (!v) return ERROR_FILE_NOT_FOUND;
        if (type) *type = v->type;
        // The tree is a copy made for this call, so the bytes can be moved out without harm to the
        // store.
        if (data) *data = std::move(v->data);
        return ERROR_SUCCESS;
    });
}

LSTATUS queryValue(const RegKey& key, std::string_view name, uint32_t* type, uint8_t* data, uint32_t* size) {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> bytes;
    uint32_t t = 0;
    LSTATUS s = queryValue(key, name, &t, &bytes);
    if (s != ERROR_SUCCESS) return s;
    // The type is reported even when the buffer turns out too small. For a 10-byte value and *size
    // of 4 the caller gets ERROR_MORE_DATA, the type and *size = 10, and data stays untouched.
    if (type) *type = t;
    if (!size) return ERROR_SUCCESS;
    const auto need = static_cast<uint32_t>(bytes.size());
    if (data && *size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    // An empty value skips the copy, since an empty vector's data() may be null.
    if (data && need) std::memcpy(data, bytes.data(), need);
    *size = need;
    return ERROR_SUCCESS;
}

LSTATUS deleteValue(const RegKey& key, std::string_view name) {
    if (LSTATUS s = checkHandle(key)) return s;
    return modifyTree(key.rootId(), [&](Key& tree, bool& changed) {
        Key* k = walk(tree, key.path());
        if (!k) return ERROR_KEY_DELETED;
        Value* v = regstore::findValue(*k, name);
        if (!v) return ERROR_FILE_NOT_FOUND;
        // Later values move down by one. A caller that deletes while counting an index upwards
        // would miss the one that moved into the gap.
        k->values.erase(k->values.begin() + (v - k->values.data()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS enumKey(const RegKey& key, uint32_t index, std::string& name) {
    if (LSTATUS s = checkHandle(key)) return s;
    return readTree(key.rootId(), [&](Key& tree) {
        Key* k = walk(tree, key.path());
        if (!k) return ERROR_KEY_DELETED;
        // The index refers to the store as it is in this call; keys added or deleted between two
        // calls can shift the rest.
        if (index >= k->subKeys.size()) return ERROR_NO_MORE_ITEMS;
        name = k->subKeys[index].name;
        return ERROR_SUCCESS;
    });
}

LSTATUS enumValue(const RegKey& key, uint32_t index, std::string& name, uint32_t* type, std::vector<uint8_t>* data) {
    if (LSTATUS s = checkHandle(key)) return s;
    return readTree(key.rootId(), [&](Key& tree) {
        Key* k = walk(tree, key.path());
        if (!k) return ERROR_KEY_DELETED;
        if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
        Value& v = k->values[index];
        name = v.name;
        if (type) *type = v.type;
        if (data) *data = std::move(v.data);
        return ERROR_SUCCESS;
    });
}

LSTATUS queryInfoKey(const RegKey& key, uint32_t* subKeys, uint32_t* values) {
    if (LSTATUS s = checkHandle(key)) return s;
    return readTree(key.rootId(), [&](Key& tree) {
        Key* k = walk(tree, key.path());
        if (!k) return ERROR_KEY_DELETED;
        if (subKeys) *subKeys = static_cast<uint32_t>(k->subKeys.size());
        if (values) *values = static_cast<uint32_t>(k->values.size());
        return ERROR_SUCCESS;
    });
}

LSTATUS readKey(const RegKey& parent, std::string_view subKey, StoredKey& out, bool whole) {
    if (LSTATUS s = checkHandle(parent)) return s;
    std::vector<std::string> rel;
    if (!splitPath(subKey, rel)) return ERROR_INVALID_PARAMETER;
    return readTree(parent.rootId(), [&](Key& tree) {
        Key* p = walk(tree, parent.path());
        if (!p) return ERROR_KEY_DELETED;
        // An empty subKey gives an empty rel, and so the parent key itself.
        Key* k = walk(*p, rel);
        if (!k) return ERROR_FILE_NOT_FOUND;
        // The tree is this call's own copy: the key is moved out, not copied.
        out = std::move(*k);
        // The direct sub-keys keep their names, while their values and everything below them are
        // dropped.
        if (!whole)
            for (Key& child : out.subKeys) {
                child.values.clear();
                child.subKeys.clear();
            }
        return ERROR_SUCCESS;
    });
}

LSTATUS deleteValues(const RegKey& key) {
    if (LSTATUS s = checkHandle(key)) return s;
    return modifyTree(key.rootId(), [&](Key& tree, bool& changed) {
        Key* k = walk(tree, key.path());
        if (!k) return ERROR_KEY_DELETED;
        changed = !k->values.empty();
        k->values.clear();
        return ERROR_SUCCESS;
    });
}

LSTATUS setDword(const RegKey& key, std::string_view name, uint32_t value) {
    // The bytes are laid out little-endian whatever the machine: 0x12345678 is stored as 78 56 34
    // 12.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return setValue(key, name, REG_DWORD, bytes);
}

LSTATUS getDword(const RegKey& key, std::string_view name, uint32_t& value) {
    uint8_t bytes[4] = {};
    uint32_t size = sizeof bytes;
    LSTATUS s = queryValue(key, name, nullptr, bytes, &size);
    // A value longer than four bytes does not fit the buffer and is reported as bad data, since
    // the caller has no size to enlarge. Shorter ones are caught by the size test below; value is
    // unchanged in either case.
    if (s == ERROR_MORE_DATA) return ERROR_INVALID_DATA;
    if (s != ERROR_SUCCESS) return s;
    if (size != 4) return ERROR_INVALID_DATA;
    value = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
    return ERROR_SUCCESS;
}

LSTATUS setString(const RegKey& key, std::string_view name, std::u16string_view text, uint32_t type) {
    std::vector<uint8_t> bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    // The terminating zero is part of the stored data: "A" becomes 41 00 00 00.
    bytes.push_back(0);
    bytes.push_back(0);
    return setValue(key, name, type, bytes);
}

LSTATUS setStringUtf8(const RegKey& key, std::string_view name, std::string_view text, uint32_t type) {
    return setString(key, name, toUtf16(text), type);
}

LSTATUS getString(const RegKey& key, std::string_view name, std::u16string& text) {
    std::vector<uint8_t> bytes;
    uint32_t type = 0;
    LSTATUS s = queryValue(key, name, &type, &bytes);
    if (s != ERROR_SUCCESS) return s;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    text.clear();
    // Stepping by whole pairs ignores an odd last byte, and the loop also ends at the end of the
    // data, so a string stored without its terminator reads correctly.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return ERROR_SUCCESS;
}

LSTATUS getStringUtf8(const RegKey& key, std::string_view name, std::string& text) {
    std::u16string wide;
    LSTATUS s = getString(key, name, wide);
    if (s == ERROR_SUCCESS) text = toUtf8(wide);
    return s;
}

LSTATUS setBinary(const RegKey& key, std::string_view name, std::span<const uint8_t> data) {
    return setValue(key, name, REG_BINARY, data);
}

LSTATUS applyChanges(RegRoot root, std::span<const RegChange> changes, size_t* failedAt) {
    // The split paths are kept by change index, so the work under the lock does not parse them
    // again.
    std::vector<std::vector<std::string>> paths(changes.size());
    auto fail = [failedAt](size_t index, LSTATUS status) {
        if (failedAt) *failedAt = index;
        return status;
    };
    // Everything that can be judged without the tree is judged before the lock.
    for (size_t i = 0; i < changes.size(); ++i) {
        const RegChange& c = changes[i];
        if (!splitPath(c.keyPath, paths[i]) || paths[i].size() > kRegMaxDepth) return fail(i, ERROR_INVALID_PARAMETER);
        const bool valueChange = c.kind == RegChange::Kind::setValue || c.kind == RegChange::Kind::deleteValue;
        if (valueChange && !validValueName(c.valueName)) return fail(i, ERROR_INVALID_PARAMETER);
        if (c.data.size() > kRegMaxValueBytes) return fail(i, ERROR_INVALID_PARAMETER);
    }
    return modifyTree(root, [&](Key& tree, bool& changed) {
        // The values of the keys set so far, by folded name: an import of
        // thousands of values into one key stays linear. Inserting or erasing
        // a key moves its siblings, so the index is dropped then.
        std::unordered_map<const Key*, std::unordered_map<std::string, size_t>> valueIndex;
        auto indexOf = [&](Key& k) -> std::unordered_map<std::string, size_t>& {
            // The index of a key is built on its first use and maps a folded name to a position in
            // values. It is keyed by the key's address, so it holds only while keys stay where
            // they are.
            auto [it, made] = valueIndex.try_emplace(&k);
            if (made)
                for (size_t v = 0; v < k.values.size(); ++v) it->second.emplace(regstore::foldedName(k.values[v].name), v);
            return it->second;
        };
        for (size_t i = 0; i < changes.size(); ++i) {
            const RegChange& c = changes[i];
            const auto& path = paths[i];
            switch (c.kind) {
                case RegChange::Kind::deleteTree: {
                    // Unlike the deleteTree function with an empty subKey, which empties the
                    // parent, this leaves the root's content alone too.
                    if (path.empty()) break;  // the root itself stays
                    Key* holder = walk(tree, std::vector<std::string>(path.begin(), path.end() - 1));
                    Key* target = holder ? regstore::findSubKey(*holder, path.back()) : nullptr;
                    if (!target) break;
                    holder->subKeys.erase(holder->subKeys.begin() + (target - holder->subKeys.data()));
                    valueIndex.clear();
                    changed = true;
                    break;
                }
                case RegChange::Kind::createKey: {
                    Key* k = &tree;
                    for (const auto& part : path) {
                        Key* next = regstore::findSubKey(*k, part);
                        if (!next) {
                            next = &regstore::insertSubKey(*k, part);
                            valueIndex.clear();
                            changed = true;
                        }
                        k = next;
                    }
                    break;
                }
                case RegChange::Kind::setValue: {
                    Key* k = walk(tree, path);
                    if (!k) {
                        // Earlier changes of the batch may have set this. Clearing it makes
                        // modifyTree discard the tree, which is what makes the batch all or
                        // nothing.
                        changed = false;  // nothing of the batch is written
                        return fail(i, ERROR_FILE_NOT_FOUND);
                    }
                    auto& index = indexOf(*k);
                    // The position offered is the one a new value would get. With "a" and "b"
                    // present, setting "C" records 2 and appends there, while setting "A" finds 0
                    // and overwrites that value.
                    const auto [at, added] = index.try_emplace(regstore::foldedName(c.valueName), k->values.size());
                    if (added) k->values.push_back(Value{c.valueName, 0, {}});
                    Value& v = k->values[at->second];
                    v.type = c.type;
                    v.data = c.data;
                    changed = true;
                    break;
                }
                case RegChange::Kind::deleteValue: {
                    Key* k = walk(tree, path);
                    Value* v = k ? regstore::findValue(*k, c.valueName) : nullptr;
                    if (!v) break;
                    k->values.erase(k->values.begin() + (v - k->values.data()));
                    // Positions after the erased value have shifted, so this key's index is
                    // rebuilt when next needed. Other keys did not move and keep theirs.
                    valueIndex.erase(k);
                    changed = true;
                    break;
                }
            }
        }
        return ERROR_SUCCESS;
    });
}

std::string expandEnvironmentStrings(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '%') {
            size_t end = text.find('%', i + 1);
            // Two adjacent percent signs enclose no name and are copied as they stand.
            if (end != std::string_view::npos && end > i + 1) {
                std::string name(text.substr(i + 1, end - i - 1));
                // A variable that is set but empty is replaced by nothing. The inserted text is
                // not searched again for further names.
                if (const char* v = std::getenv(name.c_str())) {
                    out += v;
                    i = end + 1;
                    continue;
                }
            }
        }
        // After an unknown name only its first percent sign is copied and the scan goes on, so the
        // closing one may open the next name: in "%NOPE%HOME%" with NOPE unset, "%NOPE" stays and
        // "%HOME%" is replaced.
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace reg
}  // namespace platform

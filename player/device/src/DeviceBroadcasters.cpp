/*
 * Turns system messages about drives and power into calls on registered listeners.
 * HiddenWindowProc is the shared hub: dispatch hands a message to its handlers, and the two
 * broadcasters each register an inner handler there that filters what concerns them.
 * DriveMediaWatcher is a source of such messages: poll compares two readings of the block devices
 * and the mount table and dispatches a device change for a medium that came or went, which
 * DeviceChangeBroadcaster passes on as drive paths. Handlers run on the thread that calls
 * dispatch, without the hub's lock held. The hub keeps plain pointers, so a broadcaster
 * unregisters in its destructor.
 */
#include <player/device/DeviceBroadcasters.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace Lumivex {

using namespace sysmsg;

HiddenWindowProc& HiddenWindowProc::getInstance() {
    static HiddenWindowProc instance;
    return instance;
}

void HiddenWindowProc::addHandler(Handler* handler) {
    std::lock_guard guard(mutex_);
    if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) handlers_.push_back(handler);
}

void HiddenWindowProc::removeHandler(Handler* handler) {
    std::lock_guard guard(mutex_);
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

// The list is copied under the lock and walked without it, so a handler may add or remove handlers
// from its callback without locking mutex_ twice. The result starts at 1 and a handler may
// overwrite it, the last writer winning; the two handlers below leave it alone.
int32_t HiddenWindowProc::dispatch(uint32_t message, uintptr_t wParam, const void* lParam) {
    std::vector<Handler*> handlers;
    {
        std::lock_guard guard(mutex_);
        handlers = handlers_;
    }
    int32_t result = 1;
    for (auto* h : handlers) h->handleWindowMessage(message, wParam, lParam, result);
    return result;
}

// ---- device change

class DeviceChangeBroadcaster::Internal final : public HiddenWindowProc::Handler {
public:
    explicit Internal(DeviceChangeBroadcaster& owner) : owner_(owner) {}
    void handleWindowMessage(uint32_t message, uintptr_t wParam, const void* lParam, int32_t&) override {
        if (message != kDeviceChange || lParam == nullptr) return;
        const auto* volume = static_cast<const VolumeBroadcast*>(lParam);
        if (volume->deviceType != kDevTypeVolume || (volume->flags & kFlagMedia) == 0) return;
        std::vector<std::string> drives;
        // A path, when given, takes the place of the drive letters. Otherwise each set bit of
        // unitMask names a letter counted from A: mask 12 has bits 2 and 3 set and gives "C:" and
        // "D:".
        if (volume->path != nullptr)
            drives.emplace_back(volume->path);
        else
            for (int i = 0; i < 26; ++i)
                if (volume->unitMask & (1u << i)) drives.push_back(std::string(1, char('A' + i)) + ":");
        int removal;
        if (wParam == kDeviceArrival) removal = 0;
        else if (wParam == kDeviceRemoveComplete) removal = 1;
        else return;
        for (const auto& drive : drives) owner_.broadcast(removal, drive);
    }

private:
    DeviceChangeBroadcaster& owner_;
};

DeviceChangeBroadcaster::DeviceChangeBroadcaster(HiddenWindowProc& window)
    : window_(window), internal_(std::make_unique<Internal>(*this)) {
    window_.addHandler(internal_.get());
}

// The window holds a bare pointer to internal_, so it has to be taken out before the member is
// destroyed.
DeviceChangeBroadcaster::~DeviceChangeBroadcaster() { window_.removeHandler(internal_.get()); }

void DeviceChangeBroadcaster::addListener(DeviceChangeListener* listener, int value) {
    std::lock_guard guard(lock_);
    // A change made during a broadcast waits until its end, since broadcast walks listeners_
    // without the lock. Adding and removing cancel each other's pending entry, so a listener is in
    // at most one of the two containers and its latest call decides.
    if (broadcasting_) {
        pendingAdditions_[listener] = value;
        pendingRemovals_.erase(listener);
    } else {
        listeners_[listener] = value;
    }
}

void DeviceChangeBroadcaster::removeListener(DeviceChangeListener* listener) {
    std::lock_guard guard(lock_);
    if (broadcasting_) {
        pendingAdditions_.erase(listener);
        pendingRemovals_.insert(listener);
    } else {
        listeners_.erase(listener);
    }
}

void DeviceChangeBroadcaster::broadcast(int removal, const std::string& drive) {
    {
        // The flag is raised under the lock but the callbacks run outside it, so a listener can
        // call addListener or removeListener from handleMessage. One removed that way stays in the
        // map for the rest of this round.
        std::lock_guard guard(lock_);
        broadcasting_ = true;
    }
    // The map does not change while broadcasting is set.
    for (const auto& [listener, value] : listeners_) listener->handleMessage({value, removal, drive});
    std::lock_guard guard(lock_);
    broadcasting_ = false;
    for (auto* l : pendingRemovals_) listeners_.erase(l);
    for (const auto& [l, v] : pendingAdditions_) listeners_[l] = v;
    pendingRemovals_.clear();
    pendingAdditions_.clear();
}

// ---- drive media

namespace {

// A file that cannot be opened gives an empty string, which readDrives takes as no size or as a
// mount table without lines.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "\040" and the like stand for the space, tab, newline and backslash of a path.
std::string decodeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash, otherwise it is copied as it is. In a\040b
        // the digits 040 are octal for 32, a space; skipping 3 here and 1 in the loop moves on to
        // the b.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Whether a mounted device path is the block device or one of its
// partitions: /dev/sdb and /dev/sdb1 for "sdb", /dev/nvme0n1p2 for "nvme0n1"
// (a name ending in a digit numbers its partitions after a "p"), links followed.
bool belongsTo(const std::string& mounted, const std::string& device) {
    std::error_code error;
    std::string path = std::filesystem::weakly_canonical(mounted, error).string();
    if (error) path = mounted;
    const std::string whole = "/dev/" + device;
    // The prefix alone is not enough: for "sda", /dev/sdaa1 leaves "a1", which fails the digit
    // test below, and for "nvme0n1", /dev/nvme0n10 leaves "0", which does not begin with p.
    if (path.rfind(whole, 0) != 0) return false;
    std::string_view partition = std::string_view(path).substr(whole.size());
    if (partition.empty()) return true;
    const bool endsInDigit = !device.empty() && device.back() >= '0' && device.back() <= '9';
    if (endsInDigit) {
        if (partition.front() != 'p') return false;
        partition.remove_prefix(1);
    }
    return !partition.empty() && partition.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// The first reading is taken here as the baseline, so drives already holding a medium raise no
// arrival at the first poll. readDrives uses both paths, so those members must be declared before
// drives_.
DriveMediaWatcher::DriveMediaWatcher(HiddenWindowProc& window, std::string blockFolder, std::string mountsFile)
    : window_(window), blockFolder_(std::move(blockFolder)), mountsFile_(std::move(mountsFile)),
      drives_(readDrives()) {}

std::vector<std::pair<std::string, std::string>> DriveMediaWatcher::mountTableOf(const std::string& table) {
    std::vector<std::pair<std::string, std::string>> mounts;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, point;
        // Fields are split before they are decoded, so an escaped space in a path does not cut it
        // short. Lines with fewer than two fields are skipped.
        if (fields >> device >> point) mounts.emplace_back(decodeMountField(device), decodeMountField(point));
    }
    return mounts;
}

std::map<std::string, DriveMediaWatcher::Drive> DriveMediaWatcher::readDrives() const {
    std::map<std::string, Drive> drives;
    std::error_code error;
    // With the error code given, a missing folder yields no entries and so an empty map instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(blockFolder_, error)) {
        std::istringstream size(readAll((entry.path() / "size").string()));
        uint64_t sectors = 0;
        if (!(size >> sectors)) continue;  // no size to read: nothing known of its medium
        drives[entry.path().filename().string()].hasMedium = sectors > 0;
    }
    // Mounts whose source is not under /dev/ are passed over. A drive collects the mount points of
    // all its partitions, in table order.
    for (const auto& [device, point] : mountTableOf(readAll(mountsFile_)))
        if (device.rfind("/dev/", 0) == 0)
            for (auto& [name, drive] : drives)
                if (belongsTo(device, name)) drive.mountPoints.push_back(point);
    return drives;
}

// The message borrows the text of path, which is enough because dispatch returns only after the
// handlers have run; a handler that keeps the path has to copy it.
void DriveMediaWatcher::send(uintptr_t event, const std::string& path) {
    VolumeBroadcast volume;
    volume.flags = kFlagMedia;
    volume.path = path.c_str();
    window_.dispatch(kDeviceChange, event, &volume);
}

// Only a drive present in both readings whose hasMedium differs is reported; one that appears or
// vanishes as a whole, or is merely mounted elsewhere, raises nothing. When sdb goes from 0
// sectors to some, "/dev/sdb" is sent first and then each of its mount points.
void DriveMediaWatcher::poll() {
    std::map<std::string, Drive> now = readDrives();
    const std::map<std::string, Drive> before = std::exchange(drives_, now);
    for (const auto& [name, drive] : now) {
        const auto was = before.find(name);
        if (was == before.end() || was->second.hasMedium == drive.hasMedium) continue;
        // At a removal the medium's folders are those it had; at an arrival those it has.
        const Drive& told = drive.hasMedium ? drive : was->second;
        const uintptr_t event = drive.hasMedium ? kDeviceArrival : kDeviceRemoveComplete;
        send(event, "/dev/" + name);
        for (const auto& point : told.mountPoints) send(event, point);
    }
}

// ---- power

class PowerStateBroadcaster::InternalHandle final : public HiddenWindowProc::Handler {
public:
    explicit InternalHandle(PowerStateBroadcaster& owner) : owner_(owner) {}
    void handleWindowMessage(uint32_t message, uintptr_t wParam, const void*, int32_t&) override {
        if (message != kPowerBroadcast) return;
        if (wParam == kSuspend) owner_.notifySuspend();
        else if (wParam == kResumeAutomatic) owner_.notifyResume();
    }

private:
    PowerStateBroadcaster& owner_;
};

PowerStateBroadcaster::PowerStateBroadcaster(HiddenWindowProc& window)
    : window_(window), internal_(std::make_unique<InternalHandle>(*this)) {
    window_.addHandler(internal_.get());
}

PowerStateBroadcaster::~PowerStateBroadcaster() { window_.removeHandler(internal_.get()); }

void PowerStateBroadcaster::addListener(PowerStateListener* listener) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void PowerStateBroadcaster::removeListener(PowerStateListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// Walks a copy, so a listener may add or remove itself while being called. listeners_ has no lock
// here: registration and dispatch need to share one thread.
template <typename Call>
void PowerStateBroadcaster::notify(Call call) {
    const auto listeners = listeners_;  // changes take effect afterwards
    for (auto* l : listeners) call(*l);
}

void PowerStateBroadcaster::notifySuspend() {
    notify([this](PowerStateListener& l) { l.systemSuspending(*this); });
}

void PowerStateBroadcaster::notifyResume() {
    notify([this](PowerStateListener& l) { l.systemResumed(*this); });
}

}  // namespace Lumivex

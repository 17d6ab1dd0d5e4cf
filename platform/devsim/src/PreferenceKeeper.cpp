/*
 * Keeps one binary preference record per device instance id and side in the current user's
 * registry. Loads read the registry directly on the caller's thread, while stores only queue the
 * record in a map under a mutex. A single writer thread takes the queued batch and writes it out,
 * and destruction waits until the queue is empty.
 */
#include <platform/devsim/Machine.h>

#include <platform/registry/Registry.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::devsim {
namespace {

constexpr char kDevicesKey[] = "Software\\VARN\\Devices\\";
constexpr const char* kValueNames[] = {"OutputProcessorPreferences", "InputProcessorPreferences"};
// A record is the library's 36 bytes; anything far larger is no record.
constexpr size_t kMostRecordBytes = 4096;

std::string keyOf(const std::u16string& instanceId) {
    std::string utf8;
    for (char16_t c : instanceId) utf8 += c < 0x80 ? static_cast<char>(c) : '_';  // instance ids are ASCII
    return kDevicesKey + utf8;
}

// Writes on its own thread, latest record first come: a store never waits
// for the disk.
class SettingsKeeper final : public PreferenceKeeper {
public:
    SettingsKeeper() : writer_([this] { run(); }) {}
    ~SettingsKeeper() override {
        {
            // Set under the mutex so the writer can't miss it between testing its condition and
            // going to sleep.
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }

    std::optional<std::vector<std::byte>> load(const std::u16string& instanceId, int side) override {
        RegKey key;
        if (side < 0 || side > 1 || reg::openKey(RegKey::currentUser(), keyOf(instanceId), key) != platform::ERROR_SUCCESS)
            return std::nullopt;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        // An empty value counts as no record, so storing an empty vector reads back as nullopt.
        if (reg::queryValue(key, kValueNames[side], &type, &data) != platform::ERROR_SUCCESS || type != platform::REG_BINARY ||
            data.empty() || data.size() > kMostRecordBytes)
            return std::nullopt;
        std::vector<std::byte> record(data.size());
        std::memcpy(record.data(), data.data(), data.size());
        return record;
    }

    void store(const std::u16string& instanceId, int side, const std::vector<std::byte>& record) override {
        // run() indexes kValueNames with this side unchecked, so the range must be enforced here.
        if (side < 0 || side > 1 || record.size() > kMostRecordBytes) return;
        {
            std::lock_guard lock(mutex_);
            // Overwrites a record still waiting for the same id and side; only the newest reaches
            // the registry.
            pending_[{instanceId, side}] = record;
        }
        changed_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return ending_ || !pending_.empty(); });
            if (pending_.empty()) return;  // ending, all written
            // Taking the whole map leaves pending_ empty for new stores, which can proceed while
            // the batch is written unlocked.
            auto writing = std::exchange(pending_, {});
            lock.unlock();
            for (const auto& [where, record] : writing) {
                RegKey key;
                // A key that can't be created drops this record without a retry; the rest of the
                // batch still goes out.
                if (reg::createKey(RegKey::currentUser(), keyOf(where.first), key) != platform::ERROR_SUCCESS) continue;
                const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
                reg::setBinary(key, kValueNames[where.second], {bytes, record.size()});
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::pair<std::u16string, int>, std::vector<std::byte>> pending_;
    bool ending_ = false;
    std::thread writer_;  // last: starts once the rest is made
};

}  // namespace

std::shared_ptr<PreferenceKeeper> settingsPreferenceKeeper() { return std::make_shared<SettingsKeeper>(); }

}  // namespace platform::devsim

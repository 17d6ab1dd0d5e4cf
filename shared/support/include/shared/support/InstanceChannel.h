#pragma once
// Single instance of the program for one user: the first start listens on a
// Unix-domain socket in the user's runtime folder; a later start finds it,
// hands over its command line and ends. Only connections from the same user
// are accepted.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace support {

class InstanceChannel {
public:
    using Receiver = std::function<void(const std::string& commandLine)>;

    static constexpr size_t kMaxMessageBytes = 64 * 1024;

    // socketName: a plain file name inside the runtime folder.
    InstanceChannel(std::string socketName, std::string runtimeFolder = defaultRuntimeFolder());
    ~InstanceChannel();

    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Hands the command line to a running instance; true when one took it.
    // reply (when given) receives what the running instance answered.
    bool sendToRunningInstance(const std::string& commandLine, std::string* reply = nullptr) const;

    // Becomes the running instance: listens and calls the receiver (on the
    // channel's own thread) for every command line handed over. False when
    // the socket cannot be made (for example another instance holds it).
    bool listen(Receiver receiver);
    // The same, and the replier's text (at most kMaxReplyBytes) goes back to
    // the sender.
    using Replier = std::function<std::string(const std::string& commandLine)>;
    static constexpr size_t kMaxReplyBytes = 4096;
    bool listenAndReply(Replier replier);
    bool isListening() const { return listenFd_ >= 0; }

    // Runtime folders are private: owned by this user, mode 700, not a link.
    int forcedEndToken_ = 0;
    // $XDG_RUNTIME_DIR when it is such a folder, else ~/.local/state/lumivex/run
    // (made when missing). Never a shared temporary folder, where another
    // user could make the folder first.
    static std::string defaultRuntimeFolder();
    // $LUMIVEX_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else the folder under the
    // home: the first one set that is private (a named folder that does not
    // exist is made). Each one passed over is said in refusals, with why.
    // "" when none is private.
    static std::string privateRuntimeFolder(std::vector<std::string>* refusals = nullptr);
    const std::string& socketPath() const { return path_; }

private:
    void serve();
    void stop();

    std::string folder_;
    std::string path_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    Replier replier_;
    std::thread thread_;
};

}  // namespace support

/*
 * Builds a data disc's image by running genisoimage as a child process and handing its output over
 * as a pipe. Opening a stream runs the program twice with the same arguments: once to learn the
 * size, then to produce the bytes, so the list of files must not change in between. The stream
 * owns both the pipe's read end and the child, and gives them up in finish() or, failing that, in
 * the destructor. A caller reads to the end and then calls finish() to learn whether the image is
 * whole.
 */
#include "UdfImage.h"

#include <platform/threads/StopSignals.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char** environ;

namespace Lumivex {

namespace {

constexpr const char* kProgram = "/usr/bin/genisoimage";

// Trailing separators go first, so "/music/Album/" gives "Album" and not an empty name; a path of
// separators alone gives an empty one.
std::string lastComponent(std::string path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A graft point's names take "=" and "\" only escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '=' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Runs the writer with its output on a new pipe; the read end, or -1.
int spawn(const std::vector<std::string>& arguments, pid_t& pid) {
    int pipeFds[2];
    // Close-on-exec keeps the child from inheriting the read end. If it held one itself, closing
    // ours would never raise SIGPIPE in it.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    // A program with a stop watch blocks SIGTERM in every thread; the writer
    // must not inherit that, or the SIGTERM that ends it early is lost.
    const platform::ChildStopSignals attributes;
    if (attributes.get() == nullptr) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        pid = 0;
        return -1;
    }
    std::vector<char*> argv;
    std::vector<std::string> all{kProgram};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The pointers refer into `all`, which must neither grow nor go away until posix_spawn() has
    // returned.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int started = posix_spawn(&pid, kProgram, &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The parent's write end is closed by now, or read() would never see the end of the stream.
    // After a failed start the value in pid is unspecified, so it is set to 0, which the callers
    // take as no child.
    if (started != 0) {
        ::close(pipeFds[0]);
        pid = 0;
        return -1;
    }
    return pipeFds[0];
}

// Reaps this one child, trying again when a signal interrupts the wait. A child ended by a signal
// counts as failed, like one with a nonzero exit code.
bool waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool UdfImageStream::available() { return ::access(kProgram, X_OK) == 0; }

std::vector<std::string> UdfImageStream::arguments(const CUdfFileList& files) {
    std::string label = utf16ToUtf8(files.GetName().empty() ? std::u16string(u"DISC") : files.GetName());
    std::vector<std::string> args{"-quiet", "-input-charset", "utf-8", "-udf", "-J", "-joliet-long", "-r",
                                  "-V",     label,            "-graft-points"};
    for (const auto& path : files.GetPaths()) {
        const bool folder = !path.empty() && (path.back() == '/' || path.back() == '\\');
        const std::string name = escaped(lastComponent(path));
        std::string source = path;
        while (folder && !source.empty() && (source.back() == '/' || source.back() == '\\')) source.pop_back();
        // A folder "/a/Disc/" becomes "Disc/=/a/Disc" and a file "/a/x.flac" becomes
        // "x.flac=/a/x.flac". The trailing slash in the list alone decides which form is used.
        args.push_back(name + (folder ? "/=" : "=") + escaped(source));
    }
    return args;
}

std::unique_ptr<UdfImageStream> UdfImageStream::open(const CUdfFileList& files) {
    if (!available() || files.GetPaths().empty()) return nullptr;
    // The writer cannot store a file of 4 GiB or more.
    for (const auto& path : files.GetPaths()) {
        std::error_code ec;
        const std::filesystem::path p(path);
        if (std::filesystem::is_directory(p, ec)) {
            // On an error file_size() returns the largest value of its type, so a file whose size
            // cannot be read is refused along with the large ones.
            for (const auto& entry : std::filesystem::recursive_directory_iterator(p, ec))
                if (entry.is_regular_file(ec) && entry.file_size(ec) >= (uint64_t{1} << 32)) return nullptr;
        } else if (std::filesystem::file_size(p, ec) >= (uint64_t{1} << 32)) {
            return nullptr;
        }
    }
    const auto args = arguments(files);
    // First the size, which a disc-at-once write needs before the first byte.
    std::vector<std::string> sizing{"-print-size"};
    sizing.insert(sizing.end(), args.begin(), args.end());
    pid_t pid = 0;
    const int sizeFd = spawn(sizing, pid);
    if (sizeFd < 0) return nullptr;
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(sizeFd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        // The answer is one short number; longer output ends the loop, and the digit test below
        // rejects other text.
        if (n < 0 || text.size() > 64) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(sizeFd);
    if (!waitFor(pid) || text.empty() || text.find_first_not_of("0123456789\n") != std::string::npos) return nullptr;
    auto stream = std::unique_ptr<UdfImageStream>(new UdfImageStream());
    // The size comes in sectors of 2048 bytes: "1000" means 2,048,000 bytes.
    stream->bytes_ = std::stoll(text) * 2048;
    stream->fd_ = spawn(args, stream->pid_);
    // On failure the unique_ptr's destructor closes the pipe and ends the child.
    if (stream->fd_ < 0 || stream->bytes_ <= 0) return nullptr;
    return stream;
}

int64_t UdfImageStream::read(uint8_t* data, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        // done_ grows only here, so finish() does not count bytes taken straight from fd().
        if (n > 0) done_ += n;
        return n;
    }
}

bool UdfImageStream::finish() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    const bool ended = pid_ > 0 && waitFor(pid_);
    // Clearing pid_ keeps the destructor from signalling or waiting for a process that is already
    // reaped.
    pid_ = 0;
    return ended && done_ == bytes_;
}

UdfImageStream::~UdfImageStream() {
    if (fd_ >= 0) ::close(fd_);  // a writer still running gets SIGPIPE
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitFor(pid_);
    }
}

}  // namespace Lumivex

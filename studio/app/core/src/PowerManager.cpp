/*
 * Keeps the system awake by two independent means at once: a logind lock, which lasts as long as
 * an open descriptor, and an X screen saver reset, which has to be repeated. SystemInhibitor
 * passes each call on to both, and PowerManager acquires in its constructor, lets its timer repeat
 * the reset, and releases in its destructor. A means that could not be acquired ignores later
 * pokes and releases, so its failure does not disturb the other.
 */
#include <studio/app/core/PowerManager.h>

#include <dbus/dbus.h>
#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace Nerix {

namespace {

// A logind "sleep:idle" inhibit lock: held as long as we keep its file descriptor.
class LogindInhibitor final : public IPowerInhibitor {
public:
    ~LogindInhibitor() override { release(); }

    bool acquire(const std::string& reason) override {
        // Already holding the lock: a second request would overwrite the descriptor and leak the
        // first.
        if (fd_ >= 0) return true;
        DBusError error;
        dbus_error_init(&error);
        DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
        if (bus == nullptr) {
            dbus_error_free(&error);
            return false;
        }
        // libdbus by default ends the process when a bus connection drops; losing the system bus
        // must not take the studio down.
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
        DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                         "org.freedesktop.login1.Manager", "Inhibit");
        const char* what = "sleep:idle";
        const char* who = "Lumivex Studio";
        const char* why = reason.c_str();
        const char* mode = "block";
        DBusMessage* reply = nullptr;
        // A call that could not be built or filled leaves reply null, which ends below as fd -1
        // and a false result. The send blocks the caller for up to 2000 ms.
        if (call != nullptr &&
            dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                                     DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID))
            reply = dbus_connection_send_with_reply_and_block(bus, call, 2000, &error);
        int fd = -1;
        if (reply != nullptr && !dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID))
            fd = -1;
        if (reply != nullptr) dbus_message_unref(reply);
        if (call != nullptr) dbus_message_unref(call);
        dbus_error_free(&error);
        // A private connection has to be closed by its owner before the last unref. The lock
        // outlives it, as the descriptor taken from the reply is our own duplicate.
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        fd_ = fd;
        return fd_ >= 0;
    }

    void release() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void poke() override {}
    std::string describe() const override { return "logind inhibit lock"; }

private:
    int fd_ = -1;
};

// XResetScreenSaver every 30 s keeps the screen saver and display power
// saving off, as a user's input would. libX11 is loaded at run time so the
// program does not need it without a display.
class XScreenSaverInhibitor final : public IPowerInhibitor {
public:
    ~XScreenSaverInhibitor() override {
        // Has to come before the library is unloaded, since close_ points into it.
        release();
        if (library_ != nullptr) ::dlclose(library_);
    }

    bool acquire(const std::string&) override {
        if (display_ != nullptr) return true;
        if (library_ == nullptr) library_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) return false;
        open_ = reinterpret_cast<OpenFn>(::dlsym(library_, "XOpenDisplay"));
        close_ = reinterpret_cast<CloseFn>(::dlsym(library_, "XCloseDisplay"));
        reset_ = reinterpret_cast<ResetFn>(::dlsym(library_, "XResetScreenSaver"));
        flush_ = reinterpret_cast<FlushFn>(::dlsym(library_, "XFlush"));
        if (open_ == nullptr || close_ == nullptr || reset_ == nullptr || flush_ == nullptr) return false;
        // Null selects the display named by DISPLAY; if it cannot be opened, acquire reports
        // false.
        display_ = open_(nullptr);
        if (display_ != nullptr) poke();
        return display_ != nullptr;
    }

    void release() override {
        if (display_ != nullptr) close_(display_);
        display_ = nullptr;
    }

    void poke() override {
        if (display_ == nullptr) return;
        reset_(display_);
        // Xlib buffers requests and nothing else here would send this one, so without the flush
        // the reset could wait unsent.
        flush_(display_);
    }

    std::string describe() const override { return "X screen saver reset"; }

private:
    using OpenFn = void* (*)(const char*);
    using CloseFn = int (*)(void*);
    using ResetFn = int (*)(void*);
    using FlushFn = int (*)(void*);
    void* library_ = nullptr;
    void* display_ = nullptr;
    OpenFn open_ = nullptr;
    CloseFn close_ = nullptr;
    ResetFn reset_ = nullptr;
    FlushFn flush_ = nullptr;
};

// Every inhibitor that works in this session; none is a no-op.
class SystemInhibitor final : public IPowerInhibitor {
public:
    SystemInhibitor() {
        candidates_.push_back(std::make_unique<LogindInhibitor>());
        candidates_.push_back(std::make_unique<XScreenSaverInhibitor>());
    }

    bool acquire(const std::string& reason) override {
        bool any = false;
        // The call stands left of the || so that it runs for each candidate; the other way round,
        // a logind lock would keep the X reset from being acquired.
        for (auto& c : candidates_) any = c->acquire(reason) || any;
        if (!any && !toldNone_) {
            toldNone_ = true;
            juce::Logger::writeToLog("Lumivex Studio: no logind session bus and no X display; "
                                     "the system may sleep while recording or playing");
        }
        return any;
    }
    void release() override {
        for (auto& c : candidates_) c->release();
    }
    void poke() override {
        for (auto& c : candidates_) c->poke();
    }
    std::string describe() const override { return "system"; }

private:
    std::vector<std::unique_ptr<IPowerInhibitor>> candidates_;
    bool toldNone_ = false;
};

PowerManager* instance = nullptr;

}  // namespace

std::unique_ptr<IPowerInhibitor> createSystemPowerInhibitor() { return std::make_unique<SystemInhibitor>(); }

PowerManager* PowerManager::getInstance() {
    if (instance == nullptr) instance = new PowerManager(createSystemPowerInhibitor());
    return instance;
}

void PowerManager::deleteInstance() {
    delete instance;
    instance = nullptr;
}

// The inhibitor must not be null. timer_ keeps a reference to it, so inhibitor_ has to stay
// declared before timer_ in the class.
PowerManager::PowerManager(std::unique_ptr<IPowerInhibitor> inhibitor)
    : inhibitor_(std::move(inhibitor)), timer_(*inhibitor_) {
    inhibitor_->acquire("Lumivex Studio is running");
    timer_.startTimer(kWakeupIntervalMs);
}

PowerManager::~PowerManager() {
    // Stopped first so that no poke follows the release.
    timer_.stopTimer();
    inhibitor_->release();
}

}  // namespace Nerix

#pragma once
// A named parameter: kind, bounds, current value, list items and listeners.
// Values are read and stored under a reader/writer lock that is never held
// while listeners run, so a listener may read or set any parameter, this one
// included.

#include <player/app/params/ParameterValue.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Lumivex {

enum class ParameterKind : int32_t { Int = 0, Float = 1, String = 2, TextSet = 3, List = 4, OnOff = 5, Event = 6 };

// The letter the browser protocol shows for a kind ("i" for unknown codes).
char getTypeLetter(ParameterKind kind) noexcept;

class ParameterBase;

// Called before a value or a string set is taken in; may change it in place.
class ParameterDescriptor {
public:
    virtual ~ParameterDescriptor() = default;
    virtual void adjustValue(ParameterValue& value) = 0;
    virtual void adjustStringSet(std::vector<std::string>& strings) = 0;
};

class ParameterBase : public ParameterDescriptor {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void valueChanged(ParameterBase&) {}
        // The value this write stored, as it was stored. A listener that acts
        // on what was written (a page's request) takes it from here: by the
        // time it reads the parameter again, another thread may have stored
        // a newer value over it.
        virtual void valueWritten(ParameterBase& p, const ParameterValue&) { valueChanged(p); }
        virtual void minimumChanged(ParameterBase&) {}
        virtual void maximumChanged(ParameterBase&) {}
        virtual void listChanged(ParameterBase&) {}
        virtual void triggered(ParameterBase&) {}
        virtual void stringSetReceived(ParameterBase&, std::vector<std::string>&) {}
        virtual void collectStringSet(ParameterBase&, std::vector<std::string>&) {}
    };

    ParameterBase();
    ~ParameterBase() override;
    ParameterBase(const ParameterBase&) = delete;
    ParameterBase& operator=(const ParameterBase&) = delete;

    // The clamp: Int and Float values are held inside [minimum, maximum]
    // (the bound is copied over the value, type included); NaN and other
    // types pass unchanged.
    void adjustValue(ParameterValue& value) override;
    void adjustStringSet(std::vector<std::string>&) override {}

    // Stores all four without adjustment or notification.
    void initialise(ParameterKind kind, const ParameterValue& minimum, const ParameterValue& maximum,
                    const ParameterValue& value);

    // Adjusts through the descriptor; stores and notifies valueWritten (which
    // calls valueChanged unless a listener says otherwise) when the value
    // differs from the current one, or always with notifyAlways set.
    virtual void setValue(ParameterValue value);
    // Fires triggered on Event parameters; other kinds ignore it.
    virtual void trigger();
    virtual ParameterKind getKind() const noexcept { return kind_; }
    virtual void setMinimum(ParameterValue minimum);
    virtual void setMaximum(ParameterValue maximum);

    ParameterValue getValue() const;
    ParameterValue getMinimum() const;
    ParameterValue getMaximum() const;

    // List parameters only; always notifies listChanged.
    void setList(const std::vector<std::string>& items, const ParameterValue& minimum,
                 const ParameterValue& maximum, const ParameterValue& value);
    // Items with minimum 0, maximum count - 1 (-1 when empty) and value 0.
    void setListItems(const std::vector<std::string>& items);
    void getListItems(std::vector<std::string>& out) const;

    // Adding a listener twice registers it once. Owned listeners are deleted
    // with the parameter. Removing waits until other threads have finished
    // dispatching to this parameter, so a removed listener is never called again
    // and may be deleted as soon as removeListener returns.
    void addListener(Listener* listener);
    void addOwnedListener(Listener* listener);
    void removeListener(Listener* listener);

    void receiveStringSet(std::vector<std::string>& strings);
    void collectStringSet(std::vector<std::string>& out);

    void setDescriptor(ParameterDescriptor* descriptor) noexcept { descriptor_ = descriptor ? descriptor : this; }

    // While one lives, the values this thread writes report the program's own
    // state (the row the current song is on, say) and ask for nothing: a
    // listener that acts on requests from the page sees isReport() and skips
    // them. Listeners are told on the writing thread, so the mark is exact.
    class ReportScope {
    public:
        ReportScope() noexcept;
        ~ReportScope();
        ReportScope(const ReportScope&) = delete;
        ReportScope& operator=(const ReportScope&) = delete;

    private:
        bool outer_;
    };
    static bool isReport() noexcept;
    void setNotifyAlways(bool on) noexcept { notifyAlways_ = on; }
    // A parameter that holds the program's own text: the job queue refuses
    // a client's write to it, and the program still sets it.
    void setClientWritable(bool on) noexcept { clientWritable_ = on; }
    bool isClientWritable() const noexcept { return clientWritable_.load(); }
    // A parameter the user waits on (a quit, Play, Stop): a client's write to
    // it goes ahead of the writes other clients have queued.
    void setUrgent(bool on) noexcept { urgent_ = on; }
    bool isUrgent() const noexcept { return urgent_.load(); }

private:
    template <class Call> void notify(Call&& call);

    // Read by server threads while the message thread may re-initialise the parameter.
    std::atomic<ParameterKind> kind_{ParameterKind::Int};
    ParameterValue minimum_, maximum_, value_;
    ParameterDescriptor* descriptor_;
    bool notifyAlways_ = false;
    std::atomic<bool> clientWritable_{true};
    std::atomic<bool> urgent_{false};
    std::vector<std::string> items_;
    mutable std::shared_mutex lock_;  // value, bounds and items

    std::mutex listenersMutex_;
    std::condition_variable dispatchDone_;
    std::vector<Listener*> listeners_;
    std::vector<Listener*> ownedListeners_;
    std::vector<std::thread::id> dispatchingThreads_;
};

// The 32-bit id of a parameter name (boost's 32-bit hash_combine over the bytes,
// each byte sign-extended).
uint32_t parameterIdOf(std::string_view name) noexcept;

// A registered parameter: the base plus its id and name.
class LXParameter : public ParameterBase {
public:
    LXParameter(ParameterKind kind, const ParameterValue& minimum, const ParameterValue& maximum,
                const ParameterValue& value, std::string name);
    // List form.
    LXParameter(const ParameterValue& minimum, const ParameterValue& maximum, const ParameterValue& value,
                std::string name, const std::vector<std::string>& items);
    ~LXParameter() override = default;

    uint32_t getId() const noexcept { return id_; }
    const std::string& getName() const noexcept { return name_; }

private:
    uint32_t id_;
    std::string name_;
};

}  // namespace Lumivex

#pragma once
// The registry of named parameters, looked up by name (or by the 32-bit id of
// the name). Two names whose ids collide are both kept and told apart by name.

#include <player/app/params/ParameterBase.h>
#include <player/app/params/PrecomposedTextDescriptor.h>

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Lumivex {

class LXParameterManager {
public:
    // The process-wide registry, created on first call.
    static LXParameterManager& getInstance();
    // Null before the first getInstance and after deleteInstance: the protocol
    // and the client-write queue test this before touching a parameter.
    static LXParameterManager* getInstanceIfExists() noexcept;
    // Shutdown: waits for every Use to end, clears the instance pointer, then
    // deletes the registry and every parameter. Stop the job queue before calling it.
    static void deleteInstance();

    // Holds off deleteInstance while a thread that is not ordered with the
    // shutdown (a browser connection) looks parameters up and uses them; their
    // pointers stay valid for as long as the Use lives. registry() is null once
    // the registry is gone. Never call deleteInstance while holding one.
    class Use {
    public:
        Use();
        LXParameterManager* registry() const noexcept { return registry_; }

    private:
        std::shared_lock<std::shared_mutex> lock_;
        LXParameterManager* registry_;
    };

    LXParameterManager() = default;
    virtual ~LXParameterManager();
    LXParameterManager(const LXParameterManager&) = delete;
    LXParameterManager& operator=(const LXParameterManager&) = delete;

    // The parameter of that exact name, or null.
    LXParameter* getParameter(std::string_view name) const;
    // The parameter registered last under that id, or null.
    LXParameter* getParameter(uint32_t id) const;

    // Takes ownership. A parameter of the same name that was registered before
    // stops being reachable but stays alive until the registry is deleted, as
    // listeners and connections may still point at it.
    LXParameter* registerParameter(std::unique_ptr<LXParameter> parameter);

    LXParameter* createEventParameter(std::string name);
    LXParameter* createBoolParameter(std::string name, bool initial);
    LXParameter* createTextParameter(std::string name);
    LXParameter* createStringParameter(std::string name, std::string_view text);
    LXParameter* createFloatParameter(std::string name, float minimum, float maximum, float value);
    LXParameter* createIntParameter(std::string name, int32_t minimum, int32_t maximum, int32_t value);
    LXParameter* createListParameter(std::string name, int32_t minimum, int32_t maximum, int32_t value,
                                     const std::vector<std::string>& items);

    ParameterDescriptor& getPrecomposedTextDescriptor() noexcept { return precomposed_; }

    size_t size() const;
    std::vector<std::string> getNames() const;

private:
    mutable std::shared_mutex mapLock_;
    // Signed id order, as ids are compared signed; collisions share a key.
    std::multimap<int32_t, std::unique_ptr<LXParameter>> parameters_;
    std::vector<std::unique_ptr<LXParameter>> replaced_;
    PrecomposedTextDescriptor precomposed_;
};

}  // namespace Lumivex

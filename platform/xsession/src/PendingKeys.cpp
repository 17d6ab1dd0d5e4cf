// The window layer's own display is reached through JUCE's X headers, which
// its module header shows only on request.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <platform/xsession/PendingKeys.h>

#include <vector>

namespace platform::xsession {

namespace {

// X's own name of a key press event, which JUCE's headers take away again
// (it would hide juce::KeyPress).
constexpr int kKeyPressEvent = 2;

Bool isKeyFor(::Display*, XEvent* event, XPointer window) {
    return (event->type == kKeyPressEvent || event->type == KeyRelease) &&
           event->xkey.window == *reinterpret_cast<::Window*>(window);
}

}  // namespace

int redirectPendingKeys(void* fromHandle, void* toHandle) {
    jassert(juce::MessageManager::existsAndIsCurrentThread());
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windows != nullptr ? windows->getDisplay() : nullptr;
    ::Window from = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(fromHandle));
    const ::Window to = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(toHandle));
    if (display == nullptr || from == 0 || to == 0 || from == to) return 0;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // Everything the server sent so far, keys typed a moment ago among it,
    // is in Xlib's queue after this.
    XSync(display, False);
    std::vector<XEvent> keys;
    XEvent event;
    while (XCheckIfEvent(display, &event, isKeyFor, reinterpret_cast<XPointer>(&from)) == True) keys.push_back(event);
    // Put back at the head of the queue, the last first, so they come out in
    // the order they were typed.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        it->xkey.window = to;
        XPutBackEvent(display, &*it);
    }
    return static_cast<int>(keys.size());
}

}  // namespace platform::xsession

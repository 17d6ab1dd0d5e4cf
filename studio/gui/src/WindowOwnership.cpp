#include <studio/gui/WindowOwnership.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Nerix {

namespace {

// A connection of our own: properties and client messages are the server's,
// whichever client sets them.
Display* display() {
    static Display* connection = XOpenDisplay(nullptr);
    return connection;
}

::Window windowOf(const juce::Component* c) {
    if (c == nullptr) return 0;
    auto* peer = c->getTopLevelComponent()->getPeer();
    return peer != nullptr ? static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()))
                           : 0;
}

bool isMapped(Display* d, ::Window w) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state != IsUnmapped;
}

}  // namespace

juce::Component* findDialogOwner(const juce::Component* dialog) {
    const juce::Component* self = dialog != nullptr ? dialog->getTopLevelComponent() : nullptr;
    auto usable = [self](juce::Component* c) {
        c = c != nullptr ? c->getTopLevelComponent() : nullptr;
        return c != nullptr && c != self && c->isShowing() && c->getPeer() != nullptr ? c : nullptr;
    };
    if (auto* modal = usable(juce::Component::getCurrentlyModalComponent())) return modal;
    if (auto* active = usable(juce::TopLevelWindow::getActiveTopLevelWindow())) return active;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i) {
        auto* peer = juce::ComponentPeer::getPeer(i);
        if ((peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0) continue;  // menus, shadows
        if (auto* c = usable(&peer->getComponent())) return c;
    }
    return nullptr;
}

void keepAboveOwner(juce::Component& dialog, juce::Component* owner) {
    Display* d = display();
    const ::Window w = windowOf(&dialog);
    if (d == nullptr || w == 0) return;
    const ::Window o = windowOf(owner);
    if (o != 0 && o != w) XSetTransientForHint(d, w, o);

    Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    Atom dialogType = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(d, w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialogType), 1);

    Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom modal = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
    if (isMapped(d, w)) {
        // A shown window's state belongs to the window manager: it is asked.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = state;
        e.xclient.format = 32;
        e.xclient.data.l[0] = 1;  // add
        e.xclient.data.l[1] = static_cast<long>(modal);
        e.xclient.data.l[3] = 1;  // from an application
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        XChangeProperty(d, w, state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<unsigned char*>(&modal), 1);
    }
    // Done by the server before the window is shown: the framework maps it
    // over a connection of its own, whose requests the server may otherwise
    // take first. A dialog the window manager sees without its owner is
    // placed as a window of its own (at the screen's corner, over the main
    // window), not centred over its owner.
    XSync(d, False);
}

std::optional<juce::Point<int>> shownWindowPosition(const juce::Component& window) {
    Display* d = display();
    const ::Window w = windowOf(&window);
    if (d == nullptr || w == 0) return std::nullopt;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, w, &attributes) == 0 || attributes.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return std::nullopt;
    return juce::Point<int>(x, y);
}

void requestWindowPosition(const juce::Component& window, juce::Point<int> position) {
    Display* d = display();
    const ::Window w = windowOf(&window);
    if (d == nullptr || w == 0) return;
    XMoveWindow(d, w, position.x, position.y);
    XFlush(d);
}

void keepNextModalAboveOwner() {
    juce::Component::SafePointer<juce::Component> owner(findDialogOwner(nullptr));
    juce::MessageManager::callAsync([owner] {
        auto* modal = juce::Component::getCurrentlyModalComponent();
        if (modal != nullptr && modal->getTopLevelComponent() != owner.getComponent())
            keepAboveOwner(*modal, owner.getComponent());
    });
}

}  // namespace Nerix

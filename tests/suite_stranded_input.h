#pragma once
// Input that Xlib has read into the window layer's queue while the program
// waited for a reply from the server: the connection then has nothing left
// to read, and JUCE, which takes events only when it has, does not see the
// input until the next byte comes. Tests strand a key or a click this way on
// purpose and check that the program hands it over by itself.
//
// Include after JUCE: Xlib's macros (KeyPress, None) rename JUCE's names.
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <utility>

namespace suite_test {

class StrandedInput {
public:
    // window: the native handle of the window that gets the input.
    explicit StrandedInput(unsigned long window) : window_(window), other_(XOpenDisplay(nullptr)) {}
    ~StrandedInput() {
        if (other_ != nullptr) XCloseDisplay(other_);
    }
    StrandedInput(const StrandedInput&) = delete;
    StrandedInput& operator=(const StrandedInput&) = delete;

    bool ready() const { return other_ != nullptr; }

    // A key pressed (and released) with the modifiers (ShiftMask,
    // ControlMask, Mod1Mask) held: each modifier's own key goes down before
    // it and up after it, as on a keyboard. JUCE follows the modifiers from
    // those keys alone, not from the state a key event carries.
    bool key(KeySym symbol, unsigned modifiers = 0) {
        const std::pair<unsigned, KeySym> modifierKeys[] = {
            {ShiftMask, XK_Shift_L}, {ControlMask, XK_Control_L}, {Mod1Mask, XK_Alt_L}};
        unsigned held = 0;
        for (const auto& [mask, modifier] : modifierKeys)
            if ((modifiers & mask) != 0) {
                if (!send(KeyPress, modifier, held)) return false;
                held |= mask;
            }
        if (!send(KeyPress, symbol, held) || !send(KeyRelease, symbol, held)) return false;
        for (const auto& [mask, modifier] : modifierKeys)
            if ((held & mask) != 0 && !send(KeyRelease, modifier, held)) return false;
        return strand();
    }

    // The left button pressed and released at (x, y) of the window.
    bool click(int x, int y) {
        XEvent event{};
        event.xbutton.window = window_;
        event.xbutton.root = DefaultRootWindow(other_);
        event.xbutton.time = CurrentTime;
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        event.xbutton.type = ButtonPress;
        if (XSendEvent(other_, window_, False, ButtonPressMask, &event) == 0) return false;
        event.xbutton.type = ButtonRelease;
        event.xbutton.state = Button1Mask;
        if (XSendEvent(other_, window_, False, ButtonReleaseMask, &event) == 0) return false;
        return strand();
    }

private:
    bool send(int type, KeySym symbol, unsigned state) {
        XEvent event{};
        event.xkey.type = type;
        event.xkey.window = window_;
        event.xkey.root = DefaultRootWindow(other_);
        event.xkey.time = CurrentTime;
        event.xkey.x = event.xkey.y = 10;
        event.xkey.state = state;
        event.xkey.keycode = XKeysymToKeycode(other_, symbol);
        event.xkey.same_screen = True;
        return XSendEvent(other_, window_, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event) != 0;
    }

    // Once the server has taken the events, they stand on the window
    // layer's connection ahead of any reply; asking the window layer for the
    // pointer waits for such a reply, and Xlib reads the events into its
    // queue on the way.
    bool strand() {
        XSync(other_, False);
        (void)juce::Desktop::getMousePosition();
        return true;
    }

    unsigned long window_;
    Display* other_;
};

}  // namespace suite_test

#pragma once
// JUCE's window layer does not survive a missing display: without one its
// first window call reads through a null connection and the program ends in
// a segmentation fault. A GUI program asks here first, before anything of
// the window layer starts, and ends with a message and kNoDisplayExitCode.

namespace platform::xsession {

// What a GUI program returns from main when no display can be opened.
inline constexpr int kNoDisplayExitCode = 2;

// Whether the display that DISPLAY names can be opened now.
bool displayAvailable();

// True when the display can be opened. Otherwise tells standard error that
// the program needs a graphical display and which one could not be opened
// ("<program> needs a graphical display; cannot open display ":1"."), and
// returns false; the caller then returns kNoDisplayExitCode from main.
bool requireDisplay(const char* programName);

}  // namespace platform::xsession

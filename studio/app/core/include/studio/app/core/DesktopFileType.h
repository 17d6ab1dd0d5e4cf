#pragma once
// Project files for the desktop: a freedesktop MIME type for *.lxprj and a
// desktop entry that opens such a file in the studio, in the user's data
// folder ($XDG_DATA_HOME, else ~/.local/share), so that a file manager or
// `xdg-open project.lxprj` opens a project in the studio. The entry starts
// the program through a link of its own in that folder: the program's name
// holds a blank, which the plain xdg-open cannot start from an entry.
#include <juce_core/juce_core.h>

namespace Nerix {

struct DesktopFileType {
    static constexpr const char* kMimeType = "application/x-lumivex-project";
    static constexpr const char* kEntryName = "lumivex-studio.desktop";

    // The user's data folder by the freedesktop rule (a relative
    // $XDG_DATA_HOME counts as unset).
    static juce::File dataHome();

    // Writes the MIME package, the desktop entry and the link to program
    // under dataHome; each only when it differs from what is there, and the
    // MIME database is rebuilt (update-mime-database) only when the package
    // changed, so a start that finds everything in place touches nothing.
    // False when a file could not be written.
    static bool install(const juce::File& program, const juce::File& dataHome);

    // The desktop entry's Exec value for a program path: quoted by the entry
    // format's rule when the path holds a character that needs it.
    static juce::String execLine(const juce::String& path);
};

}  // namespace Nerix

#include <studio/app/core/DesktopFileType.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Nerix {

namespace {

// The file gets the text unless it already holds it; written beside it and
// renamed over it, so a reader never sees half of it.
bool writeIfChanged(const juce::File& file, const juce::String& text, bool& changed) {
    changed = false;
    if (file.existsAsFile() && file.loadFileAsString() == text) return true;
    if (!file.getParentDirectory().createDirectory()) return false;
    const juce::TemporaryFile temp(file);
    if (!temp.getFile().replaceWithText(text, false, false, "\n") || !temp.overwriteTargetFileWithTemporary())
        return false;
    changed = true;
    return true;
}

// link -> target, unless it already points there; made beside it and renamed
// over it, so another start that does the same meanwhile finds one or the other.
bool linkIfChanged(const juce::File& link, const juce::File& target) {
    const std::string path = link.getFullPathName().toStdString();
    const std::string to = target.getFullPathName().toStdString();
    char current[4096];
    const ssize_t n = ::readlink(path.c_str(), current, sizeof(current) - 1);
    if (n >= 0 && std::string(current, size_t(n)) == to) return true;
    if (!link.getParentDirectory().createDirectory()) return false;
    const std::string temp = path + ".new-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(to.c_str(), temp.c_str()) != 0) return false;
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// A system tool, if installed; its outcome is not ours to report.
void runTool(const juce::StringArray& args) {
    juce::ChildProcess tool;
    if (tool.start(args, 0)) tool.waitForProcessToFinish(30000);
}

juce::String mimePackage() {
    return juce::String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                        "  <mime-type type=\"") +
           DesktopFileType::kMimeType +
           "\">\n"
           "    <comment>Lumivex Studio project</comment>\n"
           "    <sub-class-of type=\"application/xml\"/>\n"
           "    <glob pattern=\"*.lxprj\"/>\n"
           "    <root-XML namespaceURI=\"\" localName=\"NERIX_DOCUMENT\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

}  // namespace

juce::File DesktopFileType::dataHome() {
    const char* value = std::getenv("XDG_DATA_HOME");
    if (value != nullptr && juce::File::isAbsolutePath(juce::String::fromUTF8(value)))
        return juce::File(juce::String::fromUTF8(value));
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
}

juce::String DesktopFileType::execLine(const juce::String& path) {
    // The characters for which the entry format wants the argument quoted.
    const juce::String reserved = " \t\n\"'\\><~|&;$*?#()`";
    juce::String arg = path.replace("%", "%%");
    if (arg.containsAnyOf(reserved)) {
        juce::String quoted = "\"";
        for (const auto c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted << '\\';
            quoted << juce::String::charToString(c);
        }
        quoted << "\"";
        // The value itself is a string of the entry format: its backslashes double.
        arg = quoted.replace("\\", "\\\\");
    }
    return arg + " %f";
}

bool DesktopFileType::install(const juce::File& program, const juce::File& home) {
    bool ok = true, changed = false;
    const juce::File link = home.getChildFile("lumivex-studio/lumivex-studio");
    ok = linkIfChanged(link, program) && ok;

    const juce::File mime = home.getChildFile("mime");
    if (writeIfChanged(mime.getChildFile("packages/lumivex-studio.xml"), mimePackage(), changed)) {
        if (changed || !mime.getChildFile("mime.cache").existsAsFile())
            runTool({"update-mime-database", mime.getFullPathName()});
    } else {
        ok = false;
    }

    const juce::String entry = juce::String("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Lumivex Studio\n"
                                            "Comment=Record, edit and export multitrack DSD\n"
                                            "Exec=") +
                               execLine(link.getFullPathName()) +
                               "\n"
                               "Terminal=false\n"
                               "Categories=AudioVideo;Audio;\n"
                               "MimeType=" + kMimeType + ";\n";
    const juce::File applications = home.getChildFile("applications");
    if (writeIfChanged(applications.getChildFile(kEntryName), entry, changed)) {
        if (changed) runTool({"update-desktop-database", applications.getFullPathName()});
    } else {
        ok = false;
    }
    return ok;
}

}  // namespace Nerix

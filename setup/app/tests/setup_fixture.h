#pragma once
// A package folder for Setup's tests: version folders and stub installers
// that leave a marker file beside themselves when they run.
#include <juce_core/juce_core.h>

#include <shared/support/CZRTResource.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <suite_wait.h>

namespace setup_test {

class PackageFolder {
public:
    PackageFolder() {
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("setup-package-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        juce::File::getSpecialLocation(juce::File::tempDirectory).createDirectory();
        if (char* made = ::mkdtemp(pattern.data())) dir = juce::File(made);
    }
    ~PackageFolder() { dir.deleteRecursively(); }
    PackageFolder(const PackageFolder&) = delete;
    PackageFolder& operator=(const PackageFolder&) = delete;

    juce::File folder(const juce::String& relative) const {
        const juce::File f = dir.getChildFile(relative);
        f.createDirectory();
        return f;
    }

    // A stub installer: writes the number of its arguments into "<path>.ran".
    juce::File installer(const juce::String& relative, int mode = 0755) const {
        const juce::File f = dir.getChildFile(relative);
        f.getParentDirectory().createDirectory();
        f.replaceWithText("#!/bin/sh\necho \"$#\" > \"$0.ran\"\n", false, false, "\n");
        ::chmod(f.getFullPathName().toRawUTF8(), static_cast<mode_t>(mode));
        return f;
    }

    juce::File dir;
};

// Waits until the stub has left its marker; false when it never does.
inline bool ran(const juce::File& installer) {
    const juce::File marker(installer.getFullPathName() + ".ran");
    return suite_test::waitUntil([&] { return marker.existsAsFile() && marker.loadFileAsString().isNotEmpty(); },
                                 suite_test::kEventBound, std::chrono::milliseconds(10));
}

// The program's string table in a language, for one scope.
class StringTable {
public:
    explicit StringTable(const char* locale) {
        if (const char* old = std::getenv("LC_ALL")) saved_ = old;
        ::setenv("LC_ALL", locale, 1);
        table_ = CZRTSingleton<CZRTResource>::getInstance();
    }
    ~StringTable() {
        CZRTSingleton<CZRTResource>::release();
        if (saved_)
            ::setenv("LC_ALL", saved_->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;
    CZRTResource* operator->() const { return table_; }

private:
    std::optional<std::string> saved_;
    CZRTResource* table_ = nullptr;
};

}  // namespace setup_test

#pragma once
#include <gtest/gtest.h>
#include <studio/NerixDocument.h>

#include <string>
#include <vector>

namespace doctest_util {

// A temporary folder per test, removed afterwards.
struct TempFolder {
    juce::TemporaryFile holder;
    juce::File dir;
    TempFolder() : dir(holder.getFile()) { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

// Joins lines with CR LF, as the project file writes them.
inline juce::String crlf(std::initializer_list<const char*> lines) {
    juce::String out;
    for (auto* l : lines) out << l << "\r\n";
    return out;
}

inline juce::File writeProject(const juce::File& dir, const juce::String& name, const juce::String& text) {
    auto f = dir.getChildFile(name);
    f.replaceWithText(text, false, false, "\r\n");
    return f;
}

// Project file text: our own header plus the given root contents.
inline juce::String project(const juce::String& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NERIX_DOCUMENT>\n" + body + "\n</NERIX_DOCUMENT>\n";
}

// Records every prompt and answers as scripted.
struct ScriptedPrompts : Nerix::DocumentPrompts {
    std::vector<std::string> calls;
    bool overwriteAnswer = true;
    juce::File saveAsChoice;
    void showNoWriteAccessMessage(const juce::String& folder) override { calls.push_back("noWrite:" + folder.toStdString()); }
    void showCannotCreateMessage(bool folder, const juce::String& path) override {
        calls.push_back(std::string(folder ? "cannotCreateFolder:" : "cannotCreateFile:") + path.toStdString());
    }
    bool confirmOverwrite(const juce::String& path) override {
        calls.push_back("overwrite:" + path.toStdString());
        return overwriteAnswer;
    }
    juce::File chooseSaveAsFile() override {
        calls.push_back("chooser");
        return saveAsChoice;
    }
    void showSaveFailedMessage(const juce::String& path) override { calls.push_back("saveFailed:" + path.toStdString()); }
};

}  // namespace doctest_util

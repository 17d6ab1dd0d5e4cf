#pragma once
#include <studio/app/document/NerixDocument.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A temporary folder per test, and the document's questions answered by script.
class DocumentTest : public ::testing::Test {
public:
    void SetUp() override {
        // createTempFile() picks an unused name without creating anything, so the folder has to be
        // made in a second step.
        folder_ = juce::File::createTempFile("nerix-doc");
        folder_.createDirectory();
    }
    void TearDown() override { folder_.deleteRecursively(); }

    juce::String path(const juce::String& relative) const { return folder_.getChildFile(relative).getFullPathName(); }

    // Writes a project file with the given lines (joined by CR LF).
    juce::String writeProject(const juce::String& name, std::initializer_list<const char*> lines) const {
        juce::String text;
        for (const char* l : lines) text << l << "\r\n";
        const juce::File f = folder_.getChildFile(name);
        f.getParentDirectory().createDirectory();
        // The two false arguments give UTF-8 without a byte order mark.
        f.replaceWithText(text, false, false, "\r\n");
        return f.getFullPathName();
    }

    static std::string bytesOf(const juce::String& file) {
        juce::MemoryBlock block;
        juce::File(file).loadFileAsData(block);
        return std::string(static_cast<const char*>(block.getData()), block.getSize());
    }

    // Records each call as a line in messages, with "? " before a question and "choose " before a
    // file dialog. Set answer and chosen before the call under test; the empty default of chosen
    // acts as a cancelled dialog, on which saveAs() returns false.
    struct ScriptedUi : NerixDocumentUi {
        void showMessage(const juce::String& text) override { messages.push_back(text.toStdString()); }
        void showPathMessage(const juce::String& text, const juce::String& path) override {
            messages.push_back(text.toStdString() + " | " + path.toStdString());
        }
        bool askOkCancel(const juce::String& text, const juce::String& path) override {
            messages.push_back("? " + text.toStdString() + " | " + path.toStdString());
            return answer;
        }
        juce::String chooseFileToSave(const juce::String& title, const juce::String& pattern) override {
            messages.push_back("choose " + title.toStdString() + " " + pattern.toStdString());
            return chosen;
        }
        std::vector<std::string> messages;
        bool answer = true;
        juce::String chosen;
    };

    juce::File folder_;
};

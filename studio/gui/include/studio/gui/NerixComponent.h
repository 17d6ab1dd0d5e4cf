#pragma once
// The main component: holds the open project and runs the commands of the
// main window. The views (track view, meters, transport buttons) and the
// transport engine are not part of it yet; nothing here pretends to record
// or play.
#include <studio/gui/GuiDocumentPrompts.h>
#include <studio/gui/MenuButton.h>
#include <studio/app/document/NerixDocument.h>
#include <studio/app/core/RecentFiles.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Nerix {

class NerixComponent : public juce::Component, public juce::ApplicationCommandTarget, public MenuButton::Model {
public:
    // The application fills the title-bar menu.
    class MenuFiller {
    public:
        virtual ~MenuFiller() = default;
        virtual void fillApplicationMenu(juce::PopupMenu& menu) = 0;
    };

    NerixComponent(juce::ApplicationCommandManager* commands, MenuFiller* menuFiller, RecentFiles* recentFiles);
    ~NerixComponent() override;

    // ---- opening and closing projects ----
    bool openProject(const juce::String& path);
    bool openProjectWithChooser();
    void setDocument(std::unique_ptr<NerixDocument> document);
    bool confirmCloseDocument(bool close);
    void closeDocument();
    bool stopAndCloseDocument();
    NerixDocument* getDocument() const { return document_.get(); }

    // ---- commands ----
    bool isBusy() const;
    bool performCommand(int commandId);
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override { return performCommand(info.commandID); }

    void fillMenu(juce::PopupMenu& menu) override;

    void paint(juce::Graphics& g) override;

private:
    juce::String describeLoadError(NerixDocument::LoadError error) const;

    juce::ApplicationCommandManager* commands_;
    MenuFiller* menuFiller_;
    RecentFiles* recentFiles_;
    GuiDocumentPrompts prompts_;
    std::unique_ptr<NerixDocument> document_;
    // Seam for the transport engine: once it exists the component creates it
    // here, stops it before a project changes hands and releases its recorder
    // when a never-recorded project is closed.
};

}  // namespace Nerix

#pragma once
// The export window of the browser user interface as named parameters
// ("Export/..."), and the holder that owns the option sets behind it: the
// window's lists are published from the sets, the browser's choices go into
// the sets (which cascade and publish back what they accepted), and OK starts
// a file export through the export manager, storing the sets once it runs.
//
// The sets are changed by the parameter job thread (the window's listeners)
// and by the message thread (the holder's jobs); the holder's lock keeps them
// to one thread at a time.
#include <player/parameters/export/ExportParameters.h>

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Lumivex {

class ExportManager;
class ExportSongSource;
class LXParameterManager;
class ParameterBase;
struct FileExportOptions;
class ExportWindowParameter;

class ExportParameterHolder : private ExportParameterListener, private juce::Timer {
public:
    // sources: whether source 0 (a current song) and 1 (a playlist with songs) may be chosen.
    ExportParameterHolder(ExportManager& manager, ExportSongSource& songs, ExportTextLookup lookup = {},
                          CommonExportParameter::SourceCheck sources = {});
    ~ExportParameterHolder() override;

    // Every access to the sets holds this lock.
    std::recursive_mutex& lock() { return lock_; }
    CommonExportParameter& common() { return common_; }
    FileExportParameter& file() { return file_; }
    ExportSongSource& songs() { return songs_; }
    ExportManager& manager() { return manager_; }
    void setWindow(ExportWindowParameter* window) { window_ = window; }

    bool setItemText(ExportParameter& set, int item, const std::string& text);
    std::vector<std::string> getOutputFolders();
    void setOutputFolders(std::vector<std::string> folders);

    // Closes the window and starts the export 100 ms later on the message
    // thread. Requests made meanwhile are queued, never dropped.
    void requestFileExport();
    // The export itself (message thread): a session from copies of the sets,
    // checked and started by the manager; the sets are stored once it runs.
    bool startFileExport();
    static FileExportOptions makeOptions(const CommonExportParameter& common, const FileExportParameter& file);

private:
    void itemChanged(ExportParameter& set, int item) override;
    void timerCallback() override;

    ExportManager& manager_;
    ExportSongSource& songs_;
    std::recursive_mutex lock_;
    CommonExportParameter common_;
    FileExportParameter file_;
    ExportWindowParameter* window_ = nullptr;
    std::mutex jobsLock_;
    std::deque<std::function<void()>> jobs_;
};

class ExportWindowParameter {
public:
    ExportWindowParameter(LXParameterManager& registry, ExportParameterHolder& holder);
    ~ExportWindowParameter();

    void registerParameters();
    void refreshAll();
    // Publishes one parameter; false for names it does not handle.
    bool refreshItem(const std::string& name);
    void refreshOutputFolders();
    void updateEnable();
    bool isDitherApplicable();
    bool isDsdFilterApplicable();

    // The parameter that shows an item of a set; empty when none does.
    std::string nameOf(const ExportParameter& set, int item);

private:
    class ChoiceListener;
    class ActionListener;
    ParameterBase* get(const char* name) const;
    // (set, item) shown by a list parameter; set null when none.
    std::pair<ExportParameter*, int> target(const std::string& name);
    void publishChoices(const char* name, const ExportParameter& set, int item);
    void onShow(bool shown);
    void onOk();
    void onCancel();
    void onSelectedFolder(const std::string& folder);
    void onFolderListPosition(int position);
    friend class ChoiceListener;
    friend class ActionListener;

    LXParameterManager& registry_;
    ExportParameterHolder& holder_;
};

}  // namespace Lumivex

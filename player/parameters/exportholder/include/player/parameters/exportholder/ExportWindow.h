#pragma once
// The export window of the browser user interface as named parameters
// ("Export/..."): its lists are published from the holder's sets, the
// browser's choices go into the sets (which cascade and publish back what
// they accepted), and OK asks the holder to start a file export.
#include <player/parameters/exportholder/ExportParameterHolder.h>

#include <memory>
#include <string>
#include <utility>

namespace Lumivex {

class LXParameterManager;
class ParameterBase;

class ExportWindowParameter {
public:
    ExportWindowParameter(LXParameterManager& registry, ExportParameterHolder& holder);
    ~ExportWindowParameter();

    void registerParameters();
    void refreshAll();
    // Publishes one parameter; false for names it does not handle.
    bool refreshItem(const std::string& name);
    void refreshOutputFolders();
    // Publishes the converter-quality choices of the file export's settings.
    void updateQualityChoices();
    void updateEnable();
    bool isShown() const;
    // Hides the window.
    void close();
    bool isDitherApplicable();
    bool isDsdFilterApplicable();

    // Publishes an item's value to a parameter that no window refreshed: the
    // selected position of a choice item, the text of a text item.
    void publishValue(const std::string& name, const ExportParameter& set, int item);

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
    // The window's folder list, bound to the file export set as its folder chooser.
    std::unique_ptr<ExportParameter::ComponentBinder> folderBinding_;
};

}  // namespace Lumivex


#pragma once
// The export option sets as the settings windows read and change them: each
// of the four sets is an ExportParameter the export side owns (or none yet),
// read into items under the lock that guards the sets.

#include <player/parameters/export/ExportParameters.h>
#include <player/parameters/exportsets/ExportSettings.h>

#include <mutex>

namespace Lumivex {

class ExportSetsView final : public ExportSettings {
public:
    struct Sets {
        CommonExportParameter* common = nullptr;
        FileExportParameter* file = nullptr;
        ExportParameter* recording = nullptr;
        ExportParameter* discBurn = nullptr;
    };
    // lock: held around every access to the sets (the export window's holder lock).
    ExportSetsView(Sets sets, std::recursive_mutex& lock) : sets_(sets), lock_(lock) {}

    std::optional<ExportItem> item(ExportSet set, int index) const override;
    void setItemText(ExportSet set, int index, const std::string& text) override;
    void selectChoice(ExportSet set, int index, int choice) override;
    std::vector<std::string> temporaryFolders() const override;
    void setTemporaryFolders(std::vector<std::string> folders) override;
    std::vector<std::string> outputFolders() const override;
    void setOutputFolders(std::vector<std::string> folders) override;
    void loadFromRegistry(ExportSet set) override;
    void saveToRegistry(ExportSet set) override;

private:
    ExportParameter* of(ExportSet set) const;

    Sets sets_;
    std::recursive_mutex& lock_;
};

}  // namespace Lumivex

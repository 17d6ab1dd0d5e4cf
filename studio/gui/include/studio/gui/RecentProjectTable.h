#pragma once
// The recently used projects as a sortable table: name, sample rate, number
// of tracks and last change of each project file. Rows sort by JUCE's
// natural comparison of their cell texts; the sort column and direction are
// kept in the preferences from one showing to the next.
#include <studio/app/document/NerixDocument.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class VPreferenceBase;

namespace Nerix {

class RecentProjectTable : public juce::Component, public juce::TableListBoxModel {
public:
    enum ColumnId { nameColumn = 1, rateColumn = 2, tracksColumn = 3, dateColumn = 4, leftSpacer = 5, rightSpacer = 6 };

    // Told of selection changes and of a double click on a row.
    class Owner {
    public:
        virtual ~Owner() = default;
        virtual void recentSelectionChanged() = 0;
        virtual void recentRowDoubleClicked() = 0;
    };

    class Item {
    public:
        explicit Item(const juce::String& path) : document(path) {}
        virtual ~Item() = default;
        NerixDocument document;
    };

    class RecentProjectTableListBox : public juce::TableListBox {
    public:
        using juce::TableListBox::TableListBox;
        // Page Up and Page Down move the view, not the selection.
        bool keyPressed(const juce::KeyPress& key) override;
    };

    // preferences may be null: the sort order then starts as name, forwards,
    // and is not kept.
    RecentProjectTable(Owner* owner, VPreferenceBase* preferences);
    ~RecentProjectTable() override;

    // The projects of the list, in its order, leaving out openPath, paths
    // without ".lxprj" and files that are gone; then sorted.
    void loadRecentProjects(const juce::StringArray& recent, const juce::String& openPath);
    int getSelectedRow() const;
    juce::String getSelectedProjectPath() const;
    juce::String getCellText(int row, int columnId) const;
    RecentProjectTableListBox& getListBox() { return list_; }

    int getNumRows() override { return static_cast<int>(items_.size()); }
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    void cellClicked(int row, int columnId, const juce::MouseEvent&) override;
    void cellDoubleClicked(int row, int columnId, const juce::MouseEvent&) override;
    void backgroundClicked(const juce::MouseEvent&) override { list_.deselectAllRows(); }
    void sortOrderChanged(int columnId, bool forwards) override;
    int getColumnAutoSizeWidth(int columnId) override;
    void selectedRowsChanged(int) override;
    void resized() override;

private:
    static constexpr int kScrollBarThickness = 10;

    juce::Font font_;
    RecentProjectTableListBox list_;
    std::vector<std::unique_ptr<Item>> items_;
    Owner* owner_;
    VPreferenceBase* preferences_;
    int sortColumn_ = 1;
    bool sortForward_ = true;
};

}  // namespace Nerix

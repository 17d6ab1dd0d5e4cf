/*
 * Shows the recent projects as a sortable table, one row per project file that still exists.
 * Loading turns the paths into items_, and a row number is an index into that vector, so sorting
 * reorders items_ itself. Painting, sorting and column sizing read the same cell text. The sort
 * column and direction come from the preferences at construction, are applied at each load and are
 * written back from the header at destruction. Selection changes and double clicks are passed on
 * to the owner.
 */
#include <studio/gui/RecentProjectTable.h>
#include <studio/gui/Strings.h>
#include <studio/gui/TextFormat.h>

#include <shared/support/VPreferenceBase.h>
#include <studio/app/core/Preference.h>

#include <algorithm>
#include <cmath>

namespace Nerix {

// The base class would move the selected row on Page Up and Page Down; here those keys move just
// the scroll bar, and the selection stays.
bool RecentProjectTable::RecentProjectTableListBox::keyPressed(const juce::KeyPress& key) {
    if (key.isKeyCode(juce::KeyPress::pageUpKey) || key.isKeyCode(juce::KeyPress::pageDownKey)) {
        getVerticalScrollBar().moveScrollbarInPages(key.isKeyCode(juce::KeyPress::pageUpKey) ? -1 : 1);
        // Reports the key as not consumed, so JUCE goes on to offer it to the parent components.
        return false;
    }
    return juce::TableListBox::keyPressed(key);
}

RecentProjectTable::RecentProjectTable(Owner* owner, VPreferenceBase* preferences)
    : list_("RecentProjects", this), owner_(owner), preferences_(preferences) {
    addAndMakeVisible(list_);
    list_.setMultipleSelectionEnabled(false);
    list_.setRowHeight(36);
    list_.setHeaderHeight(28);
    list_.setOutlineThickness(0);
    list_.getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff808080));
    list_.getViewport()->setScrollBarThickness(kScrollBarThickness);
    list_.setColour(juce::ListBox::outlineColourId, juce::Colour(0xff464646));
    list_.setColour(juce::ListBox::backgroundColourId, juce::Colours::black);
    list_.setColour(juce::ListBox::textColourId, juce::Colour(0xffe6e6e6));
    auto& header = list_.getHeader();
    header.setStretchToFitActive(true);
    header.setColour(juce::TableHeaderComponent::backgroundColourId, juce::Colour(0xff3c3c3c));
    header.setColour(juce::TableHeaderComponent::outlineColourId, juce::Colour(0xff3c3c3c));
    header.setColour(juce::TableHeaderComponent::highlightColourId, juce::Colour(0xff3c3c3c));
    header.setColour(juce::TableHeaderComponent::textColourId, juce::Colours::white);
    const int visible = juce::TableHeaderComponent::visible;
    // The two spacer columns go without the sortable flag, so a click on their header does not
    // sort.
    const int sortable = visible | juce::TableHeaderComponent::sortable;
    header.addColumn({}, leftSpacer, 50, 50, -1, visible);
    header.addColumn(getString("ProjectName"), nameColumn, 200, 200, -1, sortable);
    header.addColumn(getString("SampleRate"), rateColumn, 130, 130, -1, sortable);
    header.addColumn(getString("NumberOfTracks"), tracksColumn, 60, 60, -1, sortable);
    header.addColumn(getString("ModifiedDate"), dateColumn, 140, 140, -1, sortable);
    header.addColumn({}, rightSpacer, 50, 50, -1, visible);
    // The saved sort is just stored here; loadRecentProjects hands it to the header once there are
    // rows to sort.
    if (preferences_ != nullptr) {
        sortColumn_ = preferences_->getInt(Preference::kRecentTableSortColumn, 1);
        sortForward_ = preferences_->getInt(Preference::kRecentTableSortForward, 1) != 0;
    }
}

RecentProjectTable::~RecentProjectTable() {
    if (preferences_ != nullptr) {
        const auto& header = list_.getHeader();
        // Column 0 means that the header has no sort column. The range check in loadRecentProjects
        // then leaves the next list in the order it was given.
        const int column = header.getSortColumnId();
        preferences_->setInt(Preference::kRecentTableSortColumn, column);
        preferences_->setInt(Preference::kRecentTableSortForward, column == 0 || header.isSortedForwards() ? 1 : 0);
    }
}

void RecentProjectTable::loadRecentProjects(const juce::StringArray& recent, const juce::String& openPath) {
    items_.clear();
    for (const auto& path : recent) {
        // Skipped paths leave no gap, so a row number need not match a position in recent.
        if (path == openPath || !path.contains(".lxprj") || !juce::File(path).exists()) continue;
        items_.push_back(std::make_unique<Item>(path));
    }
    list_.updateContent();
    // Setting the header's sort column sorts the rows once the header has
    // told its list; sorting now as well lets the rows show sorted at once.
    if (juce::isPositiveAndBelow(sortColumn_ - 1, 6)) {
        list_.getHeader().setSortColumnId(sortColumn_, sortForward_);
        // The header stays silent when the same column and direction are set again, so on a second
        // load this call is what sorts the new rows.
        sortOrderChanged(sortColumn_, sortForward_);
    }
}

int RecentProjectTable::getSelectedRow() const {
    return list_.getNumSelectedRows() == 1 ? list_.getSelectedRow() : -1;
}

juce::String RecentProjectTable::getSelectedProjectPath() const {
    const int row = getSelectedRow();
    if (!juce::isPositiveAndBelow(row, static_cast<int>(items_.size()))) return {};
    return items_[static_cast<size_t>(row)]->document.getFilePath();
}

juce::String RecentProjectTable::getCellText(int row, int columnId) const {
    if (!juce::isPositiveAndBelow(row, static_cast<int>(items_.size()))) return {};
    const auto& doc = items_[static_cast<size_t>(row)]->document;
    // A document without a root keeps its row, but its cells are blank and it sorts as empty text.
    if (doc.getRoot() == nullptr) return {};
    switch (columnId) {
        case nameColumn: return doc.getProjectName();
        case rateColumn: return formatSampleRate(doc.getAudioDeviceFS(), false);
        case tracksColumn: return juce::String(doc.getNumberOfTracks());
        case dateColumn:
            // Fixed-width fields from year down to second make text order equal time order, which
            // sortOrderChanged relies on.
            return juce::File(doc.getFilePath()).getLastModificationTime().formatted("%Y-%m-%d %H:%M:%S");
        default: return {};
    }
}

void RecentProjectTable::paintRowBackground(juce::Graphics& g, int, int width, int height, bool selected) {
    g.fillAll(juce::Colours::black);
    g.setColour(juce::Colour(selected ? 0xff477d99 : 0xff232323));
    // One pixel stays black above and below, so rows of 36 pixels show bars of 34 with a gap of 2
    // between them.
    g.fillRect(0, 1, width, height - 2);
}

void RecentProjectTable::paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool) {
    if (row >= getNumRows()) return;
    if (columnId == leftSpacer || columnId == rightSpacer) {
        g.fillAll(juce::Colours::black);
        return;
    }
    g.setColour(juce::Colour(0xffe6e6e6));
    g.setFont(font_);
    g.drawText(getCellText(row, columnId), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
    g.setColour(juce::Colour(0x33000000));
    g.fillRect(width - 1, 0, 1, height);
}

void RecentProjectTable::cellClicked(int row, int columnId, const juce::MouseEvent&) {
    // JUCE has already selected the row by now, so a click beside the visible bar has to undo
    // that.
    if (columnId == leftSpacer || columnId == rightSpacer) list_.deselectAllRows();
    juce::ignoreUnused(row);
}

void RecentProjectTable::cellDoubleClicked(int, int columnId, const juce::MouseEvent&) {
    if (columnId == leftSpacer || columnId == rightSpacer) return;
    if (owner_ != nullptr && getSelectedRow() >= 0) owner_->recentRowDoubleClicked();
}

void RecentProjectTable::sortOrderChanged(int columnId, bool forwards) {
    if (columnId < 1 || columnId > 6) return;
    // The range test needs the ids from rateColumn to dateColumn to stay contiguous; other ids
    // sort by name.
    const int byColumn = columnId >= rateColumn && columnId <= dateColumn ? columnId : nameColumn;
    std::vector<std::pair<juce::String, std::unique_ptr<Item>>> keyed;
    // Read the keys while each item is still in place: getCellText looks into items_, and the
    // moves below leave null pointers there.
    for (size_t i = 0; i < items_.size(); ++i) keyed.emplace_back(getCellText(static_cast<int>(i), byColumn), nullptr);
    for (size_t i = 0; i < items_.size(); ++i) keyed[i].second = std::move(items_[i]);
    std::stable_sort(keyed.begin(), keyed.end(), [forwards](const auto& a, const auto& b) {
        // Natural order puts 9 tracks before 12. Descending flips the comparison instead of
        // reversing the result, so equal rows keep their earlier order either way.
        const int c = a.first.compareNatural(b.first);
        return forwards ? c < 0 : c > 0;
    });
    for (size_t i = 0; i < items_.size(); ++i) items_[i] = std::move(keyed[i].second);
    sortColumn_ = columnId;
    sortForward_ = forwards;
    // The selection is held as row numbers, which may now belong to other projects.
    list_.deselectAllRows();
    list_.updateContent();
    list_.repaint();
}

int RecentProjectTable::getColumnAutoSizeWidth(int columnId) {
    // Without rows the result is 32 + 8 = 40; a widest text of 50.2 pixels gives 51 + 8 = 59.
    int widest = 32;
    for (int row = 0; row < getNumRows(); ++row)
        widest = std::max(widest, static_cast<int>(std::ceil(font_.getStringWidthFloat(getCellText(row, columnId)))));
    return 8 + widest;
}

void RecentProjectTable::selectedRowsChanged(int) {
    if (owner_ != nullptr) owner_->recentSelectionChanged();
}

void RecentProjectTable::resized() {
    list_.setBounds(getLocalBounds());
    auto& header = list_.getHeader();
    // With stretching on, each width set below would resize the other columns again.
    header.setStretchToFitActive(false);
    // The track-count column is as wide as its header text (in the header's
    // font), so that the header is never cut; the project name takes the rest.
    const int tracksWidth =
        std::max(60, juce::Font(14.0f, juce::Font::bold).getStringWidth(header.getColumnName(tracksColumn)) + 16);
    // 370 is the sum of the fixed columns, 50 + 130 + 140 + 50. A table 900 wide with a track
    // column of 100 leaves the name 430, less the scroll bar.
    const int widths[] = {50, std::max(200, getWidth() - kScrollBarThickness - 370 - tracksWidth), 130, tracksWidth,
                          140, 50};
    const int ids[] = {leftSpacer, nameColumn, rateColumn, tracksColumn, dateColumn, rightSpacer};
    for (int i = 0; i < 6; ++i) header.setColumnWidth(ids[i], widths[i]);
    header.setStretchToFitActive(true);
}

}  // namespace Nerix

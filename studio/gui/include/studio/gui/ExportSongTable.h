#pragma once
// The songs of the export dialog: one row per song of the project, exported
// while its row is selected, with its title, artist and track numbering
// edited in place. Tab, Shift+Tab, Up, Down and F2 move the editor between
// cells.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class NerixDocument;

namespace Nerix {


class ExportSongTable : public juce::Component, public juce::TableListBoxModel {
public:
    class IExportSong {
    public:
        virtual ~IExportSong() = default;
        virtual bool isIncluded() const = 0;
        virtual juce::String getTitle() const = 0;
        virtual juce::String getArtist() const = 0;
        virtual int getTrackNumber() const = 0;
        virtual int getTrackTotal() const = 0;
        virtual int64_t getStartPosition() const = 0;
        virtual int64_t getEndPosition() const = 0;
    };

    class ExportSong : public IExportSong {
    public:
        bool isIncluded() const override { return included; }
        juce::String getTitle() const override { return title; }
        juce::String getArtist() const override { return artist; }
        int getTrackNumber() const override { return trackNumber; }
        int getTrackTotal() const override { return trackTotal; }
        int64_t getStartPosition() const override { return startPosition; }
        int64_t getEndPosition() const override { return endPosition; }

        bool included = true;
        juce::String title, artist;
        int trackNumber = -1;  // -1: none
        int trackTotal = -1;
        int64_t startPosition = 0, endPosition = 0;
        double durationSeconds = 0.0;
    };

    // Column ids. 5 and 6 are the two halves of the track-number column 4.
    enum Column {
        numberColumn = 1, titleColumn = 2, artistColumn = 3, trackColumn = 4, trackNumberColumn = 5,
        trackTotalColumn = 6, durationColumn = 7, leftPadding = 8, middlePadding = 9, rightPadding = 10
    };
    static constexpr int kRowHeight = 36;
    static constexpr int kScrollBarThickness = 10;

    class ICell;
    class CellLabel;
    class SongNumCellLabel;
    class PaddingCellLabel;
    class EditableTextCellLabel;
    class TrackNumCellComponent;

    ExportSongTable();
    ~ExportSongTable() override;

    void loadSongs(const NerixDocument* document);
    void clearSongs();
    juce::String getCellText(int column, int row) const;
    void setCellText(int column, int row, const juce::String& text);
    // Opens the editor of a cell, wrapping rows and columns as Tab and the
    // arrow keys move through the table.
    void editCell(int row, int column);
    // The cell editCell reaches for (row, column), after wrapping.
    static void wrapCell(int rows, int& row, int& column);
    // The cell whose editor is open, or (-1, -1), and that editor.
    std::pair<int, int> getEditingCell() const;
    juce::TextEditor* getCurrentEditor();

    juce::TableListBox& getList() { return list_; }
    // A selected row is a song included in the export.
    bool includedSelectedRow(int row) const;
    std::vector<std::unique_ptr<ExportSong>> songs;

    int getNumRows() override { return int(songs.size()); }
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell(int row, int column, bool selected, juce::Component* existing) override;
    void backgroundClicked(const juce::MouseEvent&) override;
    void selectedRowsChanged(int lastRowSelected) override;
    int getColumnAutoSizeWidth(int column) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

private:
    class ExportTableListBox : public juce::TableListBox {
    public:
        using juce::TableListBox::TableListBox;
        bool keyPressed(const juce::KeyPress& key) override;
    };
    EditableTextCellLabel* findEditableLabel(int row, int column);

    juce::Font font_;
    ExportTableListBox list_;
};

}  // namespace Nerix

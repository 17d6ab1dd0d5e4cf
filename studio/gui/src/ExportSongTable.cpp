/*
 * Shows the songs of a document in a table whose row selection is the set of songs to export.
 * loadSongs turns the document's entries into songs and selects them all; the list then gets a
 * component per cell from refreshComponentForCell, which reads its text with getCellText and hands
 * an edit back through setCellText. A selection change reaches selectedRowsChanged, which copies
 * it into the songs' included flags. Moving keys in an open editor commit the text and lead to
 * editCell, which wraps the target, scrolls to it and opens the next editor.
 */
#include <studio/gui/ExportSongTable.h>

#include <studio/gui/LookAndFeels.h>
#include <studio/gui/Strings.h>
#include <studio/gui/TextFormat.h>
#include <studio/app/core/VLogger.h>
#include <studio/app/document/NerixDocument.h>

#include <optional>

namespace Nerix {

namespace {

const juce::Colour kCellText(0xffe6e6e6);

juce::String headerText(const char* key, const char* english) {
    const juce::String t = getString(key);
    return t.isNotEmpty() ? t : juce::String(english);
}

}  // namespace

// What every cell component of the table is: it knows its table, row and
// column, is brought up to date for a cell and may open an editor there.
class ExportSongTable::ICell {
public:
    explicit ICell(ExportSongTable& table) : table_(table) {}
    virtual ~ICell() = default;
    // The list reuses cell components while it scrolls, so the row kept here holds just until the
    // next call.
    virtual void update(int row, int column) {
        row_ = row;
        column_ = column;
    }
    // Opens the cell's editor; false when the cell has none.
    virtual bool startEditing() = 0;
    bool includedSelectedRow() const {
        NERIX_TRACE("ICell::includedSelectedRow bgn");
        const bool included = table_.includedSelectedRow(row_);
        NERIX_TRACE("ICell::includedSelectedRow end");
        return included;
    }
    int row() const { return row_; }
    int column() const { return column_; }

protected:
    ExportSongTable& table_;
    int row_ = 0, column_ = 0;
};

// A label of one cell: shows the cell's text and hands an edit back to the table.
class ExportSongTable::CellLabel : public juce::Label, public ICell {
public:
    explicit CellLabel(ExportSongTable& table) : ICell(table) {
        setFont(juce::Font(14.0f));
        setColour(juce::Label::textColourId, kCellText);
        setColour(juce::Label::backgroundColourId, juce::Colour(0xff232323));
        setColour(juce::Label::outlineColourId, juce::Colour(0x33000000));
    }
    void update(int row, int column) override {
        ICell::update(row, column);
        // The table's accessors take the column first, the reverse of update. Setting a
        // juce::Label's text also closes its open editor and drops what was typed.
        setText(table_.getCellText(column, row), juce::dontSendNotification);
    }
    void textWasEdited() override { table_.setCellText(column_, row_, getText()); }
    void paint(juce::Graphics& g) override {
        NERIX_TRACE("CellLabel::paint bgn");
        juce::Label::paint(g);
        NERIX_TRACE("CellLabel::paint end");
    }
};

class ExportSongTable::PaddingCellLabel : public CellLabel {
public:
    using CellLabel::CellLabel;
    bool startEditing() override { return false; }
    void paint(juce::Graphics& g) override {
        NERIX_TRACE("PaddingCellLabel::paint bgn");
        g.fillAll(juce::Colours::black);
        NERIX_TRACE("PaddingCellLabel::paint end");
    }
};

// The row number in a box; a click in the box includes or leaves out the song.
class ExportSongTable::SongNumCellLabel : public CellLabel {
public:
    using CellLabel::CellLabel;
    bool startEditing() override { return false; }
    // A 32 pixel square in the middle of the cell, used both for drawing and for the hit test so
    // that the two agree. In a cell 70 wide it starts at (70 - 32) / 2 = 19.
    juce::Rectangle<int> box() const { return {(getWidth() - 32) / 2, (getHeight() - 32) / 2, 32, 32}; }
    void paint(juce::Graphics& g) override {
        NERIX_TRACE("SongNumCellLabel::paint bgn");
        g.fillAll(juce::Colours::black);
        // Read at paint time and not stored, so a selection change shows after a repaint, which
        // selectedRowsChanged asks for.
        const bool included = includedSelectedRow();
        g.setColour(juce::Colour(included ? 0xff477d99 : 0xff232323));
        g.fillRect(box());
        g.setColour(kCellText.withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
        g.setFont(getFont());
        g.drawText(getText(), box(), juce::Justification::centred);
        NERIX_TRACE("SongNumCellLabel::paint end");
    }
    void mouseDown(const juce::MouseEvent& e) override {
        if (!box().contains(e.getPosition())) return;
        auto& list = table_.getList();
        // The flags of selectRow mean no scrolling and no deselecting of others, so a click
        // toggles this one song and leaves the rest of the export set as it was.
        if (includedSelectedRow())
            list.deselectRow(row_);
        else
            list.selectRow(row_, true, false);
    }
};

// A text cell that can open an editor in place. The duration column uses it too but stays
// read-only, because update leaves editable false there.
class ExportSongTable::EditableTextCellLabel : public CellLabel {
public:
    class CellTextEditor : public juce::TextEditor {
    public:
        explicit CellTextEditor(EditableTextCellLabel& owner) : owner_(owner) {}
        bool keyPressed(const juce::KeyPress& key) override {
            const int row = owner_.row(), column = owner_.column();
            const auto mods = key.getModifiers();
            // The target is {row, column} and may lie outside the table, as editCell wraps it: Tab
            // on the track total gives trackTotalColumn + 1, which becomes the title of the next
            // row. Artist and track number are joined by hand; the other steps add or subtract
            // one, so title and artist, and number and total, need neighbouring ids.
            std::optional<std::pair<int, int>> target;
            if (key.getKeyCode() == juce::KeyPress::F2Key)
                target = {0, titleColumn};
            else if (key.getKeyCode() == juce::KeyPress::tabKey && mods.isShiftDown())
                target = {row, column == trackNumberColumn ? artistColumn : column - 1};
            else if (key.getKeyCode() == juce::KeyPress::tabKey && !mods.isAnyModifierKeyDown())
                target = {row, column == artistColumn ? trackNumberColumn : column + 1};
            else if (key.getKeyCode() == juce::KeyPress::upKey && !mods.isAnyModifierKeyDown())
                target = {row - 1, column};
            else if (key.getKeyCode() == juce::KeyPress::downKey && !mods.isAnyModifierKeyDown())
                target = {row + 1, column};
            if (!target) return juce::TextEditor::keyPressed(key);
            // Has to be set before the Return is passed on, since the owner's Return handler picks
            // it up.
            owner_.pending_ = target;
            // As Return: the text is committed and the editor closes.
            return juce::TextEditor::keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        }

    private:
        EditableTextCellLabel& owner_;
    };

    using CellLabel::CellLabel;
    void update(int row, int column) override {
        CellLabel::update(row, column);
        editable = column == titleColumn || column == artistColumn || column == trackNumberColumn ||
                   column == trackTotalColumn;
    }
    bool startEditing() override {
        if (!editable) return false;
        showEditor();
        return true;
    }
    void mouseDown(const juce::MouseEvent&) override { startEditing(); }
    void mouseUp(const juce::MouseEvent&) override {}
    void mouseDoubleClick(const juce::MouseEvent&) override {}
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override {
        // Taken out and cleared first, because a leftover target would make a later plain Return
        // jump to another cell.
        const auto target = pending_;
        pending_.reset();
        // The commit runs setCellText, which refreshes the list and can lead it to replace its
        // cells, this label included, so the pointer is checked before a member is touched again.
        juce::Component::SafePointer<juce::Component> self(this);
        CellLabel::textEditorReturnKeyPressed(editor);
        if (target && self != nullptr) table_.editCell(target->first, target->second);
    }
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override {
        pending_.reset();
        CellLabel::textEditorEscapeKeyPressed(editor);
    }
    void resized() override {
        CellLabel::resized();
        // The base class stretches the editor over the whole label, so it is put back here as a
        // centred strip 24 high: a label 40 high places it at y = 8.
        if (auto* e = getCurrentTextEditor()) e->setBounds(2, (getHeight() - 24) / 2, getWidth() - 4, 24);
    }

    bool editable = false;

protected:
    juce::TextEditor* createEditorComponent() override {
        // The label takes ownership of the returned editor and deletes it on closing.
        auto* editor = new CellTextEditor(*this);
        editor->setFont(getFont());
        // A limit of 0 means no maximum length. With digits alone allowed, a minus sign cannot be
        // typed into a track number.
        if (column_ == trackNumberColumn || column_ == trackTotalColumn) editor->setInputRestrictions(0, "0123456789");
        editor->setColour(juce::TextEditor::highlightColourId, juce::Colour(0xff3399ff));
        editor->setColour(juce::TextEditor::highlightedTextColourId, kCellText);
        editor->setColour(juce::TextEditor::backgroundColourId, kCellText);
        editor->setColour(juce::TextEditor::textColourId, juce::Colours::black);
        editor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::black);
        editor->setColour(juce::TextEditor::outlineColourId, juce::Colours::black);
        return editor;
    }
    void editorShown(juce::TextEditor* editor) override {
        editor->setBounds(2, (getHeight() - 24) / 2, getWidth() - 4, 24);
        editor->setText(getText(), false);
        editor->selectAll();
    }

private:
    std::optional<std::pair<int, int>> pending_;
};

// The track number and the track total of a row, as "n / total".
class ExportSongTable::TrackNumCellComponent : public juce::Component, public ICell {
public:
    explicit TrackNumCellComponent(ExportSongTable& table) : ICell(table), number(table), total(table) {
        // In JUCE's flags 34 is right and 33 is left, both centred vertically, so the two numbers
        // sit close against the slash.
        number.setJustificationType(juce::Justification(34));
        total.setJustificationType(juce::Justification(33));
        slash.setText("/", juce::dontSendNotification);
        slash.setFont(juce::Font(14.0f));
        slash.setJustificationType(juce::Justification::centred);
        slash.setColour(juce::Label::textColourId, kCellText);
        slash.setInterceptsMouseClicks(false, false);
        // The cell is 12 pixels wide: the label's usual inner border would
        // leave too little room, and a wider face (the Japanese one) would
        // show an ellipsis in place of the slash.
        slash.setBorderSize(juce::BorderSize<int>(0));
        addAndMakeVisible(number);
        addAndMakeVisible(slash);
        addAndMakeVisible(total);
    }
    void update(int row, int column) override {
        ICell::update(row, column);
        // The cell is entered as trackColumn, yet each label gets a column id of its own, so
        // getCellText and setCellText reach the right one of the two fields.
        number.update(row, trackNumberColumn);
        total.update(row, trackTotalColumn);
    }
    // The two labels open their own editors.
    bool startEditing() override { return false; }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    void resized() override {
        // A cell 80 wide gives half = 34: number 0 to 34, slash 34 to 46, total 46 to 80. With an
        // odd width the total takes the spare pixel.
        const int w = getWidth(), h = getHeight(), half = (w - 12) / 2;
        number.setBounds(0, 0, half, h);
        slash.setBounds(half, 0, 12, h);
        total.setBounds(half + 12, 0, w - half - 12, h);
    }

    EditableTextCellLabel number, total;
    juce::Label slash;
};

ExportSongTable::ExportSongTable() : font_(juce::Font(14.0f)), list_("ExportSongTable", this) {
    addAndMakeVisible(list_);
    auto& look = LookAndFeels::getInstance().getDefaultLookAndFeelV2();
    list_.setLookAndFeel(&look);
    auto& header = list_.getHeader();
    header.setLookAndFeel(&look);
    list_.setHeaderHeight(28);
    list_.setRowHeight(kRowHeight);
    list_.getViewport()->setSingleStepSizes(20, kRowHeight);
    list_.getViewport()->setScrollBarThickness(kScrollBarThickness);
    list_.setMultipleSelectionEnabled(true);
    list_.setOutlineThickness(0);
    header.setColour(juce::TableHeaderComponent::backgroundColourId, juce::Colour(0xff3c3c3c));
    header.setColour(juce::TableHeaderComponent::outlineColourId, juce::Colour(0xff3c3c3c));
    header.setColour(juce::TableHeaderComponent::highlightColourId, juce::Colour(0xff3c3c3c));
    header.setColour(juce::TableHeaderComponent::textColourId, juce::Colours::white);
    list_.setColour(juce::ListBox::outlineColourId, juce::Colour(0xff464646));
    list_.setColour(juce::ListBox::backgroundColourId, juce::Colours::black);
    list_.setColour(juce::ListBox::textColourId, kCellText);
    header.removeAllColumns();
    const int fixed = juce::TableHeaderComponent::visible;
    header.addColumn({}, leftPadding, 30, 30, -1, fixed);
    header.addColumn(headerText("ExportSong", "Export Song"), numberColumn, 70, 70, -1, fixed);
    header.addColumn({}, middlePadding, 10, 10, -1, fixed);
    header.addColumn(headerText("Title", "Title"), titleColumn, 250, 250, -1, fixed);
    header.addColumn(headerText("Artist", "Artist"), artistColumn, 180, 180, -1, fixed);
    header.addColumn(headerText("TrackNum", "Track No."), trackColumn, 80, 80, -1, fixed);
    header.addColumn(headerText("TimeDuration", "Duration"), durationColumn, 80, 80, -1, fixed);
    header.addColumn({}, rightPadding, 49, 49, -1, fixed);
}

ExportSongTable::~ExportSongTable() {
    // The list and its header let go of the shared look before they are destroyed. The model goes
    // before the songs do, so the list asks this object for no more rows.
    list_.getHeader().setLookAndFeel(nullptr);
    list_.setLookAndFeel(nullptr);
    list_.setModel(nullptr);
    clearSongs();
}

void ExportSongTable::resized() {
    list_.setBounds(getLocalBounds());
    auto& header = list_.getHeader();
    // The title column takes what is left over: the fixed widths add up to 30 + 70 + 10 + 180 + 80
    // + 80 + 49 = 499. In a narrow table that can turn negative, hence the lower bound of 1 below.
    const int widths[] = {30, 70, 10, getWidth() - kScrollBarThickness - 499, 180, 80, 80, 49};
    const int ids[] = {leftPadding, numberColumn, middlePadding, titleColumn, artistColumn, trackColumn,
                       durationColumn, rightPadding};
    for (int i = 0; i < 8; ++i) {
        header.setColumnWidth(ids[i], juce::jmax(1, widths[i]));
    }
}

void ExportSongTable::clearSongs() { songs.clear(); }

void ExportSongTable::loadSongs(const NerixDocument* document) {
    clearSongs();
    if (document != nullptr) {
        const auto& entries = document->getSongs();
        // The last entry just marks where the last song ends, so n entries make n - 1 songs, and
        // one entry or none makes no song. Starts of 0, 48000 and 144000 at a rate of 48000 give
        // two songs of 1 and 2 seconds.
        const int count = entries.size() > 1 ? int(entries.size()) - 1 : 0;
        const int rate = document->getAudioDeviceFS();
        // Without a rate or the track files the duration stays 0; the check also keeps the
        // division below from dividing by zero.
        const bool timed = rate > 0 && document->trackFilesExist();
        for (int i = 0; i < count; ++i) {
            auto song = std::make_unique<ExportSong>();
            song->title = entries[size_t(i)]->name;
            song->artist = entries[size_t(i)]->artist;
            song->startPosition = entries[size_t(i)]->start;
            song->endPosition = entries[size_t(i) + 1]->start;
            song->trackNumber = i + 1;
            song->trackTotal = count;
            song->durationSeconds = timed ? double(song->endPosition - song->startPosition) / rate : 0.0;
            songs.push_back(std::move(song));
        }
    }
    // The list must learn the new row count before the rows can be selected. Selecting them then
    // calls selectedRowsChanged, which sets the included flags of the new songs.
    list_.updateContent();
    // Every song, whatever the last showing left selected.
    list_.deselectAllRows();
    if (!songs.empty()) list_.selectRangeOfRows(0, int(songs.size()) - 1, true);
    list_.scrollToEnsureRowIsOnscreen(0);
    list_.repaint();
}

// Gives empty text for a row out of range and for columns without text. The number column counts
// rows from 1 and does not follow an edited track number; a negative track number or total shows
// as blank.
juce::String ExportSongTable::getCellText(int column, int row) const {
    if (row < 0 || row >= int(songs.size())) return {};
    const ExportSong& s = *songs[size_t(row)];
    switch (column) {
        case numberColumn: return juce::String(row + 1);
        case titleColumn: return s.title;
        case artistColumn: return s.artist;
        case trackNumberColumn: return s.trackNumber < 0 ? juce::String() : juce::String(s.trackNumber);
        case trackTotalColumn: return s.trackTotal < 0 ? juce::String() : juce::String(s.trackTotal);
        case durationColumn: return formatHms(s.durationSeconds);
        default: return {};
    }
}

void ExportSongTable::setCellText(int column, int row, const juce::String& text) {
    if (row < 0 || row >= int(songs.size())) return;
    ExportSong& s = *songs[size_t(row)];
    // Negative means no number. An empty text reads as 0 but differs from "0", so it becomes -1;
    // "0" stays 0, "07" becomes 7, and "00" also ends as -1, since just the exact text "0" counts
    // as zero.
    auto number = [&text] {
        const int v = text.getIntValue();
        return v == 0 && text != "0" ? -1 : v;  // an empty text is no number
    };
    switch (column) {
        case titleColumn: s.title = text; break;
        case artistColumn: s.artist = text; break;
        case trackNumberColumn: s.trackNumber = number(); break;
        case trackTotalColumn: s.trackTotal = number(); break;
        default: return;
    }
    list_.updateContent();
}

// Changes row and column in place, treating the cells as one line read row by row. With 3 songs, a
// step past the total of row 2 becomes the title of row 0, a step before the title of row 0
// becomes the total of row 2, and Up from row 0 lands in row 2. Needs at least one row, which
// editCell checks.
void ExportSongTable::wrapCell(int rows, int& row, int& column) {
    auto wrapRow = [rows](int r) { return r < 0 ? rows - 1 : (r >= rows ? 0 : r); };
    if (column < titleColumn) {
        column = trackTotalColumn;
        row = wrapRow(row - 1);
    } else if (column > trackTotalColumn) {
        column = titleColumn;
        row = wrapRow(row + 1);
    } else {
        row = wrapRow(row);
    }
}

// Number and total share one cell component, so they are looked up through it. Returns null when
// the list holds no component for the row.
ExportSongTable::EditableTextCellLabel* ExportSongTable::findEditableLabel(int row, int column) {
    if (column == trackNumberColumn || column == trackTotalColumn) {
        auto* cell = dynamic_cast<TrackNumCellComponent*>(list_.getCellComponent(trackColumn, row));
        if (cell == nullptr) return nullptr;
        return column == trackNumberColumn ? &cell->number : &cell->total;
    }
    return dynamic_cast<EditableTextCellLabel*>(list_.getCellComponent(column, row));
}

void ExportSongTable::editCell(int row, int column) {
    if (songs.empty()) return;
    wrapCell(int(songs.size()), row, column);
    // Has to come first: the list keeps components for the rows in view, so the label of a far row
    // does not exist until it is scrolled to.
    list_.scrollToEnsureRowIsOnscreen(row);
    if (auto* label = findEditableLabel(row, column)) label->startEditing();
}

std::pair<int, int> ExportSongTable::getEditingCell() const {
    auto* self = const_cast<ExportSongTable*>(this);
    for (int row = 0; row < int(songs.size()); ++row)
        for (int column : {titleColumn, artistColumn, trackNumberColumn, trackTotalColumn, durationColumn}) {
            auto* label = self->findEditableLabel(row, column);
            if (label != nullptr && label->isBeingEdited()) return {row, column};
        }
    return {-1, -1};
}

juce::TextEditor* ExportSongTable::getCurrentEditor() {
    const auto [row, column] = getEditingCell();
    auto* label = row >= 0 ? findEditableLabel(row, column) : nullptr;
    return label != nullptr ? label->getCurrentTextEditor() : nullptr;
}

bool ExportSongTable::includedSelectedRow(int row) const {
    NERIX_TRACE("ExportSongTable::includedSelectedRow bgn");
    // The list's selection decides; the included flag of a song is a copy made from it.
    const bool included = list_.isRowSelected(row);
    NERIX_TRACE("ExportSongTable::includedSelectedRow end");
    return included;
}

void ExportSongTable::paintRowBackground(juce::Graphics& g, int, int width, int height, bool) {
    NERIX_TRACE("ExportSongTable::paintRowBackground bgn");
    g.fillAll(juce::Colour(0xff232323));
    g.setColour(juce::Colours::black);
    g.fillRect(0, 0, width, 1);
    g.fillRect(0, height - 1, width, 1);
    NERIX_TRACE("ExportSongTable::paintRowBackground end");
}

void ExportSongTable::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool) {
    if (row >= int(songs.size())) return;
    g.setColour(kCellText);
    g.setFont(font_);
    g.drawText(getCellText(column, row), 2, 0, width - 4, height, juce::Justification(33), true);
    g.setColour(juce::Colour(0x33000000));
    g.fillRect(width - 1, 0, 1, height);
}

// Either reuses existing or deletes it and returns a new component, which the list then owns. A
// null existing passes through both the cast and the delete without effect.
juce::Component* ExportSongTable::refreshComponentForCell(int row, int column, bool, juce::Component* existing) {
    if (column == numberColumn) {
        auto* c = dynamic_cast<SongNumCellLabel*>(existing);
        if (c == nullptr) {
            delete existing;
            c = new SongNumCellLabel(*this);
        }
        c->update(row, column);
        // The text may be unchanged while the selection is not, and then the label would not
        // repaint by itself.
        c->repaint();
        return c;
    }
    if (column == trackColumn) {
        auto* c = dynamic_cast<TrackNumCellComponent*>(existing);
        if (c == nullptr) {
            delete existing;
            c = new TrackNumCellComponent(*this);
        }
        c->update(row, column);
        return c;
    }
    if (column == leftPadding || column == middlePadding || column == rightPadding) {
        auto* c = dynamic_cast<PaddingCellLabel*>(existing);
        if (c == nullptr) {
            delete existing;
            c = new PaddingCellLabel(*this);
        }
        c->update(row, column);
        return c;
    }
    auto* c = dynamic_cast<EditableTextCellLabel*>(existing);
    if (c == nullptr) {
        delete existing;
        c = new EditableTextCellLabel(*this);
    }
    // An update would close the open editor and lose the typed text.
    if (!c->isBeingEdited()) c->update(row, column);
    return c;
}

// A click below the rows thus takes all songs out of the export.
void ExportSongTable::backgroundClicked(const juce::MouseEvent&) { list_.deselectAllRows(); }

void ExportSongTable::selectedRowsChanged(int) {
    // One change can touch many rows, so the flags are cleared and rebuilt from the list's
    // selection rather than adjusted.
    for (auto& s : songs) s->included = false;
    for (int row = 0; row < int(songs.size()); ++row)
        if (includedSelectedRow(row)) songs[size_t(row)]->included = true;
    // The number boxes show inclusion.
    for (int row = 0; row < int(songs.size()); ++row)
        if (auto* c = list_.getCellComponent(numberColumn, row)) c->repaint();
}

// The result is at least 8 + 32 = 40. A widest text of 50.2 pixels is rounded up to 51 and gives
// 59.
int ExportSongTable::getColumnAutoSizeWidth(int column) {
    int widest = 32;
    for (int row = 0; row < int(songs.size()); ++row)
        widest = juce::jmax(widest, int(std::ceil(font_.getStringWidthFloat(getCellText(column, row)))));
    return 8 + widest;
}

// Lets F2 start at the first title with no editor open. It returns false all the same, so the key
// counts as unhandled.
bool ExportSongTable::keyPressed(const juce::KeyPress& key) {
    if (key.getKeyCode() == juce::KeyPress::F2Key) {
        list_.getViewport()->setViewPosition(0, 0);
        editCell(0, titleColumn);
    }
    return false;
}

bool ExportSongTable::ExportTableListBox::keyPressed(const juce::KeyPress& key) {
    const int code = key.getKeyCode();
    // Left to the base class, these keys would move the selection and with it the set of exported
    // songs.
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) return false;
    if (code == juce::KeyPress::pageUpKey || code == juce::KeyPress::pageDownKey) {
        auto* viewport = getViewport();
        const int page = viewport->getViewHeight();
        // Page keys scroll by one view height without touching the selection. At position 120 with
        // a view 300 high, Page Up gives -180, which is held to 0.
        const int y = viewport->getViewPositionY() + (code == juce::KeyPress::pageUpKey ? -page : page);
        viewport->setViewPosition(viewport->getViewPositionX(), juce::jmax(0, y));
        return false;
    }
    return juce::TableListBox::keyPressed(key);
}

}  // namespace Nerix

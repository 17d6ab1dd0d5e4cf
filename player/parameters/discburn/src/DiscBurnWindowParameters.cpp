/*
 * Ties the named disc burn parameters to the items of the export sets and to a backend that drives
 * the burner. A choice written on the page goes through choose into a set, which may take another
 * one, and setList publishes the result back. In the other direction refreshWindow and
 * refreshOptions copy the sets to the page, but only while the window is shown. The listeners
 * reach the window through a shared atomic pointer that the destructor clears, because they may
 * outlive it.
 */
#include <player/parameters/discburn/DiscBurnWindowParameters.h>
#include <player/app/params/OwnerListener.h>

#include <player/parameters/names/ParameterNames.h>

#include <functional>

namespace Lumivex {

namespace N = ParameterName::DiscBurn;
using namespace ExportItemIndex;

// One row pairs a page parameter with the set and item number it shows.
struct DiscBurnWindowParameters::Mirror {
    std::string_view name;
    ExportSet set;
    int index;
};

using M = DiscBurnWindowParameters;

// The listeners keep pointers and references to these rows, so the table must have static storage
// and stay unchanged.
static const DiscBurnWindowParameters::Mirror kMirrors[] = {
    {N::Source, ExportSet::Common, kCommonSource},
    {N::DiscType, ExportSet::DiscBurn, kDiscType},
    {N::DiscDrive, ExportSet::DiscBurn, kDiscDrive},
    {N::WriteSpeed, ExportSet::DiscBurn, kDiscWriteSpeed},
    {N::GapBetweenSongs, ExportSet::DiscBurn, kDiscGap},
    {N::Normalize, ExportSet::Common, kCommonNormalize},
    {N::Dither, ExportSet::Common, kCommonDither},
    {N::AlbumTitle, ExportSet::DiscBurn, kDiscAlbumTitle},
    {N::AlbumArtist, ExportSet::DiscBurn, kDiscAlbumArtist},
};

namespace {
// The set is tested along with the index because both sets number their items from 0, so an index
// alone is ambiguous.
bool isAlbumText(const DiscBurnWindowParameters::Mirror& m) {
    return m.set == ExportSet::DiscBurn && (m.index == kDiscAlbumTitle || m.index == kDiscAlbumArtist);
}
}  // namespace

class DiscBurnWindowParameters::Listener final : public OwnerListener<DiscBurnWindowParameters> {
public:
    using OwnerListener::OwnerListener;
};

// A choice of the window takes the value its write stored: a list published
// meanwhile by another thread (the song source changed, say) stores the set's
// earlier choice over it, and reading that back would drop the page's choice.
class DiscBurnWindowParameters::ChoiceListener final : public ParameterBase::Listener {
public:
    ChoiceListener(std::shared_ptr<std::atomic<DiscBurnWindowParameters*>> owner, const Mirror& mirror)
        : owner_(std::move(owner)), mirror_(mirror) {}
    void valueWritten(ParameterBase&, const ParameterValue& written) override {
        // A null pointer means the window is already destroyed, and the write is then ignored.
        if (DiscBurnWindowParameters* window = owner_->load()) window->choose(mirror_, written.asInt());
    }

private:
    std::shared_ptr<std::atomic<DiscBurnWindowParameters*>> owner_;
    const Mirror& mirror_;
};

DiscBurnWindowParameters::DiscBurnWindowParameters(LXParameterManager& registry, ExportSettings& exports,
                                                   DiscBurnBackend& backend)
    : registry_(registry), exports_(exports), backend_(backend),
      self_(std::make_shared<std::atomic<DiscBurnWindowParameters*>>(this)) {
    // A name absent from the registry is skipped, so its control simply has no effect. The buttons
    // pass true for onTrigger.
    auto attach = [this](std::string_view name, Listener::Work work, bool onTrigger = false) {
        if (auto* p = registry_.getParameter(name)) p->addOwnedListener(new Listener(self_, std::move(work), onTrigger));
    };
    attach(N::ShowDiscBurnWindow, [](M& w, const ParameterValue& v) { w.show(v.asInt()); });
    for (const auto& mirror : kMirrors) {
        // The lambda below captures this pointer by value; it stays valid after the constructor
        // returns because the row is static.
        const Mirror* m = &mirror;
        // Album texts are stored in the set as typed, while the choices need choose to show what
        // the set really took.
        if (isAlbumText(*m)) {
            attach(m->name, [m](M& w, const ParameterValue& v) { w.exports_.setItemText(m->set, m->index, v.asString()); });
            continue;
        }
        if (auto* p = registry_.getParameter(m->name)) p->addOwnedListener(new ChoiceListener(self_, *m));
    }
    attach(N::Cancel, [](M& w, const ParameterValue&) { w.cancel(); }, true);
    attach(N::Burn, [](M& w, const ParameterValue&) { w.backend_.scheduleBurn(); }, true);
    attach(N::Erase, [](M& w, const ParameterValue&) { w.backend_.scheduleErase(); }, true);
    attach(N::Eject, [](M& w, const ParameterValue&) { w.backend_.ejectDrive(); }, true);
}

// Listeners still held by the parameters find null from here on and do nothing.
DiscBurnWindowParameters::~DiscBurnWindowParameters() { self_->store(nullptr); }

bool DiscBurnWindowParameters::shown() const {
    const auto* p = registry_.getParameter(N::ShowDiscBurnWindow);
    return p && p->getValue().asInt() == 1;
}

// Without a registered parameter the result is -1.
int DiscBurnWindowParameters::shownChoice(const Mirror& mirror) const {
    const auto* p = registry_.getParameter(mirror.name);
    return p ? p->getValue().asInt() : -1;
}

// Publishes an item as text or as a list with its position range: two choices give 0 to 1. A
// missing item empties the text or the list, and the range then ends at -1.
void DiscBurnWindowParameters::setList(const Mirror& mirror) {
    auto* p = registry_.getParameter(mirror.name);
    if (!p) return;
    const auto item = exports_.item(mirror.set, mirror.index);
    if (isAlbumText(mirror)) {
        p->setValue(ParameterValue::fromString(item ? item->displayText() : std::string()));
        return;
    }
    const auto items = item ? makeChoiceItems(*item) : std::vector<std::string>{};
    p->setList(items, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int>(items.size()) - 1),
               ParameterValue::fromInt(choiceListValue(item)));
}

// Position 0 of the disc type is the audio CD; a missing or text item counts as not one. A DSD
// disc shows the album texts and hides gap and dither. An audio CD does the opposite, except that
// the album texts stay when the drive writes CD text.
void DiscBurnWindowParameters::refreshVisibility() {
    const auto type = exports_.item(ExportSet::DiscBurn, kDiscType);
    const bool audioCd = type && !type->isText && type->selected == 0;
    const bool albumTexts = !audioCd || backend_.driveWritesCdText();
    auto set = [this](std::string_view name, bool on) {
        if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromInt(on ? 1 : 0));
    };
    set(N::AlbumTitle_Visible, albumTexts);
    set(N::AlbumArtist_Visible, albumTexts);
    set(N::GapBetweenSongs_Visible, audioCd);
    set(N::Dither_Visible, audioCd);
}

void DiscBurnWindowParameters::refreshWindow() {
    if (!shown()) return;
    for (const auto& mirror : kMirrors) setList(mirror);
    refreshVisibility();
    gapWarningPending_ = backend_.isDiscReadyForBurn();
}

// True only when the window is shown and the name is in the table; buttons and unknown names give
// false.
bool DiscBurnWindowParameters::refreshOptions(std::string_view name) {
    if (!shown()) return false;
    for (const auto& mirror : kMirrors) {
        if (mirror.name != name) continue;
        setList(mirror);
        if (mirror.set == ExportSet::DiscBurn) {
            refreshVisibility();
            // Only the disc type and the drive make the backend's readiness worth asking for
            // again.
            if (mirror.index == kDiscType || mirror.index == kDiscDrive)
                gapWarningPending_ = backend_.isDiscReadyForBurn();
        }
        return true;
    }
    return false;
}

// Stores a choice made on the page, corrects the page if the set took another one, then runs what
// depends on the source, the disc type or the drive.
void DiscBurnWindowParameters::choose(const Mirror& mirror, int index) {
    const auto item = exports_.item(mirror.set, mirror.index);
    if (!item || item->isText) return;  // a text item takes no choice
    // A position outside the list never reaches the set: 7 in a list of two is skipped, and the
    // page returns to the set's own choice below.
    if (index >= 0 && index < static_cast<int>(item->choices.size())) exports_.selectChoice(mirror.set, mirror.index, index);
    // The page is left showing only what the set took, the choice a Burn
    // uses: a disabled choice moves to the first enabled one or, with none
    // enabled (or outside the list), the set keeps its own.
    if (const auto taken = exports_.item(mirror.set, mirror.index); taken && choiceListValue(taken) != shownChoice(mirror))
        setList(mirror);
    if (mirror.name == N::Source) {
        const auto source = exports_.item(ExportSet::Common, kCommonSource);
        // The value of the selected source is compared, not its position in the list.
        backend_.setAlbumInfoFromSongs(source && source->selectedValue(source->selected) == 0);
    } else if (mirror.name == N::DiscType) {
        // When the set echoes the change through refreshOptions, as the tests' set does, the flag
        // already describes the new disc type here.
        if (gapWarningPending_) backend_.scheduleGapWarning();
        refreshWindow();
        const auto speed = exports_.item(ExportSet::DiscBurn, kDiscWriteSpeed);
        // The speed goes back to its first choice after refreshWindow has published the list, so
        // the page learns of it through the set's echo.
        if (speed && !speed->isText) exports_.selectChoice(ExportSet::DiscBurn, kDiscWriteSpeed, 0);
    } else if (mirror.name == N::DiscDrive) {
        if (gapWarningPending_) backend_.scheduleGapWarning();
    }
}

// Prepares the sets and the drive before anything is published. Polling is stopped first and
// starts again only once the drive is selected and both sets are loaded. A value other than 1 does
// nothing, so hiding the window leaves the polling running; cancel stops it.
void DiscBurnWindowParameters::show(int value) {
    if (value != 1) return;
    backend_.stopDrivePolling();
    backend_.refreshSourceChoices();
    exports_.loadFromRegistry(ExportSet::Common);
    backend_.refreshDrives();
    const auto drive = exports_.item(ExportSet::DiscBurn, kDiscDrive);
    // A missing drive item selects drive 0, and a text item, which has no position, passes -1.
    backend_.selectDrive(drive ? (drive->isText ? -1 : drive->selected) : 0);
    // Loaded after the drive is selected, since the write speeds on offer belong to the open
    // drive.
    exports_.loadFromRegistry(ExportSet::DiscBurn);
    const auto source = exports_.item(ExportSet::Common, kCommonSource);
    backend_.setAlbumInfoFromSongs(source && source->selectedValue(source->selected) == 0);
    backend_.startDrivePolling();
    // This gets past the shown check because the parameter already holds 1 when its listener runs.
    refreshWindow();
    // Opening the window (the burn-disc commands) warns when the chosen drive
    // may not write the audio CD's gaps as set.
    if (gapWarningPending_) backend_.scheduleGapWarning();
}

// Polling stops before the drive is closed. The final write of 0 leads back to show, which ignores
// it.
void DiscBurnWindowParameters::cancel() {
    backend_.stopDrivePolling();
    backend_.closeDrive();
    // Nobody watches the closed drive: a disc state would go stale at the
    // next change of the tray. The next showing reads it again.
    if (auto* p = registry_.getParameter(N::IsBlancDisc)) p->setValue(ParameterValue::fromString(""));
    if (auto* p = registry_.getParameter(N::ShowDiscBurnWindow)) p->setValue(ParameterValue::fromInt(0));
}

}  // namespace Lumivex

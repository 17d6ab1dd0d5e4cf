/*
 * Connects the burn window to the burner the proxy holds for the chosen disc type. Drive actions
 * read the chosen type from the export sets first, then take useLock_, fetch the burner and, where
 * needed, take the burner's own lock; keeping that order avoids a deadlock with the sets' lock.
 * The window is answered through hooks, which are called with neither lock held.
 */
#include <player/export/disc/DiscBurnWindowBackend.h>

#include <platform/discburn/DiscBurnTypes.h>

namespace Lumivex {

DiscBurnWindowBackend::DiscBurnWindowBackend(CAudioDiscBurnProxy& burners, ExportSettings& exports, Hooks hooks)
    : burners_(burners), exports_(exports), hooks_(std::move(hooks)) {}

// Only choice 1 of a list item means a DSD disc; a missing item or a text item falls back to the
// audio CD.
int DiscBurnWindowBackend::chosenDiscType() const {
    const auto type = exports_.item(ExportSet::DiscBurn, ExportItemIndex::kDiscType);
    return type && !type->isText && type->selected == 1 ? CAudioDiscBurnProxy::kDsdDisc : CAudioDiscBurnProxy::kAudioCd;
}

// Call it with useLock_ held. Setting another type replaces the burner, so the reference is good
// only while no one else can change the type.
CAudioDiscBurnBase& DiscBurnWindowBackend::burner(int discType) const {
    burners_.setDiscType(discType);
    return *burners_.getDiscBurn();
}

void DiscBurnWindowBackend::readDiscState(int& discType, bool& blank) {
    // The burner is fetched anew each time: a change of disc type replaces it.
    std::lock_guard use(useLock_);
    CAudioDiscBurnBase* b = burners_.getDiscBurn();
    std::lock_guard burnerLock(b->GetLock());
    // A running job owns the drive; its state is read again afterwards.
    if (!b->GetImp().IsBusy()) b->RefreshDiscInfo();
    // While a job is busy these are the values of the last refresh.
    discType = b->GetDiscType();
    blank = b->IsDiscBlank();
}

// Without a text function the keys themselves are returned. A known disc gives its type name, a
// space and the text for blank or used.
std::string DiscBurnWindowBackend::discStatusText(int discType, bool blank,
                                                  const std::function<std::string(const std::string&)>& text) {
    const auto say = [&text](const char* key) { return text ? text(key) : std::string(key); };
    switch (discType) {
        case -2: return say("DiscBurn_InTransition");
        case -1: return say("DiscBurn_NoDisc");
        case 0: return say("DiscBurn_Unknown");
        default: return std::string(discTypeName(discType)) + " " + say(blank ? "DiscBurn_Disc_Blank" : "DiscBurn_Disc_Used");
    }
}

void DiscBurnWindowBackend::refreshSourceChoices() {
    if (hooks_.refreshSourceChoices) hooks_.refreshSourceChoices();
}

// The export sets are read before the burner is taken, never while it is
// held: the sets' holder asks the window (and so this) to show a changed
// item while it holds the sets' lock.

void DiscBurnWindowBackend::refreshDrives() {
    const int type = chosenDiscType();
    std::vector<std::string> names;
    {
        std::lock_guard use(useLock_);
        auto& b = burner(type);
        std::lock_guard lock(b.GetLock());
        b.GetImp().RescanDrives();
        for (const auto& d : b.GetImp().GetDrives()) names.push_back(d.product);
    }
    // The names were copied under the locks, so the hook can call back into this object without
    // blocking on them.
    if (hooks_.drivesChanged) hooks_.drivesChanged(names);
}

void DiscBurnWindowBackend::selectDrive(int choice) {
    const int type = chosenDiscType();
    std::lock_guard use(useLock_);
    auto& b = burner(type);
    // A negative choice stands for no drive.
    if (choice < 0) b.CloseDrive();
    else b.SelectDrive(choice);
}

void DiscBurnWindowBackend::closeDrive() {
    const int type = chosenDiscType();
    std::lock_guard use(useLock_);
    burner(type).CloseDrive();
}

void DiscBurnWindowBackend::ejectDrive() {
    const int type = chosenDiscType();
    std::lock_guard use(useLock_);
    auto& b = burner(type);
    std::lock_guard lock(b.GetLock());
    b.GetImp().EjectDisc();
}

bool DiscBurnWindowBackend::driveWritesCdText() const {
    const int type = chosenDiscType();
    std::lock_guard use(useLock_);
    return burner(type).GetImp().CanWriteCdText();
}

// Looks at the settings and the drive, not at the disc: true means that an audio CD is chosen, the
// gap warning is not hidden and the drive may fail to keep the gaps. Unlike in chosenDiscType, a
// missing item does not count as an audio CD.
bool DiscBurnWindowBackend::isDiscReadyForBurn() const {
    const auto type = exports_.item(ExportSet::DiscBurn, ExportItemIndex::kDiscType);
    const bool audioCd = type && !type->isText && type->selected == 0;
    if (!audioCd || (hooks_.gapWarningHidden && hooks_.gapWarningHidden())) return false;
    std::lock_guard use(useLock_);
    return burner(CAudioDiscBurnProxy::kAudioCd).GetImp().GapSettingsMayFail();
}

void DiscBurnWindowBackend::setAlbumInfoFromSongs(bool fromSelection) {
    if (hooks_.setAlbumInfoFromSongs) hooks_.setAlbumInfoFromSongs(fromSelection);
}

}  // namespace Lumivex

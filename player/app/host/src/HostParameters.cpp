/*
 * Ties named parameters in the registry to calls on the CLXHost. The constructor attaches a
 * listener to each parameter it finds; a write or trigger reaches that listener, which either
 * drops it or posts a closure that later calls the host. Closures reach the host through a shared
 * pointer cell, which the destructor sets to null so that work still queued then does nothing.
 * initialiseValues goes the other way for the play mode, from host to parameters, and pushes the
 * stored volume to the host.
 */
#include <player/app/host/HostParameters.h>

#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ValueTexts.h>
#include <player/ui/DialogManager.h>

#include <cmath>
#include <cstdio>

namespace Lumivex {

namespace N = ParameterName;

// Holds either an action, which gets the parameter and reads it when it runs, or a request, which
// gets the value as it was written. The constructor used decides which; run tells them apart by
// testing request_.
class HostParameters::Listener final : public ParameterBase::Listener {
public:
    using Request = std::function<void(CLXHost&, const ParameterValue&)>;
    Listener(HostParameters& owner, std::function<void(CLXHost&, ParameterBase&)> action, WhileModal whileModal)
        : owner_(owner), action_(std::move(action)), whileModal_(whileModal) {}
    Listener(HostParameters& owner, Request request) : owner_(owner), request_(std::move(request)) {}
    void valueWritten(ParameterBase& p, const ParameterValue& written) override { run(p, written); }
    void triggered(ParameterBase& p) override { run(p, p.getValue()); }

private:
    // With a modal window showing, refused drops every write and pressRefused only non-zero ones:
    // a 1 is lost, a 0 still goes through. Requests return before this test, so no modal window
    // holds them back.
    void run(ParameterBase& p, const ParameterValue& written) {
        if (request_) {
            // The page's own value: the program may already have reported
            // another one over it (the current song's row, say).
            if (ParameterBase::isReport()) return;
            // Captures the shared cell and copies of the request and value, not the listener,
            // which may be gone when this runs.
            owner_.post_([host = owner_.host_, request = request_, value = written] {
                if (*host) request(**host, value);
            });
            return;
        }
        // Refused as the press arrives: the page showed the modal window then.
        if (whileModal_ != WhileModal::acted && DialogManager::isAnyModalWindowShowing() &&
            (whileModal_ == WhileModal::refused || written.asInt() != 0))
            return;
        // The value is read again on the message thread: the newest one counts.
        owner_.post_([host = owner_.host_, action = action_, &p] {
            // p is held by reference, so a parameter has to outlive the calls queued for it while
            // the host cell is set.
            if (*host) action(**host, p);
        });
    }
    HostParameters& owner_;
    std::function<void(CLXHost&, ParameterBase&)> action_;
    Request request_;
    WhileModal whileModal_ = WhileModal::acted;
};

// Repeat 2 wins over shuffle: shuffle 1 with repeat 2 gives mode 0 and the flag set, shuffle 1
// with repeat 1 gives mode 2 and the flag set, and 0 with 0 gives mode 1 and no flag.
void HostParameters::playModeOf(int shuffle, int repeat, int& mode, bool& repeatFlag) {
    mode = 1;
    repeatFlag = false;
    // Values out of range leave the defaults set above, mode 1 without repeat.
    if ((shuffle != 0 && shuffle != 1) || repeat < 0 || repeat > 2) return;
    repeatFlag = repeat != 0;
    mode = repeat == 2 ? 0 : shuffle == 1 ? 2 : 1;
}

HostParameters::HostParameters(CLXHost& host, LXParameterManager& registry, CLXHost::Post post,
                               std::function<int64_t(int row)> keyAtRow, std::function<int()> shownPlaylist)
    : registry_(registry), post_(std::move(post)), host_(std::make_shared<CLXHost*>(&host)),
      keyAtRow_(std::move(keyAtRow)), shownPlaylist_(std::move(shownPlaylist)) {
    const auto songIsCurrent = [](CLXHost& h) { return h.getCurrentSongKey() != 0; };
    const auto intOf = [](ParameterBase& p) { return p.getValue().asInt(); };

    attach(N::Transport::PlayPause, [](CLXHost& h, ParameterBase&) {
        // The recorder comes first: only at recorder status 0 does the press reach the player,
        // where 0 becomes 1 and any other status becomes 0.
        switch (h.getRecorderStatus()) {
            case 0:
                if (h.getCurrentSongKey() != 0) h.setPlayerStatus(h.getPlayerStatus() == 0 ? 1 : 0);
                break;
            case 1: h.setRecorderStatus(2); break;
            case 2: h.setRecorderStatus(1); break;
            case 3: h.setRecorderStatus(0); break;
            default: break;
        }
    });
    for (std::string_view name : DialogManager::modalWindowParameters())
        attach(name, [](CLXHost& h, ParameterBase&) { h.modalWindowsChanged(); });
    constexpr auto refused = WhileModal::refused;
    attach(
        N::Transport::Stop,
        [=](CLXHost& h, ParameterBase&) {
            if (songIsCurrent(h)) h.stop();
            // Outside the song test, so a recorder is reset even when no song is current.
            if (h.getRecorderStatus() != 0) h.setRecorderStatus(0);
        },
        refused);
    attach(
        N::Transport::FwdClick, [=](CLXHost& h, ParameterBase&) {
            if (songIsCurrent(h)) h.forwardClick();
        },
        refused);
    attach(N::Transport::RewClick, [=](CLXHost& h, ParameterBase&) {
        if (!songIsCurrent(h)) return;
        const int status = h.getPlayerStatus();
        if (status == 2) {
            h.previousSong(false);
        } else if (status >= 0) {
            // Speed 2 is the held rewind set by RewLongPress, so a click then only ends it. At
            // speed 1 the click does nothing.
            const int speed = h.getPlayerSpeedStatus();
            if (speed == 0) h.rewindClick();
            else if (speed == 2) h.setPlayerSpeedStatus(0);
        }
    }, refused);
    for (const auto& [name, heldSpeed] : {std::pair{N::Transport::FwdLongPress, 1}, std::pair{N::Transport::RewLongPress, 2}}) {
        // A copy of its own: clang before 16 cannot capture a structured binding.
        const int speed = heldSpeed;
        // pressRefused lets the 0 of a release through when a modal window opened during the hold;
        // refused would drop it and leave the speed at 1 or 2.
        attach(
            name,
            [=](CLXHost& h, ParameterBase& p) {
                if (!songIsCurrent(h)) return;
                if (intOf(p) == 1) {
                    h.setPlayerSpeedStatus(speed);
                } else {
                    h.setSeekHeld(false);
                    h.setPlayerSpeedStatus(0);
                }
            },
            WhileModal::pressRefused);
    }
    attach(
        N::Transport::FromPlay, [=](CLXHost& h, ParameterBase&) {
            if (songIsCurrent(h)) h.setFromToPlayStatus(1);
        },
        refused);
    attach(
        N::Transport::ToPlay, [=](CLXHost& h, ParameterBase&) {
            if (songIsCurrent(h)) h.setFromToPlayStatus(2);
        },
        refused);
    // Reads both parameters whichever one changed, because the mode depends on the pair. A
    // parameter missing from the registry counts as 0.
    const auto applyPlayMode = [this](CLXHost& h) {
        const auto value = [this](std::string_view name) {
            auto* p = registry_.getParameter(name);
            return p ? p->getValue().asInt() : 0;
        };
        int mode;
        bool repeat;
        playModeOf(value(N::PlayerInformation::Shuffle), value(N::PlayerInformation::Repeat), mode, repeat);
        h.setRepeat(repeat);
        h.setPlayerMode(mode);
    };
    attach(N::PlayerInformation::Repeat, [=](CLXHost& h, ParameterBase&) { applyPlayMode(h); });
    attach(N::PlayerInformation::Shuffle, [=](CLXHost& h, ParameterBase&) { applyPlayMode(h); });
    // A drag only moves the bar; the song goes there when the mouse is released.
    attach(N::PlayerInformation::ChangeTimeBarPosition, [this](CLXHost& h, ParameterBase& p) {
        const double v = p.getValue().asFloat();
        if (v >= 0 && !isExporting() && h.getFromToPlayStatus() == 0) h.setTimeBarValue(2, v);
    });
    attach(N::PlayerInformation::TimeBarPosition_isMouseDown, [this](CLXHost& h, ParameterBase& p) {
        const double progress = h.getProgress();
        const bool down = p.getValue().asInt() != 0;
        // Set before the early return, so a release puts the bar back to mode 0 even while
        // exporting or when there is no valid progress to seek to.
        h.setTimeBarMode(down ? 2 : 0);
        // Written as a negated comparison so that NaN is turned away along with negative progress.
        if (down || !(progress >= 0) || isExporting() || h.getFromToPlayStatus() != 0) return;
        h.seekToFraction(progress);
        if (h.getPlayerStatus() == 2) h.setPlayerStatus(1);
    });
    attach(N::PlayerInformation::ChangeTime, [this](CLXHost& h, ParameterBase& p) {
        double seconds = 0.0;
        // Text that does not parse moves to the start instead of leaving the position alone.
        if (!parseTimeString(p.getValue().asString(), seconds)) seconds = 0.0;
        if (isExporting() || h.getFromToPlayStatus() != 0 || h.getCurrentPlayer() == nullptr) return;
        h.locate(seconds);
        if (h.getPlayerStatus() == 2) h.setPlayerStatus(1);
    });
    // The row the page chose, even when the shown order moved the current song
    // (and so the row the program reports) before this runs.
    attachRequest(N::SongListControl::CurrentSong, [this](CLXHost& h, const ParameterValue& value) {
        const int row = value.asInt();
        if (row < 0) return;
        // Without a lookup function the key is 0, which below means no song. The same key in
        // another playlist still counts as a change.
        const int64_t key = keyAtRow_ ? keyAtRow_(row) : 0;
        // The row of the song that is current already: nothing to do.
        const int playlist = shownPlaylist_ ? shownPlaylist_() : 0;
        if (key != 0 && (key != h.getCurrentSongKey() || playlist != h.getCurrentPlaylist()))
            h.setCurrentSong(playlist, key, true);
    });
    attach(N::MasterVolume::Volume, [this](CLXHost& h, ParameterBase& p) {
        // In the DAC's device-volume mode its own volume follows the slider,
        // and the device volume names the level.
        if (!h.isSoftwareVolumeMode()) return;
        const double v = p.getValue().asFloat();
        h.setVolume(masterVolumeGainDb(v));
        if (auto* text = registry_.getParameter(N::MasterVolume::VolumeText))
            text->setValue(ParameterValue::fromString(masterVolumeText(v)));
    });
}

double HostParameters::masterVolumeGainDb(double v) {
    // The slider follows v^0.4: -30 dB just above the bottom, 0 dB at the top.
    const double curve = v > 0 ? std::exp(std::log(v) / 2.5) : 0.0;
    // At v = 0.5 the curve is about 0.758, which gives 0.758 * 30 - 30, about -7.3 dB. Zero,
    // negative and NaN input all end at the floor level.
    return curve > 0 ? curve * 30.0 - 30.0 : CLXHost::kLevelFloorDb;
}

std::string HostParameters::masterVolumeText(double v) {
    // Catches the same inputs that masterVolumeGainDb sends to the floor, so text and level agree.
    if (!(v > 0)) return "Mute";
    char text[32];
    std::snprintf(text, sizeof text, "%3.1fdB", masterVolumeGainDb(v));
    return text;
}

bool HostParameters::isExporting() const { return isExporting_ && isExporting_(); }

HostParameters::~HostParameters() {
    // The parameters hold raw pointers to these listeners, so they are unhooked before listeners_
    // frees them; the registry must therefore outlive this object.
    for (auto& [parameter, listener] : listeners_) parameter->removeListener(listener.get());
    *host_ = nullptr;
}

void HostParameters::attach(std::string_view name, std::function<void(CLXHost&, ParameterBase&)> action,
                            WhileModal whileModal) {
    // A name the registry does not know is skipped, and its action never runs.
    if (LXParameter* p = registry_.getParameter(name))
        listen(*p, std::make_unique<Listener>(*this, std::move(action), whileModal));
}

void HostParameters::attachRequest(std::string_view name,
                                   std::function<void(CLXHost&, const ParameterValue&)> action) {
    if (LXParameter* p = registry_.getParameter(name)) listen(*p, std::make_unique<Listener>(*this, std::move(action)));
}

void HostParameters::listen(LXParameter& parameter, std::unique_ptr<Listener> listener) {
    parameter.addListener(listener.get());
    // The parameter is kept beside its listener because the destructor needs both to unhook it.
    listeners_.emplace_back(&parameter, std::move(listener));
}

void HostParameters::initialiseValues() {
    CLXHost* host = *host_;
    if (!host) return;
    const int m = host->getPlayerMode();
    const bool r = host->getRepeat();
    // Undoes playModeOf: mode 0 with the flag reads back as repeat 2, any other mode with the flag
    // as 1. Mode 0 says nothing of shuffle, so shuffle then becomes 0.
    if (auto* p = registry_.getParameter(N::PlayerInformation::Repeat))
        p->setValue(ParameterValue::fromInt(m == 0 && r ? 2 : r ? 1 : 0));
    if (auto* p = registry_.getParameter(N::PlayerInformation::Shuffle))
        p->setValue(ParameterValue::fromInt(m == 2 ? 1 : 0));
    // The stored volume was set before this listened: the host and the text take it now.
    if (auto* p = registry_.getParameter(N::MasterVolume::Volume)) {
        const double v = p->getValue().asFloat();
        host->setVolume(masterVolumeGainDb(v));
        if (auto* text = registry_.getParameter(N::MasterVolume::VolumeText))
            text->setValue(ParameterValue::fromString(masterVolumeText(v)));
    }
}

}  // namespace Lumivex

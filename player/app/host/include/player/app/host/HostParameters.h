#pragma once
// The browser's transport buttons, song choice, play mode, time bar and
// volume, wired to the host: each listener posts its work to the message
// thread, where the host runs. Detaches in its destructor; work still queued
// for a host that is gone does nothing.

#include <player/app/host/CLXHost.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

class HostParameters {
public:
    // keyAtRow: the key of the song at a row of the shown song list (0: none);
    // shownPlaylist: the host's number of the playlist the song list shows (0 without).
    HostParameters(CLXHost& host, LXParameterManager& registry, CLXHost::Post post,
                   std::function<int64_t(int row)> keyAtRow, std::function<int()> shownPlaylist = {});
    ~HostParameters();
    HostParameters(const HostParameters&) = delete;
    HostParameters& operator=(const HostParameters&) = delete;

    // "PlayerInformation/Repeat" and "PlayerInformation/Shuffle" from the host's mode and repeat flag.
    void initialiseValues();

    // The host's play mode and repeat flag for a shuffle and repeat choice.
    static void playModeOf(int shuffle, int repeat, int& mode, bool& repeatFlag);

    // The master volume slider (0 .. 1) as a gain in dB (-200 for 0) and as
    // the text beside the slider ("-7.3dB", "Mute", "0.0dB").
    static double masterVolumeGainDb(double v);
    static std::string masterVolumeText(double v);

    // While it answers true, typed times and time-bar drags move nothing.
    void setExportCheck(std::function<bool()> isExporting) { isExporting_ = std::move(isExporting); }

private:
    class Listener;
    // Whether a request is dropped while a modal window of the page is open
    // (an alert, a settings window, the progress window): never, always, or
    // only a press of a held button (its release still ends the wind).
    enum class WhileModal { acted, refused, pressRefused };
    void attach(std::string_view name, std::function<void(CLXHost&, ParameterBase&)> action,
                WhileModal whileModal = WhileModal::acted);
    // A page's request: acted on with the value it wrote (a later write, the
    // program's report of its own state among them, does not replace it);
    // reports (ParameterBase::ReportScope) are no requests.
    void attachRequest(std::string_view name, std::function<void(CLXHost&, const ParameterValue&)> action);
    void listen(LXParameter& parameter, std::unique_ptr<Listener> listener);
    bool isExporting() const;

    LXParameterManager& registry_;
    CLXHost::Post post_;
    std::shared_ptr<CLXHost*> host_;
    std::function<int64_t(int)> keyAtRow_;
    std::function<int()> shownPlaylist_;
    std::function<bool()> isExporting_;
    std::vector<std::pair<LXParameter*, std::unique_ptr<Listener>>> listeners_;
};

}  // namespace Lumivex

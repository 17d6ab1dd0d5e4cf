#pragma once
// The transport pieces of the main window: fast forward and rewind by held
// keys and buttons, the position display, and the positions at which a
// recording lost data.
#include <studio/gui/ModalDialogs.h>
#include <studio/app/document/NerixDocument.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace Nerix {

class TransportManager;

// A fast forward or rewind run: the transport stays where it is while the
// displays follow the run's position; the end of the run locates once.
class FFRewProcessor {
public:
    // What a run starts from, asked when a key starts one.
    struct RunStart {
        int64_t end = 0;          // the transport's length
        int64_t position = 0;     // the transport's position
        int64_t visibleSpan = 0;  // samples across the track view
        std::function<int64_t(double seconds)> toSamples;
    };
    using StartSource = std::function<RunStart()>;
    using KeyIsDown = std::function<bool(int keyCode)>;

    explicit FFRewProcessor(StartSource source, KeyIsDown keyIsDown = {});
    virtual ~FFRewProcessor() = default;

    void startFastForward(int64_t end, int64_t position, int64_t step);
    void startRewind(int64_t end, int64_t position, int64_t step);
    int64_t stepForward();
    int64_t stepBackward();
    bool isActive() const;
    bool keyForward(double jumpSeconds, int divisor, int key);
    bool keyBackward(double jumpSeconds, int divisor, int key);
    // True asks the caller to end the run.
    bool processKeys();
    // True when the key that started the run is up again.
    bool keysReleased();
    // Ends the run; returns where it got to.
    int64_t finish();

    int64_t getPosition() const;
    int getKey() const;
    int getState() const;
    int64_t getStep() const;

    static constexpr int kCommaKey = 44, kPeriodKey = 46, kSlashKey = 47, kMKey = 109;

private:
    bool keyRun(int direction, double jumpSeconds, int divisor, int key);
    void start(int direction, int64_t end, int64_t position, int64_t step);
    bool down(int keyCode) const;

    StartSource source_;
    KeyIsDown keyIsDown_;
    juce::CriticalSection lock_;  // recursive
    int key_ = 0;
    int state_ = 0;  // 0 idle, 1 forward, 2 backward
    int64_t end_ = 0;
    int64_t position_ = 0;
    int64_t step_ = 1;
};

// The large position display; the user types a time into it to locate.
class LocationLabel : public juce::Label {
public:
    LocationLabel() = default;
    ~LocationLabel() override = default;

    void refresh(bool force);
    void setPosition(int64_t position) { showPosition(position, true); }
    bool showPosition(int64_t position, bool force);
    int64_t getLastShownPosition() const { return lastShown_; }
    // "hh:mm:ss.mmm"; a rate of 0 shows the start.
    static juce::String format(int64_t position, int sampleRate);

    TransportManager* transport = nullptr;
    int sampleRate = 5644800;

private:
    int64_t lastShown_ = 0;
};

// Where a recording lost data: pending positions become song boundaries on
// the message thread; the complete list is shown when the recording ends.
// A mark is a data drop, or the place where a take went on after the device
// was gone (with how long it was gone). add() and addGap() run on the
// engine's threads.
class RecDropPositionList {
public:
    struct Mark {
        int64_t position = 0;
        double deviceGoneSeconds = 0.0;  // 0: a data drop
        bool operator==(const Mark&) const = default;
    };
    virtual ~RecDropPositionList() = default;
    void add(int64_t position);
    void addGap(int64_t position, double seconds);
    void takePending(std::vector<int64_t>& into);
    std::vector<int64_t> getComplete() const;
    std::vector<Mark> getCompleteMarks() const;
    // What the take lacks of its time beyond its marks (0: nothing).
    void setShortfall(double seconds);
    double getShortfall() const;

private:
    mutable juce::CriticalSection lock_;
    std::vector<int64_t> pending_;
    std::vector<Mark> complete_;
    double shortfall_ = 0.0;
};

// The small dialog that lists the times at which a recording lost data.
class DropDataListComponent : public juce::Component, public CCloseConfirmer, private juce::Button::Listener {
public:
    DropDataListComponent();
    ~DropDataListComponent() override;
    void setDropPositions(NerixDocument* document, const std::vector<int64_t>& positions);
    // The same with the times the device was gone, and what the take lacks
    // beyond them (0: nothing) as a last line.
    void setDropMarks(NerixDocument* document, const std::vector<RecDropPositionList::Mark>& marks,
                      double shortfallSeconds);
    bool canClose() override { return false; }
    void resized() override;
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff3c3c3c)); }

    juce::TextButton okButton{"OK"};
    juce::Label messageLabel;
    juce::TextEditor positionsEditor;

private:
    void buttonClicked(juce::Button*) override;
};

}  // namespace Nerix

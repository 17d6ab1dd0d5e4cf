#pragma once
// What the player host tells the main window and the window's layers. Every
// call comes on the message thread.

namespace Lumivex {

class CLXHost;

class CLXHostListener {
public:
    virtual ~CLXHostListener() = default;
    // An event the host relays without looking at it.
    virtual void hostEvent(CLXHost&, int /*value*/) {}
    // The player status (0 playing, 1 paused, 2 stopped) was set.
    virtual void playerStatusChanged(CLXHost&, int /*status*/) {}
    // An export, burn or normalise session began (1) or ended (0).
    virtual void exportModeChanged(CLXHost&, int /*mode*/) {}
    // Asked before the end of a song moves on to the next (or, when
    // rewinding, the previous) song; any false holds the move back.
    virtual bool canAdvance(CLXHost&) { return true; }
};

}  // namespace Lumivex

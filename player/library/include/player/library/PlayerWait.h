#pragma once
// Imports and analysis give way to playback: while the player reads ahead
// (it runs and its ring is less than half full) they wait, so the disk
// serves the song that plays first.
//
// How the program uses it:
//   PlayerWait::setBusyTest(this, [this] { return currentPlayerReadsAhead(); });  // the host, at its start
//   PlayerWait::waitWhilePlayerBusy();   // in a job: before opening a file, around reading each song
//   if (PlayerWait::isWaiting()) ...     // the host's timer: an import waits for the player now
//   PlayerWait::clearBusyTest(this);      // the host, before it goes
#include <functional>

namespace Lumivex::PlayerWait {

// Steps of the wait, in milliseconds.
inline constexpr int kStepMs = 100;

// How to ask whether playback needs the disk now (none: it never does), set
// by its owner. The test is called on job threads; setting or clearing it
// waits for a running call. Clearing takes away only the owner's own test
// (a host made before the last one went leaves the new one's in place).
void setBusyTest(const void* owner, std::function<bool()> test);
void clearBusyTest(const void* owner);

// While the test holds: the player-wait flag is set and the test is asked
// again every kStepMs; then the flag is cleared. Otherwise the thread yields
// once. A job that is told to stop (giveUp) stops waiting too, so a cancel
// or the shutdown never waits for a song to be buffered.
void waitWhilePlayerBusy(const std::function<bool()>& giveUp = {});

// The player-wait flag: true while a job waits for the player.
bool isWaiting();

}  // namespace Lumivex::PlayerWait

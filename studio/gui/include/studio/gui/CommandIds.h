#pragma once
// Command ids of the studio's command table, and the key codes of its own
// keys that JUCE has no name for.

namespace Nerix::CommandIds {

// Project and help.
inline constexpr int about = 0x200000;
inline constexpr int newProject = 0x200001;
inline constexpr int createProjectFromFile = 0x200002;
inline constexpr int openProject = 0x200003;
inline constexpr int projectSettings = 0x200004;
inline constexpr int saveProject = 0x200005;
inline constexpr int saveProjectAs = 0x200006;
inline constexpr int normalizeWaveform = 0x200007;
inline constexpr int exportSongs = 0x200008;
inline constexpr int preferences = 0x200100;
// Edits of the song list and fades.
inline constexpr int undo = 0x201000;
inline constexpr int redo = 0x201001;
inline constexpr int splitSong = 0x201002;
inline constexpr int joinSongs = 0x201003;
inline constexpr int setStartOfFirstSong = 0x201004;
inline constexpr int setEndOfLastSong = 0x201005;
inline constexpr int setEndOfFadeIn = 0x201006;
inline constexpr int setStartOfFadeOut = 0x201007;
// View.
inline constexpr int displayWholeWave = 0x202000;
inline constexpr int expandWaveScale = 0x202001;
inline constexpr int shrinkWaveScale = 0x202002;
inline constexpr int expandTrackHeight = 0x202003;
inline constexpr int shrinkTrackHeight = 0x202004;
// Transport and locating.
inline constexpr int startStop = 0x204000;
inline constexpr int stop = 0x204001;
inline constexpr int recordStart = 0x204002;
inline constexpr int playTo = 0x204003;
inline constexpr int playFrom = 0x204004;
inline constexpr int jumpToTop = 0x204005;
inline constexpr int jumpToEnd = 0x204006;
inline constexpr int jumpToPrev = 0x204007;
inline constexpr int jumpToNext = 0x204008;
inline constexpr int jumpPrev10ms = 0x204009;
inline constexpr int jumpNext10ms = 0x20400A;
inline constexpr int jumpPrev100ms = 0x20400B;
inline constexpr int jumpNext100ms = 0x20400C;
// Vertical scrolling.
inline constexpr int vertScrollUp = 0x205004;
inline constexpr int vertScrollDown = 0x205005;

inline constexpr int applicationQuit = 0x200200;

}  // namespace Nerix::CommandIds

namespace Nerix::KeyCodes {

// The number-pad Enter key: the Return code with the extended-key flag, so
// that it stays a key of its own beside the main keyboard's Return.
inline constexpr int numberPadEnter = 0x1000D;

}  // namespace Nerix::KeyCodes

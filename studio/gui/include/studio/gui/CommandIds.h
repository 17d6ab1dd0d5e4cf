#pragma once
// Command ids of the studio's command table.

namespace Nerix::CommandIds {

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
inline constexpr int undo = 0x201000;
inline constexpr int redo = 0x201001;
inline constexpr int startStop = 0x204000;
inline constexpr int stop = 0x204001;
inline constexpr int recordStart = 0x204002;
inline constexpr int jumpToTop = 0x204005;
inline constexpr int applicationQuit = 0x200200;

}  // namespace Nerix::CommandIds

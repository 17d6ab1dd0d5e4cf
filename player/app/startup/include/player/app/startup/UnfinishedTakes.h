#pragma once
// Takes (and imports) that a crash interrupted. While a take records, a small marker file
// in the program's private data folder names the take's file; the marker goes
// once the take has become a song (or there is nothing more to do with it). A
// marker that a process which no longer runs left behind is a take that was
// cut off: its file is on disk, but it never became a song.

#include <string>
#include <vector>

namespace Lumivex {

// The folder of the markers inside the program's data folder.
std::string takeMarkerFolder(const std::string& dataFolder);

// Marks a take about to be recorded to takePath (an absolute path): a new
// marker of this process (600, in a folder made 700). Its path, empty when it
// could not be written (the take records all the same).
std::string markTakeStarted(const std::string& markerFolder, const std::string& takePath);

// Removes a marker (of a take or an import); an empty path is no marker.
void removeTakeMarker(const std::string& markerPath);

struct UnfinishedTake {
    std::string marker;  // the marker's path
    std::string take;    // the take's file as the marker names it (absolute)
};

// The markers that processes which no longer run left, with the takes they
// name. Markers of this process and of running ones are not listed; a marker
// of an ended process that names no absolute path is removed.
std::vector<UnfinishedTake> findUnfinishedTakes(const std::string& markerFolder);

// Imports that a quit or a crash cut off, marked the same way: the marker
// names the import's target playlist and every file and folder it was given,
// and goes once the import has run to its end.
std::string importMarkerFolder(const std::string& dataFolder);
// target: the playlist's name, empty for the library. The marker's path,
// empty when it could not be written (the import runs all the same).
std::string markImportStarted(const std::string& markerFolder, const std::string& target,
                              const std::vector<std::string>& paths);

struct UnfinishedImport {
    std::string marker;
    std::string target;              // empty: the library
    std::vector<std::string> paths;  // absolute
};

// The import markers that processes which no longer run left; a marker that
// is cut short or names no path is removed.
std::vector<UnfinishedImport> findUnfinishedImports(const std::string& markerFolder);

}  // namespace Lumivex

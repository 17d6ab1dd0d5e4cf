#pragma once
// The two parameters of the browser's waveform display: the list of waveform
// data paths (one empty item until a song is current) and the event the
// application fires after publishing new data. Nothing in the application
// listens to either.

namespace Lumivex {

class LXParameterManager;

// Makes "WaveForm/WaveFormFilePath" a list of one empty item with value 0,
// and makes sure the event "WaveForm/WaveFormChanged" exists.
void createWaveFormParameters(LXParameterManager& registry);

}  // namespace Lumivex

#pragma once
// How much a song's ReplayGain adds to the song's own gain. Playback and
// exports both take it from here, so a song plays at the level it is
// exported at and neither clips where the other does not.
#include <optional>

namespace ReplayGainLevel {

// The ReplayGain value (none: 0 dB), kept within the headroom that the
// stored peak leaves once the song's own gain (a normalised song's measured
// one) has taken its part. A song gain that alone passes full scale is the
// user's choice: ReplayGain then adds nothing to it.
double OffsetDb(std::optional<double> replayGainDb, std::optional<double> peak, double songGainDb);

// The song's gain with an offset, on the gain stage's 0.1 dB steps (rounded
// down, so never above the limit) within -60 to +60 dB.
double GainWithOffsetDb(double songGainDb, double offsetDb);

// What a player's separate ReplayGain stage takes so that it and the song's
// own gain stage together give GainWithOffsetDb(songGainDb, OffsetDb(...)).
double PlayerStageDb(std::optional<double> replayGainDb, std::optional<double> peak, double songGainDb);

}  // namespace ReplayGainLevel

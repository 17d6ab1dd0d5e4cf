#include <shared/dsp/control/ReplayGainLevel.h>

#include <algorithm>
#include <cmath>

namespace ReplayGainLevel {

double OffsetDb(std::optional<double> replayGainDb, std::optional<double> peak, double songGainDb) {
    if (!replayGainDb) return 0.0;
    if (!peak || !(*peak > 0.0)) return *replayGainDb;
    const double headroom = 20.0 * std::log10(1.0 / *peak);
    return std::min({*replayGainDb, headroom, std::max(0.0, headroom - songGainDb)});
}

double GainWithOffsetDb(double songGainDb, double offsetDb) {
    // The small allowance keeps a sum that is already on a step (a float a
    // hair below it) where it is.
    const double steps = std::floor((songGainDb + offsetDb) * 10.0 + 1e-4);
    return std::clamp(steps * 0.1, -60.0, 60.0);
}

double PlayerStageDb(std::optional<double> replayGainDb, std::optional<double> peak, double songGainDb) {
    if (!replayGainDb) return 0.0;
    return GainWithOffsetDb(songGainDb, OffsetDb(replayGainDb, peak, songGainDb)) - songGainDb;
}

}  // namespace ReplayGainLevel

#pragma once
// The wall clock the meters and clip lamps measure their hold times with, in
// milliseconds; tests put their own clock in its place.
#include <juce_core/juce_core.h>

#include <functional>

namespace Nerix {

juce::int64 meterNow();
// An empty function restores the wall clock.
void setMeterClock(std::function<juce::int64()> clock);

}  // namespace Nerix

/*
 * Prepares the waveform parameters, with a path list of one empty entry. Existing parameters are
 * reused, so a second call resets the list and creates no duplicates.
 */
#include <player/ui/WaveformParameters.h>

#include <player/app/params/LXParameterManager.h>

namespace Lumivex {

void createWaveFormParameters(LXParameterManager& registry) {
    const std::vector<std::string> items{""};
    if (auto* paths = registry.getParameter("WaveForm/WaveFormFilePath"))
        paths->setList(items, ParameterValue::fromInt(0), ParameterValue::fromInt(0), ParameterValue::fromInt(0));
    else
        registry.createListParameter("WaveForm/WaveFormFilePath", 0, 0, 0, items);
    if (registry.getParameter("WaveForm/WaveFormChanged") == nullptr)
        registry.createEventParameter("WaveForm/WaveFormChanged");
}

}  // namespace Lumivex

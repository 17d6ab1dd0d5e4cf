/*
 * Provides one shared waveform manager, created on first request on the message thread, with the
 * DSDIFF format registered.
 */
#include <studio/gui/DsdWaveformManager.h>

#include <studio/engine/filesets/DsdiffFormatWaveform.h>

namespace Nerix {

DsdWaveformManager* DsdWaveformManager::instance_ = nullptr;

DsdWaveformManager& DsdWaveformManager::getInstance() {
    JUCE_ASSERT_MESSAGE_THREAD
    if (instance_ == nullptr) instance_ = new DsdWaveformManager();
    return *instance_;
}

DsdWaveformManager::DsdWaveformManager() {
    formats_.registerFormat(new DsdiffFormatWaveform(), false);
}

DsdWaveformManager::~DsdWaveformManager() {
    // Only the shared instance clears the pointer; a later getInstance() then builds a new one.
    if (instance_ == this) instance_ = nullptr;
}

void DsdWaveformManager::setClock(NerixThumbnail::Clock clock) { clock_ = std::move(clock); }

}  // namespace Nerix

/*
 * Metering runs only while enabled and not suspended: both setters feed UpdateState, which derives
 * one inactive flag and resets the meter on the step into inactivity. The multi-track list owns
 * its meters and forwards resets and blocks to them in index order.
 */
#include <shared/dsp/eq/CPeakMeterBase.h>

bool CPeakMeterController::SetEnabled(bool enabled) {
    if (enabled_.load() != enabled) {
        enabled_.store(enabled);
        UpdateState();
    }
    return enabled;
}

bool CPeakMeterController::SetSuspended(bool suspended) {
    if (suspended_.load() != suspended) {
        suspended_.store(suspended);
        UpdateState();
    }
    return suspended;
}

void CPeakMeterController::UpdateState() {
    const bool inactive = !enabled_.load() || suspended_.load();
    if (inactive_.load() != inactive) {
        inactive_.store(inactive);
        if (inactive) Reset();
    }
}

// Destroys the last added meter first, an order the vector's own destructor does not promise.
CMultiTrackPeakMeter::~CMultiTrackPeakMeter() {
    while (!meters_.empty()) meters_.pop_back();
}

void CMultiTrackPeakMeter::AddMeter(std::unique_ptr<CPeakMeterBase> meter) { meters_.push_back(std::move(meter)); }

void CMultiTrackPeakMeter::RemoveMeter(size_t index) {
    if (index < meters_.size()) meters_.erase(meters_.begin() + static_cast<std::ptrdiff_t>(index));
}

CPeakMeterBase* CMultiTrackPeakMeter::GetMeter(size_t index) const {
    return index < meters_.size() ? meters_[index].get() : nullptr;
}

void CMultiTrackPeakMeter::ResetAll() {
    for (auto& m : meters_) m->Reset();
}

// Needs one buffer pointer per meter, in list order.
void CMultiTrackPeakMeter::ProcessAll(const void* const* buffers, int32_t count) {
    for (size_t i = 0; i < meters_.size(); ++i) meters_[i]->Process(buffers[i], count);
}

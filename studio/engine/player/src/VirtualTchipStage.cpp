/*
 * Adapts a VirtualTchip to the player's output stage interface; the class stays private to this
 * file, so callers get one only through the factory at the end.
 */
#include <studio/engine/player/NerixPlayer.h>
#include <studio/engine/playstage/VirtualTchip.h>

namespace Nerix {

namespace {

class VirtualTchipStage : public NerixPlayerOutputStage {
public:
    explicit VirtualTchipStage(uint16_t channels) : chip_(channels) {}
    uint32_t process(DsdWideBuffer& wide, uint8_t* const* outputs, uint32_t samples) override {
        const int done = chip_.Process(wide, outputs, int(samples));
        // Negative results become 0, because a bare cast would turn -1 into 4294967295 samples.
        return done > 0 ? uint32_t(done) : 0;
    }
    void resetAdjusters() override { chip_.Reset(); }
    int getChannelMode(uint16_t channel) override { return chip_.GetChannelMode(channel); }
    bool checkOverload(uint16_t channel) override { return chip_.CheckOverload(channel); }

private:
    VirtualTchip chip_;
};

}  // namespace

std::unique_ptr<NerixPlayerOutputStage> makeVirtualTchipStage(uint16_t channels) {
    return std::make_unique<VirtualTchipStage>(channels);
}

}  // namespace Nerix

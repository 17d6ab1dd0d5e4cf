#pragma once
// A picture well for cover artwork. Pictures are read and decoded on the
// loader thread "Artwork component"; the well shows "NO IMAGE" when there is
// no picture or the file is not one it can read.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Nerix {

class ArtworkComponent : public juce::Component, private juce::Thread, private juce::AsyncUpdater {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void artworkChanged(ArtworkComponent* source) = 0;
    };

    explicit ArtworkComponent(float noImageFontHeight);
    // Stops the loader, waiting for it, before the picture and path go.
    ~ArtworkComponent() override;

    // Message thread. An empty path clears the picture.
    void setArtworkFile(const juce::String& path);
    juce::String getArtworkFile() const;
    void addListener(Listener* l) { listeners_.add(l); }
    void removeListener(Listener* l) { listeners_.remove(l); }

    // The picture shown now (the null image for none) and its JPEG encoding.
    juce::Image getImage() const;
    juce::MemoryBlock getJpegData() const;
    // True while a load is pending or running.
    bool isLoading() const;

    // One existing, non-empty JPEG or PNG file (by extension), as a drop must be.
    static bool isArtworkFile(const juce::StringArray& files);
    // Where a picture of iw x ih goes in a w x h well: the whole picture, its
    // longer side filling the well, centred on the other axis.
    static juce::Rectangle<int> fitPicture(int iw, int ih, int w, int h);
    // Pictures larger than this on either side, or in total pixels, are not decoded.
    static constexpr int kMaxPictureSide = 8192;
    static constexpr juce::int64 kMaxPicturePixels = 24LL * 1024 * 1024;

    void paint(juce::Graphics& g) override;

private:
    void run() override;
    void handleAsyncUpdate() override;
    static void decode(const juce::String& path, juce::Image& picture, juce::MemoryBlock& jpeg);

    float noImageFontHeight_;
    juce::ListenerList<Listener> listeners_;
    mutable juce::CriticalSection lock_;  // guards everything below
    juce::String path_;
    juce::Image picture_;
    juce::MemoryBlock jpeg_;
    int pending_ = 0;
    bool loaderActive_ = false;
};

}  // namespace Nerix

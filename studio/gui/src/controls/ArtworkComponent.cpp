/*
 * Shows an artwork picture that a background thread loads, or a text when there is none. Setting a
 * path stores it, tells the listeners and counts a request; the loader decodes the current path
 * until no requests remain, then asks the message thread to repaint. The path, picture, JPEG data,
 * request count and loader flag are shared by both threads and are accessed under one lock, which
 * is not held while decoding or calling listeners.
 */
#include <studio/gui/controls/ArtworkComponent.h>

#include <studio/gui/Strings.h>

#include <shared/audiofile/CimaroFileUtil.h>

#include "PictureDecoder.h"

#include <memory>

namespace Nerix {

ArtworkComponent::ArtworkComponent(float noImageFontHeight)
    : juce::Thread("Artwork component"), noImageFontHeight_(noImageFontHeight) {}

ArtworkComponent::~ArtworkComponent() {
    // Waits without limit for a decode in progress. The cancel has to come second, because run()
    // triggers an update as its last act.
    stopThread(-1);
    cancelPendingUpdate();
}

void ArtworkComponent::setArtworkFile(const juce::String& path) {
    {
        const juce::ScopedLock sl(lock_);
        path_ = path;
    }
    juce::Component::BailOutChecker checker(this);
    // Called without the lock, so the loader is not held up. Listeners already get the new path
    // from getArtworkFile(), while getImage() may still return the previous picture.
    listeners_.callChecked(checker, [this](Listener& l) { l.artworkChanged(this); });
    if (checker.shouldBailOut()) return;  // a listener deleted us
    bool start = false;
    {
        const juce::ScopedLock sl(lock_);
        ++pending_;
        if (!loaderActive_) {
            // Set under the same lock as the check, so isLoading() is true at once and a further
            // call only adds to pending_.
            loaderActive_ = true;
            start = true;
        }
    }
    if (start) {
        // The previous loader has left its loop; let it finish before starting again.
        waitForThreadToExit(-1);
        // Starting a thread that is still running has no effect, and the request would be left
        // waiting with no loader.
        startThread();
    }
}

juce::String ArtworkComponent::getArtworkFile() const {
    const juce::ScopedLock sl(lock_);
    return path_;
}

juce::Image ArtworkComponent::getImage() const {
    const juce::ScopedLock sl(lock_);
    return picture_;
}

juce::MemoryBlock ArtworkComponent::getJpegData() const {
    const juce::ScopedLock sl(lock_);
    return jpeg_;
}

bool ArtworkComponent::isLoading() const {
    const juce::ScopedLock sl(lock_);
    return loaderActive_;
}

bool ArtworkComponent::isArtworkFile(const juce::StringArray& files) {
    if (files.size() != 1 || files[0].isEmpty() || !juce::File::isAbsolutePath(files[0])) return false;
    const juce::File f(files[0]);
    if (!f.exists() || f.isDirectory()) return false;
    const juce::String ext = f.getFileExtension().toLowerCase();
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}

// The picture's longer side decides: 400 by 200 in a 100 by 100 area gives a height of 50, placed
// at y 25. A square picture takes the whole area. The product is formed in 64 bits so large sides
// do not overflow.
juce::Rectangle<int> ArtworkComponent::fitPicture(int iw, int ih, int w, int h) {
    if (iw > ih) {
        const int dh = static_cast<int>(static_cast<juce::int64>(ih) * w / iw);
        return {0, (h - dh) / 2, w, dh};
    }
    if (ih > iw) {
        const int dw = static_cast<int>(static_cast<juce::int64>(iw) * h / ih);
        return {(w - dw) / 2, 0, dw, h};
    }
    return {0, 0, w, h};
}

void ArtworkComponent::decode(const juce::String& path, juce::Image& picture, juce::MemoryBlock& jpeg) {
    // Both results are emptied first, so an early return means no artwork rather than the previous
    // one.
    picture = {};
    jpeg.reset();
    if (path.isEmpty()) return;
    std::unique_ptr<CImageFileReadBase> reader(CimaroFileUtil::CreateImageFileReadObject(path.toRawUTF8()));
    if (reader == nullptr) return;
    const juce::uint32 n = reader->Load();
    if (n == 0 || reader->GetData() == nullptr) return;
    picture::Decoded pixels;
    // The parameter named picture does not hide the namespace, as only namespaces and types are
    // considered before the colons.
    if (!picture::decode(reader->GetData(), n, {kMaxPictureSide, kMaxPicturePixels}, pixels)) return;
    // Left uncleared, since the loop below writes each pixel.
    juce::Image decoded(juce::Image::ARGB, pixels.width, pixels.height, false);
    {
        const juce::Image::BitmapData bitmap(decoded, juce::Image::BitmapData::writeOnly);
        const juce::uint8* src = pixels.rgba.data();
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x, src += 4)
                bitmap.setPixelColour(x, y, juce::Colour(src[0], src[1], src[2], src[3]));
    }
    juce::MemoryOutputStream out(256);
    // If encoding fails, the JPEG data stays empty but the picture is still returned.
    if (juce::JPEGImageFormat().writeImageToStream(decoded, out)) jpeg = out.getMemoryBlock();
    picture = decoded;
}

void ArtworkComponent::run() {
    for (;;) {
        juce::String path;
        {
            const juce::ScopedLock sl(lock_);
            path = path_;
        }
        juce::Image picture;
        juce::MemoryBlock jpeg;
        decode(path, picture, jpeg);
        const juce::ScopedLock sl(lock_);
        picture_ = picture;
        jpeg_ = std::move(jpeg);
        // Count and flag change in one locked step, so a new request either keeps this loop going
        // or finds the loader inactive and starts it. Two requests during the first decode make
        // pending_ 3; two more rounds follow, and the last reads the newest path.
        if (--pending_ == 0 || threadShouldExit()) {
            pending_ = 0;
            loaderActive_ = false;
            break;
        }
    }
    // Runs after the lock is released. Components may not be repainted from this thread, so the
    // call is passed to the message thread.
    triggerAsyncUpdate();
}

void ArtworkComponent::handleAsyncUpdate() { repaint(); }

void ArtworkComponent::paint(juce::Graphics& g) {
    // The local image shares the pixels by reference count, so they stay alive if the loader swaps
    // picture_ during painting.
    const juce::Image picture = getImage();
    if (!picture.isValid()) {
        g.fillAll(juce::Colour(0xff232323));
        g.setColour(juce::Colour(0xffefefef));
        g.setFont(noImageFontHeight_);
        g.drawFittedText(englishOrJapanese("Artwork_NoImage", "NO IMAGE"), 2, 0, getWidth() - 4, getHeight(),
                         juce::Justification::centred, 1);
        return;
    }
    const auto area = fitPicture(picture.getWidth(), picture.getHeight(), getWidth(), getHeight());
    g.drawImage(picture, area.getX(), area.getY(), area.getWidth(), area.getHeight(), 0, 0, picture.getWidth(),
                picture.getHeight());
}

}  // namespace Nerix

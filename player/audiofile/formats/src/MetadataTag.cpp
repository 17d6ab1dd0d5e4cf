/*
 * Holds a song's text fields in an array indexed by this class's own constants and leaves ID3v2
 * tags and date rules to the library's record, ::MetadataTag. The table kPairs ties the two
 * numberings together, and FromLibrary and ToLibrary walk it in opposite directions. Date queries,
 * tag reading and tag writing each build a temporary library record from the current fields. The
 * publisher URL is the exception on reading: readFromID3v2 keeps it and readID3v2_3Extra sets it.
 */
#include <player/audiofile/formats/MetadataTag.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CID3v2Read.h>
#include <shared/audiofile/CID3v2_3Create.h>

namespace Lumivex {
namespace {
// GetField returns a reference, so its answer for an index out of range has to outlive the call.
const std::u16string kEmpty;
bool ValidIndex(int index) { return index >= 0 && index < MetadataTag::kFieldCount; }

// Our field and the library record's field of the same meaning.
struct FieldPair {
    int ours;
    int library;
};
// Each row names both indexes, so the order of rows is free. The names differ in places: kLocation
// goes with kArchivalLocation, kEquipment with kSoftware.
constexpr FieldPair kPairs[] = {
    {MetadataTag::kTitle, ::MetadataTag::kTitle},
    {MetadataTag::kArtist, ::MetadataTag::kArtist},
    {MetadataTag::kAlbum, ::MetadataTag::kAlbum},
    {MetadataTag::kGenre, ::MetadataTag::kGenre},
    {MetadataTag::kLocation, ::MetadataTag::kArchivalLocation},
    {MetadataTag::kDate, ::MetadataTag::kDate},
    {MetadataTag::kTime, ::MetadataTag::kTime},
    {MetadataTag::kPictureSource, ::MetadataTag::kPictureSource},
    {MetadataTag::kEquipment, ::MetadataTag::kSoftware},
    {MetadataTag::kAlbumArtist, ::MetadataTag::kAlbumArtist},
    {MetadataTag::kAlbumSort, ::MetadataTag::kAlbumSort},
    {MetadataTag::kTitleSort, ::MetadataTag::kTitleSort},
    {MetadataTag::kAlbumArtistSort, ::MetadataTag::kAlbumArtistSort},
    {MetadataTag::kArtistSort, ::MetadataTag::kArtistSort},
    {MetadataTag::kTrackNumber, ::MetadataTag::kTrackNumber},
    {MetadataTag::kDiscNumber, ::MetadataTag::kDiscNumber},
    {MetadataTag::kTrackGain, ::MetadataTag::kTrackGain},
    {MetadataTag::kTrackPeak, ::MetadataTag::kTrackPeak},
    {MetadataTag::kAlbumGain, ::MetadataTag::kAlbumGain},
    {MetadataTag::kAlbumPeak, ::MetadataTag::kAlbumPeak},
    {MetadataTag::kIsrc, ::MetadataTag::kIsrc},
    {MetadataTag::kPublisher, ::MetadataTag::kPublisher},
    {MetadataTag::kPublisherUrl, ::MetadataTag::kPublisherUrl},
};
// Compares counts only: a new field needs a row of its own, and each field must be listed once.
static_assert(std::size(kPairs) == MetadataTag::kFieldCount);
}  // namespace

void MetadataTag::setField(int index, const std::u16string& text, bool trim) {
    if (!ValidIndex(index)) return;
    std::u16string value = text;
    if (trim) {
        const size_t last = value.find_last_not_of(u' ');
        // Only trailing spaces go: for "Abc  " last is 2 and three characters stay, while text of
        // nothing but spaces becomes empty.
        value.resize(last == std::u16string::npos ? 0 : last + 1);
    }
    fields_[static_cast<size_t>(index)] = std::move(value);
}

void MetadataTag::SetFieldMultiByte(int index, const std::string& text) {
    setField(index, audiofile::ToWideString(text), true);
}

const std::u16string& MetadataTag::GetField(int index) const {
    return ValidIndex(index) ? fields_[static_cast<size_t>(index)] : kEmpty;
}

std::string MetadataTag::GetFieldMultiByte(int index) const { return audiofile::ToMultiByteString(GetField(index)); }

void MetadataTag::clear() {
    for (auto& f : fields_) f.clear();
    // A cleared tag is not blank throughout: date and time hold the library's placeholders.
    fields_[kDate] = ::MetadataTag::kDatePlaceholder;
    fields_[kTime] = ::MetadataTag::kTimePlaceholder;
}

bool MetadataTag::hasRecDate() const { return ToLibrary().HasDate(); }

bool MetadataTag::hasKnownRecDate() const { return ToLibrary().HasKnownDate(); }

MetadataTag MetadataTag::FromLibrary(const ::MetadataTag& tag) {
    MetadataTag out;
    for (const FieldPair& p : kPairs) out.fields_[static_cast<size_t>(p.ours)] = tag.GetField(p.library);
    return out;
}

::MetadataTag MetadataTag::ToLibrary() const {
    ::MetadataTag out;
    for (const FieldPair& p : kPairs) out.SetField(p.library, fields_[static_cast<size_t>(p.ours)], false);
    return out;
}

void MetadataTag::readFromID3v2(CID3v2Read& reader) {
    ::MetadataTag library = ToLibrary();
    library.ReadFromID3(reader);
    // Saved before the assignment below replaces all fields, so the URL stays as it was whichever
    // of the two read methods runs first.
    std::u16string url = std::move(fields_[kPublisherUrl]);
    *this = FromLibrary(library);
    fields_[kPublisherUrl] = std::move(url);  // readID3v2_3Extra's field
}

void MetadataTag::readID3v2_3Extra(CID3v2Read& reader) {
    if (reader.MajorVersion() < 3) return;
    char16_t url[1024];
    // Without a URL in the tag the field keeps its earlier text.
    if (reader.GetPublisherUrl(url, 1024) > 0) setField(kPublisherUrl, url, true);
}

void MetadataTag::writeID3v2Frames(CID3v2_3Create& builder) const {
    ToLibrary().WriteToID3(builder);
}

}  // namespace Lumivex

/*
 * Holds a fixed set of UTF-16 text fields and carries them between ID3v2 tags and the program.
 * Tables pair each field index with a getter of the tag reader or an adder of the tag builder, so
 * supporting another field there means adding a row. Reading overwrites only the fields the tag
 * supplies, so an object used before needs Clear first or old values stay. Writing leaves empty
 * fields out, and the publisher URL is written by a separate call.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CID3v2Read.h>
#include <shared/audiofile/CID3v2_3Create.h>
#include <shared/audiofile/MetadataTag.h>

#include <cwctype>

namespace {
// GetField returns a reference, so the result for a bad index needs a string that outlives the
// call.
const std::u16string kEmpty;
bool ValidIndex(int index) { return index >= 0 && index < MetadataTag::kFieldCount; }
}  // namespace

// Trimming removes trailing spaces only: "  Intro  " becomes "  Intro", and a text of nothing but
// spaces becomes empty. An index out of range is ignored.
void MetadataTag::SetField(int index, const std::u16string& text, bool trim) {
    if (!ValidIndex(index)) return;
    std::u16string value = text;
    if (trim) {
        const size_t last = value.find_last_not_of(u' ');
        value.resize(last == std::u16string::npos ? 0 : last + 1);
    }
    fields_[static_cast<size_t>(index)] = std::move(value);
}

void MetadataTag::SetFieldMultiByte(int index, const std::string& text, bool trim) {
    SetField(index, audiofile::ToWideString(text), trim);
}

const std::u16string& MetadataTag::GetField(int index) const {
    return ValidIndex(index) ? fields_[static_cast<size_t>(index)] : kEmpty;
}

std::string MetadataTag::GetFieldMultiByte(int index) const { return audiofile::ToMultiByteString(GetField(index)); }

bool MetadataTag::IsFieldPrintable(int index) const { return !audiofile::HasNonPrintable(GetField(index)); }

void MetadataTag::Clear() {
    for (auto& f : fields_) f.clear();
    // Date and time return to their placeholders, not to empty. WriteToID3 tests only for
    // emptiness, so it does not tell a placeholder from a real value.
    fields_[kDate] = kDatePlaceholder;
    fields_[kTime] = kTimePlaceholder;
}

// False only for fewer than four characters or a negative number. "2024-05-01" stops at the first
// hyphen and passes; "-123" fails, while "-000" passes because its value is zero.
bool MetadataTag::HasDate() const {
    const std::u16string& d = fields_[kDate];
    if (d.size() < 4) return false;
    // Decimal conversion as the C runtime does it: white space, sign, digits.
    // The unknown-date form reads as 0 and so counts as a date: a file whose
    // tags say nothing about the date keeps that form rather than taking the
    // file system's time, which tells when the file was copied, not recorded.
    size_t i = 0;
    while (i < d.size() && std::iswspace(d[i])) ++i;
    bool negative = false;
    if (i < d.size() && (d[i] == u'+' || d[i] == u'-')) negative = d[i++] == u'-';
    // Only the sign and whether the number is zero matter, so no value is built up and a long row
    // of digits cannot overflow.
    bool nonZero = false;
    for (; i < d.size() && d[i] >= u'0' && d[i] <= u'9'; ++i)
        if (d[i] != u'0') nonZero = true;
    return !(negative && nonZero);
}

// Stricter than HasDate: at least one character must be something other than a space or hyphen.
// "----" satisfies HasDate but not this.
bool MetadataTag::HasKnownDate() const {
    return HasDate() && fields_[kDate].find_first_not_of(u" -") != std::u16string::npos;
}

void MetadataTag::ReadFromID3(CID3v2Read& r) {
    char16_t buf[1024];
    using Getter = uint32_t (CID3v2Read::*)(char16_t*, uint32_t);
    struct Row { int field; Getter get; };
    static const Row rows[] = {
        {kTitle, &CID3v2Read::GetTitle},         {kArtist, &CID3v2Read::GetArtist},
        {kAlbum, &CID3v2Read::GetAlbum},         {kGenre, &CID3v2Read::GetGenre},
        {kDate, &CID3v2Read::GetDate},           {kTime, &CID3v2Read::GetTime},
        {kSoftware, &CID3v2Read::GetEncoder},    {kAlbumArtist, &CID3v2Read::GetAlbumArtist},
        {kAlbumSort, &CID3v2Read::GetAlbumSort}, {kTitleSort, &CID3v2Read::GetTitleSort},
        {kAlbumArtistSort, &CID3v2Read::GetAlbumArtistSort},
        {kArtistSort, &CID3v2Read::GetArtistSort}, {kTrackNumber, &CID3v2Read::GetTrack},
        {kDiscNumber, &CID3v2Read::GetDisc},     {kCompilation, &CID3v2Read::GetCompilation},
        {kComposer, &CID3v2Read::GetComposer},   {kComposerSort, &CID3v2Read::GetComposerSort},
        {kYear, &CID3v2Read::GetYear},           {kTrackGain, &CID3v2Read::GetTrackGain},
        {kTrackPeak, &CID3v2Read::GetTrackPeak}, {kAlbumGain, &CID3v2Read::GetAlbumGain},
        {kAlbumPeak, &CID3v2Read::GetAlbumPeak},
    };
    static const Row laterVersions[] = {
        {kIsrc, &CID3v2Read::GetIsrc},
        {kPublisher, &CID3v2Read::GetPublisher},
        {kPublisherUrl, &CID3v2Read::GetPublisherUrl},
    };
    // A getter result of 0 leaves the field as it was. The 1024 counts char16_t units, not bytes,
    // and buf is read up to its terminating zero.
    for (const Row& row : rows)
        if ((r.*row.get)(buf, 1024) > 0) SetField(row.field, buf, true);
    // For tags below major version 3 these getters are not called, and the three fields keep their
    // earlier values.
    if (r.MajorVersion() >= 3)
        for (const Row& row : laterVersions)
            if ((r.*row.get)(buf, 1024) > 0) SetField(row.field, buf, true);
}

void MetadataTag::WriteToID3(CID3v2_3Create& b) const {
    // Each field through the builder's adder for it, which knows the frame;
    // the order is the one other readers have met in our tags.
    using Adder = uint32_t (CID3v2_3Create::*)(const char16_t*);
    struct Row { int field; Adder add; };
    static const Row rows[] = {
        {kAlbum, &CID3v2_3Create::AddAlbum},
        {kArtist, &CID3v2_3Create::AddArtist},
        {kTitle, &CID3v2_3Create::AddTitle},
        {kGenre, &CID3v2_3Create::AddGenre},
        {kSoftware, &CID3v2_3Create::AddEncoder},
        {kDate, &CID3v2_3Create::AddDate},
        {kTime, &CID3v2_3Create::AddTime},
        {kAlbumArtist, &CID3v2_3Create::AddAlbumArtist},
        {kTrackNumber, &CID3v2_3Create::AddTrack},
        {kDiscNumber, &CID3v2_3Create::AddDisc},
        {kAlbumSort, &CID3v2_3Create::AddAlbumSort},
        {kTitleSort, &CID3v2_3Create::AddTitleSort},
        {kAlbumArtistSort, &CID3v2_3Create::AddAlbumArtistSort},
        {kArtistSort, &CID3v2_3Create::AddArtistSort},
        {kTrackGain, &CID3v2_3Create::AddTrackGain},
        {kTrackPeak, &CID3v2_3Create::AddTrackPeak},
        {kAlbumGain, &CID3v2_3Create::AddAlbumGain},
        {kAlbumPeak, &CID3v2_3Create::AddAlbumPeak},
        {kIsrc, &CID3v2_3Create::AddIsrc},
        {kPublisher, &CID3v2_3Create::AddPublisher},
    };
    for (const Row& row : rows)
        if (!fields_[row.field].empty()) (b.*row.add)(fields_[row.field].c_str());
}

// Kept out of the WriteToID3 table, so the caller decides whether and at what point this frame is
// added.
void MetadataTag::WritePublisherUrl(CID3v2_3Create& b) const {
    if (!fields_[kPublisherUrl].empty()) b.AddPublisherUrl(fields_[kPublisherUrl].c_str());
}

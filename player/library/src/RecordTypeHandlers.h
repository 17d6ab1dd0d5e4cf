/*
 * Lets Poco::Data write and read the three library record types as whole rows. Poco picks the
 * TypeHandler by record type: size() says how many positions a row takes, bind() sends a record
 * into a statement, prepare() announces the result positions and extract() fills a record from a
 * fetched row. The helpers in LibraryBinding settle how a zero Id, a missing optional and a NULL
 * column are handled, so the three handlers agree. Offsets count from pos, so a new column means
 * changing size(), bind() and extract() together.
 */
#pragma once
// How each record travels through a statement: Poco::Data's per-type binding
// for the three rows. Position pos is the row's "Id"; the columns follow in
// table order.

#include <player/library/LibraryRecords.h>

#include <Poco/Data/AbstractBinder.h>
#include <Poco/Data/AbstractExtractor.h>
#include <Poco/Data/AbstractPreparator.h>
#include <Poco/Data/TypeHandler.h>

namespace LibraryBinding {

using Poco::Data::AbstractBinder;
using Poco::Data::AbstractExtractor;
using Poco::Data::AbstractPreparator;

// The function-local static lives until the program ends, so a binder or preparator handed this
// reference never holds one to a dead temporary. It is built on first use, and the language makes
// that initialisation thread-safe.
inline const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

// Id 0 is a new row: NULL lets SQLite give it the next Id.
inline void bindId(std::size_t pos, uint64_t id, AbstractBinder::Ptr b, AbstractBinder::Direction dir) {
    // Id 42 is bound as 42, while Id 0 goes out as NULL; binding a literal 0 would ask for a row
    // whose Id is really 0.
    if (id != 0)
        b->bind(pos, static_cast<Poco::UInt64>(id), dir);
    else
        b->bind(pos, Poco::Data::Keywords::null, dir);
}

// Keeps "missing" apart from zero: a TrackNumber of 0 is bound as the number 0, a missing one as
// the empty text. extractOptional turns that empty text back into a missing value, so the two must
// change together.
template <class T>
void bindOptional(std::size_t pos, const std::optional<T>& value, AbstractBinder::Ptr b, AbstractBinder::Direction dir) {
    if (value)
        b->bind(pos, *value, dir);
    else
        b->bind(pos, emptyText(), dir);
}

// The extractor returns false for a NULL column; the field then takes the default, so nothing from
// an earlier row or use of the record stays behind.
template <class T>
void extractPlain(std::size_t pos, T& field, const T& defaultValue, AbstractExtractor::Ptr e) {
    if (!e->extract(pos, field)) field = defaultValue;
}

// An optional column is read as text first: empty or NULL is missing; any
// other content is read as the number (0 when it is not one).
template <class T>
void extractOptional(std::size_t pos, std::optional<T>& field, AbstractExtractor::Ptr e) {
    // Asking for the number straight away could not tell an empty text from a stored 0, hence the
    // text first: "" gives a missing value, "0" goes on to give 0.
    std::string text;
    if (!e->extract(pos, text) || text.empty()) {
        field.reset();
        return;
    }
    // The same position is read a second time, now as T. Whatever this read yields, the field ends
    // up holding a value, since the missing case has already returned.
    T value{};
    if (!e->extract(pos, value)) value = T{};
    field = value;
}

template <class T>
void preparePlain(std::size_t pos, const T& value, AbstractPreparator::Ptr p) {
    p->prepare(pos, value);
}

// Column positions of the four written-only sort texts.
inline constexpr std::size_t kInternalSortTitle = 21, kInternalSortArtist = 24, kInternalSortAlbum = 27,
                             kInternalSortAlbumArtist = 30;

}  // namespace LibraryBinding

namespace Poco::Data {

// The specialisation must be visible wherever this record is used with a Poco statement, or the
// primary template would be chosen instead.
template <>
class TypeHandler<LumivexPlaylistRecord> {
public:
    // One more than the highest offset used in bind(), which is 50. Poco uses the size to place
    // whatever follows the record, so a wrong count would shift later values.
    static std::size_t size() { return 51; }

    static void bind(std::size_t pos, const LumivexPlaylistRecord& r, AbstractBinder::Ptr b,
                     AbstractBinder::Direction dir) {
        using namespace LibraryBinding;
        bindId(pos, r.Id, b, dir);
        b->bind(pos + 1, static_cast<Poco::UInt64>(r.SongID), dir);
        b->bind(pos + 2, r.FilePaths, dir);
        b->bind(pos + 3, static_cast<Poco::UInt64>(r.PlayOrder), dir);
        b->bind(pos + 4, r.LinkError, dir);
        b->bind(pos + 5, r.Markers, dir);
        b->bind(pos + 6, r.FileFormat, dir);
        b->bind(pos + 7, static_cast<Poco::UInt32>(r.SampleRate), dir);
        bindOptional(pos + 8, r.BitsPerSample, b, dir);
        // The cast keeps 16 bits, so channel counts up to 65535 are stored unchanged.
        b->bind(pos + 9, static_cast<Poco::UInt16>(r.NumChannels), dir);
        b->bind(pos + 10, static_cast<Poco::UInt32>(r.BitRate), dir);
        b->bind(pos + 11, r.TotalTime, dir);
        b->bind(pos + 12, r.Gain, dir);
        b->bind(pos + 13, r.Balance, dir);
        // Bound as one unsigned byte: only values from 0 to 255 survive the cast. The same holds
        // for FadeOutType, PhonoEQType and FilePhonoEQType.
        b->bind(pos + 14, static_cast<Poco::UInt8>(r.FadeInType), dir);
        b->bind(pos + 15, r.FadeInTime, dir);
        b->bind(pos + 16, static_cast<Poco::UInt8>(r.FadeOutType), dir);
        b->bind(pos + 17, r.FadeOutTime, dir);
        b->bind(pos + 18, r.DCCut, dir);
        b->bind(pos + 19, r.Title, dir);
        b->bind(pos + 20, r.SortTitle, dir);
        // The sort texts come from the record's own methods rather than from fields, so they are
        // worked out again on each write and follow the record's current contents.
        b->bind(pos + kInternalSortTitle, r.internalSortTitle(), dir);
        b->bind(pos + 22, r.Artist, dir);
        b->bind(pos + 23, r.SortArtist, dir);
        b->bind(pos + kInternalSortArtist, r.internalSortArtist(), dir);
        b->bind(pos + 25, r.Album, dir);
        b->bind(pos + 26, r.SortAlbum, dir);
        b->bind(pos + kInternalSortAlbum, r.internalSortAlbum(), dir);
        b->bind(pos + 28, r.AlbumArtist, dir);
        b->bind(pos + 29, r.SortAlbumArtist, dir);
        b->bind(pos + kInternalSortAlbumArtist, r.internalSortAlbumArtist(), dir);
        b->bind(pos + 31, r.Genre, dir);
        b->bind(pos + 32, r.Location, dir);
        b->bind(pos + 33, r.RecDate, dir);
        b->bind(pos + 34, r.RecTime, dir);
        b->bind(pos + 35, r.AttachedPicturePath, dir);
        b->bind(pos + 36, r.ISRC, dir);
        b->bind(pos + 37, r.Publisher, dir);
        b->bind(pos + 38, r.PublisherWebsite, dir);
        bindOptional(pos + 39, r.TrackNumber, b, dir);
        bindOptional(pos + 40, r.TotalTracks, b, dir);
        bindOptional(pos + 41, r.DiscNumber, b, dir);
        bindOptional(pos + 42, r.TotalDiscs, b, dir);
        bindOptional(pos + 43, r.TitleReplayGain, b, dir);
        bindOptional(pos + 44, r.TitlePeakLevel, b, dir);
        bindOptional(pos + 45, r.AlbumReplayGain, b, dir);
        bindOptional(pos + 46, r.AlbumPeakLevel, b, dir);
        b->bind(pos + 47, r.iTunesPersistentID, dir);
        b->bind(pos + 48, static_cast<Poco::UInt8>(r.PhonoEQType), dir);
        b->bind(pos + 49, static_cast<Poco::UInt8>(r.FilePhonoEQType), dir);
        b->bind(pos + 50, r.InvertPhase, dir);
    }

    static void extract(std::size_t pos, LumivexPlaylistRecord& r, const LumivexPlaylistRecord& d,
                        AbstractExtractor::Ptr e) {
        using namespace LibraryBinding;
        // Shared by the three 64-bit columns. Its value is used only when extract() returned true,
        // so a NULL SongID takes d.SongID and not the Id left here by the line before.
        Poco::UInt64 u64 = 0;
        r.Id = e->extract(pos, u64) ? u64 : d.Id;
        r.SongID = e->extract(pos + 1, u64) ? u64 : d.SongID;
        extractPlain(pos + 2, r.FilePaths, d.FilePaths, e);
        r.PlayOrder = e->extract(pos + 3, u64) ? u64 : d.PlayOrder;
        extractPlain(pos + 4, r.LinkError, d.LinkError, e);
        extractPlain(pos + 5, r.Markers, d.Markers, e);
        extractPlain(pos + 6, r.FileFormat, d.FileFormat, e);
        extractPlain(pos + 7, r.SampleRate, d.SampleRate, e);
        extractOptional(pos + 8, r.BitsPerSample, e);
        extractPlain(pos + 9, r.NumChannels, d.NumChannels, e);
        extractPlain(pos + 10, r.BitRate, d.BitRate, e);
        extractPlain(pos + 11, r.TotalTime, d.TotalTime, e);
        extractPlain(pos + 12, r.Gain, d.Gain, e);
        extractPlain(pos + 13, r.Balance, d.Balance, e);
        extractPlain(pos + 14, r.FadeInType, d.FadeInType, e);
        extractPlain(pos + 15, r.FadeInTime, d.FadeInTime, e);
        extractPlain(pos + 16, r.FadeOutType, d.FadeOutType, e);
        extractPlain(pos + 17, r.FadeOutTime, d.FadeOutTime, e);
        extractPlain(pos + 18, r.DCCut, d.DCCut, e);
        extractPlain(pos + 19, r.Title, d.Title, e);
        extractPlain(pos + 20, r.SortTitle, d.SortTitle, e);
        // Offset 21 is passed over, as are 24, 27 and 30 below: extract() has no field to fill
        // from the internal sort texts. Offsets are absolute, so a skipped column does not move
        // the ones after it.
        extractPlain(pos + 22, r.Artist, d.Artist, e);
        extractPlain(pos + 23, r.SortArtist, d.SortArtist, e);
        extractPlain(pos + 25, r.Album, d.Album, e);
        extractPlain(pos + 26, r.SortAlbum, d.SortAlbum, e);
        extractPlain(pos + 28, r.AlbumArtist, d.AlbumArtist, e);
        extractPlain(pos + 29, r.SortAlbumArtist, d.SortAlbumArtist, e);
        extractPlain(pos + 31, r.Genre, d.Genre, e);
        extractPlain(pos + 32, r.Location, d.Location, e);
        extractPlain(pos + 33, r.RecDate, d.RecDate, e);
        extractPlain(pos + 34, r.RecTime, d.RecTime, e);
        extractPlain(pos + 35, r.AttachedPicturePath, d.AttachedPicturePath, e);
        extractPlain(pos + 36, r.ISRC, d.ISRC, e);
        extractPlain(pos + 37, r.Publisher, d.Publisher, e);
        extractPlain(pos + 38, r.PublisherWebsite, d.PublisherWebsite, e);
        extractOptional(pos + 39, r.TrackNumber, e);
        extractOptional(pos + 40, r.TotalTracks, e);
        extractOptional(pos + 41, r.DiscNumber, e);
        extractOptional(pos + 42, r.TotalDiscs, e);
        extractOptional(pos + 43, r.TitleReplayGain, e);
        extractOptional(pos + 44, r.TitlePeakLevel, e);
        extractOptional(pos + 45, r.AlbumReplayGain, e);
        extractOptional(pos + 46, r.AlbumPeakLevel, e);
        extractPlain(pos + 47, r.iTunesPersistentID, d.iTunesPersistentID, e);
        extractPlain(pos + 48, r.PhonoEQType, d.PhonoEQType, e);
        extractPlain(pos + 49, r.FilePhonoEQType, d.FilePhonoEQType, e);
        extractPlain(pos + 50, r.InvertPhase, d.InvertPhase, e);
    }

    static void prepare(std::size_t pos, const LumivexPlaylistRecord& r, AbstractPreparator::Ptr p) {
        // SQLite statements describe their result columns themselves; the
        // preparation only announces the positions with their text type.
        for (std::size_t i = 0; i < size(); ++i) p->prepare(pos + i, LibraryBinding::emptyText());
    }
};

// A playlist's own row, in four columns: Id, name, sort field and sort order. There are no
// optional or written-only columns, so bind() and extract() use the same offsets 0 to 3.
template <>
class TypeHandler<LumivexPlaylistDatabaseRecord> {
public:
    static std::size_t size() { return 4; }
    static void bind(std::size_t pos, const LumivexPlaylistDatabaseRecord& r, AbstractBinder::Ptr b,
                     AbstractBinder::Direction dir) {
        LibraryBinding::bindId(pos, r.Id, b, dir);
        b->bind(pos + 1, r.PlaylistName, dir);
        b->bind(pos + 2, r.PlaylistSortField, dir);
        // Sent as a signed 32-bit number, so a negative value keeps its sign.
        b->bind(pos + 3, static_cast<Poco::Int32>(r.SortOrder), dir);
    }
    static void extract(std::size_t pos, LumivexPlaylistDatabaseRecord& r, const LumivexPlaylistDatabaseRecord& d,
                        AbstractExtractor::Ptr e) {
        using namespace LibraryBinding;
        Poco::UInt64 u64 = 0;
        // Read through a Poco::UInt64, the extractor's own type; a NULL Id falls back to the
        // default record's.
        r.Id = e->extract(pos, u64) ? u64 : d.Id;
        extractPlain(pos + 1, r.PlaylistName, d.PlaylistName, e);
        extractPlain(pos + 2, r.PlaylistSortField, d.PlaylistSortField, e);
        extractPlain(pos + 3, r.SortOrder, d.SortOrder, e);
    }
    static void prepare(std::size_t pos, const LumivexPlaylistDatabaseRecord&, AbstractPreparator::Ptr p) {
        for (std::size_t i = 0; i < size(); ++i) p->prepare(pos + i, LibraryBinding::emptyText());
    }
};

// The shortest row: Id, audio file path and status at offsets 0 to 2, with the same handling of
// zero Ids and NULL columns as the other two.
template <>
class TypeHandler<LumivexWaveformListRecord> {
public:
    static std::size_t size() { return 3; }
    static void bind(std::size_t pos, const LumivexWaveformListRecord& r, AbstractBinder::Ptr b,
                     AbstractBinder::Direction dir) {
        LibraryBinding::bindId(pos, r.Id, b, dir);
        b->bind(pos + 1, r.AudioFilePath, dir);
        b->bind(pos + 2, static_cast<Poco::Int32>(r.WaveformFileStatus), dir);
    }
    static void extract(std::size_t pos, LumivexWaveformListRecord& r, const LumivexWaveformListRecord& d,
                        AbstractExtractor::Ptr e) {
        using namespace LibraryBinding;
        Poco::UInt64 u64 = 0;
        r.Id = e->extract(pos, u64) ? u64 : d.Id;
        extractPlain(pos + 1, r.AudioFilePath, d.AudioFilePath, e);
        // A NULL status becomes the one in d, the fallback record passed in by the caller.
        extractPlain(pos + 2, r.WaveformFileStatus, d.WaveformFileStatus, e);
    }
    static void prepare(std::size_t pos, const LumivexWaveformListRecord&, AbstractPreparator::Ptr p) {
        // The record itself is not looked at: each position is announced as text, whatever type
        // extract() later asks for.
        for (std::size_t i = 0; i < size(); ++i) p->prepare(pos + i, LibraryBinding::emptyText());
    }
};

}  // namespace Poco::Data

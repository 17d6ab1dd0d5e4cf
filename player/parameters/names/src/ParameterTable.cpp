/*
 * Holds the start-up data of 351 named parameters as constant rows and turns the cells of those
 * rows into the registry's value type. The item arrays come first because List rows keep spans
 * that view them, and the rows then tie a name constant to a kind, two bounds, an initial value,
 * items and flags. A caller walks the table through fixedParameterTable() and converts a row's
 * minimum, maximum and value with RowValue::toValue(). Row order is part of the data, since
 * parameters are created in table order. Nothing here changes at run time, so the table can be
 * read without locking.
 */
#include <player/parameters/names/ParameterTable.h>

#include <player/parameters/names/ParameterNames.h>

#include <array>

namespace Lumivex {

namespace {

using namespace ParameterName;
using K = ParameterKind;

// The initial value 2 of the PlayerStatus row is an index into this array and means "Stop".
// Reordering the words would therefore change both the meaning of stored numbers and the start-up
// state without any change in the row. The row lacks kItemsAreTextKeys, so these words are not
// looked up in the localised string table.
constexpr std::string_view kPlayerInformationPlayerStatusItems[] = {"Playing", "Pause", "Stop"};
// Three items, yet the row's maximum is 3 rather than the usual count minus one, which would be 2.
// Code that indexes the items must take its limit from the size of the span and not from the
// maximum, because index 3 passes the bounds but lies past the last item. The start value 0
// selects "Normal".
constexpr std::string_view kPlayerInformationPlayerSpeedStatusItems[] = {"Normal", "FastForwarding", "Rewinding"};
// Follows the same pattern as the speed list above: indices 0 to 2 have a word, while the row's
// maximum is 3. The start value 0 selects "None", so neither of the two partial play modes is
// shown as active at start-up.
constexpr std::string_view kPlayerInformationFromToPlayStatusItems[] = {"None", "FromPlay", "ToPlay"};
// The row's bounds 0 to 2 match the three words, and it starts at 0, "RepeatOff". Keep the off
// state first: the initial value is a bare number in the table, so moving "RepeatOff" to another
// place would make the list start in a different mode.
constexpr std::string_view kPlayerInformationRepeatItems[] = {"RepeatOff", "RepeatAll", "RepeatSingle"};
// A two-way choice kept as a List with bounds 0 to 1 and not as an OnOff parameter, so its states
// carry the words given here. Adding a third mode means adding a word here and raising the row's
// maximum from I(1) to I(2).
constexpr std::string_view kPlayerInformationShuffleItems[] = {"ShuffleOff", "ShuffleAll"};
// Numbers are not shared between the status lists: "Stop" is index 0 here, while in the player
// status it is index 2. Compare a recorder status with this array's order only. The last item is
// written with a space, unlike the other words, and code that matches it by text has to use
// exactly that spelling.
constexpr std::string_view kRecoderInformationRecorderStatusItems[] = {"Stop", "Standby", "Recording", "Input Monitor"};
// Index 0 is the off state and the row starts there; 1 is yellow and 2 is red, which gives the row
// its maximum of 2. The words are used as they stand, since the row has no flags set.
constexpr std::string_view kLevelMeterClipStatusItems[] = {"ClipIndicatorOff", "ClipIndicatorYellow", "ClipIndicatorRed"};
// These are keys of the localised string table, not display texts, because the row sets
// kItemsAreTextKeys. After registration the items may hold translated text, so the chosen search
// field is best told apart by its index: 0 for all, 1 for title, 2 for artist, 3 for album. The
// row also sets kNotifyAlways, so choosing the same field again still notifies.
constexpr std::string_view kSongListControlSearchTypeItems[] = {"Search_All", "Search_Title", "Search_Artist",
                                                                 "Search_Album"};
// The SwitchView row starts at 1, so "Menu_Item_ShowEdit" is the initial choice and not the first
// item. Swapping the two keys would silently swap the start view as well. Both are text keys that
// are resolved when the parameter is registered, or kept as keys when no lookup is given.
constexpr std::string_view kViewMenuSwitchViewItems[] = {"Menu_Item_ShowPlayer", "Menu_Item_ShowEdit"};
// One item gives the MarkList row its bounds 0 to 0 and a start value that is a valid index. The
// array is separate from the shared one-item array below, so changing it affects the mark list
// alone. C++ has no arrays of length zero, which is why rows that start without items pass {}
// instead of naming an array.
constexpr std::string_view kMarkMarkListItems[] = {""};
// In the Preferences group this list and the two below have their choices fixed here, with text
// keys for items. The other lists of that group, such as DeviceType and SampleRate, start with {}
// and a maximum of -1. The rule is the same in both cases, count minus one: two items give 1 here,
// no items give -1 there.
constexpr std::string_view kPreferencesPlayerQualityItems[] = {"Pref_PlayerQualityNormal", "Pref_PlayerQualityHigh"};
// Three keys, so the row's maximum is 2 and the start value 0 is the off choice. The two have to
// be edited together: a fourth key would need I(3) in the row. No compile-time check ties an item
// count to its maximum; the assertion after the table counts rows and does not look at items.
constexpr std::string_view kPreferencesReplayGainItems[] = {
    "Pref_AutoAdjustPlaybackVolumeOff", "Pref_AutoAdjustPlaybackVolumeAll", "Pref_AutoAdjustPlaybackVolumeAlbum"};
// The off key stands first so that index 0 means off and 1 means on, the same numbers an OnOff
// parameter would use. It is a List because the two states need localised texts, and the OnOff
// rows in the table carry no items.
constexpr std::string_view kPreferencesGaplessPlaybackItems[] = {"Pref_GaplessPlaybackOff", "Pref_GaplessPlaybackOn"};
// Shared by rows in the LevelMeter, DiscBurn and RecSetting groups whose lists start with exactly
// one item, hence their bounds 0 to 0. Because many rows view this one array, adding an item here
// would lengthen all of those lists at once while their maximum stayed 0. Give a list its own
// array when it needs different start items.
constexpr std::string_view kOneEmptyItem[] = {""};
// The built-in background pictures: name, credit and path on the local web server.
constexpr std::string_view kBackgroundImageItems[] = {
    "default\x1E\x1E",
    "blue\x1EPhoto: Lumivex artwork\x1E/img/background/1.jpg",
    "letters\x1EPhoto: Lumivex artwork\x1E/img/background/2.jpg",
    "parking\x1EPhoto: Lumivex artwork\x1E/img/background/3.jpg",
    "sky and road\x1EPhoto: Lumivex artwork\x1E/img/background/4.jpg",
    "sky\x1EPhoto: Lumivex artwork\x1E/img/background/5.jpg",
    "sunset lake\x1EPhoto: Lumivex artwork\x1E/img/background/6.jpg",
    "waterfall\x1EPhoto: Lumivex artwork\x1E/img/background/7.jpg"};
// The Alert IconType row starts at 0, "NoIcon", and has the bounds 0 to 3. These words name an
// icon and are not meant for translation, so the row leaves kItemsAreTextKeys unset, in contrast
// to the button texts below.
constexpr std::string_view kAlertIconTypeItems[] = {"NoIcon", "QuestionIcon", "WarningIcon", "InfoIcon"};
// Keys of the localised string table, resolved at registration because the ButtonText row sets
// kItemsAreTextKeys. The order fixes the index of a button: OK is 0 and Cancel is 1. Any change of
// the number of keys has to be carried over to the row's maximum, now 1.
constexpr std::string_view kAlertButtonTextItems[] = {"Button_Ok", "Button_Cancel"};
// Items of two parts: a state, the separator 0x1E, then the text key, which must come last because
// itemTextKey() expects it there. Only that key is text to look up, not the leading "1". A hex
// escape in C++ takes as many hex digits as follow it; here the R of "RecSetting" ends it. A key
// starting with a digit or with A to F would be swallowed into the escape, so such a literal has
// to be split, as in "1\x1E" "Disc".
constexpr std::string_view kRecSettingInputTypeItems[] = {"1\x1ERecSetting_InputLine", "1\x1ERecSetting_InputPhono"};
// Unlike the input types above, these items have no state part, so the whole item is the text key.
// Index 0, the default prefix, is the start value. The user's own prefix is not an item of this
// list but the text of the separate FileNameUserPrefix row.
constexpr std::string_view kRecSettingFileNamePrefixTypeItems[] = {"RecSetting_DefaultPrefix", "RecSetting_UserPrefix"};

// Cells are positional: name, kind, minimum, maximum, initial value, items, flags. Float rows use
// F(), String rows S(), and the other kinds, TextSet included, use I(); the cell helper decides
// how a value is converted, so a Float row written with I(1) would yield an integer. Lists that
// start empty mostly have the maximum -1 beside the value 0, so their value is no usable index
// until items exist. 2147483647 is the largest int32_t and leaves an Int row open upwards. Insert
// a row where its parameter should be created, and update the count below.
constexpr ParameterRow kFixedParameters[] = {
    // Transport
    {Transport::FwdClick, K::Event, I(0), I(1), I(0), {}, 0},
    {Transport::FwdLongPress, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Transport::Fwd_Enable, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Transport::RewClick, K::Event, I(0), I(1), I(0), {}, 0},
    {Transport::RewLongPress, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Transport::Rew_Enable, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Transport::Stop, K::Event, I(0), I(1), I(0), {}, kUrgent},
    {Transport::Stop_Enable, K::OnOff, I(0), I(1), I(1), {}, 0},
    {Transport::PlayPause, K::Event, I(0), I(1), I(0), {}, kUrgent},
    {Transport::PlayPause_Enable, K::OnOff, I(0), I(1), I(1), {}, 0},
    {Transport::FromPlay, K::Event, I(0), I(1), I(0), {}, 0},
    {Transport::FromPlay_Enable, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Transport::ToPlay, K::Event, I(0), I(1), I(0), {}, 0},
    {Transport::ToPlay_Enable, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Transport::Divide, K::Event, I(0), I(1), I(0), {}, 0},
    {Transport::Divide_Enable, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Transport::Rec, K::Event, I(0), I(1), I(0), {}, 0},
    {Transport::Rec_Enable, K::OnOff, I(0), I(1), I(1), {}, 0},
    {Transport::InputMonitor, K::Event, I(0), I(1), I(0), {}, 0},
    {Transport::InputMonitor_Enable, K::OnOff, I(0), I(1), I(1), {}, 0},
    // LevelMeter
    {LevelMeter::ShowLevelMeterMenu, K::OnOff, I(0), I(1), I(0), {}, 0},
    {LevelMeter::PeakHoldDuration, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {LevelMeter::ClipHoldDuration, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {LevelMeter::LevelMeterValueLch, K::Int, I(0), I(21), I(21), {}, 0},
    {LevelMeter::LevelMeterValueRch, K::Int, I(0), I(21), I(21), {}, 0},
    {LevelMeter::ClipStatus, K::List, I(0), I(2), I(0), kLevelMeterClipStatusItems, 0},
    {LevelMeter::PeakHoldIndexLch, K::Int, I(0), I(21), I(21), {}, 0},
    {LevelMeter::PeakHoldIndexRch, K::Int, I(0), I(21), I(21), {}, 0},
    {LevelMeter::ClearPeakHold, K::Event, I(0), I(1), I(0), {}, 0},
    {LevelMeter::MenuList, K::List, I(0), I(0), I(0), kOneEmptyItem, kNotifyAlways},
    {LevelMeter::RefreshMenuList, K::Event, I(0), I(1), I(0), {}, 0},
    // Mark
    {Mark::SelectSingle, K::Int, I(-1), I(2147483647), I(-1), {}, kNotifyAlways},
    {Mark::SelectAll, K::Event, I(0), I(1), I(0), {}, 0},
    {Mark::AddSelect, K::Int, I(-1), I(2147483647), I(-1), {}, 0},
    {Mark::AddSelectSet, K::TextSet, I(0), I(0), I(0), {}, kNotifyAlways},
    {Mark::Deselect, K::Int, I(-1), I(2147483647), I(-1), {}, 0},
    {Mark::DeselectAll, K::Event, I(0), I(1), I(0), {}, 0},
    {Mark::LotateAll, K::Event, I(0), I(1), I(0), {}, 0},
    {Mark::Add, K::Event, I(0), I(1), I(0), {}, 0},
    {Mark::Remove, K::Event, I(0), I(1), I(0), {}, 0},
    {Mark::RemoveAll, K::Event, I(0), I(1), I(0), {}, 0},
    {Mark::ChangeCurrentMarkTime, K::String, S("--:--:--.---"), S("99:59:59.999"), S("--:--:--.---"), {}, 0},
    {Mark::MarkList, K::List, I(0), I(0), I(0), kMarkMarkListItems, kNotifyAlways},
    // Preferences
    {Preferences::ShowPreferencesWindow, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Preferences::Ok, K::Event, I(0), I(1), I(0), {}, 0},
    {Preferences::Cancel, K::Event, I(0), I(1), I(0), {}, 0},
    {Preferences::ShowControlPanel, K::Event, I(0), I(1), I(0), {}, 0},
    {Preferences::ShowControlPanel_Visible, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Preferences::DeviceType, K::List, I(0), I(-1), I(0), {}, 0},
    {Preferences::DriverName, K::List, I(0), I(-1), I(0), {}, 0},
    {Preferences::InputDriverName, K::List, I(0), I(-1), I(0), {}, 0},
    {Preferences::SampleRate, K::List, I(0), I(-1), I(0), {}, 0},
    {Preferences::BufferSize, K::List, I(0), I(-1), I(0), {}, 0},
    {Preferences::Channel, K::List, I(0), I(-1), I(0), {}, 0},
    {Preferences::InputChannel, K::List, I(0), I(-1), I(0), {}, 0},
    {Preferences::Latency, K::String, S("--"), S("--"), S("--"), {}, 0},
    {Preferences::ShowSettingTool, K::Event, I(0), I(1), I(0), {}, 0},
    {Preferences::ShowSettingTool_Visible, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Preferences::SelectTempFolder, K::Event, I(0), I(1), I(0), {}, 0},
    {Preferences::SelectedTempFolder, K::String, S(""), S(""), S(""), {}, 0},
    {Preferences::TempFolderList, K::List, I(0), I(-1), I(0), {}, 0},
    {Preferences::AutoRestore, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Preferences::AutoUpdate, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Preferences::ResetWarnings, K::Event, I(0), I(1), I(0), {}, 0},
    {Preferences::PlayerQuality, K::List, I(0), I(1), I(0), kPreferencesPlayerQualityItems, kItemsAreTextKeys},
    {Preferences::ReplayGain, K::List, I(0), I(2), I(0), kPreferencesReplayGainItems, kItemsAreTextKeys},
    {Preferences::GaplessPlayback, K::List, I(0), I(1), I(0), kPreferencesGaplessPlaybackItems, kItemsAreTextKeys},
    // DiscBurn
    {DiscBurn::ShowDiscBurnWindow, K::OnOff, I(0), I(1), I(0), {}, 0},
    {DiscBurn::Source, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {DiscBurn::DiscType, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {DiscBurn::DiscDrive, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {DiscBurn::WriteSpeed, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {DiscBurn::IsBlancDisc, K::String, S(""), S(""), S(""), {}, 0},
    {DiscBurn::AlbumTitle, K::String, S(""), S(""), S(""), {}, 0},
    {DiscBurn::AlbumTitle_Visible, K::OnOff, I(0), I(1), I(0), {}, 0},
    {DiscBurn::AlbumArtist, K::String, S(""), S(""), S(""), {}, 0},
    {DiscBurn::AlbumArtist_Visible, K::OnOff, I(0), I(1), I(0), {}, 0},
    {DiscBurn::GapBetweenSongs, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {DiscBurn::GapBetweenSongs_Visible, K::OnOff, I(0), I(1), I(0), {}, 0},
    {DiscBurn::Normalize, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {DiscBurn::Dither, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {DiscBurn::Dither_Visible, K::OnOff, I(0), I(1), I(0), {}, 0},
    {DiscBurn::Cancel, K::Event, I(0), I(1), I(0), {}, 0},
    {DiscBurn::Burn, K::Event, I(0), I(1), I(0), {}, 0},
    {DiscBurn::Erase, K::Event, I(0), I(1), I(0), {}, 0},
    {DiscBurn::Eject, K::Event, I(0), I(1), I(0), {}, 0},
    // Export
    {Export::Ok, K::Event, I(0), I(1), I(0), {}, 0},
    {Export::Cancel, K::Event, I(0), I(1), I(0), {}, 0},
    {Export::ShowExportWindow, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Export::Source, K::List, I(0), I(-1), I(0), {}, 0},
    {Export::SelectOutputFolder, K::Event, I(0), I(1), I(0), {}, 0},
    {Export::SelectedOutputFolder, K::String, S(""), S(""), S(""), {}, 0},
    {Export::OutputFolderList, K::List, I(0), I(-1), I(0), {}, 0},
    {Export::FileFormat, K::List, I(0), I(-1), I(0), {}, 0},
    {Export::FileType, K::List, I(0), I(-1), I(0), {}, 0},
    {Export::SampleRate, K::List, I(0), I(-1), I(0), {}, 0},
    {Export::BitDepth, K::List, I(0), I(-1), I(0), {}, 0},
    {Export::Quality, K::List, I(0), I(-1), I(0), {}, 0},
    {Export::Normalize, K::List, I(0), I(-1), I(0), {}, 0},
    {Export::Dither, K::List, I(0), I(-1), I(0), {}, 0},
    {Export::Dither_Visible, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Export::Filter, K::List, I(0), I(-1), I(0), {}, 0},
    {Export::Filter_Visible, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Export::Enable, K::OnOff, I(0), I(1), I(0), {}, 0},
    // MasterVolume
    {MasterVolume::Volume, K::Float, F(0.0f), F(1.0f), F(1.0f), {}, kNotifyAlways},
    {MasterVolume::VolumeText, K::String, S("--"), S("--"), S("--"), {}, 0},
    {MasterVolume::Input_Visible, K::OnOff, I(0), I(1), I(0), {}, 0},
    // InfoEditor
    {InfoEditor::Ok, K::Event, I(0), I(1), I(0), {}, 0},
    {InfoEditor::Cancel, K::Event, I(0), I(1), I(0), {}, 0},
    {InfoEditor::SelectArtwork, K::Event, I(0), I(1), I(0), {}, 0},
    {InfoEditor::SelectedArtwork, K::String, S(""), S(""), S(""), {}, kPrecomposedText},
    {InfoEditor::ShowInfoEditorWindow, K::OnOff, I(0), I(1), I(0), {}, kNotifyAlways},
    {InfoEditor::Artwork, K::String, S(""), S(""), S(""), {}, kPrecomposedText | kNotifyAlways},
    {InfoEditor::Title, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::Artist, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::AlbumArtist, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::Album, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::TrackNumber, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::TotalTracks, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::DiscNumber, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::TotalDiscs, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::Genre, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::Location, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::RecDateYear, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::RecDateMonth, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::RecDateDay, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::RecTimeHour, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::RecTimeMin, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::RecTimeSec, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::FadeInType, K::List, I(0), I(-1), I(0), {}, kNotifyAlways},
    {InfoEditor::FadeOutType, K::List, I(0), I(-1), I(0), {}, kNotifyAlways},
    {InfoEditor::FadeInTimeSec, K::Float, F(0.0f), F(20.0f), F(0.0f), {}, kNotifyAlways},
    {InfoEditor::FadeOutTimeSec, K::Float, F(0.0f), F(20.0f), F(0.0f), {}, kNotifyAlways},
    {InfoEditor::FadeIn_CheckBoxState, K::OnOff, I(0), I(1), I(0), {}, kNotifyAlways},
    {InfoEditor::FadeOut_CheckBoxState, K::OnOff, I(0), I(1), I(0), {}, kNotifyAlways},
    {InfoEditor::GaindB, K::Float, F(-60.0f), F(60.0f), F(0.0f), {}, kNotifyAlways},
    {InfoEditor::GaindB_CheckBoxState, K::OnOff, I(0), I(1), I(0), {}, kNotifyAlways},
    {InfoEditor::Balance, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {InfoEditor::Balance_CheckBoxState, K::OnOff, I(0), I(1), I(0), {}, kNotifyAlways},
    {InfoEditor::DCCut, K::OnOff, I(0), I(1), I(0), {}, kNotifyAlways},
    {InfoEditor::DCCut_CheckBoxState, K::OnOff, I(0), I(1), I(0), {}, kNotifyAlways},
    {InfoEditor::PhonoEQType, K::List, I(0), I(-1), I(0), {}, 0},
    {InfoEditor::PhonoEQType_CheckBoxState, K::OnOff, I(0), I(1), I(0), {}, kNotifyAlways},
    {InfoEditor::InvertPhase, K::OnOff, I(0), I(1), I(0), {}, kNotifyAlways},
    {InfoEditor::InvertPhase_CheckBoxState, K::OnOff, I(0), I(1), I(0), {}, kNotifyAlways},
    {InfoEditor::File_FilePath, K::String, S(""), S(""), S(""), {}, 0},
    {InfoEditor::File_PhonoEQType, K::String, S(""), S(""), S(""), {}, 0},
    {InfoEditor::File_PhonoEQType_Visible, K::OnOff, I(0), I(1), I(1), {}, 0},
    // SongListControl
    {SongListControl::IsDiskPlayList, K::OnOff, I(0), I(1), I(0), {}, 0},
    {SongListControl::NumOfSongList, K::Int, I(1), I(2147483647), I(0), {}, kNotifyAlways},
    {SongListControl::SelectedSongList, K::Int, I(0), I(2147483647), I(0), {}, kNotifyAlways},
    {SongListControl::NumOfDiskPlayList, K::Int, I(0), I(2147483647), I(0), {}, kNotifyAlways},
    {SongListControl::SelectedDiskPlayList, K::Int, I(0), I(2147483647), I(0), {}, kNotifyAlways},
    {SongListControl::NumOfSong, K::Int, I(0), I(2147483647), I(0), {}, kNotifyAlways},
    {SongListControl::LineOffset, K::Int, I(0), I(2147483647), I(0), {}, 0},
    // At most SongListParameters::kMostSongRows rows are shown.
    {SongListControl::WindowSize, K::Int, I(0), I(1000), I(0), {}, 0},
    {SongListControl::CurrentSong, K::Int, I(-1), I(2147483647), I(-1), {}, kNotifyAlways},
    {SongListControl::SetSelectedSong, K::Int, I(-1), I(2147483647), I(-1), {}, kNotifyAlways},
    {SongListControl::AddSelectedSong, K::Int, I(-1), I(2147483647), I(-1), {}, kNotifyAlways},
    {SongListControl::AddSelectedSongSet, K::TextSet, I(0), I(0), I(0), {}, kNotifyAlways},
    {SongListControl::DelSelectedSong, K::Int, I(-1), I(2147483647), I(-1), {}, kNotifyAlways},
    {SongListControl::MoveSelectedSong, K::Int, I(-1), I(2147483647), I(-1), {}, kNotifyAlways},
    {SongListControl::SortByPlayOrder, K::Int, I(0), I(1), I(0), {}, kNotifyAlways},
    {SongListControl::SortByTitle, K::Int, I(0), I(1), I(0), {}, kNotifyAlways},
    {SongListControl::SortByArtist, K::Int, I(0), I(1), I(0), {}, kNotifyAlways},
    {SongListControl::SortByAlbum, K::Int, I(0), I(1), I(0), {}, kNotifyAlways},
    {SongListControl::SortByTime, K::Int, I(0), I(1), I(0), {}, kNotifyAlways},
    {SongListControl::SortByGenre, K::Int, I(0), I(1), I(0), {}, kNotifyAlways},
    {SongListControl::SortByFormat, K::Int, I(0), I(1), I(0), {}, kNotifyAlways},
    {SongListControl::SearchKeyword, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {SongListControl::SearchType, K::List, I(0), I(3), I(0), kSongListControlSearchTypeItems, kNotifyAlways | kItemsAreTextKeys},
    {SongListControl::AddToPlaylist, K::Int, I(0), I(2147483647), I(0), {}, kNotifyAlways},
    // WaveForm
    {WaveForm::WaveFormFilePath, K::List, I(0), I(-1), I(0), {}, 0},
    {WaveForm::WaveFormChanged, K::Event, I(0), I(1), I(0), {}, 0},
    // SongInformation
    {SongInformation::SelectArtwork, K::Event, I(0), I(1), I(0), {}, 0},
    {SongInformation::SetNormalizedGain, K::Event, I(0), I(1), I(0), {}, 0},
    {SongInformation::SetNormalizedGain_Enable, K::OnOff, I(0), I(1), I(0), {}, 0},
    {SongInformation::SelectedArtwork, K::String, S(""), S(""), S(""), {}, kPrecomposedText},
    {SongInformation::Title, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::Artwork, K::String, S(""), S(""), S(""), {}, kPrecomposedText},
    {SongInformation::Artist, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::AlbumArtist, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::Album, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::Genre, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::Location, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::RecDate, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::RecTime, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::FilePath, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::Format, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::Channel, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::SampleRate, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::BitDepth, K::String, S(""), S(""), S(""), {}, 0},
    {SongInformation::TotalTime, K::String, S("--:--:--.---"), S("99:59:59.999"), S("--:--:--.---"), {}, 0},
    {SongInformation::FadeInType, K::List, I(0), I(-1), I(0), {}, 0},
    {SongInformation::FadeOutType, K::List, I(0), I(-1), I(0), {}, 0},
    {SongInformation::FadeInTimeSec, K::Float, F(0.0f), F(20.0f), F(0.0f), {}, kNotifyAlways},
    {SongInformation::FadeInTimeSec_IsDragging, K::OnOff, I(0), I(1), I(0), {}, 0},
    {SongInformation::FadeOutTimeSec, K::Float, F(0.0f), F(20.0f), F(0.0f), {}, kNotifyAlways},
    {SongInformation::FadeOutTimeSec_IsDragging, K::OnOff, I(0), I(1), I(0), {}, 0},
    {SongInformation::GaindB, K::Float, F(-60.0f), F(60.0f), F(0.0f), {}, kNotifyAlways},
    {SongInformation::GaindB_IsDragging, K::OnOff, I(0), I(1), I(0), {}, 0},
    {SongInformation::Balance, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {SongInformation::Balance_IsDragging, K::OnOff, I(0), I(1), I(0), {}, 0},
    {SongInformation::DCCut, K::OnOff, I(0), I(1), I(0), {}, 0},
    {SongInformation::PhonoEQType, K::List, I(0), I(-1), I(0), {}, 0},
    {SongInformation::InvertPhase, K::OnOff, I(0), I(1), I(0), {}, 0},
    // PlayerInformation
    {PlayerInformation::PlayerStatus, K::List, I(0), I(2), I(2), kPlayerInformationPlayerStatusItems, 0},
    // These two lists of three items keep the maximum 3 that their clients know.
    {PlayerInformation::PlayerSpeedStatus, K::List, I(0), I(3), I(0), kPlayerInformationPlayerSpeedStatusItems, 0},
    {PlayerInformation::FromToPlayStatus, K::List, I(0), I(3), I(0), kPlayerInformationFromToPlayStatusItems, 0},
    {PlayerInformation::Repeat, K::List, I(0), I(2), I(0), kPlayerInformationRepeatItems, 0},
    {PlayerInformation::Shuffle, K::List, I(0), I(1), I(0), kPlayerInformationShuffleItems, 0},
    {PlayerInformation::CurrentTime, K::String, S("00:00:00.000"), S("99:59:59.999"), S("00:00:00.000"), {}, 0},
    {PlayerInformation::ChangeTime, K::String, S("00:00:00.000"), S("99:59:59.999"), S("00:00:00.000"), {},
     kNotifyAlways},
    {PlayerInformation::CurrentTimeBarPosition, K::Float, F(0.0f), F(1.0f), F(0.0f), {}, 0},
    {PlayerInformation::ChangeTimeBarPosition, K::Float, F(0.0f), F(1.0f), F(0.0f), {}, kNotifyAlways},
    {PlayerInformation::TimeBarPosition_isDragging, K::OnOff, I(0), I(1), I(0), {}, 0},
    {PlayerInformation::TimeBarPosition_isMouseDown, K::OnOff, I(0), I(1), I(0), {}, 0},
    // DeviceSampleRateMenu
    {DeviceSampleRateMenu::SampleRate, K::String, S(""), S(""), S(""), {}, 0},
    // Import
    {Import::IsProcessing, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Import::Message, K::String, S(""), S(""), S(""), {}, 0},
    {Import::Progress, K::Float, F(0.0f), F(1.0f), F(0.0f), {}, 0},
    {Import::Cancel, K::Event, I(0), I(1), I(0), {}, 0},
    {Import::FilePath, K::TextSet, I(0), I(0), I(0), {}, kPrecomposedText},
    {Import::AudioFileExtensions, K::String, S(""), S(""), S(""), {}, 0},
    {Import::ImageFileExtensions, K::String, S(""), S(""), S(""), {}, 0},
    // ProgressWindow
    {ProgressWindow::ShowProgressWindow, K::OnOff, I(0), I(1), I(0), {}, 0},
    {ProgressWindow::Title, K::String, S(""), S(""), S(""), {}, 0},
    {ProgressWindow::Message, K::String, S(""), S(""), S(""), {}, 0},
    {ProgressWindow::Progress, K::Float, F(0.0f), F(1.0f), F(0.0f), {}, 0},
    {ProgressWindow::ButtonText, K::List, I(0), I(-1), I(0), {}, 0},
    {ProgressWindow::ButtonClick, K::Int, I(0), I(2), I(0), {}, kNotifyAlways},
    // AboutWindow
    {AboutWindow::ShowAboutWindow, K::OnOff, I(0), I(1), I(0), {}, 0},
    {AboutWindow::ApplicationName, K::String, S(""), S(""), S(""), {}, 0},
    {AboutWindow::VersionLabel, K::String, S(""), S(""), S(""), {}, 0},
    {AboutWindow::Description, K::String, S(""), S(""), S(""), {}, 0},
    {AboutWindow::Copyright, K::String, S(""), S(""), S(""), {}, 0},
    // SideBar
    {SideBar::ShowSideBar, K::OnOff, I(0), I(1), I(0), {}, 0},
    {SideBar::CreatePlaylist, K::Event, I(0), I(1), I(0), {}, 0},
    {SideBar::RemovePlaylist, K::Int, I(0), I(2147483647), I(0), {}, 0},
    {SideBar::RenamePlaylist, K::String, S(""), S(""), S(""), {}, 0},
    // Alert
    {Alert::ShowAlertWindow, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Alert::Title, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {Alert::Message, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    {Alert::IconType, K::List, I(0), I(3), I(0), kAlertIconTypeItems, 0},
    {Alert::ButtonText, K::List, I(0), I(1), I(0), kAlertButtonTextItems, kItemsAreTextKeys},
    {Alert::ButtonClick, K::Int, I(0), I(2), I(0), {}, kNotifyAlways},
    {Alert::CheckBoxText, K::String, S(""), S(""), S(""), {}, 0},
    {Alert::CheckBox_Visible, K::OnOff, I(0), I(1), I(0), {}, 0},
    {Alert::CheckBoxState, K::OnOff, I(0), I(1), I(0), {}, 0},
    // BackgroundImage
    {BackgroundImage::Image, K::List, I(0), I(7), I(0), kBackgroundImageItems, 0},
    // ProcessControl
    {ProcessControl::LumivexPID, K::Int, I(0), I(2147483647), I(0), {}, 0},
    {ProcessControl::QuitRequest, K::Event, I(0), I(1), I(0), {}, kUrgent},
    {ProcessControl::QuitReply, K::Int, I(0), I(1), I(0), {}, 0},
    // SystemInformation
    {SystemInformation::CommonLanguage, K::String, S(""), S(""), S(""), {}, 0},
    {SystemInformation::OS, K::String, S(""), S(""), S(""), {}, 0},
    // TextField
    {TextField::IsFocused, K::OnOff, I(0), I(1), I(0), {}, 0},
    // RecSetting
    {RecSetting::Ok, K::Event, I(0), I(1), I(0), {}, 0},
    {RecSetting::Cancel, K::Event, I(0), I(1), I(0), {}, 0},
    {RecSetting::ShowRecSettingWindow, K::OnOff, I(0), I(1), I(0), {}, 0},
    {RecSetting::SelectOutputFolder, K::Event, I(0), I(1), I(0), {}, 0},
    {RecSetting::SelectedOutputFolder, K::String, S(""), S(""), S(""), {}, 0},
    {RecSetting::OutputFolderList, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {RecSetting::FileName, K::String, S(""), S(""), S(""), {}, 0},
    {RecSetting::FileFormat, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {RecSetting::FileFormatDsd, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {RecSetting::FileType, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {RecSetting::SampleRate, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {RecSetting::BitDepth, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {RecSetting::PhonoEQType, K::List, I(0), I(0), I(0), kOneEmptyItem, 0},
    {RecSetting::ChangeTotalRecTime, K::String, S("--:--:--.---"), S("99:59:59.999"), S("--:--:--.---"), {}, kNotifyAlways},
    {RecSetting::TotalRecTime, K::String, S("--:--:--.---"), S("99:59:59.999"), S("--:--:--.---"), {}, kNotifyAlways},
    {RecSetting::InputType, K::List, I(0), I(1), I(0), kRecSettingInputTypeItems, kItemsAreTextKeys},
    {RecSetting::InputType_Visible, K::OnOff, I(0), I(1), I(1), {}, 0},
    {RecSetting::FileNamePrefixType, K::List, I(0), I(1), I(0), kRecSettingFileNamePrefixTypeItems, kItemsAreTextKeys},
    {RecSetting::FileNameUserPrefix, K::String, S(""), S(""), S(""), {}, 0},
    {RecSetting::RecordingFileName, K::String, S(""), S(""), S(""), {}, 0},
    // RecoderInformation
    {RecoderInformation::RecorderStatus, K::List, I(0), I(3), I(0), kRecoderInformationRecorderStatusItems, 0},
    // FileMenu
    {FileMenu::AddAudioFiles, K::Event, I(0), I(1), I(0), {}, 0},
    {FileMenu::OpenFolder, K::Event, I(0), I(1), I(0), {}, 0},
    {FileMenu::ImportItunesSong, K::Event, I(0), I(1), I(0), {}, 0},
    {FileMenu::RemoveSongs, K::Event, I(0), I(1), I(0), {}, 0},
    {FileMenu::RemoveNonselectedSongs, K::Event, I(0), I(1), I(0), {}, 0},
    {FileMenu::Export, K::Event, I(0), I(1), I(0), {}, 0},
    {FileMenu::BurnDisc, K::Event, I(0), I(1), I(0), {}, 0},
    {FileMenu::MenuList, K::List, I(0), I(-1), I(0), {}, 0},
    {FileMenu::RefreshMenuList, K::Event, I(0), I(1), I(0), {}, 0},
    // EditMenu
    {EditMenu::Undo, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::Redo, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::SelectAllSongs, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::SelectAllMarks, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::InvertSongSelection, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::InvertMarkSelection, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::Divide, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::DivideAtMarks, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::RemoveAllMarks, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::Combine, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::ChannelLink, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::BatchEditMetadata, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::Preferences, K::Event, I(0), I(1), I(0), {}, 0},
    {EditMenu::MenuList, K::List, I(0), I(-1), I(0), {}, 0},
    {EditMenu::RefreshMenuList, K::Event, I(0), I(1), I(0), {}, 0},
    // ViewMenu
    {ViewMenu::SwitchView, K::List, I(0), I(1), I(1), kViewMenuSwitchViewItems, kItemsAreTextKeys},
    {ViewMenu::PeakHoldDuration, K::List, I(0), I(-1), I(0), {}, 0},
    {ViewMenu::ClipHoldDuration, K::List, I(0), I(-1), I(0), {}, 0},
    {ViewMenu::ShowFileInfoWindow, K::Event, I(0), I(1), I(0), {}, 0},
    {ViewMenu::MenuList, K::List, I(0), I(-1), I(0), {}, 0},
    {ViewMenu::RefreshMenuList, K::Event, I(0), I(1), I(0), {}, 0},
    {ViewMenu::EditFunction_Enable, K::OnOff, I(1), I(1), I(1), {}, 0},
    // ControlMenu
    {ControlMenu::PlayPause, K::Event, I(0), I(1), I(0), {}, kUrgent},
    {ControlMenu::Stop, K::Event, I(0), I(1), I(0), {}, kUrgent},
    {ControlMenu::RecPause, K::Event, I(0), I(1), I(0), {}, 0},
    {ControlMenu::PlayFrom, K::Event, I(0), I(1), I(0), {}, 0},
    {ControlMenu::PlayTo, K::Event, I(0), I(1), I(0), {}, 0},
    {ControlMenu::NextMark, K::Event, I(0), I(1), I(0), {}, 0},
    {ControlMenu::PreviousMark, K::Event, I(0), I(1), I(0), {}, 0},
    {ControlMenu::NextSong, K::Event, I(0), I(1), I(0), {}, 0},
    {ControlMenu::PreviousSong, K::Event, I(0), I(1), I(0), {}, 0},
    {ControlMenu::EjectDisc, K::Event, I(0), I(1), I(0), {}, 0},
    {ControlMenu::MenuList, K::List, I(0), I(-1), I(0), {}, 0},
    {ControlMenu::RefreshMenuList, K::Event, I(0), I(1), I(0), {}, 0},
    // InformationMenu
    {InformationMenu::CheckLatestInformation, K::Event, I(0), I(1), I(0), {}, 0},
    // HelpMenu
    {HelpMenu::UsersGuide, K::Event, I(0), I(1), I(0), {}, 0},
    {HelpMenu::ListOfShortcutKeys, K::Event, I(0), I(1), I(0), {}, 0},
    {HelpMenu::CheckForUpdate, K::Event, I(0), I(1), I(0), {}, 0},
    {HelpMenu::LumivexWebSite, K::Event, I(0), I(1), I(0), {}, 0},
    {HelpMenu::LumivexTwitterAccount, K::Event, I(0), I(1), I(0), {}, 0},
    {HelpMenu::AboutLumivex, K::Event, I(0), I(1), I(0), {}, 0},
    {HelpMenu::MenuList, K::List, I(0), I(-1), I(0), {}, 0},
    {HelpMenu::RefreshMenuList, K::Event, I(0), I(1), I(0), {}, 0},
    // SongContextMenu
    {SongContextMenu::Play, K::Event, I(0), I(1), I(0), {}, kUrgent},
    {SongContextMenu::SelectAllSongs, K::Event, I(0), I(1), I(0), {}, 0},
    {SongContextMenu::InvertSongSelection, K::Event, I(0), I(1), I(0), {}, 0},
    {SongContextMenu::Delete, K::Event, I(0), I(1), I(0), {}, 0},
    {SongContextMenu::CropSongs, K::Event, I(0), I(1), I(0), {}, 0},
    {SongContextMenu::CreatePlaylist, K::Event, I(0), I(1), I(0), {}, 0},
    {SongContextMenu::AddToPlaylist, K::List, I(0), I(-1), I(0), {}, 0},
    {SongContextMenu::Combine, K::Event, I(0), I(1), I(0), {}, 0},
    {SongContextMenu::ChannelLink, K::Event, I(0), I(1), I(0), {}, 0},
    {SongContextMenu::BatchEditMetaData, K::Event, I(0), I(1), I(0), {}, 0},
    {SongContextMenu::Property, K::Event, I(0), I(1), I(0), {}, 0},
    {SongContextMenu::MenuList, K::List, I(0), I(-1), I(0), {}, 0},
    {SongContextMenu::RefreshMenuList, K::Event, I(0), I(1), I(0), {}, 0},
    // ShortcutKey
    {ShortcutKey::ShowListOfShortcutKeysWindow, K::OnOff, I(0), I(1), I(0), {}, 0},
    {ShortcutKey::ShortcutKeys, K::List, I(0), I(0), I(0), {}, 0},
    {ShortcutKey::KeyCommand, K::String, S(""), S(""), S(""), {}, kNotifyAlways},
    // PlaylistContextMenu
    {PlaylistContextMenu::RemovePlaylist, K::Event, I(0), I(1), I(0), {}, 0},
    {PlaylistContextMenu::Export, K::Event, I(0), I(1), I(0), {}, 0},
    {PlaylistContextMenu::BurnDisc, K::Event, I(0), I(1), I(0), {}, 0},
    {PlaylistContextMenu::EjectDisc, K::Event, I(0), I(1), I(0), {}, 0},
    {PlaylistContextMenu::MenuList, K::List, I(0), I(-1), I(0), {}, 0},
    {PlaylistContextMenu::RefreshMenuList, K::Event, I(0), I(1), I(0), {}, 0},
};

// Stops the build when a row is added or dropped without a deliberate change of this number: one
// more row makes the size 352 and the comparison fails. The header states the same count in a
// comment, which has to be kept in step by hand. The check covers the number of rows only; a
// duplicate name, a swapped order or a wrong bound still compiles.
static_assert(std::size(kFixedParameters) == 351);

}  // namespace

// The array converts to a span that takes its length from the array type, so no rows are copied
// and nothing can throw. The rows, their item arrays and the string literals have static storage,
// so the span and the views inside it stay valid for the whole run. Since the table is constexpr,
// it is complete before any dynamic initialiser runs, and start-up code in other files may call
// this early. The array itself has internal linkage, which makes this function the way to reach it
// from elsewhere.
std::span<const ParameterRow> fixedParameterTable() noexcept { return kFixedParameters; }

// Picks the one field that the tag marks as set and ignores the other two, which I(), F() and S()
// leave at zero or empty. F(20.0f), the maximum of the fade times, has the tag Float, i = 0 and f
// = 20, and so becomes fromFloat(20.0f). The parameter's kind is not known here: the cells of an
// OnOff, Event, List or TextSet row come out as plain integers, and giving them their meaning is
// left to the code that reads the row.
ParameterValue RowValue::toValue() const {
    // Decides by the tag and never by the contents, because a zero or empty field may be a genuine
    // value: F(0.0f) is the initial balance between the limits F(-60.0f) and F(60.0f) of the gain
    // rows and must still arrive as a float.
    switch (type) {
        // Reached by cells made with F(), such as the volume's bounds 0.0f and 1.0f. Writing I(1)
        // there would skip this case and hand over an integer for a Float parameter, with no
        // complaint from the compiler.
        case Type::Float: return ParameterValue::fromFloat(f);
        // The text is a view, and RowValue does not own its characters. The table's cells view
        // string literals and can be converted at any time; a RowValue made with S() from a
        // temporary string has to be converted while that string still exists.
        case Type::String: return ParameterValue::fromString(s);
        // Serves Type::Int and also guarantees a return on every path. A new member added to Type
        // would land here without a warning and give i, which is 0 unless its helper sets it, so
        // extend the switch together with the enumeration.
        default: return ParameterValue::fromInt(i);
    }
}

}  // namespace Lumivex

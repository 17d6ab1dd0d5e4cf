/*
 * Holds the texts by which C++ code and the browser's client address the same parameters. C++ code
 * passes a constant to the registry's getParameter(), while a client sends the text itself over
 * the WebSocket, so a change to a text has to be made on both sides. A text is the group, a slash
 * and the name, and the group is also the namespace. An underscore in a constant stands for a
 * further slash in the text. The constants only name parameters; value types, list contents and
 * behaviour are set elsewhere.
 */
#pragma once
// Every fixed parameter name of the application, one constant per name, shared by
// whoever creates, listens to or sets the parameter, so that no name is spelt
// twice.

#include <string_view>

namespace Lumivex::ParameterName {

namespace AboutWindow {
// Each constant is a view of a string literal, which lives as long as the program, so it can be
// kept or passed on without a copy. Being inline, it is one object however many sources include
// the header. A mistyped constant fails to compile, but a mistyped text compiles and simply names
// another parameter.
inline constexpr std::string_view ShowAboutWindow = "AboutWindow/ShowAboutWindow";
inline constexpr std::string_view ApplicationName = "AboutWindow/ApplicationName";
inline constexpr std::string_view VersionLabel = "AboutWindow/VersionLabel";
inline constexpr std::string_view Description = "AboutWindow/Description";
inline constexpr std::string_view Copyright = "AboutWindow/Copyright";
}  // namespace AboutWindow

namespace Alert {
inline constexpr std::string_view ShowAlertWindow = "Alert/ShowAlertWindow";
// Title, Message, ButtonText and ButtonClick occur again in ProgressWindow. Only the group tells
// them apart, so keep the namespace in front where both are used; two using directives would make
// the short names ambiguous.
inline constexpr std::string_view Title = "Alert/Title";
inline constexpr std::string_view Message = "Alert/Message";
inline constexpr std::string_view IconType = "Alert/IconType";
inline constexpr std::string_view ButtonText = "Alert/ButtonText";
inline constexpr std::string_view ButtonClick = "Alert/ButtonClick";
inline constexpr std::string_view CheckBoxText = "Alert/CheckBoxText";
// The underscore gives a level of its own, "Alert/CheckBox/Visible", while CheckBoxText and
// CheckBoxState are single names directly under "Alert". There is no constant for "Alert/CheckBox"
// itself.
inline constexpr std::string_view CheckBox_Visible = "Alert/CheckBox/Visible";
inline constexpr std::string_view CheckBoxState = "Alert/CheckBoxState";
}  // namespace Alert

namespace BackgroundImage {
// Although it has its own group, this parameter appears as an entry of the View menu's list. A
// menu entry may carry any parameter name, so the group of an entry doesn't tell which menu shows
// it.
inline constexpr std::string_view Image = "BackgroundImage/Image";
}  // namespace BackgroundImage

namespace ControlMenu {
// First entry of the Controls menu. Its label follows the player's status, for example
// Menu_Item_Pause while PlayerStatus is 0, but the parameter name stays the same, so a client
// should match entries by name and not by label.
inline constexpr std::string_view PlayPause = "ControlMenu/PlayPause";
inline constexpr std::string_view Stop = "ControlMenu/Stop";
inline constexpr std::string_view RecPause = "ControlMenu/RecPause";
// The order of the words is the reverse of Transport's FromPlay and ToPlay. The two pairs are
// separate parameters, and neither text can be formed from the other by changing the group alone.
inline constexpr std::string_view PlayFrom = "ControlMenu/PlayFrom";
inline constexpr std::string_view PlayTo = "ControlMenu/PlayTo";
inline constexpr std::string_view NextMark = "ControlMenu/NextMark";
inline constexpr std::string_view PreviousMark = "ControlMenu/PreviousMark";
inline constexpr std::string_view NextSong = "ControlMenu/NextSong";
inline constexpr std::string_view PreviousSong = "ControlMenu/PreviousSong";
inline constexpr std::string_view EjectDisc = "ControlMenu/EjectDisc";
// MenuList and RefreshMenuList form a pair that recurs in the other menu groups. Triggering
// RefreshMenuList asks for a rebuild, which is handed to the post hook, and the new entries then
// arrive in MenuList. The list is therefore not yet new when the trigger returns, and repeated
// triggers may be merged into one rebuild.
inline constexpr std::string_view MenuList = "ControlMenu/MenuList";
inline constexpr std::string_view RefreshMenuList = "ControlMenu/RefreshMenuList";
}  // namespace ControlMenu

namespace DeviceSampleRateMenu {
inline constexpr std::string_view SampleRate = "DeviceSampleRateMenu/SampleRate";
}  // namespace DeviceSampleRateMenu

namespace DiscBurn {
inline constexpr std::string_view ShowDiscBurnWindow = "DiscBurn/ShowDiscBurnWindow";
// The same short name stands in Export, again as a separate parameter. Code shared by the two
// windows needs the full name passed in and can't rely on the last part.
inline constexpr std::string_view Source = "DiscBurn/Source";
inline constexpr std::string_view DiscType = "DiscBurn/DiscType";
inline constexpr std::string_view DiscDrive = "DiscBurn/DiscDrive";
inline constexpr std::string_view WriteSpeed = "DiscBurn/WriteSpeed";
// The spelling is part of the text that both sides compare, so a client has to write it exactly
// like this.
inline constexpr std::string_view IsBlancDisc = "DiscBurn/IsBlancDisc";
inline constexpr std::string_view AlbumTitle = "DiscBurn/AlbumTitle";
// The value and its Visible flag are two parameters with separate listeners and values.
// "DiscBurn/AlbumTitle" is also a prefix of "DiscBurn/AlbumTitle/Visible", so a search by prefix
// finds both; compare whole names.
inline constexpr std::string_view AlbumTitle_Visible = "DiscBurn/AlbumTitle/Visible";
inline constexpr std::string_view AlbumArtist = "DiscBurn/AlbumArtist";
inline constexpr std::string_view AlbumArtist_Visible = "DiscBurn/AlbumArtist/Visible";
inline constexpr std::string_view GapBetweenSongs = "DiscBurn/GapBetweenSongs";
inline constexpr std::string_view GapBetweenSongs_Visible = "DiscBurn/GapBetweenSongs/Visible";
inline constexpr std::string_view Normalize = "DiscBurn/Normalize";
inline constexpr std::string_view Dither = "DiscBurn/Dither";
// Dither has a Visible companion here and in Export, Normalize has none in either group. Look for
// the constant before assuming that a control has such a flag.
inline constexpr std::string_view Dither_Visible = "DiscBurn/Dither/Visible";
inline constexpr std::string_view Cancel = "DiscBurn/Cancel";
inline constexpr std::string_view Burn = "DiscBurn/Burn";
inline constexpr std::string_view Erase = "DiscBurn/Erase";
inline constexpr std::string_view Eject = "DiscBurn/Eject";
}  // namespace DiscBurn

namespace EditMenu {
// Triggered without a value. The entry's label grows with the history, such as "Undo : New
// Playlist" after that edit, and is a bare "Undo" when nothing can be undone; the name that a
// client triggers doesn't change.
inline constexpr std::string_view Undo = "EditMenu/Undo";
inline constexpr std::string_view Redo = "EditMenu/Redo";
// SelectAllSongs and InvertSongSelection exist in SongContextMenu too, under that group's prefix.
// Code that has to react to both menus must listen to both names.
inline constexpr std::string_view SelectAllSongs = "EditMenu/SelectAllSongs";
inline constexpr std::string_view SelectAllMarks = "EditMenu/SelectAllMarks";
inline constexpr std::string_view InvertSongSelection = "EditMenu/InvertSongSelection";
inline constexpr std::string_view InvertMarkSelection = "EditMenu/InvertMarkSelection";
inline constexpr std::string_view Divide = "EditMenu/Divide";
inline constexpr std::string_view DivideAtMarks = "EditMenu/DivideAtMarks";
inline constexpr std::string_view RemoveAllMarks = "EditMenu/RemoveAllMarks";
inline constexpr std::string_view Combine = "EditMenu/Combine";
inline constexpr std::string_view ChannelLink = "EditMenu/ChannelLink";
// The batch entry in the Edit menu's list carries InfoEditor::ShowInfoEditorWindow, not this name.
// SongContextMenu spells its counterpart BatchEditMetaData with a capital D, and since names are
// compared letter by letter the endings are not interchangeable.
inline constexpr std::string_view BatchEditMetadata = "EditMenu/BatchEditMetadata";
// Inside EditMenu this is a constant, while ParameterName::Preferences is a namespace. The same
// holds for FileMenu::Export and the namespace Export, so keep both parts of the name when using
// either.
inline constexpr std::string_view Preferences = "EditMenu/Preferences";
inline constexpr std::string_view MenuList = "EditMenu/MenuList";
inline constexpr std::string_view RefreshMenuList = "EditMenu/RefreshMenuList";
}  // namespace EditMenu

namespace Export {
// Ok and Cancel recur in InfoEditor, Preferences and RecSetting, while DiscBurn and Import have
// only Cancel. Each is its own parameter, so confirming one window doesn't trigger another.
inline constexpr std::string_view Ok = "Export/Ok";
inline constexpr std::string_view Cancel = "Export/Cancel";
inline constexpr std::string_view ShowExportWindow = "Export/ShowExportWindow";
inline constexpr std::string_view Source = "Export/Source";
// SelectOutputFolder and SelectedOutputFolder differ by two letters and both compile, so a mix-up
// shows only at run time. RecSetting has the same pair, Preferences has it for the temp folder,
// and InfoEditor and SongInformation have it for artwork.
inline constexpr std::string_view SelectOutputFolder = "Export/SelectOutputFolder";
inline constexpr std::string_view SelectedOutputFolder = "Export/SelectedOutputFolder";
inline constexpr std::string_view OutputFolderList = "Export/OutputFolderList";
inline constexpr std::string_view FileFormat = "Export/FileFormat";
inline constexpr std::string_view FileType = "Export/FileType";
inline constexpr std::string_view SampleRate = "Export/SampleRate";
inline constexpr std::string_view BitDepth = "Export/BitDepth";
inline constexpr std::string_view Quality = "Export/Quality";
inline constexpr std::string_view Normalize = "Export/Normalize";
inline constexpr std::string_view Dither = "Export/Dither";
// Dither and Filter have one flag each, while Enable below has no control's name in front of it
// and belongs directly to the group.
inline constexpr std::string_view Dither_Visible = "Export/Dither/Visible";
inline constexpr std::string_view Filter = "Export/Filter";
inline constexpr std::string_view Filter_Visible = "Export/Filter/Visible";
inline constexpr std::string_view Enable = "Export/Enable";
}  // namespace Export

namespace FileMenu {
inline constexpr std::string_view AddAudioFiles = "FileMenu/AddAudioFiles";
inline constexpr std::string_view OpenFolder = "FileMenu/OpenFolder";
inline constexpr std::string_view ImportItunesSong = "FileMenu/ImportItunesSong";
inline constexpr std::string_view RemoveSongs = "FileMenu/RemoveSongs";
inline constexpr std::string_view RemoveNonselectedSongs = "FileMenu/RemoveNonselectedSongs";
// Export and BurnDisc also exist in PlaylistContextMenu. There both entries are switched off for a
// user playlist without rows, yet they stay in the list, so a client has to read the enabled flag
// and not just look for the name.
inline constexpr std::string_view Export = "FileMenu/Export";
inline constexpr std::string_view BurnDisc = "FileMenu/BurnDisc";
inline constexpr std::string_view MenuList = "FileMenu/MenuList";
inline constexpr std::string_view RefreshMenuList = "FileMenu/RefreshMenuList";
}  // namespace FileMenu

namespace HelpMenu {
// Label keys and parameter names are chosen separately: ListOfShortcutKeys is shown as
// Menu_Item_EditShortcutKeys and CheckForUpdate as Menu_Item_CheckForUpdates. Neither can be
// derived from the other, so a renamed label needs no change here.
inline constexpr std::string_view UsersGuide = "HelpMenu/UsersGuide";
inline constexpr std::string_view ListOfShortcutKeys = "HelpMenu/ListOfShortcutKeys";
inline constexpr std::string_view CheckForUpdate = "HelpMenu/CheckForUpdate";
inline constexpr std::string_view LumivexWebSite = "HelpMenu/LumivexWebSite";
inline constexpr std::string_view LumivexTwitterAccount = "HelpMenu/LumivexTwitterAccount";
inline constexpr std::string_view AboutLumivex = "HelpMenu/AboutLumivex";
inline constexpr std::string_view MenuList = "HelpMenu/MenuList";
inline constexpr std::string_view RefreshMenuList = "HelpMenu/RefreshMenuList";
}  // namespace HelpMenu

namespace Import {
inline constexpr std::string_view IsProcessing = "Import/IsProcessing";
// Message and Progress are also names in ProgressWindow, where a separate pair of parameters
// carries them.
inline constexpr std::string_view Message = "Import/Message";
inline constexpr std::string_view Progress = "Import/Progress";
inline constexpr std::string_view Cancel = "Import/Cancel";
inline constexpr std::string_view FilePath = "Import/FilePath";
inline constexpr std::string_view AudioFileExtensions = "Import/AudioFileExtensions";
inline constexpr std::string_view ImageFileExtensions = "Import/ImageFileExtensions";
}  // namespace Import

namespace InfoEditor {
inline constexpr std::string_view Ok = "InfoEditor/Ok";
inline constexpr std::string_view Cancel = "InfoEditor/Cancel";
inline constexpr std::string_view SelectArtwork = "InfoEditor/SelectArtwork";
inline constexpr std::string_view SelectedArtwork = "InfoEditor/SelectedArtwork";
// The Edit menu lists this name for its batch entry, so a client that triggers that entry
// addresses the InfoEditor group directly and not EditMenu.
inline constexpr std::string_view ShowInfoEditorWindow = "InfoEditor/ShowInfoEditorWindow";
inline constexpr std::string_view Artwork = "InfoEditor/Artwork";
inline constexpr std::string_view Title = "InfoEditor/Title";
inline constexpr std::string_view Artist = "InfoEditor/Artist";
inline constexpr std::string_view AlbumArtist = "InfoEditor/AlbumArtist";
inline constexpr std::string_view Album = "InfoEditor/Album";
inline constexpr std::string_view TrackNumber = "InfoEditor/TrackNumber";
inline constexpr std::string_view TotalTracks = "InfoEditor/TotalTracks";
inline constexpr std::string_view DiscNumber = "InfoEditor/DiscNumber";
inline constexpr std::string_view TotalDiscs = "InfoEditor/TotalDiscs";
inline constexpr std::string_view Genre = "InfoEditor/Genre";
inline constexpr std::string_view Location = "InfoEditor/Location";
// Date and time are split into six parameters here, whereas SongInformation has a single RecDate
// and a single RecTime. Copying between the groups therefore means splitting or joining values,
// not just changing the prefix.
inline constexpr std::string_view RecDateYear = "InfoEditor/RecDateYear";
inline constexpr std::string_view RecDateMonth = "InfoEditor/RecDateMonth";
inline constexpr std::string_view RecDateDay = "InfoEditor/RecDateDay";
inline constexpr std::string_view RecTimeHour = "InfoEditor/RecTimeHour";
inline constexpr std::string_view RecTimeMin = "InfoEditor/RecTimeMin";
inline constexpr std::string_view RecTimeSec = "InfoEditor/RecTimeSec";
inline constexpr std::string_view FadeInType = "InfoEditor/FadeInType";
inline constexpr std::string_view FadeOutType = "InfoEditor/FadeOutType";
inline constexpr std::string_view FadeInTimeSec = "InfoEditor/FadeInTimeSec";
inline constexpr std::string_view FadeOutTimeSec = "InfoEditor/FadeOutTimeSec";
// One flag name stands for the fade as a whole: "InfoEditor/FadeIn" has no constant of its own,
// only FadeInType and FadeInTimeSec do. GaindB, Balance, DCCut, PhonoEQType and InvertPhase differ
// in that the flag hangs under the name of the value itself.
inline constexpr std::string_view FadeIn_CheckBoxState = "InfoEditor/FadeIn/CheckBoxState";
inline constexpr std::string_view FadeOut_CheckBoxState = "InfoEditor/FadeOut/CheckBoxState";
inline constexpr std::string_view GaindB = "InfoEditor/GaindB";
inline constexpr std::string_view GaindB_CheckBoxState = "InfoEditor/GaindB/CheckBoxState";
inline constexpr std::string_view Balance = "InfoEditor/Balance";
inline constexpr std::string_view Balance_CheckBoxState = "InfoEditor/Balance/CheckBoxState";
inline constexpr std::string_view DCCut = "InfoEditor/DCCut";
inline constexpr std::string_view DCCut_CheckBoxState = "InfoEditor/DCCut/CheckBoxState";
inline constexpr std::string_view PhonoEQType = "InfoEditor/PhonoEQType";
inline constexpr std::string_view PhonoEQType_CheckBoxState = "InfoEditor/PhonoEQType/CheckBoxState";
inline constexpr std::string_view InvertPhase = "InfoEditor/InvertPhase";
inline constexpr std::string_view InvertPhase_CheckBoxState = "InfoEditor/InvertPhase/CheckBoxState";
// "File" is a level inside the group, so PhonoEQType exists twice: "InfoEditor/PhonoEQType" with a
// CheckBoxState, and "InfoEditor/File/PhonoEQType" with a Visible flag. Dropping the File_ part of
// the constant still compiles and addresses the other one.
inline constexpr std::string_view File_FilePath = "InfoEditor/File/FilePath";
inline constexpr std::string_view File_PhonoEQType = "InfoEditor/File/PhonoEQType";
inline constexpr std::string_view File_PhonoEQType_Visible = "InfoEditor/File/PhonoEQType/Visible";
}  // namespace InfoEditor

namespace InformationMenu {
inline constexpr std::string_view CheckLatestInformation = "InformationMenu/CheckLatestInformation";
}  // namespace InformationMenu

namespace LevelMeter {
inline constexpr std::string_view ShowLevelMeterMenu = "LevelMeter/ShowLevelMeterMenu";
// ViewMenu has parameters with the same two last parts, and those are the ones
// initialiseViewValues() sets. Setting a ViewMenu name doesn't by itself set the one here, as the
// registry looks up whole names.
inline constexpr std::string_view PeakHoldDuration = "LevelMeter/PeakHoldDuration";
inline constexpr std::string_view ClipHoldDuration = "LevelMeter/ClipHoldDuration";
// Left and right channel have a parameter each, for the level as well as for the peak hold index,
// while ClipStatus and ClearPeakHold exist once for the group.
inline constexpr std::string_view LevelMeterValueLch = "LevelMeter/LevelMeterValueLch";
inline constexpr std::string_view LevelMeterValueRch = "LevelMeter/LevelMeterValueRch";
inline constexpr std::string_view ClipStatus = "LevelMeter/ClipStatus";
inline constexpr std::string_view PeakHoldIndexLch = "LevelMeter/PeakHoldIndexLch";
inline constexpr std::string_view PeakHoldIndexRch = "LevelMeter/PeakHoldIndexRch";
inline constexpr std::string_view ClearPeakHold = "LevelMeter/ClearPeakHold";
inline constexpr std::string_view MenuList = "LevelMeter/MenuList";
inline constexpr std::string_view RefreshMenuList = "LevelMeter/RefreshMenuList";
}  // namespace LevelMeter

namespace Mark {
// SongListControl has its own set of selection names for songs, built differently: AddSelect and
// AddSelectSet here stand beside AddSelectedSong and AddSelectedSongSet there. Select the constant
// from the right group instead of rebuilding the text.
inline constexpr std::string_view SelectSingle = "Mark/SelectSingle";
inline constexpr std::string_view SelectAll = "Mark/SelectAll";
inline constexpr std::string_view AddSelect = "Mark/AddSelect";
inline constexpr std::string_view AddSelectSet = "Mark/AddSelectSet";
inline constexpr std::string_view Deselect = "Mark/Deselect";
inline constexpr std::string_view DeselectAll = "Mark/DeselectAll";
inline constexpr std::string_view LotateAll = "Mark/LotateAll";
inline constexpr std::string_view Add = "Mark/Add";
inline constexpr std::string_view Remove = "Mark/Remove";
inline constexpr std::string_view RemoveAll = "Mark/RemoveAll";
inline constexpr std::string_view ChangeCurrentMarkTime = "Mark/ChangeCurrentMarkTime";
inline constexpr std::string_view MarkList = "Mark/MarkList";
}  // namespace Mark

namespace MasterVolume {
inline constexpr std::string_view Volume = "MasterVolume/Volume";
inline constexpr std::string_view VolumeText = "MasterVolume/VolumeText";
inline constexpr std::string_view Input_Visible = "MasterVolume/Input/Visible";
}  // namespace MasterVolume

namespace PlayerInformation {
// Holds an integer. The value 0 makes the Controls menu label its first entry Pause; the menu
// picks this up at its next refresh, so set the status before refreshing.
inline constexpr std::string_view PlayerStatus = "PlayerInformation/PlayerStatus";
inline constexpr std::string_view PlayerSpeedStatus = "PlayerInformation/PlayerSpeedStatus";
inline constexpr std::string_view FromToPlayStatus = "PlayerInformation/FromToPlayStatus";
inline constexpr std::string_view Repeat = "PlayerInformation/Repeat";
inline constexpr std::string_view Shuffle = "PlayerInformation/Shuffle";
inline constexpr std::string_view CurrentTime = "PlayerInformation/CurrentTime";
inline constexpr std::string_view ChangeTime = "PlayerInformation/ChangeTime";
inline constexpr std::string_view CurrentTimeBarPosition = "PlayerInformation/CurrentTimeBarPosition";
inline constexpr std::string_view ChangeTimeBarPosition = "PlayerInformation/ChangeTimeBarPosition";
// The part after the last slash begins with a small letter here, while the dragging flags in
// SongInformation are written IsDragging. Names are case-sensitive, so one shared suffix would not
// find both. "TimeBarPosition" also has no constant of its own; the positions are
// CurrentTimeBarPosition and ChangeTimeBarPosition.
inline constexpr std::string_view TimeBarPosition_isDragging = "PlayerInformation/TimeBarPosition/isDragging";
inline constexpr std::string_view TimeBarPosition_isMouseDown = "PlayerInformation/TimeBarPosition/isMouseDown";
}  // namespace PlayerInformation

namespace PlaylistContextMenu {
inline constexpr std::string_view RemovePlaylist = "PlaylistContextMenu/RemovePlaylist";
inline constexpr std::string_view Export = "PlaylistContextMenu/Export";
inline constexpr std::string_view BurnDisc = "PlaylistContextMenu/BurnDisc";
// Not every name of the group is in every list: for a user playlist MenuList has only the remove,
// export and burn entries, and this one is absent. A client should build the menu from MenuList
// and not from the names known here.
inline constexpr std::string_view EjectDisc = "PlaylistContextMenu/EjectDisc";
inline constexpr std::string_view MenuList = "PlaylistContextMenu/MenuList";
inline constexpr std::string_view RefreshMenuList = "PlaylistContextMenu/RefreshMenuList";
}  // namespace PlaylistContextMenu

namespace Preferences {
// Separate from EditMenu::Preferences, which is the name the Edit menu's entry carries.
inline constexpr std::string_view ShowPreferencesWindow = "Preferences/ShowPreferencesWindow";
inline constexpr std::string_view Ok = "Preferences/Ok";
inline constexpr std::string_view Cancel = "Preferences/Cancel";
inline constexpr std::string_view ShowControlPanel = "Preferences/ShowControlPanel";
inline constexpr std::string_view ShowControlPanel_Visible = "Preferences/ShowControlPanel/Visible";
inline constexpr std::string_view DeviceType = "Preferences/DeviceType";
// The plain name and its Input counterpart form a pair here and again with Channel and
// InputChannel, while SampleRate and BufferSize have no Input variant.
inline constexpr std::string_view DriverName = "Preferences/DriverName";
inline constexpr std::string_view InputDriverName = "Preferences/InputDriverName";
inline constexpr std::string_view SampleRate = "Preferences/SampleRate";
inline constexpr std::string_view BufferSize = "Preferences/BufferSize";
inline constexpr std::string_view Channel = "Preferences/Channel";
inline constexpr std::string_view InputChannel = "Preferences/InputChannel";
inline constexpr std::string_view Latency = "Preferences/Latency";
inline constexpr std::string_view ShowSettingTool = "Preferences/ShowSettingTool";
inline constexpr std::string_view ShowSettingTool_Visible = "Preferences/ShowSettingTool/Visible";
inline constexpr std::string_view SelectTempFolder = "Preferences/SelectTempFolder";
inline constexpr std::string_view SelectedTempFolder = "Preferences/SelectedTempFolder";
inline constexpr std::string_view TempFolderList = "Preferences/TempFolderList";
inline constexpr std::string_view AutoRestore = "Preferences/AutoRestore";
inline constexpr std::string_view AutoUpdate = "Preferences/AutoUpdate";
inline constexpr std::string_view ResetWarnings = "Preferences/ResetWarnings";
inline constexpr std::string_view PlayerQuality = "Preferences/PlayerQuality";
inline constexpr std::string_view ReplayGain = "Preferences/ReplayGain";
inline constexpr std::string_view GaplessPlayback = "Preferences/GaplessPlayback";
}  // namespace Preferences

namespace ProcessControl {
inline constexpr std::string_view LumivexPID = "ProcessControl/LumivexPID";
// Request and reply are two parameters, so each direction has a name of its own and a listener on
// one isn't called for the other.
inline constexpr std::string_view QuitRequest = "ProcessControl/QuitRequest";
inline constexpr std::string_view QuitReply = "ProcessControl/QuitReply";
}  // namespace ProcessControl

namespace ProgressWindow {
inline constexpr std::string_view ShowProgressWindow = "ProgressWindow/ShowProgressWindow";
inline constexpr std::string_view Title = "ProgressWindow/Title";
inline constexpr std::string_view Message = "ProgressWindow/Message";
inline constexpr std::string_view Progress = "ProgressWindow/Progress";
inline constexpr std::string_view ButtonText = "ProgressWindow/ButtonText";
inline constexpr std::string_view ButtonClick = "ProgressWindow/ButtonClick";
}  // namespace ProgressWindow

namespace RecSetting {
inline constexpr std::string_view Ok = "RecSetting/Ok";
inline constexpr std::string_view Cancel = "RecSetting/Cancel";
inline constexpr std::string_view ShowRecSettingWindow = "RecSetting/ShowRecSettingWindow";
inline constexpr std::string_view SelectOutputFolder = "RecSetting/SelectOutputFolder";
inline constexpr std::string_view SelectedOutputFolder = "RecSetting/SelectedOutputFolder";
inline constexpr std::string_view OutputFolderList = "RecSetting/OutputFolderList";
inline constexpr std::string_view FileName = "RecSetting/FileName";
inline constexpr std::string_view FileFormat = "RecSetting/FileFormat";
// A separate name beside FileFormat and not a level under it, so there is no slash and no
// underscore. Export has only the one FileFormat.
inline constexpr std::string_view FileFormatDsd = "RecSetting/FileFormatDsd";
inline constexpr std::string_view FileType = "RecSetting/FileType";
inline constexpr std::string_view SampleRate = "RecSetting/SampleRate";
inline constexpr std::string_view BitDepth = "RecSetting/BitDepth";
inline constexpr std::string_view PhonoEQType = "RecSetting/PhonoEQType";
inline constexpr std::string_view ChangeTotalRecTime = "RecSetting/ChangeTotalRecTime";
inline constexpr std::string_view TotalRecTime = "RecSetting/TotalRecTime";
inline constexpr std::string_view InputType = "RecSetting/InputType";
// InputType has a Visible flag; the other settings of this group have none under their names.
inline constexpr std::string_view InputType_Visible = "RecSetting/InputType/Visible";
inline constexpr std::string_view FileNamePrefixType = "RecSetting/FileNamePrefixType";
inline constexpr std::string_view FileNameUserPrefix = "RecSetting/FileNameUserPrefix";
inline constexpr std::string_view RecordingFileName = "RecSetting/RecordingFileName";
}  // namespace RecSetting

namespace RecoderInformation {
// Group and name are spelt differently, and both spellings belong to the text. Use the constant in
// C++ and copy the text letter by letter into a client.
inline constexpr std::string_view RecorderStatus = "RecoderInformation/RecorderStatus";
}  // namespace RecoderInformation

namespace ShortcutKey {
inline constexpr std::string_view ShowListOfShortcutKeysWindow = "ShortcutKey/ShowListOfShortcutKeysWindow";
// A flat list filled by initialiseShortcutKeys(): three items "#", menu name, "#" for a heading,
// followed by the commands that have keys. A menu without such a command gets no heading.
inline constexpr std::string_view ShortcutKeys = "ShortcutKey/ShortcutKeys";
// Takes a string made of the key code, the byte 0x1E and the modifier names parted by spaces. Code
// 90 with "shiftKey ctrlKey" is Ctrl+Shift+Z and runs redo if there is something to redo; a key
// whose command is disabled does nothing.
inline constexpr std::string_view KeyCommand = "ShortcutKey/KeyCommand";
}  // namespace ShortcutKey

namespace SideBar {
inline constexpr std::string_view ShowSideBar = "SideBar/ShowSideBar";
// Triggered without a value. The new playlist is an edit in the undo history, so the Edit menu can
// take it back.
inline constexpr std::string_view CreatePlaylist = "SideBar/CreatePlaylist";
// Takes the index in the first library group as an integer. The group lists its playlists by name
// after "Library", so with "Library", "Jazz" and "Rock" the value 1 removes "Jazz". An index read
// before a creation or removal may mean another playlist afterwards.
inline constexpr std::string_view RemovePlaylist = "SideBar/RemovePlaylist";
inline constexpr std::string_view RenamePlaylist = "SideBar/RenamePlaylist";
}  // namespace SideBar

namespace SongContextMenu {
inline constexpr std::string_view Play = "SongContextMenu/Play";
// Entries that act are not merged: three triggers queue three jobs, unlike RefreshMenuList of the
// same group, where a waiting job is replaced.
inline constexpr std::string_view SelectAllSongs = "SongContextMenu/SelectAllSongs";
inline constexpr std::string_view InvertSongSelection = "SongContextMenu/InvertSongSelection";
inline constexpr std::string_view Delete = "SongContextMenu/Delete";
inline constexpr std::string_view CropSongs = "SongContextMenu/CropSongs";
inline constexpr std::string_view CreatePlaylist = "SongContextMenu/CreatePlaylist";
// Its list holds the user playlists without the one being shown, for example "Jazz" and "Rock"
// while "Pop" is shown. The list changes with the shown playlist, so refresh the menu before
// reading it. SongListControl has a separate parameter with the same last part.
inline constexpr std::string_view AddToPlaylist = "SongContextMenu/AddToPlaylist";
inline constexpr std::string_view Combine = "SongContextMenu/Combine";
inline constexpr std::string_view ChannelLink = "SongContextMenu/ChannelLink";
inline constexpr std::string_view BatchEditMetaData = "SongContextMenu/BatchEditMetaData";
inline constexpr std::string_view Property = "SongContextMenu/Property";
inline constexpr std::string_view MenuList = "SongContextMenu/MenuList";
inline constexpr std::string_view RefreshMenuList = "SongContextMenu/RefreshMenuList";
}  // namespace SongContextMenu

namespace SongInformation {
inline constexpr std::string_view SelectArtwork = "SongInformation/SelectArtwork";
inline constexpr std::string_view SetNormalizedGain = "SongInformation/SetNormalizedGain";
// The flag hangs under the name of the action it belongs to, in the same way as the Enable names
// in Transport.
inline constexpr std::string_view SetNormalizedGain_Enable = "SongInformation/SetNormalizedGain/Enable";
inline constexpr std::string_view SelectedArtwork = "SongInformation/SelectedArtwork";
inline constexpr std::string_view Title = "SongInformation/Title";
inline constexpr std::string_view Artwork = "SongInformation/Artwork";
inline constexpr std::string_view Artist = "SongInformation/Artist";
inline constexpr std::string_view AlbumArtist = "SongInformation/AlbumArtist";
inline constexpr std::string_view Album = "SongInformation/Album";
inline constexpr std::string_view Genre = "SongInformation/Genre";
inline constexpr std::string_view Location = "SongInformation/Location";
inline constexpr std::string_view RecDate = "SongInformation/RecDate";
inline constexpr std::string_view RecTime = "SongInformation/RecTime";
inline constexpr std::string_view FilePath = "SongInformation/FilePath";
inline constexpr std::string_view Format = "SongInformation/Format";
inline constexpr std::string_view Channel = "SongInformation/Channel";
inline constexpr std::string_view SampleRate = "SongInformation/SampleRate";
inline constexpr std::string_view BitDepth = "SongInformation/BitDepth";
inline constexpr std::string_view TotalTime = "SongInformation/TotalTime";
inline constexpr std::string_view FadeInType = "SongInformation/FadeInType";
inline constexpr std::string_view FadeOutType = "SongInformation/FadeOutType";
inline constexpr std::string_view FadeInTimeSec = "SongInformation/FadeInTimeSec";
// Only the two fade times, GaindB and Balance have a dragging flag in this group. Each flag is
// separate from its value, so a listener on the value alone is not told through it that a drag has
// begun or ended.
inline constexpr std::string_view FadeInTimeSec_IsDragging = "SongInformation/FadeInTimeSec/IsDragging";
inline constexpr std::string_view FadeOutTimeSec = "SongInformation/FadeOutTimeSec";
inline constexpr std::string_view FadeOutTimeSec_IsDragging = "SongInformation/FadeOutTimeSec/IsDragging";
inline constexpr std::string_view GaindB = "SongInformation/GaindB";
inline constexpr std::string_view GaindB_IsDragging = "SongInformation/GaindB/IsDragging";
inline constexpr std::string_view Balance = "SongInformation/Balance";
inline constexpr std::string_view Balance_IsDragging = "SongInformation/Balance/IsDragging";
inline constexpr std::string_view DCCut = "SongInformation/DCCut";
inline constexpr std::string_view PhonoEQType = "SongInformation/PhonoEQType";
inline constexpr std::string_view InvertPhase = "SongInformation/InvertPhase";
}  // namespace SongInformation

namespace SongListControl {
// The names of this group are spelt with "Disk", those of DiscBurn and the EjectDisc entries with
// "Disc". A text search for one spelling misses the other.
inline constexpr std::string_view IsDiskPlayList = "SongListControl/IsDiskPlayList";
inline constexpr std::string_view NumOfSongList = "SongListControl/NumOfSongList";
inline constexpr std::string_view SelectedSongList = "SongListControl/SelectedSongList";
inline constexpr std::string_view NumOfDiskPlayList = "SongListControl/NumOfDiskPlayList";
inline constexpr std::string_view SelectedDiskPlayList = "SongListControl/SelectedDiskPlayList";
inline constexpr std::string_view NumOfSong = "SongListControl/NumOfSong";
inline constexpr std::string_view LineOffset = "SongListControl/LineOffset";
inline constexpr std::string_view WindowSize = "SongListControl/WindowSize";
inline constexpr std::string_view CurrentSong = "SongListControl/CurrentSong";
// Setting, adding, adding a set, removing and moving each have a name of their own, so the kind of
// change is told by the parameter and not by its value.
inline constexpr std::string_view SetSelectedSong = "SongListControl/SetSelectedSong";
inline constexpr std::string_view AddSelectedSong = "SongListControl/AddSelectedSong";
inline constexpr std::string_view AddSelectedSongSet = "SongListControl/AddSelectedSongSet";
inline constexpr std::string_view DelSelectedSong = "SongListControl/DelSelectedSong";
inline constexpr std::string_view MoveSelectedSong = "SongListControl/MoveSelectedSong";
// One parameter for each of the seven sort keys, instead of one parameter that takes the key as
// its value. A new key therefore needs a new constant here and a parameter to go with it.
inline constexpr std::string_view SortByPlayOrder = "SongListControl/SortByPlayOrder";
inline constexpr std::string_view SortByTitle = "SongListControl/SortByTitle";
inline constexpr std::string_view SortByArtist = "SongListControl/SortByArtist";
inline constexpr std::string_view SortByAlbum = "SongListControl/SortByAlbum";
inline constexpr std::string_view SortByTime = "SongListControl/SortByTime";
inline constexpr std::string_view SortByGenre = "SongListControl/SortByGenre";
inline constexpr std::string_view SortByFormat = "SongListControl/SortByFormat";
inline constexpr std::string_view SearchKeyword = "SongListControl/SearchKeyword";
inline constexpr std::string_view SearchType = "SongListControl/SearchType";
inline constexpr std::string_view AddToPlaylist = "SongListControl/AddToPlaylist";
}  // namespace SongListControl

namespace SystemInformation {
inline constexpr std::string_view CommonLanguage = "SystemInformation/CommonLanguage";
inline constexpr std::string_view OS = "SystemInformation/OS";
}  // namespace SystemInformation

namespace TextField {
inline constexpr std::string_view IsFocused = "TextField/IsFocused";
}  // namespace TextField

namespace Transport {
inline constexpr std::string_view FwdClick = "Transport/FwdClick";
inline constexpr std::string_view FwdLongPress = "Transport/FwdLongPress";
// FwdClick and FwdLongPress share this one flag, and Rew is built the same way; "Transport/Fwd"
// has no constant itself. The other buttons of the group have a single action, and their flag
// hangs directly under its name.
inline constexpr std::string_view Fwd_Enable = "Transport/Fwd/Enable";
inline constexpr std::string_view RewClick = "Transport/RewClick";
inline constexpr std::string_view RewLongPress = "Transport/RewLongPress";
inline constexpr std::string_view Rew_Enable = "Transport/Rew/Enable";
inline constexpr std::string_view Stop = "Transport/Stop";
inline constexpr std::string_view Stop_Enable = "Transport/Stop/Enable";
inline constexpr std::string_view PlayPause = "Transport/PlayPause";
inline constexpr std::string_view PlayPause_Enable = "Transport/PlayPause/Enable";
inline constexpr std::string_view FromPlay = "Transport/FromPlay";
inline constexpr std::string_view FromPlay_Enable = "Transport/FromPlay/Enable";
inline constexpr std::string_view ToPlay = "Transport/ToPlay";
inline constexpr std::string_view ToPlay_Enable = "Transport/ToPlay/Enable";
// EditMenu has a Divide as well. The button and the menu entry are separate parameters, so only
// the button's group has an Enable name; the menu entry carries its enabled state in its line of
// MenuList.
inline constexpr std::string_view Divide = "Transport/Divide";
inline constexpr std::string_view Divide_Enable = "Transport/Divide/Enable";
inline constexpr std::string_view Rec = "Transport/Rec";
inline constexpr std::string_view Rec_Enable = "Transport/Rec/Enable";
inline constexpr std::string_view InputMonitor = "Transport/InputMonitor";
inline constexpr std::string_view InputMonitor_Enable = "Transport/InputMonitor/Enable";
}  // namespace Transport

namespace ViewMenu {
// Holds an integer that decides which entries the View menu offers and also affects commands:
// Ctrl+J is found with the value 1 and a combinable selection. Set it before refreshing the menu
// or looking up a key.
inline constexpr std::string_view SwitchView = "ViewMenu/SwitchView";
// The value is a position in the parameter's own list of texts, not a time. Position 1 of the peak
// list is " 0.5 Unit_Second" and position 7 is "Symbol_Infinity", so inserting a text into the
// list shifts the meaning of the positions after it.
inline constexpr std::string_view PeakHoldDuration = "ViewMenu/PeakHoldDuration";
inline constexpr std::string_view ClipHoldDuration = "ViewMenu/ClipHoldDuration";
inline constexpr std::string_view ShowFileInfoWindow = "ViewMenu/ShowFileInfoWindow";
inline constexpr std::string_view MenuList = "ViewMenu/MenuList";
inline constexpr std::string_view RefreshMenuList = "ViewMenu/RefreshMenuList";
// "ViewMenu/EditFunction" has no constant of its own; only the flag below it is named.
inline constexpr std::string_view EditFunction_Enable = "ViewMenu/EditFunction/Enable";
}  // namespace ViewMenu

namespace WaveForm {
// Both texts repeat the group in the last part, so the prefix must not be left out as if it were
// already there.
inline constexpr std::string_view WaveFormFilePath = "WaveForm/WaveFormFilePath";
inline constexpr std::string_view WaveFormChanged = "WaveForm/WaveFormChanged";
}  // namespace WaveForm

}  // namespace Lumivex::ParameterName

#include <player/parameters/exportholder/ExportParameterHolder.h>

#include <player/app/params/LXParameterManager.h>
#include <player/export/ExportManager.h>
#include <player/export/ExportSessionDialogs.h>
#include <player/export/FileExportSession.h>
#include <player/export/disc/BurnerLinks.h>
#include <player/export/disc/DiscBurnSession.h>
#include <player/export/disc/DiscBurnWindowBackend.h>
#include <player/library/LibraryTables.h>
#include <player/parameters/exportholder/ExportWindow.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/ui/DialogManager.h>
#include <player/ui/TextHelpers.h>

#include <juce_core/juce_core.h>

#include <algorithm>

namespace Lumivex {

namespace {

constexpr const char* kSessionRunning = "Export_SessionRunning";

// An export or a burn sounds as the player plays the song: with the player's ReplayGain choice.
void takePlayerSoundAndSoftware(int& replayGainMode, std::string& softwareId) {
    if (const LXParameter* replayGain = LXParameterManager::getInstance().getParameter(ParameterName::Preferences::ReplayGain))
        replayGainMode = replayGain->getValue().asInt();
    softwareId = getSoftwareNameText().toStdString();
}

juce::String fromUtf8(const std::string& text) { return juce::String::fromUTF8(text.c_str()); }

}  // namespace

void ExportParameterHolder::SetsLock::lock() {
    songs_.lockLibrary();
    sets_.lock();
}

void ExportParameterHolder::SetsLock::unlock() {
    sets_.unlock();
    songs_.unlockLibrary();
}

ExportParameterHolder::ExportParameterHolder(ExportManager& manager, ExportSongSource& songs, ExportTextLookup lookup,
                                             CommonExportParameter::SourceCheck sources, DiscBurnDrives* drives,
                                             CommonExportParameter::DiscShown discShown)
    : juce::Thread("Disc Reload Thread"),
      manager_(manager),
      songs_(songs),
      lookup_(lookup),
      burnerDrives_(drives == nullptr && manager.getDiscBurnProxy() != nullptr
                        ? std::make_unique<BurnerDiscDrives>(*manager.getDiscBurnProxy())
                        : nullptr),
      drives_(drives != nullptr ? drives : burnerDrives_.get()),
      lock_(songs),
      common_(lookup, std::move(sources), std::move(discShown)),
      file_(lookup),
      recording_(lookup),
      discSongs_(std::make_unique<LibraryDiscSongSource>(songs, 1)),
      discTempFiles_(std::make_unique<ConverterDiscTempFileMaker>(songs, 1)) {
    common_.addListener(this);
    file_.addListener(this);
    recording_.addListener(this);
    manager_.addListener(this);
}

ExportParameterHolder::~ExportParameterHolder() {
    shutDown();
    common_.removeListener(this);
    file_.removeListener(this);
    recording_.removeListener(this);
    if (disc_) disc_->removeListener(this);
}

DiscBurnParameter* ExportParameterHolder::getDiscBurnParameter() {
    std::lock_guard lock(lock_);
    if (!disc_ && drives_ != nullptr) {
        // Album texts come from the current song or the current playlist's songs.
        auto albums = [this](bool currentOnly) {
            std::vector<DiscBurnParameter::AlbumTexts> texts;
            std::vector<uint64_t> ids;
            LumivexPlaylist* table = songs_.collect(currentOnly ? 0 : 1, ids);
            for (uint64_t id : ids) {
                LumivexPlaylistRecord record;
                if (table != nullptr && table->selectById(record, id))
                    texts.push_back({record.Album, record.AlbumArtist, record.Artist});
            }
            return texts;
        };
        disc_ = std::make_unique<DiscBurnParameter>(*drives_, lookup_, albums);
        disc_->addListener(this);
    }
    return disc_.get();
}

ExportParameter* ExportParameterHolder::setOf(ExportSet set) const {
    auto* self = const_cast<ExportParameterHolder*>(this);
    switch (set) {
        case ExportSet::Common: return &self->common_;
        case ExportSet::FileExport: return &self->file_;
        case ExportSet::Recording: return &self->recording_;
        case ExportSet::DiscBurn: return self->getDiscBurnParameter();
    }
    return nullptr;
}

std::vector<std::string> ExportParameterHolder::getAffectedParameterNames(const ExportParameter& set, int item) {
    // The source, normalising and dithering are shared by the export and
    // disc-burn windows: a change shows in both.
    static const std::vector<std::vector<std::string>> kCommon = {
        {"Export/Source", "DiscBurn/Source"},       {"Export/Filter"},
        {"Export/Normalize", "DiscBurn/Normalize"}, {"Export/Dither", "DiscBurn/Dither"},
        {"Preferences/SelectedTempFolder"},         {"RecSetting/PhonoEQType"}};
    static const std::vector<std::vector<std::string>> kFile = {
        {"Export/SelectedOutputFolder", "RecSetting/SelectedOutputFolder"}, {"Export/FileFormat"}, {"Export/FileType"},
        {"Export/SampleRate"}, {"Export/BitDepth"}, {"Export/BitDepth"}, {"Export/Quality"}};
    static const std::vector<std::vector<std::string>> kDisc = {
        {"DiscBurn/DiscType"}, {"DiscBurn/DiscDrive"}, {"DiscBurn/WriteSpeed"}, {"DiscBurn/AlbumTitle"},
        {"DiscBurn/AlbumArtist"}, {"DiscBurn/GapBetweenSongs"}, {"DiscBurn/Erase"}};
    static const std::vector<std::vector<std::string>> kRecording = {
        {"RecSetting/FileFormat"}, {"RecSetting/FileFormatDsd"}, {"RecSetting/FileType"}, {"RecSetting/SampleRate"},
        {"RecSetting/BitDepth"}};
    const std::vector<std::vector<std::string>>* table = nullptr;
    if (&set == &common_) table = &kCommon;
    else if (&set == &file_) table = &kFile;
    else if (&set == &recording_) table = &kRecording;
    else if (&set == disc_.get()) table = &kDisc;
    if (table == nullptr || item < 0 || item >= static_cast<int>(table->size())) return {};
    return (*table)[static_cast<size_t>(item)];
}

int ExportParameterHolder::addRefresher(std::function<bool(std::string_view)> refresher) {
    std::lock_guard lock(lock_);
    refreshers_.emplace_back(nextRefresher_, std::move(refresher));
    return nextRefresher_++;
}

void ExportParameterHolder::removeRefresher(int id) {
    std::lock_guard lock(lock_);
    refreshers_.erase(std::remove_if(refreshers_.begin(), refreshers_.end(), [id](const auto& r) { return r.first == id; }),
                      refreshers_.end());
}

void ExportParameterHolder::songSourceChanged() {
    std::lock_guard lock(lock_);
    // Only the windows that are shown: each publishes its choices as it opens.
    for (const std::string& name : getAffectedParameterNames(common_, CommonExportParameter::kSource))
        for (const auto& [id, refresher] : refreshers_) refresher(name);
    if (window_ != nullptr && window_->isShown()) {
        window_->refreshItem(std::string(ParameterName::Export::Source));
        window_->updateEnable();
    }
}

bool ExportParameterHolder::setItemText(ExportParameter& set, int item, const std::string& text) {
    std::lock_guard lock(lock_);
    return set.setText(item, text);
}

std::vector<std::string> ExportParameterHolder::getOutputFolderList() const {
    std::lock_guard lock(lock_);
    return file_.copyList();
}

std::vector<std::string> ExportParameterHolder::getTempFolderList() const {
    std::lock_guard lock(lock_);
    return common_.copyList();
}

void ExportParameterHolder::setOutputFolders(std::vector<std::string> folders) {
    std::lock_guard lock(lock_);
    file_.setOutputPaths(std::move(folders));
}

std::vector<std::string> ExportParameterHolder::outputFolders() const { return getOutputFolderList(); }

std::vector<std::string> ExportParameterHolder::temporaryFolders() const { return getTempFolderList(); }

void ExportParameterHolder::setTemporaryFolders(std::vector<std::string> folders) {
    std::lock_guard lock(lock_);
    common_.setTempFolders(std::move(folders));
}

std::optional<ExportItem> ExportParameterHolder::item(ExportSet which, int index) const {
    std::lock_guard lock(lock_);
    const ExportParameter* set = setOf(which);
    if (set == nullptr) return std::nullopt;
    const int kind = set->getItemKind(index);
    if (kind == ExportParameter::kNoItem) return std::nullopt;
    ExportItem item;
    item.isText = kind == ExportParameter::kText;
    if (item.isText) {
        item.text = set->getSelectedText(index);
        return item;
    }
    item.choices = set->getChoiceTexts(index);
    item.values = set->getChoiceValues(index);
    const uint64_t enabled = set->getEnabledChoices(index);
    for (size_t i = 0; i < item.choices.size(); ++i) item.enabled.push_back(i < 64 && ((enabled >> i) & 1u) != 0);
    item.selected = set->getSelectedChoice(index);
    return item;
}

void ExportParameterHolder::setItemText(ExportSet which, int index, const std::string& text) {
    std::lock_guard lock(lock_);
    if (ExportParameter* set = setOf(which); set != nullptr && set->getItemKind(index) == ExportParameter::kText)
        set->setText(index, text);
}

void ExportParameterHolder::selectChoice(ExportSet which, int index, int choice) {
    std::lock_guard lock(lock_);
    if (ExportParameter* set = setOf(which)) set->selectChoiceAt(index, choice);
}

void ExportParameterHolder::loadFromRegistry(ExportSet which) {
    std::lock_guard lock(lock_);
    if (ExportParameter* set = setOf(which)) set->loadFromRegistry();
    if (which == ExportSet::FileExport) file_.setOutputPaths(file_.copyList());
}

void ExportParameterHolder::saveToRegistry(ExportSet which) {
    std::lock_guard lock(lock_);
    if (ExportParameter* set = setOf(which)) set->saveAll();
}

void ExportParameterHolder::itemChanged(ExportParameter& set, int item) {
    if (set.getItemKind(item) == ExportParameter::kNoItem) return;
    const auto names = getAffectedParameterNames(set, item);
    bool handled = false;
    for (const std::string& name : names) {
        if (window_ != nullptr && (&set == &common_ || &set == &file_)) handled = window_->refreshItem(name) || handled;
        for (const auto& [id, refresher] : refreshers_) handled = refresher(name) || handled;
    }
    if (handled || window_ == nullptr) return;
    for (const std::string& name : names) window_->publishValue(name, set, item);
}

void ExportParameterHolder::requestFileExport() {
    {
        std::lock_guard lock(jobsLock_);
        const int question = openQuestions_.empty() ? 0 : *openQuestions_.rbegin();
        jobs_.push_back({question, [this] {
            // Asked here, on the message thread, where a finishing session
            // stops running right after the program has been told its end:
            // asked on the thread that applies the page's writes, an Ok sent
            // as soon as the page shows "Export completed." could still find
            // the last session running and be refused.
            if (manager_.isSessionRunning()) {
                if (refused) refused(ExportSession::kExportTitle, kSessionRunning);
                return;
            }
            if (window_ != nullptr) window_->close();
            if (const char* why = whyNoSongsFromSource(false)) {
                if (refused) refused(ExportSession::kExportTitle, why);
                return;
            }
            startFileExport();
        }});
    }
    startTimer(kFileExportJob, 100);
}

int ExportParameterHolder::beginFolderQuestion() {
    std::lock_guard lock(jobsLock_);
    openQuestions_.insert(++lastQuestion_);
    return lastQuestion_;
}

void ExportParameterHolder::endFolderQuestion(int question, bool made) {
    std::lock_guard lock(jobsLock_);
    openQuestions_.erase(question);
    // An Ok given for a folder that was not made does not export elsewhere.
    if (!made)
        jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [&](const auto& job) { return job.question == question; }),
                    jobs_.end());
}

void ExportParameterHolder::stopJobs() {
    for (int id = kFileExportJob; id <= kGapWarningJob; ++id) stopTimer(id);
}

void ExportParameterHolder::shutDown() {
    stopDiscPolling(true);
    stopJobs();
    if (listening_) manager_.removeListener(this);
    listening_ = false;
    discBackend_ = nullptr;
}

bool ExportParameterHolder::waitingForAnswers() const {
    return manager_.isWaitingForUser() || DialogManager::isAwaitingAnswer();
}

void ExportParameterHolder::timerCallback(int id) {
    // Each job's timer is its own: a burn requested while an export's Ok is
    // pending runs too (it is refused when that export has started).
    stopTimer(id);
    if (id == kFileExportJob) runFileExports();
    else if (id == kDiscStatusJob) publishDiscStatus();
    else runDiscJob(id);
}

void ExportParameterHolder::runFileExports() {
    std::deque<PendingExport> due;
    {
        std::lock_guard lock(jobsLock_);
        // The folder question's answer decides where an Ok exports: the
        // requests wait for it (the question's own loop serves this timer).
        // So do they for any alert that waits for its answer, and for a
        // session that was answered until it shows whether it goes on or
        // ends: an Ok given while the last export's alert is open exports
        // once that export has ended, where refusing it at once would have
        // replaced the open alert and left the refusal to the next one.
        if (!openQuestions_.empty() || waitingForAnswers()) {
            if (!jobs_.empty()) startTimer(kFileExportJob, 100);
            return;
        }
        due.swap(jobs_);
    }
    for (auto& job : due) job.run();  // every job that was pending runs
}

const char* ExportParameterHolder::whyNoSongsFromSource(bool burn) {
    std::lock_guard lock(lock_);
    const int position = common_.getSelectedChoice(CommonExportParameter::kSource);
    const uint64_t enabled = common_.getEnabledChoices(CommonExportParameter::kSource);
    if (position >= 0 && position < 64 && ((enabled >> position) & 1u) != 0) return nullptr;
    // "The playlist is empty" only where the song list shows none.
    std::vector<uint64_t> ids;
    if (songs_.collect(1, ids) != nullptr && ids.empty()) return burn ? "DiscBurn_PlaylistEmpty" : "Export_PlaylistEmpty";
    return burn ? "DiscBurn_SourceNotAvailable" : "Export_SourceNotAvailable";
}

FileExportOptions ExportParameterHolder::makeOptions(const CommonExportParameter& common,
                                                     const FileExportParameter& file) {
    FileExportOptions o;
    o.source = common.getSelectedValue(CommonExportParameter::kSource);
    o.normalizeMode = common.getSelectedValue(CommonExportParameter::kNormalizeMode);
    o.dsdFilter = common.getSelectedValue(CommonExportParameter::kDsdFilter);
    o.ditherType = common.getSelectedValue(CommonExportParameter::kDitherType);
    o.outputPath = file.getSelectedText(FileExportParameter::kOutputPath);
    o.formatName = file.getFileFormatName();
    o.fileType = file.getSelectedValue(FileExportParameter::kType);
    o.sampleRate = file.getSampleRate();
    o.bitDepth = file.getBitDepthValue();
    o.bitRate = file.getBitRate();
    o.converterQuality = std::max(0, file.getConverterQuality());
    return o;
}

bool ExportParameterHolder::startFileExport() {
    FileExportOptions options;
    {
        std::lock_guard lock(lock_);
        options = makeOptions(common_, file_);
    }
    takePlayerSoundAndSoftware(options.replayGainMode, options.softwareId);
    auto session = std::make_unique<FileExportSession>(songs_, options);
    const auto refuse = [this] {
        if (manager_.isSessionRunning() && refused) refused(ExportSession::kExportTitle, kSessionRunning);
        return false;
    };
    if (!manager_.prepareSession(*session)) return refuse();
    std::unique_ptr<ExportSession> owned(std::move(session));
    if (!manager_.startSession(owned)) return refuse();
    std::lock_guard lock(lock_);
    file_.saveAll();
    common_.saveAll();
    return true;
}

// ---- disc jobs

void ExportParameterHolder::requestDiscBurn() { startTimer(kDiscBurnJob, 100); }

void ExportParameterHolder::requestDiscErase() { startTimer(kDiscEraseJob, 100); }

void ExportParameterHolder::requestGapWarning() {
    // Requests that come while the warning is up are dropped too: it waits
    // for its answer in a nested message loop, where another would replace it.
    if (gapWarningDue_.exchange(true)) return;
    startTimer(kGapWarningJob, 100);
}

void ExportParameterHolder::runDiscJob(int id) {
    if (id == kGapWarningJob) {
        showGapWarning();
        gapWarningDue_ = false;
        return;
    }
    if (id != kDiscBurnJob && id != kDiscEraseJob) return;
    const bool burn = id == kDiscBurnJob;
    // Pressed while an alert waits for its answer (a burn's "Burn another?",
    // an export's last alert), the job waits for the answer, and for the
    // session to show whether it goes on, before it is started or refused.
    if (waitingForAnswers()) {
        startTimer(id, 100);
        return;
    }
    const char* title = burn ? ExportSession::kDiscBurnTitle : ExportSession::kDiscEraseTitle;
    const auto refuse = [this, title](const char* why) {
        if (why != nullptr && refused) refused(title, why);
    };
    // While another session runs the window stays as the user set it, so the
    // job can be started from it once that session ends.
    if (manager_.isSessionRunning()) return refuse(kSessionRunning);
    // The session owns the drive: the window and its polling close.
    stopDiscPolling(true);
    if (auto* shown = LXParameterManager::getInstance().getParameter(ParameterName::DiscBurn::ShowDiscBurnWindow))
        shown->setValue(ParameterValue::fromInt(0));
    // Nothing is burnt from a song source that cannot give songs now (the
    // song list changed since it was chosen, or none could be).
    if (burn) {
        if (const char* why = whyNoSongsFromSource(true)) return refuse(why);
        refuse(startDiscBurn());
    } else {
        refuse(eraseDisc());
    }
}

DiscBurnOptions ExportParameterHolder::makeDiscBurnOptions(int& source) {
    const auto wide = [](const std::string& text) {
        const juce::String s = fromUtf8(text);
        return std::u16string(reinterpret_cast<const char16_t*>(s.toUTF16().getAddress()));
    };
    DiscBurnOptions o;
    std::lock_guard lock(lock_);
    source = common_.getSelectedValue(CommonExportParameter::kSource);
    o.temporaryFolder = common_.getSelectedText(CommonExportParameter::kTempDirectory);
    o.normalizeMode = common_.getSelectedValue(CommonExportParameter::kNormalizeMode);
    o.dsdFilter = common_.getSelectedValue(CommonExportParameter::kDsdFilter);
    if (const DiscBurnParameter* disc = getDiscBurnParameter()) {
        o.format = std::max(0, disc->getDiscType());
        o.drive = disc->getDriveChoice();
        o.writeSpeedKbps = static_cast<uint32_t>(std::max(0, disc->getWriteSpeed()));
        o.albumTitle = wide(disc->getAlbumTitle());
        o.albumArtist = wide(disc->getAlbumArtist());
        o.gapSeconds = disc->getGapSeconds();
        o.eraseMode = disc->getEraseMode();
        o.dsdSampleRate = disc->getDiscSampleRate() > 0 ? disc->getDiscSampleRate() : o.dsdSampleRate;
    }
    return o;
}

const char* ExportParameterHolder::sessionNotStarted() const {
    // Another session got there first; otherwise the session's checks have said why.
    return manager_.isSessionRunning() ? kSessionRunning : nullptr;
}

const char* ExportParameterHolder::startDiscBurn() {
    CAudioDiscBurnProxy* burners = manager_.getDiscBurnProxy();
    if (burners == nullptr) return "DiscBurn_CannotOpenDrive";
    if (manager_.isSessionRunning()) return kSessionRunning;
    int source = 1;
    DiscBurnOptions options = makeDiscBurnOptions(source);
    ConverterSettings conversion;
    {
        std::lock_guard lock(lock_);
        conversion.dsdFilter = common_.getSelectedValue(CommonExportParameter::kDsdFilter);
        conversion.ditherType = common_.getSelectedValue(CommonExportParameter::kDitherType);
    }
    takePlayerSoundAndSoftware(conversion.replayGainMode, conversion.softwareId);
    discSongs_->setSource(source);
    discTempFiles_->setSource(source, conversion);
    auto session = std::make_unique<DiscBurnSession>(*burners, *discSongs_, *discTempFiles_, options);
    if (!manager_.prepareSession(*session)) return sessionNotStarted();
    std::unique_ptr<ExportSession> owned(std::move(session));
    if (!manager_.startSession(owned)) return sessionNotStarted();
    std::lock_guard lock(lock_);
    if (auto* disc = getDiscBurnParameter()) disc->saveAll();
    common_.saveAll();
    return nullptr;
}

const char* ExportParameterHolder::eraseDisc() {
    CAudioDiscBurnProxy* burners = manager_.getDiscBurnProxy();
    if (burners == nullptr) return "DiscBurn_CannotOpenDrive";
    if (manager_.isSessionRunning()) return kSessionRunning;
    int source = 1;
    DiscBurnOptions options = makeDiscBurnOptions(source);
    // The disc type chosen in the window decides the burner, as for a burn.
    burners->setDiscType(options.format == 1 ? CAudioDiscBurnProxy::kDsdDisc : CAudioDiscBurnProxy::kAudioCd);
    CAudioDiscBurnBase* burner = burners->getDiscBurn();
    if (burner == nullptr) return "DiscBurn_CannotOpenDrive";
    if (options.drive >= 0 && burner->SelectDrive(options.drive) != 0) return "DiscBurn_CannotOpenDrive";
    std::unique_ptr<ExportSession> session = std::make_unique<DiscEraseSession>(*burner, options);
    if (!manager_.prepareSession(*session)) return sessionNotStarted();
    const auto text = [this](const char* key) { return fromUtf8(lookup_ ? lookup_(key) : std::string(key)); };
    if (!DialogManager::showConfirmWithCheckBox(text("DiscErase_Title"), text("DiscErase_Confirmation"),
                                                text("DiscErase_Quick"), text("Button_Erase"), text("Button_Cancel")))
        return nullptr;  // the user chose not to
    options.eraseMode = DialogManager::isAlertCheckBoxChecked() ? 0 : 1;  // quick, else full
    if (std::lock_guard lock(lock_); auto* disc = getDiscBurnParameter()) {
        disc->selectValue(DiscBurnParameter::kEraseMode, options.eraseMode);
        disc->saveItem(DiscBurnParameter::kEraseMode);
    }
    session = std::make_unique<DiscEraseSession>(*burner, options);
    return manager_.startSession(session) ? nullptr : sessionNotStarted();
}

bool ExportParameterHolder::shouldShowGapWarning() {
    std::lock_guard lock(lock_);
    const DiscBurnParameter* set = getDiscBurnParameter();
    return set != nullptr && DialogManager::isDiscBurnWindowShowing() && set->shouldShowGapWarning();
}

void ExportParameterHolder::showGapWarning() {
    // Asked again now: the window or its choices may have changed since the request.
    if (!shouldShowGapWarning()) return;
    const auto text = [this](const char* key) { return fromUtf8(lookup_ ? lookup_(key) : std::string(key)); };
    DialogManager::showAlertWithCheckBox(text("Common_WarningDialogTitle"), text("DiscBurn_AudioCdGapSettingsMayFail"),
                                         text("DiscBurn_AudioCdGapSettingsMayFail_CheckBox"), text("Button_Ok"));
    if (!DialogManager::isAlertCheckBoxChecked()) return;
    std::lock_guard lock(lock_);
    if (auto* set = getDiscBurnParameter()) set->setHideWarningsForDrive();
}

void ExportParameterHolder::setDiscBurnBackend(DiscBurnWindowBackend* backend) {
    stopDiscPolling(true);
    discBackend_ = backend;
}

void ExportParameterHolder::startDiscPolling() { startPolling(false); }

void ExportParameterHolder::startPolling(bool once) {
    std::lock_guard control(pollControlLock_);
    if (discBackend_ == nullptr) return;
    // A reading once never cuts the window's polling short.
    if (once && pollFlag_ && isThreadRunning()) return;
    stopDiscPolling(false);
    {
        // Each start publishes its first reading: what was shown meanwhile
        // (nothing, once the window's Cancel closed the drive) is not the disc's.
        std::lock_guard lock(discStatusLock_);
        discStatus_.clear();
    }
    pollOnce_ = once;
    pollFlag_ = true;
    startThread();
}

void ExportParameterHolder::stopDiscPolling(bool) {
    std::lock_guard control(pollControlLock_);
    pollFlag_ = false;
    signalThreadShouldExit();
    notify();
    // The thread ends after its current disc query. It is never ended by
    // force: it could leave the burner's lock held.
    waitForThreadToExit(2000);
    stopTimer(kDiscStatusJob);
}

std::string ExportParameterHolder::getDiscStatusText() const {
    std::lock_guard lock(discStatusLock_);
    return discStatus_;
}

void ExportParameterHolder::run() {
    // A stop during the first wait ends the thread before any reading.
    wait(pollOnce_ ? 0 : 500);
    while (!threadShouldExit()) {
        if (pollFlag_ && discBackend_ != nullptr) {
            int type = 0;
            bool blank = false;
            discBackend_->readDiscState(type, blank);
            const std::string text = DiscBurnWindowBackend::discStatusText(
                type, blank, [this](const std::string& key) { return lookup_ ? lookup_(key) : key; });
            bool changed = false;
            {
                std::lock_guard lock(discStatusLock_);
                changed = text != discStatus_;
                if (changed) discStatus_ = text;
            }
            // Named parameters belong to the message thread.
            if (changed) startTimer(kDiscStatusJob, 100);
            if (pollOnce_) return;
        }
        wait(500);
    }
}

void ExportParameterHolder::publishDiscStatus() {
    if (auto* shown = LXParameterManager::getInstance().getParameter(ParameterName::DiscBurn::IsBlancDisc))
        shown->setValue(ParameterValue::fromString(getDiscStatusText()));
}

void ExportParameterHolder::sessionStarting(ExportSession&) {
    // The session may use the drive: the polling pauses while it runs.
    stopDiscPolling(false);
}

bool ExportParameterHolder::anotherDiscRequested(ExportSession& session) {
    if (std::string_view(session.getTitleKey()) != ExportSession::kDiscBurnTitle || !confirm) return false;
    const auto text = [this](const char* key) { return lookup_ ? lookup_(key) : std::string(key); };
    const std::string title = text(session.getTitleKey());
    if (session.succeeded())
        return confirm(ExportSessionDialogs::kNoIcon, title, text("DiscBurn_Completed"), text("Button_Burn"),
                       text("Button_DontBurn"));
    // The burner's own words, then the question, each a paragraph of its own.
    const std::string failure = session.getFailureText();
    const std::string retry = text("DiscBurn_Retry");
    return confirm(ExportSessionDialogs::kWarningIcon, title, failure.empty() ? retry : failure + "\n\n" + retry,
                   text("Button_BurnRetry"), text("Button_Stop"));
}

void ExportParameterHolder::sessionFinished(ExportSession& session, bool) {
    const std::string_view kind = session.getTitleKey();
    const bool discSession = kind == ExportSession::kDiscBurnTitle || kind == ExportSession::kDiscEraseTitle;
    const auto* shown = LXParameterManager::getInstance().getParameter(ParameterName::DiscBurn::ShowDiscBurnWindow);
    if (shown != nullptr && shown->getValue().asInt() == 1 && getDiscBurnParameter() != nullptr) {
        if (discBackend_ != nullptr) {
            int drive = -1;
            {
                std::lock_guard lock(lock_);
                drive = getDiscBurnParameter()->getDriveChoice();
            }
            discBackend_->selectDrive(drive);  // the session may have had the drive
        }
        startDiscPolling();
    } else if (discSession) {
        // An erased or written disc shows its new state at once, not only
        // when the burn window is opened again.
        startPolling(true);
    }
}

}  // namespace Lumivex

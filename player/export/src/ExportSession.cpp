#include <player/export/ExportSession.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Lumivex {

void ExportSession::addListener(ExportSessionListener* listener) {
    std::lock_guard lock(listenerLock_);
    listeners_.addListener(listener);
}

void ExportSession::removeListener(ExportSessionListener* listener) {
    std::lock_guard lock(listenerLock_);
    listeners_.removeListener(listener);
}

template <class Fn>
void ExportSession::callListeners(Fn&& fn) {
    std::lock_guard lock(listenerLock_);
    listeners_.callListeners(fn);
}

void ExportSession::notifyStarting() {
    callListeners([this](ExportSessionListener& l) { l.sessionStarting(*this); });
}

void ExportSession::notifyStarted() {
    callListeners([this](ExportSessionListener& l) { l.sessionStarted(*this); });
}

void ExportSession::notifyFinished(bool aborted) {
    callListeners([this, aborted](ExportSessionListener& l) { l.sessionFinished(*this, aborted); });
    running_.store(false);
}

void ExportSession::notifyError(const char* key, const ExportSongIds& songs, const ExportArguments& arguments) {
    callListeners([&](ExportSessionListener& l) { l.errorReported(*this, key, songs, arguments); });
}

void ExportSession::notifyProgress(double percent, const char* key, const ExportArguments& arguments) {
    callListeners([&](ExportSessionListener& l) { l.progressReported(*this, percent, key, arguments); });
}

bool ExportSession::askConfirmation(const char* key, const ExportSongIds& songs, const ExportArguments& arguments) {
    bool answer = true;
    callListeners([&](ExportSessionListener& l) { answer = l.confirmationRequested(*this, key, songs, arguments) && answer; });
    return answer;
}

bool ExportSession::askAnotherDisc() {
    bool answer = false;
    callListeners([&](ExportSessionListener& l) { answer = l.anotherDiscRequested(*this) || answer; });
    return answer;
}

void runOnMessageThread(const std::function<void()>& fn) {
    auto* mm = juce::MessageManager::getInstance();
    if (mm->isThisTheMessageThread()) {
        fn();
        return;
    }
    mm->callFunctionOnMessageThread(
        [](void* data) -> void* {
            (*static_cast<const std::function<void()>*>(data))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(&fn));
}

// ---------------------------------------------------------------- time texts

namespace {

void splitSeconds(double total, int& hours, int& minutes, double& seconds) {
    hours = static_cast<int>(total / 3600.0);
    total -= hours * 3600.0;
    minutes = static_cast<int>(total / 60.0);
    seconds = total - minutes * 60.0;
}

bool allDigits(const std::string& text, bool dotAllowed) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (dotAllowed && c == '.'))) return false;
    return true;
}

}  // namespace

std::string formatTimeText(int hours, int minutes, float seconds, int mode) {
    const double whole = std::floor(static_cast<double>(seconds));
    const double millis = std::floor((static_cast<double>(seconds) - whole) * 1000.0 + 0.5);
    const double total = (hours * 60.0 + minutes) * 60.0 + whole + millis / 1000.0 + 0.000001;
    int h = 0, m = 0;
    double s = 0.0;
    splitSeconds(total, h, m, s);
    const int sec = static_cast<int>(s);
    const int ms = static_cast<int>((s - sec) * 1000.0);
    char text[64];
    if (mode == 1) {
        if (h > 0) std::snprintf(text, sizeof text, "%d:%02d:%02d", h, m, sec);
        else std::snprintf(text, sizeof text, "%d:%02d", m, sec);
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", h, m, sec, ms);
    }
    return text;
}

std::string formatTimeFromSeconds(double seconds, int mode) {
    int h = 0, m = 0;
    double s = 0.0;
    splitSeconds(seconds, h, m, s);
    return formatTimeText(h, m, static_cast<float>(s), mode);
}

bool splitTimeText(const std::string& text, int& hours, int& minutes, float& seconds) {
    hours = 0;
    minutes = 0;
    seconds = 0.0f;
    if (text.find_first_not_of("0123456789.:") != std::string::npos) return false;
    std::string h, m, s;
    if (text.find(':') != std::string::npos) {
        std::vector<std::string> fields(1);
        for (char c : text) {
            if (c == ':') fields.emplace_back();
            else fields.back() += c;
        }
        if (fields.size() > 3) return false;
        s = fields.back();
        if (fields.size() >= 2) m = fields[fields.size() - 2];
        if (fields.size() == 3) h = fields[0];
        if (!allDigits(h, false) || !allDigits(m, false)) return false;
    } else {
        const size_t dot = text.find('.');
        const size_t end = dot == std::string::npos ? text.size() : dot;
        const size_t secondsStart = end >= 2 ? end - 2 : 0;
        const size_t minutesStart = secondsStart >= 2 ? secondsStart - 2 : 0;
        s = text.substr(secondsStart);
        m = text.substr(minutesStart, secondsStart - minutesStart);
        h = text.substr(0, minutesStart);
    }
    if (s.find('.') != s.rfind('.')) return false;
    hours = h.empty() ? 0 : std::atoi(h.c_str());
    minutes = m.empty() ? 0 : std::atoi(m.c_str());
    seconds = s.empty() ? 0.0f : std::strtof(s.c_str(), nullptr);
    return seconds < 60.0f && minutes < 60;
}

bool parseTimeString(const std::string& text, double& seconds) {
    int h = 0, m = 0;
    float s = 0.0f;
    if (!splitTimeText(text, h, m, s)) {
        seconds = 0.0;
        return false;
    }
    seconds = (h * 60.0 + m) * 60.0 + s;
    return true;
}

}  // namespace Lumivex

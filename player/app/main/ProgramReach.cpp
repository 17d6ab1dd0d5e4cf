#include "ProgramReach.h"

#include <player/app/server/MLogger.h>
#include <player/app/server/WebEditServer.h>
#include <player/app/server/WebSocketRequestHandler.h>
#include <player/ui/DialogManager.h>

#include <shared/support/CZRTResource.h>

#include <iostream>

namespace Lumivex {

std::string pageAddressWithCode(const WebEditServer& server) {
    return server.pageUrl() + "?c=" + WebEditServer::issueOneTimeCode();
}

std::string openInABrowserLine(const std::string& address) { return "Open " + address + " in a browser"; }

void LastCloseGrace::timerCallback() {
    stopTimer();
    // A page that came back in the meantime keeps the program.
    if (WebSocketRequestHandler::openConnectionCount() == 0 && quit_) quit_();
}

namespace {

class ServerLogLogger final : public juce::Logger {
    void logMessage(const juce::String& message) override { MLogger::getInstance().logLine(message.toStdString()); }
};

}  // namespace

CappedLog::CappedLog() : logger_(std::make_unique<ServerLogLogger>()) { juce::Logger::setCurrentLogger(logger_.get()); }

CappedLog::~CappedLog() { juce::Logger::setCurrentLogger(nullptr); }

void reportLibraryUnavailable(const std::string& folder) {
    std::cerr << "Lumivex: the song library in \"" << folder
              << "\" could not be opened; the program runs without it (nothing is imported or listed)" << std::endl;
    juce::String title = "Lumivex", message;
    if (auto* strings = CZRTSingleton<CZRTResource>::peekInstance()) {
        title = strings->getString("Common_WarningDialogTitle");
        message = strings->getString("Library_CannotOpen");
    }
    if (message.isEmpty())
        message = "The song library in \"%1\" could not be opened. Lumivex runs without it: nothing is imported or listed.";
    DialogManager::showWarning(title.isNotEmpty() ? title : juce::String("Lumivex"),
                               message.replace("%1", juce::String::fromUTF8(folder.c_str())));
}

}  // namespace Lumivex

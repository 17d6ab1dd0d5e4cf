/*
 * Keeps the shared CZRTResource singleton in use from construction to destruction, where it is
 * released if it was obtained.
 */
#include <player/ui/CLXResourceManager.h>

#include <shared/support/CZRTResource.h>

namespace Lumivex {

CLXResourceManager::CLXResourceManager() : strings_(CZRTSingleton<CZRTResource>::getInstance()) {}

CLXResourceManager::~CLXResourceManager() {
    if (strings_ != nullptr) CZRTSingleton<CZRTResource>::release();
}

}  // namespace Lumivex

// The driver-ranking co-installer: when the installer chooses the best
// compatible driver for a device and the maker's own driver is among the
// candidates, every other candidate goes to the worst rank so that the
// maker's driver wins. Built twice, once per device family; the build tells
// which driver description is accepted (COINSTALLER_TWO_CHANNEL).
#include <platform/driverinstall/DriverInstall.h>
#include <platform/driverinstall/Trace.h>

#include <cstring>
#include <string>

using namespace platform::driverinstall;

namespace {

#ifdef COINSTALLER_TWO_CHANNEL
// Steers driver selection by walking the candidate list up to twice with one shared loop,
// driverListPass, which takes the work per node as a function. The first walk only looks for an
// accepted driver and records it in acceptedDriverPresent; the second runs only if one was found
// and rewrites the rank of the others. Both walks use isAccepted, so the node that triggers the
// ranking is also the one spared by it. Errors are traced and never reach the installer.
constexpr const char* kProviderName = "VARN2ch1bitAsio_Coinst";
constexpr const char* kControlGuid = "{9af5df18-8e3c-4fcc-bab2-b3527ca363b2}";
constexpr const char* kAcceptedDescriptions[] = {"VARN 2ch 1zar Audio Device", ""};
#else
constexpr const char* kProviderName = "VarnExAudioDeviceAsio_Coinst";
constexpr const char* kControlGuid = "{6de0d18b-20f8-405a-8704-9b52a250334e}";
constexpr const char* kAcceptedDescriptions[] = {"VARN Ex Audio Device", ""};
#endif
// Compared with the node's manufacturer field, not its provider field, and the same for both
// builds.
constexpr const char* kAcceptedManufacturer = "VARN";
// In SetupAPI a lower rank is a better match, so the largest DWORD loses to any other value.
constexpr DWORD kWorstRank = 0xFFFFFFFF;

// Registered while the library is loaded into a process.
TraceProvider provider(kProviderName, kControlGuid);
__attribute__((constructor)) void registerTracing() { provider.registerProvider(); }
__attribute__((destructor)) void unregisterTracing() { provider.unregisterProvider(); }

// Set by the detection pass when the maker's driver is a candidate.
bool acceptedDriverPresent = false;

// Both fields must match exactly, including case: "VARN Corp", "varn" or a description with a
// trailing space is not accepted.
bool isAccepted(const SP_DRVINFO_DATA_V2_A& node) {
    if (std::strcmp(node.MfgName, kAcceptedManufacturer) != 0) return false;
    // The loop stops at the first empty string and has no other bound, so a description list must
    // keep one as its last entry.
    for (const char* const* d = kAcceptedDescriptions; **d != '\0'; ++d)
        if (std::strcmp(node.Description, *d) == 0) return true;
    return false;
}

using Step = DWORD (*)(HDEVINFO, SP_DEVINFO_DATA*, SP_DRVINFO_DATA_V2_A&, SP_DRVINSTALL_PARAMS&, bool*);

// Only ever sets the flag and never clears it, so the caller must clear it before the pass. Later
// nodes that do not match leave an earlier hit standing.
DWORD detectionStep(HDEVINFO, SP_DEVINFO_DATA*, SP_DRVINFO_DATA_V2_A& node, SP_DRVINSTALL_PARAMS&, bool* flag) {
    if (flag == nullptr) return ERROR_INVALID_PARAMETER;
    if (isAccepted(node)) {
        provider.trace(TraceLevel::information, "accepted driver found: \"%s\" of \"%s\"", node.Description,
                       node.MfgName);
        *flag = true;
    }
    return NO_ERROR;
}

DWORD rankingStep(HDEVINFO set, SP_DEVINFO_DATA* device, SP_DRVINFO_DATA_V2_A& node, SP_DRVINSTALL_PARAMS& params,
                  bool*) {
    if (isAccepted(node)) {
        provider.trace(TraceLevel::information, "accepted driver keeps rank 0x%08X", params.Rank);
        return NO_ERROR;
    }
    // Only the rank changes. The rest of params goes back as driverListPass has just read it, so
    // the node's flags are kept.
    params.Rank = kWorstRank;
    provider.trace(TraceLevel::information, "\"%s\" set to rank 0x%08X", node.Description, params.Rank);
    if (!SetupDiSetDriverInstallParamsA(set, device, &node, &params)) {
        // Fetched before tracing, because a later call may overwrite the thread's last error.
        const DWORD error = GetLastError();
        provider.trace(TraceLevel::error, "writing the rank failed: error %u", error);
        return error;
    }
    provider.trace(TraceLevel::information, "new rank 0x%08X written", params.Rank);
    return NO_ERROR;
}

// Runs step on each node until the list ends or a read fails. A failing step does not end the
// pass: its error is remembered, a later success does not erase it, and a later error replaces it.
DWORD driverListPass(HDEVINFO set, SP_DEVINFO_DATA* device, Step step, bool* flag) {
    provider.trace(TraceLevel::information, "pass begins: set %p, device %p, flag %p", static_cast<void*>(set),
                   static_cast<void*>(device), static_cast<void*>(flag));
    // A compatible-driver list belongs to one device; without a device the class driver list of
    // the set is walked.
    const DWORD listType = device != nullptr ? SPDIT_COMPATDRIVER : SPDIT_CLASSDRIVER;
    DWORD passResult = NO_ERROR;
    for (DWORD index = 0;; ++index) {
        SP_DRVINFO_DATA_V2_A node;
        // SetupAPI checks cbSize to recognise the structure, so it has to be set before the call;
        // the same holds for the two parameter structures below.
        node.cbSize = sizeof(node);
        // The end of the list also arrives as a failure. With three nodes the call fails at index
        // 3, so index is then the node count.
        if (!SetupDiEnumDriverInfoA(set, device, listType, index, &node)) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_ITEMS)
                provider.trace(TraceLevel::information, "end of the driver list after %u nodes", index);
            else
                provider.trace(TraceLevel::information, "reading driver node %u failed: error %u", index, error);
            break;
        }
        // Used only for the path in the trace, but a failure here ends the pass before step sees
        // the node, so this node and the later ones keep their ranks.
        SP_DEVINSTALL_PARAMS_A deviceParams;
        deviceParams.cbSize = sizeof(deviceParams);
        if (!SetupDiGetDeviceInstallParamsA(set, device, &deviceParams)) {
            provider.trace(TraceLevel::information, "reading the device install parameters failed: error %u",
                           GetLastError());
            break;
        }
        std::string dateText, timeText;
        formatDriverDate(node.DriverDate, dateText, timeText);
        // Four 16-bit fields, highest first: 0x0001000000020003 is traced as 1.0.2.3.
        const uint64_t v = node.DriverVersion;
        provider.trace(TraceLevel::information,
                       "node %u: path \"%s\", description \"%s\", manufacturer \"%s\", provider \"%s\", "
                       "date %s %s, version %u.%u.%u.%u",
                       index, deviceParams.DriverPath, node.Description, node.MfgName, node.ProviderName,
                       dateText.c_str(), timeText.c_str(), unsigned(v >> 48), unsigned((v >> 32) & 0xFFFF),
                       unsigned((v >> 16) & 0xFFFF), unsigned(v & 0xFFFF));
        SP_DRVINSTALL_PARAMS params;
        params.cbSize = sizeof(params);
        // The rank cannot be changed without these parameters. Stopping here leaves earlier nodes
        // as already rewritten and later ones untouched.
        if (!SetupDiGetDriverInstallParamsA(set, device, &node, &params)) {
            passResult = GetLastError();
            provider.trace(TraceLevel::error, "reading the driver install parameters failed: error %u", passResult);
            break;
        }
        provider.trace(TraceLevel::information, "rank 0x%08X, flags 0x%08X", params.Rank, params.Flags);
        // A node whose rank cannot be written keeps it; the pass goes on.
        if (const DWORD stepResult = step(set, device, node, params, flag); stepResult != NO_ERROR)
            passResult = stepResult;
    }
    provider.trace(TraceLevel::information, "pass ends: result %u", passResult);
    return passResult;
}

}  // namespace

// Returns NO_ERROR on every path, so a failed pass does not stop the installation and no call
// after the installer's own processing is requested.
extern "C" __attribute__((visibility("default"))) DWORD CoInstallerEntryPoint(DI_FUNCTION installFunction,
                                                                             HDEVINFO deviceInfoSet,
                                                                             SP_DEVINFO_DATA* deviceInfoData,
                                                                             COINSTALLER_CONTEXT_DATA* context) {
    if (installFunction != DIF_SELECTBESTCOMPATDRV) {
        if (const char* name = installFunctionName(installFunction))
            provider.trace(TraceLevel::information, "%s", name);
        else
            provider.trace(TraceLevel::information, "install function 0x%X", installFunction);
        return NO_ERROR;
    }
    provider.trace(TraceLevel::information, "DIF_SELECTBESTCOMPATDRV: set %p, device %p, context %p",
                   static_cast<void*>(deviceInfoSet), static_cast<void*>(deviceInfoData), static_cast<void*>(context));
    // The variable outlives the call while the library stays loaded. A hit left over from an
    // earlier device would demote all candidates of a device that has no accepted driver.
    acceptedDriverPresent = false;
    driverListPass(deviceInfoSet, deviceInfoData, detectionStep, &acceptedDriverPresent);
    // Ranking needs a finished detection pass, because the accepted driver may be the last node in
    // the list. The null flag is fine here, as rankingStep does not use it.
    if (acceptedDriverPresent) driverListPass(deviceInfoSet, deviceInfoData, rankingStep, nullptr);
    return NO_ERROR;
}

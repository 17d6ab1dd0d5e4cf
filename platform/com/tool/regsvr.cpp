// lumivex-regsvr: registers an in-process server through its own entry point,
// as an installer does.
//   lumivex-regsvr [-u] SERVER.so...
// -u unregisters. The servers write the machine-wide registry roots, so this
// needs the rights to write them (the administrator, outside tests).
#include <platform/com/InprocServer.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace platform::com;
    bool unregister = false, badOption = false;
    std::vector<std::string> servers;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-u")
            unregister = true;
        else if (!a.empty() && a[0] != '-')
            servers.push_back(a);
        else
            badOption = true;
    }
    if (servers.empty() || badOption) {
        std::fprintf(stderr, "usage: lumivex-regsvr [-u] SERVER.so...\n");
        return 2;
    }
    int failures = 0;
    for (const auto& given : servers) {
        // The registry keeps the path the server is loaded from: always the full one.
        char full[PATH_MAX];
        if (::realpath(given.c_str(), full) == nullptr) {
            std::fprintf(stderr, "lumivex-regsvr: %s: no such file\n", given.c_str());
            ++failures;
            continue;
        }
        std::shared_ptr<InprocModule> module;
        std::string why;
        if (InprocModule::load(full, module, &why) != S_OK) {
            std::fprintf(stderr, "lumivex-regsvr: %s: %s\n", full, why.c_str());
            ++failures;
            continue;
        }
        const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
        const HRESULT hr = unregister ? module->unregisterServer() : module->registerServer();
        if (hr == S_OK) {
            std::printf("%s in %s succeeded.\n", entry, full);
        } else {
            std::fprintf(stderr, "lumivex-regsvr: %s in %s failed (0x%08X)%s\n", entry, full,
                         static_cast<unsigned>(hr),
                         hr == E_NOTIMPL ? ": not exported" : ": cannot write the machine's registry?");
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

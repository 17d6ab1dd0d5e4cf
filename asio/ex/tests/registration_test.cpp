// Registration of the in-process server, one object per process and the
// control-panel launcher, through the shared object as a host loads it.
#include <asio/ex/ExAsioDriver.h>

#include <platform/asio/AsioDriverList.h>
#include <platform/com/InprocServer.h>
#include <platform/registry/Registry.h>

#include <gtest/gtest.h>
#include <suite_com_outer.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <suite_test_paths.h>
#include <suite_wait.h>

using namespace platform;
namespace ex = varn_asio::ex;

namespace {

// A path relative to the classes root, while kAsioKey is relative to the local machine root. The
// root is passed separately to each helper, so a path must stay paired with its own root.
const std::string kClassKey = "CLSID\\{815B0133-3A2C-49B5-ABFA-F6A97C307BD5}";
const std::string kAsioKey = "SOFTWARE\\ASIO\\VARN Ex ASIO Driver";

// Failures come back as marker texts instead of stopping the test, so a failed comparison prints
// whether the key or only the value could not be read.
std::string text(RegRoot root, const std::string& path, const std::string& name) {
    RegKey key;
    std::string value;
    if (reg::openKey(RegKey::root(root), path, key) != ERROR_SUCCESS) return "<no key>";
    if (reg::getStringUtf8(key, name, value) != ERROR_SUCCESS) return "<no value>";
    return value;
}

// Opens the key without creating it, so a missing key fails here. The added value shows later
// whether the key was kept or made anew: it survives only if the key itself does.
void mark(RegRoot root, const std::string& path) {
    RegKey key;
    ASSERT_EQ(reg::openKey(RegKey::root(root), path, key), ERROR_SUCCESS);
    ASSERT_EQ(reg::setDword(key, "marker", 1), ERROR_SUCCESS);
}

// False for a missing key as well as for a missing value, so a false result alone does not prove
// that the key exists.
bool marked(RegRoot root, const std::string& path) {
    RegKey key;
    uint32_t v = 0;
    return reg::openKey(RegKey::root(root), path, key) == ERROR_SUCCESS && reg::getDword(key, "marker", v) == ERROR_SUCCESS;
}

class Registration : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes the test framework skip the test body, so the tests use
    // module_ without checking it.
    void SetUp() override { ASSERT_EQ(com::InprocModule::load(EX_DRIVER_PATH, module_), com::S_OK); }
    std::shared_ptr<com::InprocModule> module_;
};

TEST_F(Registration, WritesTheKeysHostsFollowAndKeepsComKeysOfTheSamePath) {
    ASSERT_EQ(module_->registerServer(), com::S_OK);
    // Symbolic links and relative parts are resolved first, because the registered path is
    // compared as text with this resolved form.
    const std::string path = std::filesystem::canonical(EX_DRIVER_PATH).string();
    EXPECT_EQ(text(RegRoot::ClassesRoot, kClassKey, ""), "VARN Ex ASIO Driver");
    EXPECT_EQ(text(RegRoot::ClassesRoot, kClassKey + "\\InprocServer32", ""), path);
    EXPECT_EQ(text(RegRoot::ClassesRoot, kClassKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(text(RegRoot::LocalMachine, kAsioKey, "CLSID"), "{815B0133-3A2C-49B5-ABFA-F6A97C307BD5}");
    EXPECT_EQ(text(RegRoot::LocalMachine, kAsioKey, "Description"), "VARN Ex ASIO Driver");

    // The hosts' own driver scan finds it by that name.
    const auto drivers = asio::scanAsioDrivers();
    // Must be fatal, since the next line indexes the list. It also requires that no other ASIO
    // driver is registered in the test's registry.
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].name, "VARN Ex ASIO Driver");

    // Again from the same path: the COM keys stay as they are, the ASIO key is written afresh.
    mark(RegRoot::ClassesRoot, kClassKey);
    mark(RegRoot::LocalMachine, kAsioKey);
    ASSERT_EQ(module_->registerServer(), com::S_OK);
    EXPECT_TRUE(marked(RegRoot::ClassesRoot, kClassKey));
    EXPECT_FALSE(marked(RegRoot::LocalMachine, kAsioKey));

    // A class key naming another server (or one too long to read) is replaced whole.
    for (const std::string& other : {std::string("/opt/elsewhere/VarnExAudioDeviceAsio.so"), "/" + std::string(200, 'x')}) {
        RegKey server;
        ASSERT_EQ(reg::openKey(RegKey::classesRoot(), kClassKey + "\\InprocServer32", server), ERROR_SUCCESS);
        ASSERT_EQ(reg::setStringUtf8(server, "", other), ERROR_SUCCESS);
        RegKey below;
        // Rewriting the path value alone would leave this subkey behind, so its absence after
        // registering shows that the old tree was removed first.
        ASSERT_EQ(reg::createKey(server, "Leftover", below), ERROR_SUCCESS);
        ASSERT_EQ(module_->registerServer(), com::S_OK);
        EXPECT_EQ(text(RegRoot::ClassesRoot, kClassKey + "\\InprocServer32", ""), path);
        EXPECT_EQ(varn::common::KeyExists(RegRoot::ClassesRoot, (kClassKey + "\\InprocServer32\\Leftover").c_str()), 0);
    }

    ASSERT_EQ(module_->unregisterServer(), com::S_OK);
    EXPECT_EQ(varn::common::KeyExists(RegRoot::ClassesRoot, kClassKey.c_str()), 0);
    EXPECT_EQ(varn::common::KeyExists(RegRoot::LocalMachine, kAsioKey.c_str()), 0);
    // Unregistering takes away the driver's own entry but leaves the parent key, under which other
    // drivers are listed.
    EXPECT_EQ(varn::common::KeyExists(RegRoot::LocalMachine, "SOFTWARE\\ASIO"), 1);
    // Nothing left to remove is still success.
    EXPECT_EQ(module_->unregisterServer(), com::S_OK);
}

TEST_F(Registration, AFailedRegistryWriteIsReported) {
    // Every root lives below a regular file: no key can be written.
    const std::string saved = std::getenv("LUMIVEX_CONFIG_DIR");
    const std::string blocker = saved + "/not-a-folder";
    std::ofstream(blocker) << "x";
    ::setenv("LUMIVEX_CONFIG_DIR", (blocker + "/cfg").c_str(), 1);
    // The result is only stored here, so the folder setting is restored before anything is checked
    // and later tests find the usual one.
    const com::HRESULT registered = module_->registerServer();
    ::setenv("LUMIVEX_CONFIG_DIR", saved.c_str(), 1);
    EXPECT_EQ(registered, com::HRESULT(-1));
}

TEST_F(Registration, OneDriverObjectPerProcess) {
    com::ComObject<asio::IASIO> first, second;
    ASSERT_EQ(com::createInstanceFromServer(EX_DRIVER_PATH, ex::CLSID_ExAsioDriver, ex::CLSID_ExAsioDriver, first),
              com::S_OK);
    EXPECT_EQ(com::createInstanceFromServer(EX_DRIVER_PATH, ex::CLSID_ExAsioDriver, ex::CLSID_ExAsioDriver, second),
              com::E_OUTOFMEMORY);
    // The object was created through the server path, yet module_ counts it: both routes must
    // reach the same loaded library.
    EXPECT_EQ(module_->canUnloadNow(), com::S_FALSE);
    char name[32] = {};
    first->getDriverName(name);
    EXPECT_STREQ(name, "VARN Ex ASIO Driver");
    EXPECT_EQ(first->getDriverVersion(), 1);
    // The slot is freed by the last release, so this has to come before the next creation. The
    // same holds for second before the aggregation steps.
    first.reset();
    EXPECT_EQ(com::createInstanceFromServer(EX_DRIVER_PATH, ex::CLSID_ExAsioDriver, ex::CLSID_ExAsioDriver, second),
              com::S_OK);
    second.reset();

    // An aggregate gets the driver's own unknown and nothing else; refusing
    // one leaves the slot free, and releasing the inner object frees it.
    void* factory = nullptr;
    ASSERT_EQ(module_->getClassObject(ex::CLSID_ExAsioDriver, com::IID_IClassFactory, &factory), com::S_OK);
    auto* classFactory = static_cast<com::IClassFactory*>(factory);
    suite_test::ComOuter outer;
    void* object = nullptr;
    // COM lets an aggregate be created only when IUnknown is requested, so asking for the driver's
    // own interface together with an outer object is refused.
    EXPECT_EQ(classFactory->CreateInstance(&outer, ex::CLSID_ExAsioDriver, &object), com::E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The class factory is still held at this point, so this also shows that a factory reference
    // does not keep the module loaded.
    EXPECT_EQ(module_->canUnloadNow(), com::S_OK);
    ASSERT_EQ(classFactory->CreateInstance(&outer, com::IID_IUnknown, &object), com::S_OK);
    EXPECT_EQ(module_->canUnloadNow(), com::S_FALSE);
    // This is the inner object's own unknown, so the release counts on the driver object and not
    // on the outer one.
    static_cast<com::IUnknown*>(object)->Release();
    EXPECT_EQ(module_->canUnloadNow(), com::S_OK);
    classFactory->Release();
}

TEST_F(Registration, ControlPanelStartsOnlyAnAbsoluteExecutableNamedAsPlainText) {
    const std::filesystem::path folder = std::getenv("LUMIVEX_CONFIG_DIR");
    const auto started = folder / "panel-started";
    const auto script = folder / "panel.sh";
    // The script writes its argument count, so a start with the path alone leaves "0" in the file.
    std::ofstream(script) << "#!/bin/sh\necho \"$#\" > '" << started.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string setupKey(ex::kExDriverConstants.setupKey);
    RegKey key;
    ASSERT_EQ(reg::createKey(RegKey::localMachine(), setupKey, key), ERROR_SUCCESS);

    struct Case {
        std::string value;
        uint32_t type;
    };
    // Each value breaks one condition: the right script stored as an expandable string, a relative
    // name, a missing file, and a folder. The first differs from the accepted value below only in
    // its registry type.
    for (const Case& c : {Case{script.string(), REG_EXPAND_SZ}, Case{"panel.sh", REG_SZ},
                          Case{(folder / "missing.sh").string(), REG_SZ}, Case{folder.string(), REG_SZ}}) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(reg::setStringUtf8(key, "ControlPanel", c.value, c.type), ERROR_SUCCESS);
        EXPECT_FALSE(varn::common::LaunchControlPanel(setupKey.c_str()));
    }

    ASSERT_EQ(reg::setStringUtf8(key, "ControlPanel", script.string()), ERROR_SUCCESS);
    com::ComObject<asio::IASIO> driver;
    ASSERT_EQ(com::createInstanceFromServer(EX_DRIVER_PATH, ex::CLSID_ExAsioDriver, ex::CLSID_ExAsioDriver, driver),
              com::S_OK);
    EXPECT_EQ(driver->controlPanel(), asio::ASE_OK);
    // The program runs on its own: the test waits for it to show up.
    std::string arguments;
    // The shell creates the file before echo fills it, so existence is not enough. A missing or
    // still empty file leaves arguments empty and the wait goes on; if time runs out, the
    // comparison below fails.
    suite_test::waitUntil([&] {
        std::ifstream in(started);
        std::getline(in, arguments);
        return !arguments.empty();
    }, suite_test::kEventBound, std::chrono::milliseconds(10));
    EXPECT_EQ(arguments, "0") << "started with its path alone";
}

}  // namespace

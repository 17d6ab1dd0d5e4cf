/*
 * Runs driver registration, the one-object class factory and the settings program launcher against
 * a real registry store, kept in the folder that LUMIVEX_CONFIG_DIR names. Registration tests
 * write and remove keys through the library, then read them back with small helpers that go
 * straight to the registry. The factory tests create a small COM object whose destructor must
 * report back to its factory. The launcher test starts a shell script and learns through a FIFO
 * that it ran. The store is shared state, so each group of tests has to leave its keys removed for
 * the checks that expect absent keys.
 */
#include <gtest/gtest.h>
#include <suite_com_outer.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <asio/common/AsioServer.h>

using namespace platform;
using namespace varn::common;
namespace com = platform::com;

namespace {

// Also serves as the interface identifier of the test object below, so one value answers both the
// class lookup and the interface query.
constexpr CLSID kClsid = com::makeGuid(0xA18FFAB3, 0x0AB2, 0x40EF, 0x9686, 0x94271FDA1DB3ull);
// Must stay the text form of kClsid: the fourth and fifth groups, 9686 and 94271FDA1DB3, are the
// last two arguments above. Registration builds its key from the binary value, so a mismatch makes
// these checks look at another key.
const std::string kClassKey = "CLSID\\{A18FFAB3-0AB2-40EF-9686-94271FDA1DB3}";
const std::string kServerKey = kClassKey + "\\InprocServer32";

// A module every test process has loaded stands in for the driver's file.
DriverConstants driver(const char* module = "libc.so.6", const char* controlPanel = nullptr) {
    // Description and driver name hold the same text here, so these tests cannot tell the two
    // fields apart.
    return {kClsid,      module, "VARN 2ch 1zar Audio Device", "VARN 2ch 1zar Audio Device", "Apartment",
            kTwoChannelSetupKey, controlPanel};
}

// Returns a marker text instead of failing, so a failed comparison shows whether the key or only
// the value was absent. An empty name reads the key's default value.
std::string text(RegRoot root, const std::string& path, const char* name) {
    RegKey k;
    std::string out;
    if (reg::openKey(RegKey::root(root), path, k) != ERROR_SUCCESS) return "<no key>";
    if (reg::getStringUtf8(k, name, out) != ERROR_SUCCESS) return "<no value>";
    return out;
}

// Creates the key with any missing parents, which the library's createRegPath refuses to do. A
// failed ASSERT leaves only this helper; the calling test goes on.
void put(RegRoot root, const std::string& path, const char* name, const std::string& value, uint32_t type = REG_SZ) {
    RegKey k;
    ASSERT_EQ(reg::createKey(RegKey::root(root), path, k), ERROR_SUCCESS);
    ASSERT_EQ(reg::setStringUtf8(k, name, value, type), ERROR_SUCCESS);
}

// Clears both trees after each test, also when an ASSERT ended it early. The tests rely on that:
// several begin by expecting that no ASIO or CLSID key exists.
class Registration : public ::testing::Test {
protected:
    void TearDown() override {
        reg::deleteTree(RegKey::classesRoot(), "CLSID");
        reg::deleteTree(RegKey::localMachine(), "SOFTWARE");
    }
};

}  // namespace

TEST_F(Registration, WritesTheClassAndTheAsioKeyAndUnregistersThem) {
    // The expected path is looked up rather than written out, since the C library's folder differs
    // between systems and registration stores the canonical path.
    const std::string module = loadedModulePath("libc.so.6");
    ASSERT_FALSE(module.empty());
    // KeyExists has three answers: 1 for present, 0 for absent and -1 for a null path.
    EXPECT_EQ(KeyExists(RegRoot::LocalMachine, "SOFTWARE\\ASIO"), 0);
    EXPECT_EQ(KeyExists(RegRoot::LocalMachine, nullptr), -1);
    ASSERT_EQ(registerServer(driver()), com::S_OK);
    EXPECT_EQ(text(RegRoot::ClassesRoot, kClassKey, ""), "VARN 2ch 1zar Audio Device");
    EXPECT_EQ(text(RegRoot::ClassesRoot, kServerKey, ""), module);
    EXPECT_EQ(text(RegRoot::ClassesRoot, kServerKey, "ThreadingModel"), "Apartment");
    const std::string asio = "SOFTWARE\\ASIO\\VARN 2ch 1zar Audio Device";
    EXPECT_EQ(AsioDriverKey(driver()), asio);
    EXPECT_EQ(text(RegRoot::LocalMachine, asio, "CLSID"), "{A18FFAB3-0AB2-40EF-9686-94271FDA1DB3}");
    EXPECT_EQ(text(RegRoot::LocalMachine, asio, "Description"), "VARN 2ch 1zar Audio Device");

    ASSERT_EQ(unregisterServer(driver()), com::S_OK);
    EXPECT_EQ(KeyExists(RegRoot::ClassesRoot, kClassKey.c_str()), 0);
    EXPECT_EQ(KeyExists(RegRoot::LocalMachine, asio.c_str()), 0);
    EXPECT_EQ(KeyExists(RegRoot::LocalMachine, "SOFTWARE\\ASIO"), 1) << "the ASIO key itself stays";
    EXPECT_EQ(unregisterServer(driver()), com::S_OK) << "nothing left to remove is no failure";

    // Without any ASIO key, unregistration creates none.
    reg::deleteTree(RegKey::localMachine(), "SOFTWARE\\ASIO");
    // Unregistration looks for the ASIO key before deleting below it, so an absent parent skips
    // the step instead of failing it.
    EXPECT_EQ(unregisterServer(driver()), com::S_OK);
    EXPECT_EQ(KeyExists(RegRoot::LocalMachine, "SOFTWARE\\ASIO"), 0);
}

TEST_F(Registration, KeepsTheSameServerAndReplacesAnotherWithAllItsSubkeys) {
    const std::string module = loadedModulePath("libc.so.6");
    ASSERT_EQ(registerServer(driver()), com::S_OK);
    // Both extra keys are probes: registration does not write them, so they survive exactly when
    // the key above them was not deleted.
    put(RegRoot::ClassesRoot, kClassKey + "\\Marker", "", "kept while the server is the same");
    put(RegRoot::LocalMachine, "SOFTWARE\\ASIO\\VARN 2ch 1zar Audio Device\\Stale", "", "x");

    // The same path in another case counts as the same server.
    std::string upper = module;
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    put(RegRoot::ClassesRoot, kServerKey, "", upper);
    ASSERT_EQ(registerServer(driver()), com::S_OK);
    EXPECT_EQ(text(RegRoot::ClassesRoot, kClassKey + "\\Marker", ""), "kept while the server is the same");
    // The stored text keeps its upper case because a matching server skips the whole class branch,
    // including the write of the path.
    EXPECT_EQ(text(RegRoot::ClassesRoot, kServerKey, ""), upper);
    EXPECT_EQ(KeyExists(RegRoot::LocalMachine, "SOFTWARE\\ASIO\\VARN 2ch 1zar Audio Device\\Stale"), 0)
        << "the ASIO key is always written afresh";

    // Another server, or one too long to read back (over 180 characters),
    // loses the class key with everything below it.
    for (const std::string& other : {std::string("/elsewhere/VARN2ch1bitAsio.so"), "/" + std::string(200, 'x')}) {
        SCOPED_TRACE(other.size());
        // Written anew in each round, as the registration of the round before removed it together
        // with the class key.
        put(RegRoot::ClassesRoot, kClassKey + "\\Marker", "", "goes");
        put(RegRoot::ClassesRoot, kServerKey, "", other);
        ASSERT_EQ(registerServer(driver()), com::S_OK);
        EXPECT_EQ(KeyExists(RegRoot::ClassesRoot, (kClassKey + "\\Marker").c_str()), 0);
        EXPECT_EQ(text(RegRoot::ClassesRoot, kServerKey, ""), module);
    }
}

TEST_F(Registration, FailuresBeforeAnyKeyIsTouched) {
    // The test process has not loaded this module, so the lookup returns before the first registry
    // call.
    EXPECT_EQ(RegisterAsioDriver(driver("VARN2ch1bitAsio.so")), kRegModuleNotLoaded);
    EXPECT_EQ(UnregisterAsioDriver(driver("VARN2ch1bitAsio.so")), kRegModuleNotLoaded);
    EXPECT_EQ(registerServer(driver("VARN2ch1bitAsio.so")), com::HRESULT(-1));
    EXPECT_EQ(KeyExists(RegRoot::ClassesRoot, "CLSID"), 0);
    EXPECT_EQ(KeyExists(RegRoot::LocalMachine, "SOFTWARE\\ASIO"), 0);
}

TEST_F(Registration, AFailedRegistryWriteIsReported) {
    // The store lives below a regular file: no key can be written.
    const std::string saved = std::getenv("LUMIVEX_CONFIG_DIR");
    const std::string blocker = saved + "/not-a-folder";
    std::ofstream(blocker) << "x";
    ::setenv("LUMIVEX_CONFIG_DIR", (blocker + "/cfg").c_str(), 1);
    // Both results are only stored here and checked once the variable is restored, so that the
    // checks and the teardown work on the usual store again.
    const int registered = RegisterAsioDriver(driver());
    const HRESULT server = registerServer(driver());
    ::setenv("LUMIVEX_CONFIG_DIR", saved.c_str(), 1);
    // Finding the module and formatting the identifier need no store, so this is the code of the
    // write steps, reported after they have all run.
    EXPECT_EQ(registered, kRegWriteFailed);
    EXPECT_EQ(server, com::HRESULT(-1));
}

TEST_F(Registration, HelpersAndTheirLimits) {
    EXPECT_EQ(createRegPath(RegRoot::LocalMachine, "SOFTWARE\\Missing", "X"), -1) << "no parent";
    RegKey k;
    ASSERT_EQ(reg::createKey(RegKey::localMachine(), "SOFTWARE\\T", k), ERROR_SUCCESS);
    EXPECT_EQ(createRegPath(RegRoot::LocalMachine, "SOFTWARE\\T", "A"), 0);
    EXPECT_EQ(createRegPath(RegRoot::LocalMachine, "SOFTWARE\\T", "A"), 0) << "present is success";
    EXPECT_EQ(SetStringValue(RegRoot::LocalMachine, "SOFTWARE\\T\\A", "v", u"0123456789"), 0);
    std::u16string got;
    // Ten characters and the terminator are 11 UTF-16 units, or 22 bytes: a limit of 22 just fits
    // and 21 is refused.
    EXPECT_EQ(GetStringValue(RegRoot::LocalMachine, "SOFTWARE\\T\\A", "v", got, 22), 0);
    EXPECT_EQ(got, u"0123456789");
    EXPECT_EQ(GetStringValue(RegRoot::LocalMachine, "SOFTWARE\\T\\A", "v", got, 21), -1) << "the terminator must fit";
    // SetStringValue opens the key but does not create it, so a missing key is an error.
    EXPECT_EQ(SetStringValue(RegRoot::LocalMachine, "SOFTWARE\\T\\Nope", "v", u"x"), -1);

    // Gives A a nested branch and a sibling: C has to go before B, and B and D before A.
    put(RegRoot::LocalMachine, "SOFTWARE\\T\\A\\B\\C", "", "deep");
    put(RegRoot::LocalMachine, "SOFTWARE\\T\\A\\D", "", "wide");
    EXPECT_EQ(DeleteKeyTree(RegRoot::LocalMachine, "SOFTWARE\\T", "A"), 0);
    EXPECT_EQ(KeyExists(RegRoot::LocalMachine, "SOFTWARE\\T\\A"), 0);
    // An absent key is an error here, which is why registration and unregistration ask KeyExists
    // first.
    EXPECT_EQ(DeleteKeyTree(RegRoot::LocalMachine, "SOFTWARE\\T", "A"), -1) << "nothing deleted";
}

namespace {

// An object of one interface besides IUnknown, made by the factory.
struct IThing : com::IUnknown {
    virtual int value() = 0;

protected:
    // Protected, so that nobody deletes the object through the interface; its life ends through
    // Release.
    ~IThing() = default;
};

// Stands in for a driver object. Its destructor must tell the factory, or the factory would go on
// refusing new objects and report that it cannot unload.
struct Thing final : IThing, com::CUnknown {
    // The creation function receives only the outer object, so the factory is reached through this
    // static pointer. Each test sets it before creating, and the object must be gone before that
    // test's local factory is.
    static inline SingleObjectFactory* factory = nullptr;
    explicit Thing(com::IUnknown* outer) : CUnknown(outer) {}
    ~Thing() override { factory->release(this); }
    PLATFORM_COM_FORWARD_IUNKNOWN
    com::HRESULT NonDelegatingQueryInterface(const com::IID& iid, void** object) override {
        // The cast picks the IThing base, because callers cast the void pointer straight back to
        // IThing and the object has two bases.
        if (object != nullptr && iid == kClsid) return GetInterface(static_cast<IThing*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    int value() override { return 42; }
};

// CreateInstance releases the object's initial reference after its query, leaving the caller with
// the one the query added.
com::CUnknown* makeThing(com::IUnknown* outer) { return new Thing(outer); }

}  // namespace

// Registration names the settings program found at the driver's relative
// path, so the driver's control panel opens it; unregistration takes back
// only that name.
TEST_F(Registration, NamesTheSettingsProgramBesideTheDriverAndTakesItBack) {
    const std::filesystem::path dir = std::getenv("LUMIVEX_CONFIG_DIR");
    const auto relativeTo = [](const std::filesystem::path& program) {
        // From the module's folder (libc's) up to the root and down again.
        std::string up;
        // Going up from the root stays at the root, so 32 steps suffice for any module folder less
        // deep than that. For "/tmp/a" the result is 32 times "../" followed by "tmp/a".
        for (int i = 0; i < 32; ++i) up += "../";
        return up + program.string().substr(1);
    };
    const auto makeProgram = [](const std::filesystem::path& program, std::filesystem::perms mode) {
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n";
        std::filesystem::permissions(program, mode);
    };
    const auto named = [] {
        std::string program;
        // The pair is safe from argument order: make_pair takes the string by reference and copies
        // it only after findControlPanel has filled it.
        return std::make_pair(findControlPanel(kTwoChannelSetupKey, &program), program);
    };
    const std::filesystem::path program = dir / "control panel" / "Qo I Control Panel";
    // Even without the settings folder this adds 135 characters, at least 272 bytes in UTF-16 with
    // the terminator, to what registration measures against kControlPanelValueBytes.
    const std::filesystem::path deep = dir / std::string(128, 'p') / "panel";
    // The process's settings folder outlives a run: a repeated run starts
    // without the programs the one before made.
    std::filesystem::remove_all(program.parent_path());
    std::filesystem::remove_all(deep.parent_path());
    const std::string relative = relativeTo(program);
    const DriverConstants withPanel = driver("libc.so.6", relative.c_str());

    ASSERT_EQ(RegisterAsioDriver(withPanel), kRegOk);
    // The answer notNamed, rather than missing, proves that registration wrote no value at all; a
    // written name without a usable program would read as missing.
    EXPECT_EQ(named().first, ControlPanelProgram::notNamed) << "no program there: nothing named";
    makeProgram(program, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(RegisterAsioDriver(withPanel), kRegOk);
    EXPECT_EQ(named().first, ControlPanelProgram::notNamed) << "not executable: nothing named";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_EQ(RegisterAsioDriver(withPanel), kRegOk);
    // Registration stores the path with links resolved, so this equality needs a settings folder
    // whose own path contains none.
    EXPECT_EQ(named(), std::make_pair(ControlPanelProgram::found, program.string()));
    ASSERT_EQ(UnregisterAsioDriver(withPanel), kRegOk);
    EXPECT_EQ(named().first, ControlPanelProgram::notNamed) << "taken back";

    // An installer's own program stays.
    const std::string other = (dir / "installer's panel").string();
    put(RegRoot::LocalMachine, kTwoChannelSetupKey, "ControlPanel", other);
    ASSERT_EQ(UnregisterAsioDriver(withPanel), kRegOk);
    EXPECT_EQ(text(RegRoot::LocalMachine, kTwoChannelSetupKey, "ControlPanel"), other);
    // Drops the hand-written value and its key, so that the checks below see only what
    // registration itself leaves.
    reg::deleteTree(RegKey::localMachine(), "SOFTWARE");

    // A path the driver's launcher could not read back whole is not named.
    makeProgram(deep, std::filesystem::perms::owner_all);
    const std::string deepRelative = relativeTo(deep);
    ASSERT_EQ(RegisterAsioDriver(driver("libc.so.6", deepRelative.c_str())), kRegOk);
    EXPECT_EQ(named().first, ControlPanelProgram::notNamed);
    // A driver without a settings program of its own names none.
    ASSERT_EQ(RegisterAsioDriver(driver()), kRegOk);
    // The key is absent, not just empty: the setup key is created only after the program has
    // passed the checks, and neither registration since the cleanup got that far.
    EXPECT_EQ(KeyExists(RegRoot::LocalMachine, kTwoChannelSetupKey), 0);
}

TEST(SingleObjectFactory, OneObjectPerProcessUntilItIsReleased) {
    SingleObjectFactory factory(kClsid, makeThing);
    Thing::factory = &factory;
    void* object = nullptr;
    EXPECT_EQ(factory.getClassObject(com::IID_IUnknown, com::IID_IClassFactory, &object),
              com::CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(factory.getClassObject(kClsid, com::IID_IClassFactory, &object), com::S_OK);
    auto* cf = static_cast<com::IClassFactory*>(object);

    void* first = nullptr;
    ASSERT_EQ(cf->CreateInstance(nullptr, kClsid, &first), com::S_OK);
    EXPECT_EQ(static_cast<IThing*>(first)->value(), 42);
    // A living object alone keeps the module loaded; no LockServer call is involved.
    EXPECT_EQ(factory.canUnloadNow(), com::S_FALSE);
    void* second = nullptr;
    EXPECT_EQ(cf->CreateInstance(nullptr, kClsid, &second), com::E_OUTOFMEMORY);
    EXPECT_EQ(second, nullptr);
    // Drops the last reference, so the destructor runs and frees the factory's single slot.
    static_cast<IThing*>(first)->Release();
    EXPECT_EQ(factory.canUnloadNow(), com::S_OK);

    // A failed QueryInterface leaves no object behind.
    const com::IID other = com::makeGuid(1, 2, 3, 4, 5);
    // The object is made before the query, so the failure path runs its full life: the release
    // inside CreateInstance destroys it and the destructor empties the slot.
    EXPECT_EQ(cf->CreateInstance(nullptr, other, &first), com::E_NOINTERFACE);
    EXPECT_FALSE(factory.hasObject());
}

TEST(SingleObjectFactory, AnAggregateHoldsTheNonDelegatingUnknownAndCountsTheInterfacesReferences) {
    SingleObjectFactory factory(kClsid, makeThing);
    Thing::factory = &factory;
    void* object = nullptr;
    ASSERT_EQ(factory.getClassObject(kClsid, com::IID_IClassFactory, &object), com::S_OK);
    auto* cf = static_cast<com::IClassFactory*>(object);

    suite_test::ComOuter outer;
    // An aggregate has to be created by asking for IUnknown, as the factory refuses another
    // interface when an outer object is given.
    ASSERT_TRUE(suite_test::aggregate(cf, kClsid, outer));

    void* thing = nullptr;
    ASSERT_EQ(outer.QueryInterface(kClsid, &thing), com::S_OK);
    auto* face = static_cast<IThing*>(thing);
    EXPECT_EQ(face->value(), 42);
    EXPECT_TRUE(suite_test::answersAsOuter(outer, face));
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_TRUE(factory.hasObject());

    void* again = nullptr;
    EXPECT_EQ(cf->CreateInstance(nullptr, kClsid, &again), com::E_OUTOFMEMORY) << "still one per process";
    // Ends the inner object although the reference taken through the interface is still counted on
    // the outer one, so face must not be used after this.
    outer.inner->Release();
    EXPECT_FALSE(factory.hasObject()) << "the non-delegating release ends it";
}

TEST(ControlPanel, StartsOnlyAPlainStringProgram) {
    const std::string dir = std::getenv("LUMIVEX_CONFIG_DIR");
    const std::string fifo = dir + "/panel.fifo", program = dir + "/panel.sh", plain = dir + "/plain.sh";
    // Left by an earlier run in this process's settings folder.
    for (const std::string& path : {fifo, program, plain}) std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading without blocking, this returns although nobody writes yet, and the
    // script's later open for writing finds a reader and does not hang.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // It writes on its standard streams first, which are not the host's.
    std::ofstream(program) << "#!/bin/sh\necho out\necho err >&2\necho started > '" << fifo << "'\n";
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    const char* setup = "SOFTWARE\\VARN\\VARN 2ch 1zar Audio Device Setup";

    EXPECT_FALSE(LaunchControlPanel(setup)) << "no key";
    EXPECT_EQ(findControlPanel(setup, nullptr), ControlPanelProgram::notNamed);
    put(RegRoot::LocalMachine, setup, "ControlPanel", program, REG_EXPAND_SZ);
    EXPECT_FALSE(LaunchControlPanel(setup)) << "another type starts nothing";
    EXPECT_EQ(findControlPanel(setup, nullptr), ControlPanelProgram::notNamed);
    std::ofstream(plain) << "#!/bin/sh\necho started > '" << fifo << "'\n";
    // A relative name is refused even where it would resolve.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // The folder passes the existence and execute tests and is refused only for not being a
    // regular file.
    for (const std::string& refused : {dir + "/absent", std::string("panel.sh"), plain, dir}) {
        SCOPED_TRACE(refused);  // missing, relative, not executable, a folder
        put(RegRoot::LocalMachine, setup, "ControlPanel", refused);
        EXPECT_FALSE(LaunchControlPanel(setup));
        std::string named;
        EXPECT_EQ(findControlPanel(setup, &named), ControlPanelProgram::missing);
        EXPECT_EQ(named, refused) << "the reason names the path";
    }
    std::filesystem::current_path(cwd);
    put(RegRoot::LocalMachine, setup, "ControlPanel", program);
    // The host's own output and error streams, caught in a pipe meanwhile.
    int caught[2] = {-1, -1};
    // The started program inherits the write end, so the pipe may still be open when it is read;
    // without O_NONBLOCK that read could hang.
    ASSERT_EQ(::pipe2(caught, O_NONBLOCK), 0);
    const int hostOut = ::dup(1), hostErr = ::dup(2);
    ::dup2(caught[1], 1);
    ::dup2(caught[1], 2);
    // The result is checked only after the streams are restored, since a failure message printed
    // now would vanish into the pipe.
    const bool launched = LaunchControlPanel(setup);
    ::dup2(hostOut, 1);
    ::dup2(hostErr, 2);
    ::close(hostOut);
    ::close(hostErr);
    ::close(caught[1]);
    ASSERT_TRUE(launched);
    pollfd p{fd, POLLIN, 0};
    // The launcher returns once its intermediate child ends, which may be before the script runs,
    // hence the wait of up to 30 seconds.
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the program ran";
    char buffer[16] = {};
    EXPECT_GT(::read(fd, buffer, sizeof buffer), 0);
    // The script's echo adds a newline, so only the first seven characters are compared.
    EXPECT_EQ(std::string(buffer, 7), "started");
    ::close(fd);
    char stray[64] = {};
    // The script writes to its own streams before the FIFO, so anything astray is already in the
    // pipe by now. Both an empty pipe (-1) and a closed one (0) pass.
    EXPECT_LE(::read(caught[0], stray, sizeof stray), 0) << "the program wrote to the host's streams: " << stray;
    ::close(caught[0]);
    // This test has no fixture to clean up after it.
    reg::deleteTree(RegKey::localMachine(), "SOFTWARE");
}

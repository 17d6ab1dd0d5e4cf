// Both co-installer libraries, loaded as the installer loads them, against
// scripted candidate lists.
#include <gtest/gtest.h>

#include <platform/driverinstall/DriverInstall.h>
#include <platform/driverinstall/ScriptedDeviceInfoSet.h>

#include <dlfcn.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>
#include <suite_test_paths.h>

using namespace platform::driverinstall;

namespace {

using EntryPoint = DWORD (*)(DI_FUNCTION, HDEVINFO, SP_DEVINFO_DATA*, COINSTALLER_CONTEXT_DATA*);
// Runs every test once per co-installer build, calling the entry point through dlopen and dlsym
// with a scripted device information set in place of a real one. The entry point reports NO_ERROR
// even when a pass fails, so the return value proves little. The evidence is what is left in the
// set afterwards: the ranks, the number of passes and writes, and the kind of list last walked.
// Each test or case builds its own set, so no counts carry over.
constexpr DWORD kWorst = 0xFFFFFFFF;

struct Library {
    const char* path;
    const char* accepted;  // the description this build accepts
    const char* other;     // the other build's
    // GoogleTest picks this up to print the parameter, so a failure names the build by its
    // accepted description.
    friend void PrintTo(const Library& l, std::ostream* os) { *os << '"' << l.accepted << '"'; }
};

// The two rows mirror each other, so each build is also shown the sibling's device as a stranger.
// The order matters: the suite's name generator at the end calls index 0 MultiChannel.
const Library kLibraries[] = {
    {COINSTALLER_MULTI_CHANNEL_SO, "VARN Ex Audio Device", "VARN 2ch 1zar Audio Device"},
    {COINSTALLER_TWO_CHANNEL_SO, "VARN 2ch 1zar Audio Device", "VARN Ex Audio Device"},
};

class CoInstaller : public ::testing::TestWithParam<Library> {
protected:
    void SetUp() override {
        // RTLD_LOCAL keeps the equally named entry points of the two libraries apart, and RTLD_NOW
        // makes an unresolved symbol fail here instead of in the middle of a test.
        handle_ = ::dlopen(GetParam().path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        entry_ = reinterpret_cast<EntryPoint>(::dlsym(handle_, "CoInstallerEntryPoint"));
        ASSERT_NE(entry_, nullptr);
    }
    void TearDown() override {
        // TearDown runs even after a failed assertion in SetUp, so the handle may still be null.
        if (handle_) ::dlclose(handle_);
    }
    // The address of the scripted set serves as the device information handle. Without a device
    // the library receives null and turns to the class list.
    DWORD call(DI_FUNCTION code, ScriptedDeviceInfoSet& set, bool withDevice = true) {
        COINSTALLER_CONTEXT_DATA context;
        return entry_(code, &set, withDevice ? &device_ : nullptr, &context);
    }
    static ScriptedDeviceInfoSet::Node node(const char* description, const char* manufacturer, DWORD rank) {
        ScriptedDeviceInfoSet::Node n;
        n.description = description;
        n.manufacturer = manufacturer;
        // Provider and manufacturer are the same here, so these tests do not show which of the two
        // fields the library compares.
        n.provider = manufacturer;
        n.date = fileTimeFromDate(2024, 5, 6);
        n.version = 0x0001000000020003;
        n.rank = rank;
        return n;
    }
    static std::vector<DWORD> ranks(const std::vector<ScriptedDeviceInfoSet::Node>& nodes) {
        std::vector<DWORD> r;
        for (const auto& n : nodes) r.push_back(n.rank);
        return r;
    }

    void* handle_ = nullptr;
    EntryPoint entry_ = nullptr;
    SP_DEVINFO_DATA device_;
};

TEST_P(CoInstaller, RanksEveryOtherCandidateWorstWhenTheMakersDriverIsAmongThem) {
    const Library& lib = GetParam();
    struct Case {
        const char* name;
        std::vector<ScriptedDeviceInfoSet::Node> nodes;
        std::vector<DWORD> expectedRanks;
        // 1 when detection finds nothing, 2 when the ranking pass follows.
        int expectedPasses;
    };
    // In the second case the sibling device starts at 0x1000, a better rank than the accepted
    // 0x00FF2001, and would win if it were not demoted. In the fourth the accepted node already
    // has the worst rank and stays there: the library lowers others but never improves the
    // accepted one.
    const Case cases[] = {
        {"only other makers' drivers: untouched, detection pass only",
         {node("Generic USB Audio", "Microsoft", 0x0D000000), node(lib.other, "Other", 0x00FF0000)},
         {0x0D000000, 0x00FF0000},
         1},
        {"the maker's other device and other makers are demoted; the accepted node keeps its rank",
         {node("Generic USB Audio", "Microsoft", 0x0D000000), node(lib.accepted, "VARN", 0x00FF2001),
          node(lib.other, "VARN", 0x00001000)},
         {kWorst, 0x00FF2001, kWorst},
         2},
        {"a manufacturer that only starts with VARN does not count",
         {node(lib.accepted, "VARN Corp", 0x1000), node(lib.accepted, "varn", 0x2000)},
         {0x1000, 0x2000},
         1},
        {"a manufacturer that only starts with VARN is demoted like any other",
         {node(lib.accepted, "VARNX", 0x1000), node(lib.accepted, "VARN", kWorst)},
         {kWorst, kWorst},
         2},
        {"the description must match exactly",
         {node((std::string(lib.accepted) + " ").c_str(), "VARN", 0x1000)},
         {0x1000},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDeviceInfoSet set;
        set.compatibleDrivers = c.nodes;
        EXPECT_EQ(call(DIF_SELECTBESTCOMPATDRV, set), NO_ERROR);
        EXPECT_EQ(ranks(set.compatibleDrivers), c.expectedRanks);
        EXPECT_EQ(set.passes, c.expectedPasses);
        EXPECT_EQ(set.lastListType, SPDIT_COMPATDRIVER);
    }
}

TEST_P(CoInstaller, OtherInstallFunctionsChangeNothing) {
    ScriptedDeviceInfoSet set;
    set.compatibleDrivers = {node("Generic", "Microsoft", 5), node(GetParam().accepted, "VARN", 6)};
    // All these codes take the trace-only branch. The list does hold an accepted driver, so an
    // unwanted ranking would show as the first rank changing from 5 to the worst.
    for (DI_FUNCTION code : {DIF_SELECTDEVICE, DIF_INSTALLDEVICE, DIF_ALLOW_INSTALL, DI_FUNCTION{0x0E},
                             DI_FUNCTION{0x16}, DI_FUNCTION{0x18}, DI_FUNCTION{0x1234}}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(call(code, set), NO_ERROR);
    }
    EXPECT_EQ(set.passes, 0);
    EXPECT_EQ(ranks(set.compatibleDrivers), (std::vector<DWORD>{5, 6}));
}

TEST_P(CoInstaller, AFailedRankWriteLetsThePassGoOn) {
    ScriptedDeviceInfoSet set;
    set.compatibleDrivers = {node("A", "Other", 1), node(GetParam().accepted, "VARN", 2), node("B", "Other", 3)};
    // Only writing this node's parameters fails; reading them still works, so both passes reach
    // the end of the list.
    set.compatibleDrivers[0].setParamsError = 5;
    EXPECT_EQ(call(DIF_SELECTBESTCOMPATDRV, set), NO_ERROR);
    EXPECT_EQ(ranks(set.compatibleDrivers), (std::vector<DWORD>{1, 2, kWorst}));
    // The one write is B's: the failed attempt is not counted, and the accepted node is never
    // written.
    EXPECT_EQ(set.writes, 1);
}

TEST_P(CoInstaller, AFailedReadStopsThePassWithWhatWasWritten) {
    const char* accepted = GetParam().accepted;
    {
        SCOPED_TRACE("a node's install parameters cannot be read");
        ScriptedDeviceInfoSet set;
        set.compatibleDrivers = {node(accepted, "VARN", 2), node("A", "Other", 1), node("B", "Other", 3),
                                 node("C", "Other", 4)};
        // Detection reads these parameters too and stops at this node, so the accepted driver has
        // to come before it for a ranking pass to follow. That pass then demotes A and stops at
        // the same place, leaving B and C at 3 and 4.
        set.compatibleDrivers[2].getParamsError = 13;
        EXPECT_EQ(call(DIF_SELECTBESTCOMPATDRV, set), NO_ERROR);
        EXPECT_EQ(ranks(set.compatibleDrivers), (std::vector<DWORD>{2, kWorst, 3, 4}));
    }
    {
        SCOPED_TRACE("the list cannot be read past a node");
        ScriptedDeviceInfoSet set;
        set.compatibleDrivers = {node("A", "Other", 1), node("B", "Other", 3), node(accepted, "VARN", 2)};
        // Enumeration fails at index 2 with error 8, just where the accepted driver stands.
        // Detection ends without a hit, so A and B keep their ranks.
        set.enumFailure = std::pair<DWORD, DWORD>{2, 8};
        EXPECT_EQ(call(DIF_SELECTBESTCOMPATDRV, set), NO_ERROR);
        EXPECT_EQ(ranks(set.compatibleDrivers), (std::vector<DWORD>{1, 3, 2}));  // never seen: no ranking
        EXPECT_EQ(set.passes, 1);
    }
    {
        SCOPED_TRACE("the device's install parameters cannot be read");
        ScriptedDeviceInfoSet set;
        set.compatibleDrivers = {node(accepted, "VARN", 2), node("A", "Other", 1)};
        // The failure comes after the node is enumerated but before the step runs, so even an
        // accepted driver in first place goes unnoticed.
        set.deviceParamsError = 13;
        EXPECT_EQ(call(DIF_SELECTBESTCOMPATDRV, set), NO_ERROR);
        EXPECT_EQ(ranks(set.compatibleDrivers), (std::vector<DWORD>{2, 1}));
    }
}

TEST_P(CoInstaller, WithoutDeviceDataTheClassListIsWalked) {
    ScriptedDeviceInfoSet set;
    set.classDrivers = {node(GetParam().accepted, "VARN", 2), node("A", "Other", 1)};
    // A candidate in the other list, which would be demoted if the two lists were mixed up.
    set.compatibleDrivers = {node("B", "Other", 1)};
    EXPECT_EQ(call(DIF_SELECTBESTCOMPATDRV, set, false), NO_ERROR);
    EXPECT_EQ(ranks(set.classDrivers), (std::vector<DWORD>{2, kWorst}));
    EXPECT_EQ(ranks(set.compatibleDrivers), (std::vector<DWORD>{1}));
    EXPECT_EQ(set.lastListType, SPDIT_CLASSDRIVER);
}

// The dynamic symbol table, as the system's own tool reads it.
TEST_P(CoInstaller, ExportsOnlyTheEntryPoint) {
    // -D reads the dynamic symbols and --defined-only leaves out those the library merely imports.
    // The quotes keep a path with spaces in one piece.
    const std::string command = std::string("nm -D --defined-only '") + GetParam().path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        // A line of nm ends with the symbol name, as in "address T name", so the text after the
        // last space is the name and only the newline is left to strip.
        s = s.substr(s.find_last_of(' ') + 1);
        s.erase(s.find_last_not_of('\n') + 1);
        symbols.push_back(s);
    }
    // Checks the exit status of nm, so a failed tool run is reported as such and not as a wrong
    // symbol list.
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(symbols, std::vector<std::string>{"CoInstallerEntryPoint"});
}

// The index follows the order of kLibraries, so reordering that table would swap the names.
INSTANTIATE_TEST_SUITE_P(BothBuilds, CoInstaller, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return info.index == 0 ? "MultiChannel" : "TwoChannel"; });

}  // namespace

/*
 * Exercises the registry library through its public calls and then looks at the files those calls
 * leave in the store folder. The fixture points LUMIVEX_CONFIG_DIR at a new folder before a test
 * body runs; the library finds its files through that variable, so paths from storeFile and
 * storeFolder hold only for the environment they were asked in. The first tests cover keys, values
 * and handles. The later ones damage, block or lock the files directly and check the error codes,
 * the bytes and the modes afterwards, with forked children where a second process or a possible
 * hang is involved.
 */
#include <platform/registry/Registry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The environment belongs to the whole process, so what SetUp changes TearDown has to put back;
// otherwise the next test would build its folder inside one that was already removed.
class Registry : public ::testing::Test {
protected:
    // LUMIVEX_CONFIG_DIR has to be set before the tests start, because its value becomes a
    // std::string here and a null pointer cannot.
    void SetUp() override {
        // A fresh folder per test: every test starts from empty trees.
        static int run = 0;
        saved_ = std::getenv("LUMIVEX_CONFIG_DIR");
        // The counter keeps the folders apart even when one test is repeated in the same process:
        // the name gets .1 the first time and a higher number later.
        folder_ = fs::path(saved_) / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
                                      std::to_string(++run));
        fs::create_directories(folder_);
        ::setenv("LUMIVEX_CONFIG_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("LUMIVEX_CONFIG_DIR", saved_.c_str(), 1);
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // A file that cannot be opened gives an empty vector and no error, so callers that rely on the
    // content check it themselves.
    static std::vector<uint8_t> readBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The file is overwritten in place, or made if it is absent, and is closed on return, so the
    // next registry call sees all the bytes.
    static void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path folder_;
    std::string saved_;
};

TEST_F(Registry, CreatesEveryLevelAndReportsCreatedThenOpened) {
    RegKey key;
    uint32_t disposition = 0;
    // One call makes all three levels; the disposition speaks of the last one.
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), "Software\\VARN\\LumivexStudio", key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(key.pathText(), "Software\\VARN\\LumivexStudio");

    RegKey again;
    // The same path in other letter case has to find the existing key and not make a second one
    // beside it.
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), "software\\varn\\LUMIVEXSTUDIO", again, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(again.pathText(), "Software\\VARN\\LumivexStudio") << "names keep the case they were created with";

    RegKey opened;
    EXPECT_EQ(reg::openKey(RegKey::currentUser(), "SOFTWARE\\varn", opened), ERROR_SUCCESS);
    EXPECT_EQ(reg::openKey(RegKey::currentUser(), "Software\\Nobody", opened), ERROR_FILE_NOT_FOUND);
    // A default-constructed handle stands for no key, so the call fails on the handle before the
    // name matters.
    EXPECT_EQ(reg::openKey(RegKey(), "Software", opened), ERROR_INVALID_HANDLE);
    // Windows allows 255 characters in a key name; this one has 256.
    EXPECT_EQ(reg::createKey(RegKey::currentUser(), std::string(256, 'k'), opened), ERROR_INVALID_PARAMETER);
}

// Names are written in one case and read in another throughout, so each typed read also tests the
// lookup. The second half asks for sizes, passes a buffer that is too small, and reads values as
// the wrong type.
TEST_F(Registry, TypedValuesRoundTripAndQueryFollowsTheSizeProtocol) {
    RegKey key;
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), "Software\\Test", key), ERROR_SUCCESS);
    // The number has its top bit set, so a detour through a signed type would be noticed.
    ASSERT_EQ(reg::setDword(key, "Volume", 0xDEADBEEFu), ERROR_SUCCESS);
    ASSERT_EQ(reg::setString(key, "Title", u"\u97f3\u697d Music"), ERROR_SUCCESS);
    ASSERT_EQ(reg::setStringUtf8(key, "Path", "%HOME%/x", REG_EXPAND_SZ), ERROR_SUCCESS);
    const std::vector<uint8_t> blob{0, 1, 2, 0xFF};
    ASSERT_EQ(reg::setBinary(key, "Blob", blob), ERROR_SUCCESS);

    uint32_t dw = 0;
    EXPECT_EQ(reg::getDword(key, "volume", dw), ERROR_SUCCESS);
    EXPECT_EQ(dw, 0xDEADBEEFu);
    std::u16string text;
    EXPECT_EQ(reg::getString(key, "TITLE", text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"\u97f3\u697d Music");
    std::string utf8;
    EXPECT_EQ(reg::getStringUtf8(key, "Path", utf8), ERROR_SUCCESS);
    EXPECT_EQ(utf8, "%HOME%/x");
    // Expansion is a separate call: the read above returned the text with %HOME% still in it. HOME
    // must be set for this line.
    EXPECT_EQ(reg::expandEnvironmentStrings(utf8), std::string(std::getenv("HOME")) + "/x");
    // Unknown variables and lone percent signs stay as they are, so ordinary text such as 100%
    // survives.
    EXPECT_EQ(reg::expandEnvironmentStrings("100% %NO_SUCH_VARIABLE_X% %"), "100% %NO_SUCH_VARIABLE_X% %");

    // Strings are stored as UTF-16 with the terminating zero.
    uint32_t type = 0, size = 0;
    // A null data pointer asks for the type and size alone and succeeds.
    EXPECT_EQ(reg::queryValue(key, "Title", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // The title has two characters, a blank and five letters, which makes 8 units; with the
    // terminating zero 9, at two bytes each 18.
    EXPECT_EQ(size, (8u + 1u) * 2u);
    uint8_t small[4];
    size = sizeof small;
    // Four bytes are too few for 18: the call reports more data and replaces the size it was given
    // with the one it needs, so a caller can allocate and ask again.
    EXPECT_EQ(reg::queryValue(key, "Title", &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 18u);
    std::vector<uint8_t> got;
    EXPECT_EQ(reg::queryValue(key, "Blob", &type, &got), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(got, blob);

    EXPECT_EQ(reg::getDword(key, "Missing", dw), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg::getDword(key, "Blob", dw), ERROR_SUCCESS) << "any 4-byte value reads as a DWORD";
    // The title is refused for its 18 bytes, whereas the blob passed above with four, although its
    // type is binary.
    EXPECT_EQ(reg::getDword(key, "Title", dw), ERROR_INVALID_DATA);
    // The other direction is stricter: a DWORD is not handed out as a string.
    EXPECT_EQ(reg::getString(key, "Volume", text), ERROR_INVALID_DATA);

    // The name is given in another case once more, and the second deletion shows that the first
    // removed the value.
    EXPECT_EQ(reg::deleteValue(key, "BLOB"), ERROR_SUCCESS);
    EXPECT_EQ(reg::deleteValue(key, "Blob"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, EnumeratesValuesInSettingOrderAndSubKeysByName) {
    RegKey key, sub;
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), "Software\\Enum", key), ERROR_SUCCESS);
    // This order is neither alphabetical nor its reverse, so a sorted list could not pass for the
    // setting order.
    for (const char* name : {"zeta", "Alpha", "mid"}) reg::setDword(key, name, 1);
    reg::setDword(key, "zeta", 2);  // rewriting keeps the place
    // The upper-case C is the telling one: compared as bytes it would come before a and b, but
    // ignoring case it comes last.
    for (const char* name : {"b", "C", "a"}) ASSERT_EQ(reg::createKey(key, name, sub), ERROR_SUCCESS);

    std::vector<std::string> values, keys;
    std::string name;
    // Enumeration counts up from 0 until a call fails, and any error ends the loop; the exact code
    // at the end is checked below.
    for (uint32_t i = 0; reg::enumValue(key, i, name) == ERROR_SUCCESS; ++i) values.push_back(name);
    for (uint32_t i = 0; reg::enumKey(key, i, name) == ERROR_SUCCESS; ++i) keys.push_back(name);
    EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Alpha", "mid"}));
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "C"}));
    // With three entries the valid indices are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(reg::enumKey(key, 3, name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(reg::enumValue(key, 3, name), ERROR_NO_MORE_ITEMS);
    uint32_t nKeys = 0, nValues = 0;
    EXPECT_EQ(reg::queryInfoKey(key, &nKeys, &nValues), ERROR_SUCCESS);
    EXPECT_EQ(nKeys, 3u);
    EXPECT_EQ(nValues, 3u);
}

TEST_F(Registry, DeleteKeyRefusesChildrenDeleteTreeRemovesAllAndHandlesGoStale) {
    RegKey key, deep;
    // The handle stays on B, the lowest level, while the calls below act on its parent A.
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), "Software\\Del\\A\\B", deep), ERROR_SUCCESS);
    reg::setDword(deep, "x", 1);
    ASSERT_EQ(reg::openKey(RegKey::currentUser(), "Software\\Del", key), ERROR_SUCCESS);

    // A still holds B, so the plain deletion is refused and leaves the way free for deleteTree to
    // take both.
    EXPECT_EQ(reg::deleteKey(key, "A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg::deleteTree(key, "A"), ERROR_SUCCESS);
    EXPECT_EQ(reg::deleteTree(key, "A"), ERROR_FILE_NOT_FOUND);
    uint32_t dw = 0;
    // B went together with A. The old handle reports a deleted key instead of a missing value, and
    // the write after it must not bring the key back.
    EXPECT_EQ(reg::getDword(deep, "x", dw), ERROR_KEY_DELETED);
    EXPECT_EQ(reg::setDword(deep, "x", 2), ERROR_KEY_DELETED);

    RegKey leaf;
    reg::createKey(key, "Leaf", leaf);
    reg::setDword(key, "v", 1);
    // Leaf has no sub-keys, so the plain deletion is enough.
    EXPECT_EQ(reg::deleteKey(key, "Leaf"), ERROR_SUCCESS);
    reg::createKey(key, "Leaf2\\Sub", leaf);
    EXPECT_EQ(reg::deleteTree(key, ""), ERROR_SUCCESS) << "empty name: empty the key, keep it";
    // Both counts start at 9, so a zero must have been written by the call. They are unsigned, so
    // a sum of 0 means that both are 0.
    uint32_t nKeys = 9, nValues = 9;
    EXPECT_EQ(reg::queryInfoKey(key, &nKeys, &nValues), ERROR_SUCCESS);
    EXPECT_EQ(nKeys + nValues, 0u);
}

TEST_F(Registry, RootsAreSeparateTreesInTheConfigurationFolder) {
    RegKey user, machine, classes;
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), "Software\\Same", user), ERROR_SUCCESS);
    ASSERT_EQ(reg::createKey(RegKey::localMachine(), "Software\\Same", machine), ERROR_SUCCESS);
    reg::setDword(user, "v", 1);
    reg::setDword(machine, "v", 2);
    uint32_t a = 0, b = 0;
    reg::getDword(user, "v", a);
    reg::getDword(machine, "v", b);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    // Nothing was written under this root, so the key made in the other two must not appear here.
    EXPECT_EQ(reg::openKey(RegKey::classesRoot(), "Software", classes), ERROR_FILE_NOT_FOUND);
    // With LUMIVEX_CONFIG_DIR set, the machine's root also lives in the registry folder under it;
    // the test of the file modes covers the separate machine folder.
    EXPECT_EQ(reg::storeFolder(RegRoot::LocalMachine), (folder_ / "registry").string());
    EXPECT_TRUE(fs::exists(reg::storeFile(RegRoot::CurrentUser)));
    EXPECT_TRUE(fs::exists(reg::storeFile(RegRoot::LocalMachine)));
}

// Every way of damaging a valid file: it reads as empty, is reported once,
// and the next write replaces it whole (keeping the damaged bytes aside).
TEST_F(Registry, DamagedStoreReadsEmptyIsReportedOnceAndIsReplacedByTheNextWrite) {
    RegKey key;
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), "Software\\Damage\\Deeper", key), ERROR_SUCCESS);
    reg::setString(key, "Text", u"some text to cut");
    reg::setDword(key, "Number", 7);
    const std::string file = reg::storeFile(RegRoot::CurrentUser);
    // The damaged versions are all derived from this valid file, so each fails for its own damage
    // alone.
    const std::vector<uint8_t> good = readBytes(file);
    // The offsets below reach 20, so the file must be longer than that.
    ASSERT_GT(good.size(), 40u);

    std::vector<std::vector<uint8_t>> damaged;
    // Every length from 0 to one byte short of whole, so the cut falls once at each place in the
    // header and in the records.
    for (size_t len = 0; len < good.size(); ++len) damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
    // The header is four fields of four bytes: offset 0 falls in the mark, 5 in the version, 9 in
    // the payload size and 13 in the checksum. The payload starts at 16, so 20 and the last byte
    // lie within it.
    for (size_t at : {size_t{0}, size_t{5}, size_t{9}, size_t{13}, size_t{20}, good.size() - 1}) {
        auto flipped = good;
        // Exclusive-or with one bit changes the byte whatever its value was.
        flipped[at] ^= 0x40;
        damaged.push_back(flipped);
    }
    // One byte more than the payload size says: a whole store followed by something else is not
    // valid either.
    auto longer = good;
    longer.push_back(0);
    damaged.push_back(longer);
    // With all bits set, any size read from the file would be as large as its field allows.
    damaged.push_back(std::vector<uint8_t>(4096, 0xFF));

    ::testing::internal::CaptureStderr();
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        writeBytes(file, damaged[i]);
        RegKey opened;
        uint32_t n = 0;
        EXPECT_EQ(reg::openKey(RegKey::currentUser(), "Software\\Damage\\Deeper", opened), ERROR_FILE_NOT_FOUND);
        // The root itself can still be opened and counted: to a reader, damage is an empty tree
        // and not an error.
        EXPECT_EQ(reg::queryInfoKey(RegKey::currentUser(), &n, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(n, 0u);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("damaged"), std::string::npos);
    // The first and the last place of the word are the same, so it occurs once for all the files
    // written in the loop.
    EXPECT_EQ(err.find("damaged"), err.rfind("damaged")) << "reported once, not per read:\n" << err;

    // A file far larger than any store: refused without being read.
    fs::resize_file(file, uintmax_t{300} << 20);
    RegKey opened;
    EXPECT_EQ(reg::openKey(RegKey::currentUser(), "Software\\Damage", opened), ERROR_FILE_NOT_FOUND);

    RegKey fresh;
    // This is the first write since the damage, and so the moment when the unreadable file is set
    // aside and a new one takes its name.
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), "Software\\After", fresh), ERROR_SUCCESS);
    ASSERT_EQ(reg::setDword(fresh, "ok", 1), ERROR_SUCCESS);
    uint32_t v = 0;
    EXPECT_EQ(reg::getDword(fresh, "ok", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
    // The size shows which file was kept: the one that stood there at the time of the write.
    EXPECT_EQ(fs::file_size(file + ".damaged"), uintmax_t{300} << 20) << "the damaged file is kept aside";
}

// Several processes writing at once lose nothing: each write is a whole
// read-modify-write under the file lock.
TEST_F(Registry, ConcurrentWritersInSeveralProcessesLoseNothing) {
    constexpr int kProcesses = 4, kWrites = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The children inherit the environment and so the same store folder. They all start by
        // creating the same key, so that step is contended as well.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RegKey key;
            int failures = 0;
            // Children leave through _exit, which skips the test framework's and the fixture's
            // cleanup; otherwise a child could remove the folder its siblings still use. Status 2
            // means that the key could not be made, 1 that a write failed.
            if (reg::createKey(RegKey::currentUser(), "Software\\Shared", key) != ERROR_SUCCESS) ::_exit(2);
            for (int i = 0; i < kWrites; ++i)
                failures += reg::setDword(key, "p" + std::to_string(p) + "_" + std::to_string(i), static_cast<uint32_t>(i)) != ERROR_SUCCESS;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // All children are waited for before anything is counted, as the total is right only when the
    // last write is done.
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegKey key;
    ASSERT_EQ(reg::openKey(RegKey::currentUser(), "Software\\Shared", key), ERROR_SUCCESS);
    uint32_t values = 0;
    reg::queryInfoKey(key, nullptr, &values);
    // Every value has its own name, from p0_0 to p3_24, so a write that overwrote another
    // process's work would leave fewer than 4 times 25, which is 100.
    EXPECT_EQ(values, uint32_t{kProcesses * kWrites});
    std::vector<std::string> leftovers;
    // Temporaries have the store's name, a dot and a suffix. The store file ends at .reg and so
    // does not match, and the lock file is meant to stay.
    for (const auto& e : fs::directory_iterator(folder_ / "registry"))
        if (auto n = e.path().filename().string(); n.find(".reg.") != std::string::npos && !n.ends_with(".lock"))
            leftovers.push_back(n);
    EXPECT_TRUE(leftovers.empty()) << "temporary files left behind";
}

// Whatever sits at the store's path, a call returns: a FIFO with no writer is
// refused, not waited on. The calls run in a child with an alarm, so a hang
// fails the test instead of stalling the suite.
TEST_F(Registry, AFifoAtTheStorePathIsRefusedWithoutBlocking) {
    // Nothing has been written yet, so the folder has to be made by hand before the FIFO can stand
    // in it.
    fs::create_directories(folder_ / "registry");
    const std::string file = reg::storeFile(RegRoot::CurrentUser);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(10);
        RegKey key;
        uint32_t n = 0;
        // One read and one write are tried, and both have to be refused. This differs from a
        // damaged file, which reads as empty and gets replaced.
        const bool refused = reg::queryInfoKey(RegKey::currentUser(), &n, nullptr) == ERROR_ACCESS_DENIED &&
                             reg::createKey(RegKey::currentUser(), "Software\\X", key) == ERROR_ACCESS_DENIED;
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // If the alarm ended the child, this shows its signal number; after a normal exit the message
    // is not printed.
    EXPECT_TRUE(WIFEXITED(status)) << "the store blocked on the FIFO (killed by signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "a FIFO must be refused with access denied";
    EXPECT_TRUE(fs::is_fifo(file)) << "nothing replaces what the store could not read";
}

// A writer killed between writing its temporary file and renaming it leaves
// the temporary behind; the next write of that root removes it, and only it.
TEST_F(Registry, TheNextWriteRemovesTemporariesOfAKilledWriter) {
    RegKey key;
    // The key is made first, so that the files planted below lie beside a working store and its
    // lock.
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), "Software\\T", key), ERROR_SUCCESS);
    const fs::path dir = folder_ / "registry";
    // Two names with a suffix of six letters and digits, the form mkstemp gives its files.
    const std::vector<std::string> leftovers{"HKEY_CURRENT_USER.reg.a1B2c3", "HKEY_CURRENT_USER.reg.ZZZZZZ"};
    // Each name differs in one point: another root's temporary, the file kept after damage, a
    // suffix that is no temporary's, and the lock file. A clean-up that went by the prefix alone
    // would take the last three.
    const std::vector<std::string> kept{"HKEY_LOCAL_MACHINE.reg.a1B2c3", "HKEY_CURRENT_USER.reg.damaged",
                                        "HKEY_CURRENT_USER.reg.notes.txt", "HKEY_CURRENT_USER.reg.lock"};
    for (const auto& name : leftovers) writeBytes((dir / name).string(), {1, 2, 3});
    // This also overwrites the lock file's content; the write below must succeed all the same.
    for (const auto& name : kept) writeBytes((dir / name).string(), {1, 2, 3});

    RegKey opened;
    ASSERT_EQ(reg::openKey(RegKey::currentUser(), "Software\\T", opened), ERROR_SUCCESS);
    for (const auto& name : leftovers) EXPECT_TRUE(fs::exists(dir / name)) << "a read does not clean up: " << name;

    // The write goes through the handle from the start of the test, and the clean-up comes with
    // it.
    ASSERT_EQ(reg::setDword(key, "v", 1), ERROR_SUCCESS);
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// A store file or folder its owner made read-only stays so. The test process
// may be root, which the permission bits do not stop: the store itself must
// honour the mode. Nothing is written, nothing replaced, no mode restored.
TEST_F(Registry, AReadOnlyStoreFileOrFolderRefusesWritesAndStaysAsItIs) {
    const fs::path dir = folder_ / "registry";
    const std::string file = reg::storeFile(RegRoot::CurrentUser);
    // Both rounds use the same store. The second opens the key the first one made and sets the
    // value back to 1.
    for (const bool wholeFolder : {false, true}) {
        SCOPED_TRACE(wholeFolder ? "read-only folder" : "read-only file");
        RegKey key;
        ASSERT_EQ(reg::createKey(RegKey::currentUser(), "Software\\RO", key), ERROR_SUCCESS);
        ASSERT_EQ(reg::setDword(key, "v", 1), ERROR_SUCCESS);
        const std::vector<uint8_t> before = readBytes(file);
        const std::string locked = wholeFolder ? dir.string() : file;
        // The owner keeps reading, and for a folder also entering, but loses writing.
        const mode_t readOnly = wholeFolder ? 0500 : 0400;
        ASSERT_EQ(::chmod(locked.c_str(), readOnly), 0);

        RegKey other;
        EXPECT_EQ(reg::setDword(key, "v", 2), ERROR_ACCESS_DENIED);
        // A new key, a changed value and a deletion are all tried, since each is a write of its
        // own.
        EXPECT_EQ(reg::createKey(RegKey::currentUser(), "Software\\New", other), ERROR_ACCESS_DENIED);
        EXPECT_EQ(reg::deleteTree(RegKey::currentUser(), "Software"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(reg::createKey(RegKey::currentUser(), "Software\\RO", other), ERROR_SUCCESS)
            << "opening what exists writes nothing";
        uint32_t v = 0;
        EXPECT_EQ(reg::getDword(key, "v", v), ERROR_SUCCESS);
        EXPECT_EQ(v, 1u);
        // The bytes are compared as well as the value, so rewriting the file with equal content
        // would have to be byte-identical to pass.
        EXPECT_EQ(readBytes(file), before);
        struct stat st {};
        ASSERT_EQ(::stat(locked.c_str(), &st), 0);
        // A store that loosened the mode, wrote and put nothing back would show here.
        EXPECT_EQ(st.st_mode & 0777, readOnly);
        // The store file has no dot after .reg and is not matched. What this looks for is a
        // temporary or a set-aside copy; the lock file may stay.
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_FALSE(e.path().filename().string().starts_with("HKEY_CURRENT_USER.reg.") &&
                         e.path().filename().string() != "HKEY_CURRENT_USER.reg.lock")
                << "left " << e.path();

        // The mode is given back for the next round, and so that TearDown can remove the folder
        // when the test does not run as root.
        ASSERT_EQ(::chmod(locked.c_str(), wholeFolder ? 0700 : 0600), 0);
        EXPECT_EQ(reg::setDword(key, "v", 2), ERROR_SUCCESS) << "writable again once the owner allows it";
    }
}

// Who may read the files. The machine-wide roots (they name the code that
// every user's hosts load) are read by every user and written by their owner
// only; in the user's own folder every root is private. Another user is
// asked for real, whatever the creator's umask.
TEST_F(Registry, MachineRootsAreReadableByAllAndNobodysToWriteUserFilesArePrivate) {
    // mkdtemp writes the chosen name into this array, so it cannot be a literal. The folder lies
    // in /tmp and not under the fixture's, because another user must be able to enter every folder
    // above the files.
    char made[] = "/tmp/registry-modes.XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const fs::path top = made;
    ::chmod(made, 0755);  // another user may look in
    const std::string home = (top / "home").string();
    const std::string machine = (top / "machine").string();
    const char* savedHome = std::getenv("HOME");
    // HOME is copied because the pointer from getenv may not survive the setenv calls below.
    const std::string homeBefore = savedHome != nullptr ? savedHome : "";
    // setpriv runs cat under another user and group number. The extra groups are dropped too,
    // since one kept from the caller could allow the read by itself.
    const auto otherUserReads = [](const std::string& path) {
        const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups cat '" + path + "' > /dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    };
    // The mask 07777 includes the set-id and sticky bits, so an unexpected one fails the
    // comparison. A missing file gives 01000, which no check below expects.
    const auto modeOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
    };
    // The two extremes: mask 0 takes nothing away, and 077 takes everything from group and others.
    // The same modes are expected under both, so they cannot be left to the umask. The trace
    // prints decimal, so 077 appears as 63.
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        std::error_code ignored;
        // Folders left from the round before would keep their modes, so they are removed and made
        // again under the new mask.
        fs::remove_all(top / "home", ignored);
        fs::remove_all(top / "machine", ignored);
        fs::remove_all(folder_ / "own", ignored);
        const mode_t before = ::umask(mask);
        // The machine's folder apart from the user's ($HOME/.config/lumivex), the machine's root written first.
        ::unsetenv("LUMIVEX_CONFIG_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("LUMIVEX_SYSTEM_CONFIG_DIR", machine.c_str(), 1);
        RegKey key;
        // These are EXPECT and not ASSERT: leaving the test here would skip the lines that restore
        // the umask and the environment for later tests.
        EXPECT_EQ(reg::createKey(RegKey::localMachine(), "Software\\Driver", key), ERROR_SUCCESS);
        EXPECT_EQ(reg::createKey(RegKey::classesRoot(), "CLSID\\X", key), ERROR_SUCCESS);
        EXPECT_EQ(reg::createKey(RegKey::currentUser(), "Software\\Mine", key), ERROR_SUCCESS);
        // The paths are asked for now because they follow the environment, which changes a few
        // lines further on.
        const std::string machineFile = reg::storeFile(RegRoot::LocalMachine);
        const std::string classesFile = reg::storeFile(RegRoot::ClassesRoot);
        const std::string userFile = reg::storeFile(RegRoot::CurrentUser);
        // The same roots all in one folder of the user's own, the machine's first.
        ::setenv("LUMIVEX_CONFIG_DIR", (folder_ / "own").c_str(), 1);
        EXPECT_EQ(reg::createKey(RegKey::localMachine(), "Software\\Driver", key), ERROR_SUCCESS);
        EXPECT_EQ(reg::createKey(RegKey::classesRoot(), "CLSID\\X", key), ERROR_SUCCESS);
        // Asked for again under the new environment: the same roots now have other paths.
        const std::string ownFolder = reg::storeFolder(RegRoot::LocalMachine);
        const std::string ownMachineFile = reg::storeFile(RegRoot::LocalMachine);
        const std::string ownClassesFile = reg::storeFile(RegRoot::ClassesRoot);
        ::umask(before);
        ::setenv("LUMIVEX_CONFIG_DIR", folder_.c_str(), 1);
        ::unsetenv("LUMIVEX_SYSTEM_CONFIG_DIR");
        ::setenv("HOME", homeBefore.c_str(), 1);

        // Others need the execute bit on both folders to reach the files at all, so a readable
        // file in a closed folder would not be enough.
        EXPECT_EQ(modeOf(machine), 0755u);
        EXPECT_EQ(modeOf(machine + "/registry"), 0755u);
        EXPECT_EQ(modeOf(machineFile), 0644u);
        EXPECT_EQ(modeOf(classesFile), 0644u);
        EXPECT_TRUE(otherUserReads(machineFile)) << "every user's host finds the drivers";
        // The user's side is closed twice, at the folder and at the file.
        EXPECT_EQ(modeOf(home + "/.config/lumivex/registry"), 0700u);
        EXPECT_EQ(modeOf(userFile), 0600u);
        EXPECT_FALSE(otherUserReads(userFile));
        // Here the machine's roots lie in the user's own folder and take its private modes: the
        // place decides, not the root alone. The machine's root was written first, so it also made
        // the folder.
        EXPECT_EQ(modeOf(ownFolder), 0700u);
        EXPECT_EQ(modeOf(ownMachineFile), 0600u);
        EXPECT_EQ(modeOf(ownClassesFile), 0600u);
    }
    std::error_code ignored;
    // This folder lies outside the fixture's, so TearDown would not remove it.
    fs::remove_all(top, ignored);
}

// The lock file is never opened through a symbolic link: a link planted in
// the folder must not make the store create (or lock) a file elsewhere.
TEST_F(Registry, ALockFileThatIsASymbolicLinkIsNotFollowed) {
    const fs::path dir = folder_ / "registry";
    fs::create_directories(dir);
    // The target is left missing on purpose: opening the link with permission to create would make
    // this file, and that is how a followed link would be noticed.
    const fs::path target = folder_ / "elsewhere";
    fs::create_symlink(target, dir / "HKEY_CURRENT_USER.reg.lock");
    RegKey key;
    // Without its lock a write cannot go ahead, so the call fails instead of writing unlocked, and
    // no store file appears.
    EXPECT_EQ(reg::createKey(RegKey::currentUser(), "Software\\L", key), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(target)) << "the store created a file through the link";
    EXPECT_FALSE(fs::exists(reg::storeFile(RegRoot::CurrentUser)));
}

}  // namespace

// lumivex-reg, run as a user runs it: values it adds are what the programs
// read, what it exports it imports again byte for byte, and its export is the
// registry tool's own text form.
#include "RegText.h"

#include <platform/registry/Registry.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <suite_test_paths.h>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;
namespace rt = platform::regtext;

namespace {

// The fixture works through the environment: the tool is a child process and inherits
// LUMIVEX_CONFIG_DIR, so it and the registry calls made directly in a test reach the same store. A
// test can therefore write through one side and check through the other.
class RegTool : public ::testing::Test {
protected:
    // LUMIVEX_CONFIG_DIR must be set before the test starts, as a null from getenv cannot become a
    // std::string. The value is copied because the setenv below may invalidate the pointer that
    // getenv returned.
    void SetUp() override {
        saved_ = std::getenv("LUMIVEX_CONFIG_DIR");
        // The folder carries the running test's name, so tests of this fixture do not see one
        // another's store.
        folder_ = fs::path(saved_) / (std::string("tool.") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        ::setenv("LUMIVEX_CONFIG_DIR", folder_.c_str(), 1);
    }
    // The variable is put back before the folder goes, because the next SetUp builds its own
    // folder under whatever the variable then names.
    void TearDown() override {
        ::setenv("LUMIVEX_CONFIG_DIR", saved_.c_str(), 1);
        // With an error_code a failed removal is passed over; the other overload would throw out
        // of TearDown.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Runs the tool with arguments (each already quoted for the shell); its
    // output (standard output and error) and exit status.
    std::pair<std::string, int> run(const std::string& arguments, const std::string& input = "") {
        // For the input n\n this gives: printf 'n\n' | 'tool' arguments 2>&1. The printf turns the
        // escape into a real newline, so the input must hold no single quote and no stray percent
        // sign. Without input the tool keeps the test's own standard input.
        const std::string command = (input.empty() ? std::string() : "printf '" + input + "' | ") + "'" +
                                    std::string(LUMIVEX_REG) + "' " + arguments + " 2>&1";
        // popen hands the line to a shell, which takes one more level of backslashes: HKCU\\\\X in
        // the C++ source is HKCU\\X to the shell and HKCU\X to the tool, unless single quotes
        // protect it.
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        // A pipeline ends with the status of its last command, which is the tool and not the
        // printf before it. The -1 stands for a shell that did not exit normally, so it can equal
        // none of the statuses the tests expect.
        const int status = ::pclose(pipe);
        return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }
    std::string saved_;
    fs::path folder_;
};

// Values go in under the short root name HKCU and are asked for under HKEY_CURRENT_USER, so both
// spellings have to lead to the same key.
TEST_F(RegTool, AddQueryAndDeleteAsTheProgramsReadThem) {
    struct Case {
        const char* name;
        const char* type;
        const char* data;
        // What query prints, which need not be the text that was typed: numbers come back in
        // lower-case hexadecimal without leading zeros, so 1 is shown as 0x1.
        const char* shown;
    };
    // The cases sit on the edges: a blank inside a path, a character of three UTF-8 bytes, the
    // largest DWORD, and 0x100000000, the first number that needs a QWORD. The multi-string is
    // typed with a backslash and a zero as its separator, not with a real zero byte.
    const Case cases[] = {
        {"BrowserShellProgram", "REG_SZ", "/usr/bin/my browser", "/usr/bin/my browser"},
        {"VirtualDiscDrive", "REG_SZ", "/home/me/\xE9\x9F\xB3 drive", "/home/me/\xE9\x9F\xB3 drive"},
        {"AppHasNormallyQuit", "REG_DWORD", "1", "0x1"},
        {"Mask", "REG_DWORD", "0xFFFFFFFF", "0xffffffff"},
        {"Big", "REG_QWORD", "0x100000000", "0x100000000"},
        {"Blob", "REG_BINARY", "00FF10", "00FF10"},
        {"Paths", "REG_MULTI_SZ", "a\\0b c", "a\\0b c"},
        {"Home", "REG_EXPAND_SZ", "%HOME%/x", "%HOME%/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data stands in single quotes, so the shell passes blanks, percent signs and
        // backslashes on unchanged.
        const auto [out, status] = run(std::string("add HKCU\\\\LumivexSettings3 /v ") + c.name + " /t " + c.type +
                                       " /d '" + c.data + "' /f");
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "The operation completed successfully.\n");
        const auto [shown, queried] = run(std::string("query HKEY_CURRENT_USER\\\\LumivexSettings3 /v ") + c.name);
        EXPECT_EQ(queried, 0);
        // The whole output is compared: an empty line, the key's full path, the value line with
        // four blanks before and between its fields, then another empty line.
        EXPECT_EQ(shown, std::string("\nHKEY_CURRENT_USER\\LumivexSettings3\n    ") + c.name + "    " + c.type + "    " +
                             c.shown + "\n\n");
    }
    // The programs read what the tool wrote.
    RegKey key;
    // From here the test process reads the store through the library, without the tool, so a
    // mistake that add and query share would still show.
    ASSERT_EQ(reg::openKey(RegKey::currentUser(), "LumivexSettings3", key), ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(reg::getStringUtf8(key, "BrowserShellProgram", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "/usr/bin/my browser");
    uint32_t value = 0;
    // The 1 was typed as decimal text and has to arrive as a number, not as a string.
    ASSERT_EQ(reg::getDword(key, "AppHasNormallyQuit", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);

    // A second add asks before it overwrites.
    EXPECT_EQ(run("add HKCU\\\\LumivexSettings3 /v AppHasNormallyQuit /t REG_DWORD /d 0", "n\\n").first,
              "Value AppHasNormallyQuit exists, overwrite (Yes/No)? The operation was cancelled by the user.\n");
    // The answer n must also leave the store alone: the value is still the 1 from the loop above,
    // not the 0 offered. As the answer comes through a pipe it is not echoed, which is why the
    // question and the cancellation stand on one line in the expected text.
    ASSERT_EQ(reg::getDword(key, "AppHasNormallyQuit", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    // Data that does not fit its type is refused.
    EXPECT_EQ(run("add HKCU\\\\LumivexSettings3 /v X /t REG_DWORD /d 0x100000000 /f").second, 1);
    // Here the type name itself is refused, as REG_WORD is no registry type. The call before it
    // fails on its number: 0x100000000 is one more than 32 bits can hold.
    EXPECT_EQ(run("add HKCU\\\\LumivexSettings3 /v X /t REG_WORD /d 1 /f").second, 1);

    EXPECT_EQ(run("delete HKCU\\\\LumivexSettings3 /v BrowserShellProgram /f").second, 0);
    // The deleted value is asked for while its key still exists, so the error has to come from the
    // missing value; the last query covers a missing key.
    const auto [gone, status] = run("query HKCU\\\\LumivexSettings3 /v BrowserShellProgram");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(gone, "ERROR: The system was unable to find the specified registry key or value.\n");
    EXPECT_EQ(run("query HKCU\\\\NoSuchKey").second, 1);
}

// The tree is built through the library, exported, deleted and imported again, so what is read
// afterwards can only come from the file. Two more imports follow on the same key: one that edits
// it, and one that must be refused.
TEST_F(RegTool, ExportIsTheRegistryTextFormAndImportsBackByteForByte) {
    RegKey key, sub;
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), "LumivexSettings3", key), ERROR_SUCCESS);
    // Backslash and quotation mark are the characters the text form has to escape; the last
    // character needs more than one byte in UTF-8 and shows whether the file's UTF-16 is right.
    ASSERT_EQ(reg::setStringUtf8(key, "BrowserShellProgram", "C:\\\"quoted\" \xE9\x9F\xB3"), ERROR_SUCCESS);
    ASSERT_EQ(reg::setDword(key, "AppHasNormallyQuit", 1), ERROR_SUCCESS);
    const std::vector<uint8_t> blob{0x00, 0xFF, 0x10};
    ASSERT_EQ(reg::setBinary(key, "Blob", blob), ERROR_SUCCESS);
    // The empty name is the key's default value, which the text form writes as @ instead of a
    // quoted name.
    ASSERT_EQ(reg::setStringUtf8(key, "", "default"), ERROR_SUCCESS);
    ASSERT_EQ(reg::createKey(key, "Sub", sub), ERROR_SUCCESS);
    // An expandable string has no quoted form in the file and goes out as hex(2), its raw UTF-16
    // bytes. The text %HOME% has 6 characters, with the terminating zero 7, so 14 bytes are
    // listed.
    ASSERT_EQ(reg::setStringUtf8(sub, "Home", "%HOME%", REG_EXPAND_SZ), ERROR_SUCCESS);

    const std::string file = (folder_ / "settings.reg").string();
    ASSERT_EQ(run("export HKCU\\\\LumivexSettings3 '" + file + "' /y").second, 0);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");  // UTF-16LE with its byte-order mark, as the registry tool writes
    // decodeFileText gives UTF-8 without the byte-order mark. The values are expected in the order
    // they were set, so the default value comes last. In the escaped string each backslash and
    // quotation mark gains a backslash: C:\" becomes C:\\\".
    EXPECT_EQ(rt::decodeFileText(bytes),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\LumivexSettings3]\r\n"
              "\"BrowserShellProgram\"=\"C:\\\\\\\"quoted\\\" \xE9\x9F\xB3\"\r\n"
              "\"AppHasNormallyQuit\"=dword:00000001\r\n"
              "\"Blob\"=hex:00,ff,10\r\n"
              "@=\"default\"\r\n\r\n"
              "[HKEY_CURRENT_USER\\LumivexSettings3\\Sub]\r\n"
              "\"Home\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\r\n\r\n");

    ASSERT_EQ(reg::deleteTree(RegKey::currentUser(), "LumivexSettings3"), ERROR_SUCCESS);
    ASSERT_EQ(run("import '" + file + "'").second, 0);
    // The sub-key is opened in one step from the root, which works only if the import made both
    // levels again.
    ASSERT_EQ(reg::openKey(RegKey::currentUser(), "LumivexSettings3\\Sub", sub), ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(reg::getStringUtf8(sub, "Home", text), ERROR_SUCCESS);
    // The text comes back with its percent signs: reading an expandable string does not expand it.
    EXPECT_EQ(text, "%HOME%");
    // The handle is opened anew, since the key it stood for was deleted before the import.
    ASSERT_EQ(reg::openKey(RegKey::currentUser(), "LumivexSettings3", key), ERROR_SUCCESS);
    ASSERT_EQ(reg::getStringUtf8(key, "BrowserShellProgram", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "C:\\\"quoted\" \xE9\x9F\xB3");
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(reg::queryValue(key, "Blob", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    // The blob begins with a zero byte, so data cut short at a zero would show here.
    EXPECT_EQ(data, blob);

    // A file written by hand in UTF-8: wrapped hex lines, a removal of a value
    // and of a key.
    const std::string edits = (folder_ / "edits.reg").string();
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the tool reads it. Unlike an export it has bare newlines and no byte-order mark. A
    // value set to a minus sign is removed, and a minus sign after the opening bracket removes the
    // key.
    std::ofstream(edits) << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\LumivexSettings3]\n"
                            "\"Blob\"=-\n\"Wrapped\"=hex:01,02,\\\n  03,04\n; a comment\n"
                            "[-HKEY_CURRENT_USER\\LumivexSettings3\\Sub]\n";
    ASSERT_EQ(run("import '" + edits + "'").second, 0);
    // The handle was opened before the tool ran and still shows the change, so a read has to see
    // what another process wrote.
    EXPECT_EQ(reg::queryValue(key, "Blob", &type, &data), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(reg::queryValue(key, "Wrapped", &type, &data), ERROR_SUCCESS);
    // The backslash at the line's end joins the next line, whose leading blanks do not count:
    // 01,02 and 03,04 become four bytes.
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_NE(reg::openKey(RegKey::currentUser(), "LumivexSettings3\\Sub", sub), ERROR_SUCCESS);

    // Not an export: refused, nothing changed.
    const std::string other = (folder_ / "other.reg").string();
    // Only the header line is absent; the rest is well formed and would set the value to 0, so a
    // value that is still 1 shows that nothing was applied.
    std::ofstream(other) << "[HKEY_CURRENT_USER\\LumivexSettings3]\n\"AppHasNormallyQuit\"=dword:00000000\n";
    EXPECT_EQ(run("import '" + other + "'").second, 1);
    uint32_t value = 0;
    ASSERT_EQ(reg::getDword(key, "AppHasNormallyQuit", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
}

// An import is one write of the store: thousands of values land with one
// rename of the store file (counted by inotify on its folder), not one each.
TEST_F(RegTool, ImportsAWholeFileAsOneWrite) {
    // This write makes the store folder, which must exist before inotify can watch it, and gives
    // the import a value to remove.
    ASSERT_EQ(run("add HKCU\\\\LumivexSettings3 /v Before /t REG_DWORD /d 7 /f").second, 0);
    const std::string file = (folder_ / "many.reg").string();
    {
        // The inner block closes the stream, so its buffer is on file before the tool starts.
        std::ofstream out(file);
        out << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\LumivexSettings3\\Many]\n";
        // The longest line, for V4999, takes 23 characters, so 64 is ample.
        char line[64];
        for (int i = 0; i < 5000; ++i) {
            std::snprintf(line, sizeof line, "\"V%d\"=dword:%08x\n", i, i);
            out << line;
        }
        // The last section removes a value in another key, so the single write has to cover
        // additions and a removal in two keys.
        out << "[HKEY_CURRENT_USER\\LumivexSettings3]\n\"Before\"=-\n";
    }
    const std::string folder = reg::storeFolder(RegRoot::CurrentUser);
    // The kernel queues events while the tool runs, so they can be counted afterwards.
    // Non-blocking reads let the loop end once the queue is empty, where a blocking read would
    // wait for ever; close-on-exec keeps the descriptor out of the tool.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The folder is watched and not the file, because a rename puts a new file in the old one's
    // place and a watch on the old file would not follow.
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);
    const auto [output, status] = run("import '" + file + "'");
    EXPECT_EQ(status, 0) << output;
    int renames = 0;
    // The bytes are read as inotify_event records, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // An event with len 0 carries no name. The comparison leaves out other files that may
            // be moved in the folder.
            if (event->len && std::string(event->name) == fs::path(reg::storeFile(RegRoot::CurrentUser)).filename())
                ++renames;
            // Records differ in length: the fixed part is followed by len bytes of name, padding
            // included, so the step must add both.
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    EXPECT_EQ(renames, 1);
    RegKey many, key;
    ASSERT_EQ(reg::openKey(RegKey::currentUser(), "LumivexSettings3\\Many", many), ERROR_SUCCESS);
    uint32_t values = 0;
    ASSERT_EQ(reg::queryInfoKey(many, nullptr, &values), ERROR_SUCCESS);
    EXPECT_EQ(values, 5000u);
    uint32_t value = 0;
    ASSERT_EQ(reg::getDword(many, "V4999", value), ERROR_SUCCESS);
    // The last line of the section, 0x1387 in the file, shows that the import did not stop early.
    EXPECT_EQ(value, 4999u);
    ASSERT_EQ(reg::openKey(RegKey::currentUser(), "LumivexSettings3", key), ERROR_SUCCESS);
    EXPECT_EQ(reg::getDword(key, "Before", value), ERROR_FILE_NOT_FOUND);
}

// A store on a full disk: an import, an add and an export are refused in the
// words every program uses for a full disk, and the store keeps what it held.
TEST_F(RegTool, AFullDiskIsNamedAsFullAndTheStoreStaysWhole) {
    ASSERT_EQ(run("add HKCU\\\\LumivexSettings3 /v Before /t REG_DWORD /d 7 /f").second, 0);
    const std::string store = reg::storeFolder(RegRoot::CurrentUser);
    const std::string saved = (folder_ / "saved").string();
    // The store is copied aside because mounting over its folder hides what the folder held.
    fs::copy(store, saved, fs::copy_options::recursive);
    fs::remove_all(store);
    fs::create_directories(store);
    // Mounting needs privileges that a test run may lack, so a failure skips the test. The size of
    // 1 MiB is what makes the disk easy to fill.
    if (::mount("tmpfs", store.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // A destructor does the unmounting, so it also happens when an ASSERT leaves the test early,
    // and it happens before TearDown removes the folder. MNT_DETACH lets the mount go even while
    // something still uses it.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{store};
    fs::copy(saved, store, fs::copy_options::recursive);
    const std::string file = (folder_ / "bulk.reg").string();
    {
        std::ofstream out(file);
        out << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\LumivexBulk]\n";
        // A stored string is UTF-16 with a terminating zero, so 64 characters take 130 bytes and
        // 20000 of them about 2.6 MB, well over the 1 MiB disk.
        for (int i = 0; i < 20000; ++i) out << "\"Value" << i << "\"=\"" << std::string(64, 'x') << "\"\n";
    }
    const std::string full = "ERROR: There is not enough free space on the target drive.";
    const auto [imported, importStatus] = run("import '" + file + "'");
    EXPECT_EQ(importStatus, 1);
    // Only the beginning is compared, so more text may follow the sentence.
    EXPECT_EQ(imported.rfind(full, 0), 0u) << imported;
    // The disk filled by something else: a small write is refused too.
    std::ofstream((fs::path(store) / "filler").string()) << std::string(1 << 20, 'f');
    // The filler takes what room is left and then stops. The value needs over 16 KB as UTF-16, so
    // it cannot slip into a small remainder.
    const auto [added, addStatus] = run("add HKCU\\\\LumivexSettings3 /v After /t REG_SZ /d " + std::string(8192, 'a') + " /f");
    EXPECT_EQ(addStatus, 1);
    EXPECT_EQ(added, full + "\n");
    // The export is written to the full disk itself; in the test's own folder it would have room.
    const std::string exported = (fs::path(store) / "out.reg").string();
    const auto [written, exportStatus] = run("export HKCU\\\\LumivexSettings3 '" + exported + "' /y");
    EXPECT_EQ(exportStatus, 1);
    EXPECT_NE(written.find("There is not enough free space on the target drive."), std::string::npos) << written;
    RegKey key;
    uint32_t value = 0;
    // Reading must still work on the full disk. The old value shows that the refused writes left
    // the store in place, and the absent LumivexBulk that no part of the import was kept.
    ASSERT_EQ(reg::openKey(RegKey::currentUser(), "LumivexSettings3", key), ERROR_SUCCESS);
    EXPECT_EQ(reg::getDword(key, "Before", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    EXPECT_NE(reg::openKey(RegKey::currentUser(), "LumivexBulk", key), ERROR_SUCCESS);
}

// Listing, exporting and clearing a key read the store once each, whatever
// the number of its values (inotify counts the opens of the store file); the
// results are whole.
TEST_F(RegTool, ACommandReadsTheStoreOnceWhateverTheValues) {
    const std::string file = (folder_ / "many.reg").string();
    constexpr int kValues = 3000;
    {
        std::ofstream out(file);
        out << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\LumivexSettings3\\Many]\n";
        char line[64];
        for (int i = 0; i < kValues; ++i) {
            std::snprintf(line, sizeof line, "\"V%d\"=dword:%08x\n", i, i);
            out << line;
        }
        out << "[HKEY_CURRENT_USER\\LumivexSettings3\\Many\\Sub]\n\"Inner\"=\"x\"\n";
    }
    ASSERT_EQ(run("import '" + file + "'").second, 0);
    const std::string storeName = fs::path(reg::storeFile(RegRoot::CurrentUser)).filename();
    // The opens of the store file while the command runs, and its output.
    auto opensOf = [&](const std::string& arguments) {
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // IN_OPEN on the folder reports opens of the files in it, and the name check below leaves
        // out the others, such as the lock file. EXPECT is used because an ASSERT returns without
        // a value, which a lambda with a result does not allow.
        EXPECT_GE(::inotify_add_watch(watch, reg::storeFolder(RegRoot::CurrentUser).c_str(), IN_OPEN), 0);
        auto result = run(arguments);
        int opens = 0;
        alignas(inotify_event) char buffer[65536];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len && std::string(event->name) == storeName) ++opens;
                at += sizeof(inotify_event) + event->len;
            }
        ::close(watch);
        return std::make_pair(opens, result);
    };

    const auto [listOpens, listed] = opensOf("query HKCU\\\\LumivexSettings3\\\\Many");
    EXPECT_EQ(listOpens, 1);
    EXPECT_EQ(listed.second, 0);
    // V2999 is the last value, and 2999 is 0xbb7.
    EXPECT_NE(listed.first.find("    V2999    REG_DWORD    0xbb7\n"), std::string::npos);
    EXPECT_NE(listed.first.find("\nHKEY_CURRENT_USER\\LumivexSettings3\\Many\\Sub\n"), std::string::npos);
    EXPECT_EQ(listed.first.find("Inner"), std::string::npos) << "without /s only the sub-key's name";

    // The walk starts one level higher and goes down two, yet one open has to serve all three
    // keys.
    const auto [deepOpens, deep] = opensOf("query HKCU\\\\LumivexSettings3 /s");
    EXPECT_EQ(deepOpens, 1);
    EXPECT_NE(deep.first.find("HKEY_CURRENT_USER\\LumivexSettings3\\Many\\Sub\n    Inner    REG_SZ    x\n"),
              std::string::npos);

    const auto [oneOpens, one] = opensOf("query HKCU\\\\LumivexSettings3\\\\Many /v v1234");
    EXPECT_EQ(oneOpens, 1);
    // The value is asked for as v1234 and shown as V1234, the case it was stored with; 1234 is
    // 0x4d2.
    EXPECT_EQ(one.first, "\nHKEY_CURRENT_USER\\LumivexSettings3\\Many\n    V1234    REG_DWORD    0x4d2\n\n");

    const std::string exported = (folder_ / "out.reg").string();
    const auto [exportOpens, exportRun] = opensOf("export HKCU\\\\LumivexSettings3\\\\Many '" + exported + "' /y");
    EXPECT_EQ(exportOpens, 1);
    EXPECT_EQ(exportRun.second, 0);
    {
        std::ifstream in(exported, std::ios::binary);
        // The export goes back through the tool's own parser, so it is judged by its keys and
        // values instead of its exact text.
        const auto keys = rt::parseExport(rt::decodeFileText(std::string(std::istreambuf_iterator<char>(in), {})));
        ASSERT_TRUE(keys.has_value());
        ASSERT_EQ(keys->size(), 2u);
        EXPECT_EQ((*keys)[0].values.size(), size_t{kValues});
        // The sub-key follows its parent, so an import meets the keys from the top down.
        EXPECT_EQ((*keys)[1].name, "HKEY_CURRENT_USER\\LumivexSettings3\\Many\\Sub");
    }

    // Opening the key, then one read and write of the store.
    const auto [deleteOpens, cleared] = opensOf("delete HKCU\\\\LumivexSettings3\\\\Many /va /f");
    EXPECT_EQ(cleared.second, 0);
    EXPECT_LE(deleteOpens, 2);
    RegKey many;
    ASSERT_EQ(reg::openKey(RegKey::currentUser(), "LumivexSettings3\\Many", many), ERROR_SUCCESS);
    // The value count starts at 1 and the sub-key count at 0, so neither expected result can come
    // from a call that left its variable untouched.
    uint32_t values = 1, subKeys = 0;
    ASSERT_EQ(reg::queryInfoKey(many, &subKeys, &values), ERROR_SUCCESS);
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(subKeys, 1u) << "/va keeps the sub-keys";
}

// A write is on the disk once it is reported: the new file is synced before
// the rename, and the folder that holds the rename after it (seen by strace).
TEST_F(RegTool, AWriteSyncsTheFolderAfterTheRename) {
    // Asking strace for its version is enough to learn whether it can be started.
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    const std::string log = (folder_ / "strace.log").string();
    const auto [out, status] = run("add HKCU\\\\LumivexSettings3 /v X /t REG_DWORD /d 1 /f");
    ASSERT_EQ(status, 0) << out;  // the folder exists: the traced write is an ordinary one
    // LeakSanitizer cannot run under a tracer: the traced run goes without it.
    const std::string traced = "ASAN_OPTIONS=detect_leaks=0 strace -f -o '" + log + "' -e trace=openat,rename,renameat,renameat2,fsync '" +
                               std::string(LUMIVEX_REG) + "' add HKCU\\\\LumivexSettings3 /v X /t REG_DWORD /d 2 /f";
    // The value differs from the first add, 2 after 1, so the traced run has something to write.
    // The -f option follows child processes, and only opens, renames and syncs are logged.
    ASSERT_EQ(std::system((traced + " >/dev/null 2>&1").c_str()), 0);
    std::ifstream in(log);
    const std::string folder = reg::storeFolder(RegRoot::CurrentUser);
    // The loop is a small state machine over the log: it looks for the folder's open and its sync
    // only once the rename has been seen, so a sync that came earlier does not count.
    bool renamed = false, synced = false;
    std::string folderFd;
    for (std::string line; std::getline(in, line);) {
        // The quotation mark right after .reg picks the line that names the store file itself; a
        // temporary has a further suffix there. The ending = 0 means that the call succeeded.
        if (line.find("rename") != std::string::npos && line.find("HKEY_CURRENT_USER.reg\"") != std::string::npos &&
            line.ends_with("= 0"))
            renamed = true;
        if (!renamed) continue;
        // strace writes the result after the last equals sign: a line ending in = 5 gives folderFd
        // the text 5, and the sync to look for is then fsync(5).
        if (line.find("openat(") != std::string::npos && line.find("\"" + folder + "\"") != std::string::npos &&
            line.find("O_DIRECTORY") != std::string::npos)
            folderFd = line.substr(line.rfind("= ") + 2);
        if (!folderFd.empty() && line.find("fsync(" + folderFd + ")") != std::string::npos && line.ends_with("= 0"))
            synced = true;
    }
    // When the check fails, the whole trace goes into the message.
    EXPECT_TRUE(renamed) << std::ifstream(log).rdbuf();
    EXPECT_TRUE(synced) << std::ifstream(log).rdbuf();
}

// Only a regular file is imported; anything else is refused at once with the
// reason, and the store stays as it was.
TEST_F(RegTool, ImportRefusesWhatIsNoRegularFile) {
    // Opening a FIFO for reading normally waits until a writer comes, so a tool that simply opened
    // the path would hang here.
    const std::string fifo = (folder_ / "pipe.reg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    };
    // Reading /dev/zero would not end either, so the kind of file has to be settled before its
    // content is read. A missing file has its own reason, so it is not mistaken for a wrong kind.
    const Case cases[] = {
        {"folder", folder_.string(), "not a regular file"},
        {"pipe without a writer", fifo, "not a regular file"},
        {"endless device", "/dev/zero", "not a regular file"},
        {"missing", (folder_ / "none.reg").string(), "does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [output, status] = run("import '" + c.path + "'");
        EXPECT_EQ(status, 1);
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
    }
    // The test began with an empty folder, so even an empty store file would mean that a refused
    // import had written.
    EXPECT_FALSE(fs::exists(reg::storeFile(RegRoot::CurrentUser)));
}

}  // namespace

// lumivex-reg: the settings store from the command line, in the forms of the
// Windows registry tool:
//   lumivex-reg query  KEY [/v NAME | /ve] [/s]
//   lumivex-reg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   lumivex-reg delete KEY [/v NAME | /ve | /va] [/f]
//   lumivex-reg export KEY FILE [/y]
//   lumivex-reg import FILE
// KEY is "HKCU\LumivexSettings3" (or HKEY_CURRENT_USER\..., HKLM, HKCR).
#include "RegText.h"

#include <platform/files/SafeFiles.h>
#include <platform/registry/Registry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace platform;
namespace files = platform::files;
namespace rt = platform::regtext;

namespace {

constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";

// Why a write of the store failed: a full disk is named as full, in the words
// the programs use for it.
std::string writeRefusal(LSTATUS status) {
    if (status == ERROR_DISK_FULL) return std::string("ERROR: ") + files::kDiskFullText;
    // Every other status gets this text, not just a refused access, so a caller whose call can
    // fail in other ways has to sort those out first, as add does after createKey.
    return "ERROR: Access is denied.";
}

// Returns 1, so that a caller can print the help and fail in one statement. Wrong usage and failed
// operations thus share one exit code, while a prompt answered with no ends with 0.
int usage() {
    std::cerr << "usage: lumivex-reg query KEY [/v NAME | /ve] [/s]\n"
                 "       lumivex-reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
                 "       lumivex-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
                 "       lumivex-reg export KEY FILE [/y]\n"
                 "       lumivex-reg import FILE\n"
                 "KEY: HKCU\\LumivexSettings3 (HKEY_CURRENT_USER, HKLM, HKCR); TYPE: REG_SZ, REG_EXPAND_SZ,\n"
                 "REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE\n";
    return 1;
}

// An unset optional means the switch was not given, which differs from one given with empty text:
// /v "" leaves valueName set but empty, and that addresses the default value just as /ve does.
struct Options {
    std::vector<std::string> plain;  // arguments that are no switch
    std::optional<std::string> valueName, type, data, separator;
    bool defaultValue = false, allValues = false, recursive = false, force = false;
};

// Empty only when a switch that needs a value is the last argument. Whether the switches suit the
// command is not checked here; a command ignores those it does not read.
std::optional<Options> parseOptions(int argc, char** argv, int first) {
    Options o;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument whatever it looks like and moves i past it, so the loop
        // does not see it again. With "/d /f" the data is the text "/f" and force stays false.
        const auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // Only this copy is folded, for comparing with the switches; plain arguments and values
        // keep their case, which matters for file names. The cast to unsigned char is needed
        // because tolower is undefined for negative values, which bytes of UTF-8 text can be where
        // char is signed.
        std::string lower = a;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "/v") {
            // The test is whether the optional holds a value, not whether the text is empty, so an
            // empty name passes. The same goes for /t and /d.
            if (!(o.valueName = next())) return std::nullopt;
        } else if (lower == "/ve") {
            o.defaultValue = true;
        } else if (lower == "/va") {
            o.allValues = true;
        } else if (lower == "/t") {
            if (!(o.type = next())) return std::nullopt;
        } else if (lower == "/d") {
            if (!(o.data = next())) return std::nullopt;
        } else if (lower == "/s") {
            // "/s" alone recurses a query; with add it names the multi-string separator.
            if (i + 1 < argc && std::string(argv[1]) == "add") {
                if (!(o.separator = next())) return std::nullopt;
            } else {
                o.recursive = true;
            }
        } else if (lower == "/f" || lower == "/y") {
            o.force = true;
        } else {
            // Anything else is a key or a file, "/home/me/settings.reg" too.
            o.plain.push_back(a);
        }
    }
    return o;
}

// Only the first letter counts, so "y" and "Yes" both agree. An empty line or the end of input
// means no: a script without input changes nothing that needs a prompt unless it passes /f.
bool confirm(const std::string& question) {
    std::cout << question << " (Yes/No)? " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Any failure to open gives an empty result, which the caller reports as a key that was not found.
std::optional<RegKey> openExisting(const rt::KeyName& name) {
    RegKey key;
    if (reg::openKey(RegKey::root(name.root), name.path, key) != ERROR_SUCCESS) return std::nullopt;
    return key;
}

// An empty path stands for the root itself, so no separator goes in front of the child: "" and "A"
// give "A", while "A" and "B" give "A\B".
std::string joinPath(const std::string& path, const std::string& child) { return path.empty() ? child : path + "\\" + child; }

void printValue(const reg::StoredValue& v, std::string& out) {
    out += "    ";
    out += v.name.empty() ? "(Default)" : v.name;
    out += "    ";
    out += rt::nameOfType(v.type);
    out += "    ";
    out += rt::queryText(v.type, v.data);
    out += '\n';
}

// A key read whole (or with its sub-keys' names only) as the registry tool's
// query shows it, added to out: the whole listing is written at once.
void printKey(RegRoot root, const std::string& path, const reg::StoredKey& key, bool recursive, std::string& out) {
    out += rt::fullName(root, path);
    out += '\n';
    for (const auto& v : key.values) printValue(v, out);
    out += '\n';
    // The values of this key and a blank line come before its sub-keys. With recursion each
    // sub-key prints its own heading and values in turn; without it only the full names follow,
    // one to a line.
    for (const auto& child : key.subKeys) {
        if (recursive) {
            printKey(root, joinPath(path, child.name), child, true, out);
        } else {
            out += rt::fullName(root, joinPath(path, child.name));
            out += '\n';
        }
    }
}

// The key named on the command line and, as asked, what lies below it, in
// one read of the store: a key of many values is not read once per value.
std::optional<reg::StoredKey> readNamed(const rt::KeyName& name, bool whole) {
    reg::StoredKey key;
    if (reg::readKey(RegKey::root(name.root), name.path, key, whole) != ERROR_SUCCESS) return std::nullopt;
    return key;
}

int query(const rt::KeyName& name, const Options& o) {
    const auto key = readNamed(name, o.recursive);
    if (!key) {
        std::cerr << kNotFound << "\n";
        return 1;
    }
    // /ve wins when /v is given too. Testing it first also keeps the dereference of valueName
    // sound, since with /ve alone that optional is unset.
    if (o.valueName || o.defaultValue) {
        const std::string valueName = o.defaultValue ? std::string() : *o.valueName;
        // Names are matched by the store's own rule for equality, not byte by byte, and the line
        // printed shows the name as stored rather than as typed.
        const auto v = std::find_if(key->values.begin(), key->values.end(),
                                    [&](const reg::StoredValue& s) { return reg::namesEqual(s.name, valueName); });
        if (v == key->values.end()) {
            std::cerr << kNotFound << "\n";
            return 1;
        }
        std::string out = "\n" + rt::fullName(name.root, name.path) + "\n";
        printValue(*v, out);
        std::cout << out << "\n";
        return 0;
    }
    std::string out = "\n";
    printKey(name.root, name.path, *key, o.recursive, out);
    std::cout << out;
    return 0;
}

int add(const rt::KeyName& name, const Options& o) {
    RegKey key;
    // This has to succeed for a key that is there already as well, since the overwrite prompt
    // below depends on getting past it. The three statuses listed are refusals of the write
    // itself; the rest get the general message.
    if (LSTATUS s = reg::createKey(RegKey::root(name.root), name.path, key); s != ERROR_SUCCESS) {
        std::cerr << (s == ERROR_ACCESS_DENIED || s == ERROR_CANTWRITE || s == ERROR_DISK_FULL ? writeRefusal(s)
                                                                                               : "ERROR: The key could not be made.")
                  << "\n";
        return 1;
    }
    // Without /v or /ve the key alone is the request, and a /t or /d given with it has no effect.
    if (!o.valueName && !o.defaultValue) {
        std::cout << "The operation completed successfully.\n";
        return 0;
    }
    const std::string valueName = o.defaultValue ? std::string() : *o.valueName;
    const auto type = rt::typeOfName(o.type.value_or("REG_SZ"));
    if (!type) {
        std::cerr << "ERROR: Invalid type: " << *o.type << "\n";
        return 1;
    }
    // The default separator is two characters, a backslash and a zero, not a NUL byte, because a
    // command line argument cannot contain a NUL. Missing data counts as empty text, and whether
    // that suits the type is decided by the conversion.
    const auto data = rt::dataOfText(*type, o.data.value_or(""), o.separator.value_or("\\0"));
    if (!data) {
        std::cerr << "ERROR: The data does not fit the type " << rt::nameOfType(*type) << ".\n";
        return 1;
    }
    uint32_t existing = 0;
    // The null data pointer asks whether the value exists without fetching its bytes; the cast
    // gives the null its pointer type. With /f neither the lookup nor the prompt runs. A lookup
    // that fails for any reason goes on to the write, which reports its own failure.
    if (!o.force && reg::queryValue(key, valueName, &existing, static_cast<std::vector<uint8_t>*>(nullptr)) == ERROR_SUCCESS &&
        !confirm("Value " + (valueName.empty() ? std::string("(Default)") : valueName) + " exists, overwrite")) {
        std::cout << "The operation was cancelled by the user.\n";
        return 0;
    }
    if (LSTATUS s = reg::setValue(key, valueName, *type, *data); s != ERROR_SUCCESS) {
        std::cerr << writeRefusal(s) << "\n";
        return 1;
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// What is deleted follows from the switches in this order: one value for /v or /ve, otherwise the
// values of the key for /va, otherwise the key with its whole tree. Each case asks first unless /f
// is given, and declining returns 0 with nothing deleted.
int remove(const rt::KeyName& name, const Options& o) {
    const auto key = openExisting(name);
    if (!key) {
        std::cerr << kNotFound << "\n";
        return 1;
    }
    if (o.valueName || o.defaultValue) {
        const std::string valueName = o.defaultValue ? std::string() : *o.valueName;
        // Checked before the prompt, so that nobody is asked to confirm deleting a value that is
        // not there.
        if (reg::queryValue(*key, valueName, nullptr, static_cast<std::vector<uint8_t>*>(nullptr)) != ERROR_SUCCESS) {
            std::cerr << kNotFound << "\n";
            return 1;
        }
        if (!o.force && !confirm("Delete the registry value " + (valueName.empty() ? std::string("(Default)") : valueName))) {
            std::cout << "The operation was cancelled by the user.\n";
            return 0;
        }
        if (LSTATUS s = reg::deleteValue(*key, valueName); s != ERROR_SUCCESS) {
            std::cerr << writeRefusal(s) << "\n";
            return 1;
        }
    } else if (o.allValues) {
        if (!o.force && !confirm("Delete all values under the registry key " + rt::fullName(name.root, name.path))) {
            std::cout << "The operation was cancelled by the user.\n";
            return 0;
        }
        if (LSTATUS s = reg::deleteValues(*key); s != ERROR_SUCCESS) {
            std::cerr << writeRefusal(s) << "\n";
            return 1;
        }
    } else {
        // The path is empty when the argument named just a root. The test sits in this branch
        // alone, so single values or all values directly under a root can still be deleted.
        if (name.path.empty()) {
            std::cerr << "ERROR: A root key cannot be deleted.\n";
            return 1;
        }
        if (!o.force && !confirm("Permanently delete the registry key " + rt::fullName(name.root, name.path))) {
            std::cout << "The operation was cancelled by the user.\n";
            return 0;
        }
        if (LSTATUS s = reg::deleteTree(RegKey::root(name.root), name.path); s != ERROR_SUCCESS) {
            std::cerr << writeRefusal(s) << "\n";
            return 1;
        }
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// Flattens the tree into a list with each key ahead of its sub-keys: A, A\B, A\B\C, then A\D.
// Value names and data are moved out, so the tree must not be used for its values afterwards; the
// names of the sub-keys stay intact, as the paths are built from them.
void collect(RegRoot root, const std::string& path, reg::StoredKey& key, std::vector<rt::ExportedKey>& out) {
    rt::ExportedKey exported;
    exported.name = rt::fullName(root, path);
    exported.values.reserve(key.values.size());
    for (auto& v : key.values) exported.values.push_back({std::move(v.name), v.type, std::move(v.data), false});
    out.push_back(std::move(exported));
    for (auto& child : key.subKeys) collect(root, joinPath(path, child.name), child, out);
}

int exportKey(const rt::KeyName& name, const std::string& file, const Options& o) {
    // Read in full before the file is touched, so a key that cannot be read leaves an existing
    // file as it was.
    auto key = readNamed(name, true);
    if (!key) {
        std::cerr << kNotFound << "\n";
        return 1;
    }
    if (!o.force && std::ifstream(file).good() && !confirm("File " + file + " already exists. Overwrite")) {
        std::cout << "The operation was cancelled by the user.\n";
        return 0;
    }
    std::vector<rt::ExportedKey> keys;
    collect(name.root, name.path, *key, keys);
    const std::string bytes = rt::encodeFileText(rt::exportText(keys));
    // Binary mode, because the encoded bytes must reach the file exactly as they are.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check on purpose: buffered bytes may be written only now, and a failure at
    // that point shows in the stream's state. Left to the destructor, it would go unnoticed.
    out.close();
    if (!out) {
        const int error = errno;
        if (files::isOutOfSpaceError(error))
            std::cerr << "ERROR: The file " << file << " could not be written. " << files::kDiskFullText << "\n";
        else
            std::cerr << "ERROR: The file " << file << " could not be written.\n";
        return 1;
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// An export of the whole largest store stays far below this.
constexpr uint64_t kMostImportBytes = uint64_t{256} << 20;

// Works in two passes: the whole file is parsed and turned into changes first, and only then is a
// store written. A malformed file or an unknown root therefore ends the import before anything has
// changed.
int importFile(const std::string& file) {
    // Only a regular file is read, opened without blocking: a folder, a pipe
    // or a device is refused with the reason.
    std::string bytes;
    if (const auto refusal = files::readRegularFile(file, kMostImportBytes, bytes);
        refusal != files::FileRefusal::none) {
        std::cerr << "ERROR: The file " << file << " could not be read: it " << files::describe(refusal) << ".\n";
        return 1;
    }
    std::string why;
    // The reason is used only when parsing fails, for the message below.
    const auto keys = rt::parseExport(rt::decodeFileText(bytes), &why);
    if (!keys) {
        std::cerr << "ERROR: Error accessing the registry: " << file << " is no registry export (" << why << ").\n";
        return 1;
    }
    // The changes of each root, in the file's order, applied as one write of
    // that root's store: an import of thousands of values is one rename.
    struct RootBatch {
        RegRoot root;
        std::vector<reg::RegChange> changes;
        // Runs parallel to changes: entry i names the key of change i, which is how a failing
        // index becomes a key name. Both lists must grow together.
        std::vector<std::string> keyNames;  // the file's name of each change's key, for messages
    };
    std::vector<RootBatch> batches;
    for (const auto& k : *keys) {
        const auto name = rt::parseKeyName(k.name);
        if (!name) {
            std::cerr << "ERROR: Unknown root in [" << k.name << "].\n";
            return 1;
        }
        // Batches stand in the order in which their roots first appear. Keys HKCU\A, HKLM\B,
        // HKCU\C give two batches, HKCU with A and C, then HKLM with B, so the file's order holds
        // within a root but not between roots.
        auto batch = std::find_if(batches.begin(), batches.end(), [&](const RootBatch& b) { return b.root == name->root; });
        // Inserting may move the batches in memory, so the iterator is taken anew from insert; the
        // old one could dangle.
        if (batch == batches.end()) batch = batches.insert(batches.end(), RootBatch{name->root, {}, {}});
        // Fills in the key path and adds to both lists, so that they cannot get out of step. It
        // refers to this round's batch and name and must not outlive the round.
        auto add = [&](reg::RegChange change) {
            change.keyPath = name->path;
            batch->changes.push_back(std::move(change));
            batch->keyNames.push_back(k.name);
        };
        // A key marked for removal becomes a single deletion of its tree, and any values listed
        // with it are skipped.
        if (k.remove) {
            add({reg::RegChange::Kind::deleteTree, {}, {}, REG_NONE, {}});
            continue;
        }
        // Comes ahead of the values, so that they have a key to go into and a key without values
        // is created as well.
        add({reg::RegChange::Kind::createKey, {}, {}, REG_NONE, {}});
        for (const auto& v : k.values)
            add(v.remove ? reg::RegChange{reg::RegChange::Kind::deleteValue, {}, v.name, REG_NONE, {}}
                         : reg::RegChange{reg::RegChange::Kind::setValue, {}, v.name, v.type, v.data});
    }
    // Stops at the first root that fails. Roots written before it keep their changes, since each
    // is a separate write.
    for (const auto& batch : batches) {
        size_t failedAt = 0;
        if (LSTATUS s = reg::applyChanges(batch.root, batch.changes, &failedAt); s != ERROR_SUCCESS) {
            // The index is checked against the list, so one that matches no change gives an empty
            // name instead of a read past the end.
            const std::string keyName = failedAt < batch.keyNames.size() ? batch.keyNames[failedAt] : std::string();
            // The root's changes are one write: none of them was made.
            if (s == ERROR_DISK_FULL)
                std::cerr << writeRefusal(s) << " Nothing under " << rt::fullName(batch.root, "") << " was imported.\n";
            else
                std::cerr << writeRefusal(s) << ": " << keyName << "\n";
            return 1;
        }
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // At least a command and one argument are needed, which also makes argv[1] valid for the code
    // below.
    if (argc < 3) return usage();
    std::string command = argv[1];
    for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto options = parseOptions(argc, argv, 2);
    if (!options) return usage();
    // Handled before the key name is parsed, because its one plain argument is a file.
    if (command == "import") {
        if (options->plain.size() != 1) return usage();
        return importFile(options->plain[0]);
    }
    if (options->plain.empty()) return usage();
    // The key name is judged before the command, so a bad key is reported as such even when the
    // command is unknown.
    const auto name = rt::parseKeyName(options->plain[0]);
    if (!name) {
        std::cerr << "ERROR: Invalid key name: " << options->plain[0] << "\n";
        return 1;
    }
    // The exact count catches a key with a space left unquoted: HKCU\My Settings arrives as two
    // arguments and falls through to the usage text.
    if (command == "query" && options->plain.size() == 1) return query(*name, *options);
    if (command == "add" && options->plain.size() == 1) return add(*name, *options);
    if (command == "delete" && options->plain.size() == 1) return remove(*name, *options);
    if (command == "export" && options->plain.size() == 2) return exportKey(*name, options->plain[1], *options);
    return usage();
}

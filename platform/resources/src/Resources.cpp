/*
 * Keeps one process-wide list of registered resources and answers lookups by scanning it.
 * Registration appends under a mutex, and both forms of findResource hold the same mutex while
 * they search. Results point at the registered bytes, not at a copy, so the data must stay in
 * place as long as anyone uses it.
 */
#include <platform/resources/Resources.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Registered {
    ResourceEntry entry;
    int priority;
};

// Function-local statics: registration runs during static initialisation of
// other translation units, in no particular order.
std::vector<Registered>& table() {
    static std::vector<Registered> t;
    return t;
}
std::mutex& tableMutex() {
    static std::mutex m;
    return m;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// The caller must hold the mutex until it is done with the result, which points into the vector
// and would dangle if a registration made it grow. A null language matches any language.
const Registered* lookup(std::string_view name, std::string_view type, const uint16_t* language) {
    const Registered* best = nullptr;
    for (const Registered& r : table()) {
        if (!equalNoCase(r.entry.name, name) || !equalNoCase(r.entry.type, type)) continue;
        if (language && r.entry.language != *language) continue;
        // Strictly greater, so among equal priorities the one registered first stays.
        if (!best || r.priority > best->priority) best = &r;
    }
    return best;
}

std::span<const uint8_t> dataOf(const Registered* r) {
    if (!r || r->entry.size == 0) return {};
    return {r->entry.data, r->entry.size};
}

}  // namespace

bool registerResources(std::span<const ResourceEntry> entries, int priority) {
    std::lock_guard lock(tableMutex());
    for (const ResourceEntry& e : entries) table().push_back({e, priority});
    return true;
}

uint16_t userInterfaceLanguage() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return (v[0] == 'j' && v[1] == 'a') ? kLanguageJapanese : kLanguageEnglish;
    }
    return kLanguageEnglish;
}

std::span<const uint8_t> findResource(std::string_view name, std::string_view type, uint16_t language) {
    std::lock_guard lock(tableMutex());
    return dataOf(lookup(name, type, &language));
}

std::span<const uint8_t> findResource(std::string_view name, std::string_view type) {
    std::lock_guard lock(tableMutex());
    const uint16_t ui = userInterfaceLanguage();
    const uint16_t english = kLanguageEnglish;
    const Registered* r = lookup(name, type, &ui);
    // Falls back only when no entry was found. An entry of size 0 in the user's language ends the
    // search and reads as empty, even if English has data.
    if (!r) r = lookup(name, type, &english);
    if (!r) r = lookup(name, type, nullptr);
    return dataOf(r);
}

}  // namespace platform

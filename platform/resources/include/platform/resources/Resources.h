#pragma once
// Resources embedded at build time (string tables, PNG images), found by
// name, type and language. Folders embed their files with the CMake function
// platform_embed_resources (platform/resources/CMakeLists.txt); the generated
// code registers them here before main.
//
// Names and types compare without regard to (ASCII) case. When the same
// name, type and language is registered twice, the higher priority wins: the
// suite's libraries register defaults at a negative priority, which a
// program's own resources (priority 0) replace.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

inline constexpr uint16_t kLanguageEnglish = 1033;   // English (United States)
inline constexpr uint16_t kLanguageJapanese = 1041;  // Japanese

struct ResourceEntry {
    const char* name;
    const char* type;
    uint16_t language;
    const uint8_t* data;
    size_t size;
};

// Called by the generated code; returns true so that it can initialise a flag.
bool registerResources(std::span<const ResourceEntry> entries, int priority);

// The language of the user interface, from the locale: the first set of
// LC_ALL, LC_MESSAGES and LANG; "ja..." gives Japanese, anything else English.
uint16_t userInterfaceLanguage();

// The resource in exactly this language; empty when there is none. A
// resource found with size 0 is reported as empty too: callers treat a
// missing and an empty resource alike.
std::span<const uint8_t> findResource(std::string_view name, std::string_view type, uint16_t language);

// As the resource loader picks it: the user interface language, else
// English, else any language the resource exists in.
std::span<const uint8_t> findResource(std::string_view name, std::string_view type);

}  // namespace platform

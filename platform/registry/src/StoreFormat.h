#pragma once
// The in-memory tree of one root and its file form.
//
// File: "LXRG", u32 version (1), u32 payload bytes, u32 CRC-32 of the payload,
// then the payload: the root key record. All numbers little-endian.
//   key   := u16 name bytes, name, u32 value count, value*, u32 sub-key count, key*
//   value := u16 name bytes, name, u32 type, u32 data bytes, data
// Every count and size is checked against the bytes left before anything is
// allocated, so a damaged or truncated file can only fail to parse.
#include <platform/registry/Registry.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::regstore {

// The tree's records are the ones the registry hands out whole (readKey).
using Value = reg::StoredValue;
using Key = reg::StoredKey;

bool namesEqual(std::string_view a, std::string_view b);
// The name as namesEqual compares it (ASCII letters in one case), for lookups
// by hash in keys of many values.
std::string foldedName(std::string_view name);
bool nameLess(std::string_view a, std::string_view b);

Value* findValue(Key& key, std::string_view name);
Key* findSubKey(Key& key, std::string_view name);
Key& insertSubKey(Key& key, std::string name);

uint32_t crc32(std::span<const uint8_t> bytes);

std::vector<uint8_t> serialize(const Key& root);
// nullopt when the bytes are not a whole, valid store file.
std::optional<Key> parse(std::span<const uint8_t> file);

}  // namespace platform::regstore

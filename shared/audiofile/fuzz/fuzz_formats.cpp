#include "fuzz_targets.h"

void AddFormatSeeds(const std::string&) {}
void FuzzFormat(uint8_t, const uint8_t*, size_t) {}

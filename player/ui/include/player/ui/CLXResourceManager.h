#pragma once
// Holds one reference to the process's localised-string table while it lives:
// made, it takes the table (loading it when nobody holds it yet); gone, it
// releases that one reference.

class CZRTResource;

namespace Lumivex {

class CLXResourceManager {
public:
    CLXResourceManager();
    ~CLXResourceManager();
    CLXResourceManager(const CLXResourceManager&) = delete;
    CLXResourceManager& operator=(const CLXResourceManager&) = delete;

    // The table; null when it could not be loaded (then nothing is released).
    CZRTResource* getStrings() const noexcept { return strings_; }

private:
    CZRTResource* strings_;
};

}  // namespace Lumivex

/*
 * Turns a driver's result code into the spelling of its constant for traces. Each branch returns a
 * string literal, so the caller frees nothing and the text stays valid for the whole run.
 */
#include <platform/asio/Asio.h>

namespace platform::asio {

const char* asioErrorName(ASIOError e) noexcept {
    switch (e) {
        case ASE_OK: return "ASE_OK";
        case ASE_SUCCESS: return "ASE_SUCCESS";
        case ASE_NotPresent: return "ASE_NotPresent";
        case ASE_HWMalfunction: return "ASE_HWMalfunction";
        case ASE_InvalidParameter: return "ASE_InvalidParameter";
        case ASE_InvalidMode: return "ASE_InvalidMode";
        case ASE_SPNotAdvancing: return "ASE_SPNotAdvancing";
        case ASE_NoClock: return "ASE_NoClock";
        case ASE_NoMemory: return "ASE_NoMemory";
        default: return "Unknown";
    }
}

}  // namespace platform::asio

#pragma once
// Device files: CreateFileW on a device interface path, control codes,
// overlapped reads and writes, and the seam a simulated kernel plugs into.
//
// CreateFileW hands the whole path (with its interface suffix such as
// "\asio" or "\oaproc") to the installed device namespace, which decides
// which interface of which device answers. Control codes complete at once;
// reads and writes on an overlapped handle stay pending until the device
// completes them, are completed with ERROR_OPERATION_ABORTED by CancelIo or
// CloseHandle, and report through the caller's OVERLAPPED (its event, or the
// completion routine of WriteFileEx as an APC of the issuing thread).
#include <platform/win32/Types.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::win32 {

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD shareMode, const SECURITY_ATTRIBUTES* attributes,
                   DWORD creationDisposition, DWORD flags, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytesReturned, OVERLAPPED* overlapped);
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* bytesWritten, OVERLAPPED* overlapped);
BOOL WriteFileEx(HANDLE file, const void* buffer, DWORD size, OVERLAPPED* overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE routine);
BOOL ReadFileEx(HANDLE file, void* buffer, DWORD size, OVERLAPPED* overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine);
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait);
// Abandons every transfer in flight on the handle.
BOOL CancelIo(HANDLE file);
BOOL GetDevicePowerState(HANDLE device, BOOL* on);

// One read or write handed to a device. The device completes it exactly once
// through one of the calls below; after a cancel they do nothing and return
// false, so a device never touches a buffer its owner has taken back.
class IoRequest {
public:
    virtual ~IoRequest() = default;
    virtual bool isRead() const = 0;
    virtual DWORD size() const = 0;
    // Read: copies data (at most size bytes) into the caller's buffer and completes.
    virtual bool completeRead(std::span<const std::byte> data) = 0;
    // Write: hands the caller's bytes to sink and completes with all of them.
    virtual bool completeWrite(void (*sink)(void* context, std::span<const std::byte> data), void* context) = 0;
    virtual bool fail(DWORD error) = 0;
    virtual bool done() const = 0;
    // Write: appends a copy of the caller's bytes to out, leaving the request
    // pending (a device that forwards the transfer elsewhere); false once it
    // is done.
    virtual bool copyWriteData(std::vector<std::byte>& out) const = 0;
};

// One open handle as the device sees it.
class DeviceFile {
public:
    virtual ~DeviceFile() = default;
    // Completes at once: the error (0 on success) and the bytes put in out.
    virtual DWORD control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD& returned) = 0;
    // Accepts a transfer (0) or refuses it at once (an error).
    virtual DWORD submit(std::shared_ptr<IoRequest> request) = 0;
    virtual DWORD powerState(bool& on) { on = true; return ERROR_SUCCESS; }
    // A kernel-streaming filter opens a pin for the connection request (a
    // KSPIN_CONNECT and its data format); other files refuse.
    virtual DWORD createPin(std::span<const std::byte> connect, std::shared_ptr<DeviceFile>& pin) {
        (void)connect;
        (void)pin;
        return ERROR_INVALID_FUNCTION;
    }
    // Memory the device maps into its users (the DAC's channel buffers of
    // one direction): a descriptor of it (the caller closes it), where it
    // lies in this process and its length. False when there is none.
    virtual bool mappedRegion(uint32_t index, int& fd, uint64_t& address, uint64_t& length) {
        (void)index;
        (void)fd;
        (void)address;
        (void)length;
        return false;
    }
    // The handle was closed; its transfers are already cancelled.
    virtual void closed() {}
};

// An interface's state in its class: enabled, registered but not enabled,
// or taken away (its device's driver withdrew it).
enum class InterfaceState : uint32_t { active, inactive, removed };

struct DeviceInterfaceInfo {
    std::u16string path;        // the interface path (for example ending in "\wave")
    std::u16string instanceId;  // the device's instance id
    std::u16string service;     // the driver service name
    std::u16string description;
    std::u16string hardwareId;
    std::u16string friendlyName;
    InterfaceState state = InterfaceState::active;
};

// The machine behind the device paths.
class DeviceNamespace {
public:
    virtual ~DeviceNamespace() = default;
    virtual DWORD open(const std::u16string& path, DWORD access, std::shared_ptr<DeviceFile>& file) = 0;
    // The interfaces of a class that the present devices publish, in the
    // machine's order, each with its state.
    virtual std::vector<DeviceInterfaceInfo> interfaces(const std::u16string& classGuid) = 0;
};

// Installs the machine (null removes it: every open then fails with
// ERROR_FILE_NOT_FOUND).
void setDeviceNamespace(std::shared_ptr<DeviceNamespace> ns);
std::shared_ptr<DeviceNamespace> deviceNamespace();

}  // namespace platform::win32

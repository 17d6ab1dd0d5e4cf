/*
 * Carries device I/O from handles to the installed device namespace. Opening a path wraps the
 * device in a FileObject, and each read or write becomes a Request that is listed there and
 * submitted to the device. The device, a cancel or a close finishes the request under the kernel
 * lock, and the result goes out through the OVERLAPPED, its event, an optional completion routine
 * and the shared kernel condition. Control calls skip the request path and are answered directly
 * by the device.
 */
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Ks.h>

#include "KernelState.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace platform::win32 {
using namespace detail;
namespace {

struct FileObject;

// One read or write in flight. The buffer and the OVERLAPPED belong to the caller and must stay
// valid until finished is set; after that the completion methods return false and leave the buffer
// alone.
struct Request final : IoRequest {
    bool read = false;
    std::byte* buffer = nullptr;
    DWORD bytes = 0;
    OVERLAPPED* overlapped = nullptr;
    LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
    // Set just for requests with a completion routine: the thread whose APC queue receives it.
    std::shared_ptr<ThreadRecord> issuer;
    FileObject* file = nullptr;  // cleared when the request leaves the file's list
    bool finished = false;
    DWORD error = ERROR_SUCCESS;
    DWORD transferred = 0;

    bool isRead() const override { return read; }
    DWORD size() const override { return bytes; }
    bool done() const override {
        std::lock_guard lock(kernelLock());
        return finished;
    }
    // Copies no more than was asked for. With 512 bytes offered to a 480-byte read, 480 are copied
    // and reported and the rest is left out; with 100 offered the read succeeds with 100.
    bool completeRead(std::span<const std::byte> data) override {
        std::lock_guard lock(kernelLock());
        if (finished || !read) return false;
        const DWORD n = static_cast<DWORD>(std::min<size_t>(data.size(), bytes));
        if (n > 0) std::memcpy(buffer, data.data(), n);
        finishLocked(ERROR_SUCCESS, n);
        return true;
    }
    // The sink runs with the kernel lock held, so a cancel cannot finish the request while its
    // buffer is being read.
    bool completeWrite(void (*sink)(void*, std::span<const std::byte>), void* context) override {
        std::lock_guard lock(kernelLock());
        if (finished || read) return false;
        if (sink != nullptr) sink(context, std::span<const std::byte>(buffer, bytes));
        finishLocked(ERROR_SUCCESS, bytes);
        return true;
    }
    // Appends the data without finishing the request, which stays pending until completeWrite,
    // fail or a cancel ends it.
    bool copyWriteData(std::vector<std::byte>& out) const override {
        std::lock_guard lock(kernelLock());
        if (finished || read) return false;
        out.insert(out.end(), buffer, buffer + bytes);
        return true;
    }
    // A success code is replaced by ERROR_GEN_FAILURE, so a failed request cannot look like a
    // completed one.
    bool fail(DWORD e) override {
        std::lock_guard lock(kernelLock());
        if (finished) return false;
        finishLocked(e == ERROR_SUCCESS ? ERROR_GEN_FAILURE : e, 0);
        return true;
    }
    void finishLocked(DWORD e, DWORD n);
};

struct FileObject final : Object {
    std::shared_ptr<DeviceFile> device;
    bool overlapped = false;
    std::vector<std::shared_ptr<Request>> pending;

    void cancelLocked() {
        // Works on a copy, because finishLocked erases each request from pending during the loop;
        // the copy also keeps the requests alive meanwhile.
        auto requests = pending;
        for (auto& r : requests)
            if (!r->finished) r->finishLocked(ERROR_OPERATION_ABORTED, 0);
    }
    // Pending requests are aborted before the device hears of the close, and the kernel lock is
    // released before that call.
    void handleClosed() override {
        {
            std::lock_guard lock(kernelLock());
            cancelLocked();
        }
        device->closed();
    }
};

// Needs the kernel lock, and a caller that holds its own reference to the request: the erase below
// drops the list's reference while members are still in use.
void Request::finishLocked(DWORD e, DWORD n) {
    finished = true;
    error = e;
    transferred = n;
    if (overlapped != nullptr) {
        overlapped->InternalHigh = n;
        // ERROR_OPERATION_ABORTED, 995 or 0x3E3, is stored as 0xC00003E3; errorOf masks off the
        // top two bits to get 995 back.
        overlapped->Internal = e == ERROR_SUCCESS ? 0 : (ULONG_PTR{0xC0000000u} | e);
        if (overlapped->hEvent != nullptr) setEventLocked(overlapped->hEvent, true);
    }
    if (routine != nullptr && issuer) {
        auto* ov = overlapped;
        auto fn = routine;
        // The closure takes copies of the values, so the request itself may be gone when the
        // routine runs.
        queueApcLocked(*issuer, [fn, e, n, ov] { fn(e, n, ov); });
    }
    if (file != nullptr) {
        auto& list = file->pending;
        list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& r) { return r.get() == this; }),
                   list.end());
        file = nullptr;
    }
    // Wakes both the synchronous wait in transfer and GetOverlappedResult.
    kernelChanged().notify_all();
}

// A handle to another kind of kernel object fails the cast and is reported as invalid, like an
// unknown one.
std::shared_ptr<FileObject> lookupFile(HANDLE handle) {
    auto file = std::dynamic_pointer_cast<FileObject>(lookupHandle(handle));
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

std::shared_ptr<DeviceNamespace>& installedNamespace() {
    static auto* ns = new std::shared_ptr<DeviceNamespace>;
    return *ns;
}

std::mutex& namespaceLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

DWORD errorOf(const OVERLAPPED& ov) { return static_cast<DWORD>(ov.Internal & 0x3FFFFFFFu); }

// Common path of the four read and write calls. The file's open mode, not the presence of an
// OVERLAPPED, decides whether the call waits for the result.
BOOL transfer(HANDLE handle, bool read, std::byte* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped,
              LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    auto file = lookupFile(handle);
    if (!file) return FALSE;
    // An overlapped file must be given an OVERLAPPED. A null buffer passes only when the size is
    // 0.
    if ((file->overlapped && overlapped == nullptr) || (size > 0 && buffer == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    OVERLAPPED own;
    auto request = std::make_shared<Request>();
    request->read = read;
    request->buffer = buffer;
    request->bytes = size;
    // A file opened without the overlapped flag uses the local record, and the caller's OVERLAPPED
    // is left untouched.
    request->overlapped = file->overlapped ? overlapped : &own;
    request->routine = routine;
    if (routine != nullptr) request->issuer = currentThread();
    {
        // The pending mark, the event reset and the listing come before submit, because the device
        // may finish the request inside that call; done later, they would overwrite its result.
        std::lock_guard lock(kernelLock());
        request->overlapped->Internal = STATUS_PENDING;
        request->overlapped->InternalHigh = 0;
        if (request->overlapped->hEvent != nullptr) setEventLocked(request->overlapped->hEvent, false);
        request->file = file.get();
        file->pending.push_back(request);
    }
    // Submitted without the kernel lock, which the request's completion methods take themselves.
    const DWORD refused = file->device->submit(request);
    std::unique_lock lock(kernelLock());
    // If the request is already finished, its recorded result stands and the refusal code is
    // ignored.
    if (refused != ERROR_SUCCESS && !request->finished) {
        // Refused at once: no completion is reported, the call fails.
        request->routine = nullptr;
        // The error is left in the OVERLAPPED, but the event is not signalled and no routine is
        // queued.
        request->overlapped->Internal = ULONG_PTR{0xC0000000u} | refused;
        request->finished = true;
        auto& list = file->pending;
        list.erase(std::remove(list.begin(), list.end(), request), list.end());
        request->file = nullptr;
        SetLastError(refused);
        return FALSE;
    }
    // With a routine, TRUE means the request was accepted. Without one the answer is
    // ERROR_IO_PENDING even if the device has already finished, so the caller always collects the
    // result the same way.
    if (file->overlapped) {
        if (routine != nullptr) return TRUE;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    while (!request->finished) kernelChanged().wait(lock);
    if (done != nullptr) *done = request->transferred;
    if (request->error != ERROR_SUCCESS) {
        SetLastError(request->error);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

void setDeviceNamespace(std::shared_ptr<DeviceNamespace> ns) {
    std::lock_guard lock(namespaceLock());
    installedNamespace() = std::move(ns);
}

std::shared_ptr<DeviceNamespace> deviceNamespace() {
    std::lock_guard lock(namespaceLock());
    return installedNamespace();
}

// Sharing, security, creation mode and template are ignored; the path and access go to the
// namespace, and of the flags only FILE_FLAG_OVERLAPPED counts. Failure gives
// INVALID_HANDLE_VALUE, not null.
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD, const SECURITY_ATTRIBUTES*, DWORD, DWORD flags, HANDLE) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto ns = deviceNamespace();
    if (!ns) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<DeviceFile> device;
    const DWORD error = ns->open(path, access, device);
    // A namespace that reports success but supplies no device is treated as file not found.
    if (error != ERROR_SUCCESS || !device) {
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<FileObject>();
    file->device = std::move(device);
    file->overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
    SetLastError(ERROR_SUCCESS);
    return insertHandle(std::move(file));
}

// The device's control call runs on the calling thread even for an overlapped file. When an
// OVERLAPPED is given, it and its event are filled in before the return.
BOOL DeviceIoControl(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytesReturned, OVERLAPPED* overlapped) {
    auto file = lookupFile(handle);
    if (!file) return FALSE;
    if ((inSize > 0 && in == nullptr) || (outSize > 0 && out == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD returned = 0;
    const DWORD error = file->device->control(
        code, std::span<const std::byte>(static_cast<const std::byte*>(in), inSize),
        std::span<std::byte>(static_cast<std::byte*>(out), outSize), returned);
    // Stored on failure too, so a count the device supplies along with an error still reaches the
    // caller.
    if (bytesReturned != nullptr) *bytesReturned = returned;
    if (overlapped != nullptr) {
        std::lock_guard lock(kernelLock());
        overlapped->Internal = error == ERROR_SUCCESS ? 0 : (ULONG_PTR{0xC0000000u} | error);
        overlapped->InternalHigh = returned;
        if (overlapped->hEvent != nullptr) setEventLocked(overlapped->hEvent, true);
    }
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped) {
    if (bytesRead != nullptr) *bytesRead = 0;
    return transfer(file, true, static_cast<std::byte*>(buffer), size, bytesRead, overlapped, nullptr);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* bytesWritten, OVERLAPPED* overlapped) {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    // The const is cast away because reads and writes share one buffer field; completeRead refuses
    // write requests, so the data is not modified through it.
    return transfer(file, false, static_cast<std::byte*>(const_cast<void*>(buffer)), size, bytesWritten,
                    overlapped, nullptr);
}

BOOL WriteFileEx(HANDLE file, const void* buffer, DWORD size, OVERLAPPED* overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    if (overlapped == nullptr || routine == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return transfer(file, false, static_cast<std::byte*>(const_cast<void*>(buffer)), size, nullptr, overlapped,
                    routine);
}

BOOL ReadFileEx(HANDLE file, void* buffer, DWORD size, OVERLAPPED* overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    if (overlapped == nullptr || routine == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return transfer(file, true, static_cast<std::byte*>(buffer), size, nullptr, overlapped, routine);
}

// The handle is checked for validity but not matched to the OVERLAPPED, whose Internal field alone
// tells whether the request is done.
BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait) {
    if (!lookupFile(handle)) return FALSE;
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock lock(kernelLock());
    while (overlapped->Internal == STATUS_PENDING) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // The condition is shared by all kernel changes, so a wake-up may concern something else
        // and the loop tests Internal again.
        kernelChanged().wait(lock);
    }
    if (bytesTransferred != nullptr) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != 0) {
        SetLastError(errorOf(*overlapped));
        return FALSE;
    }
    return TRUE;
}

// Aborts the file's pending requests whichever thread issued them; with none pending it still
// returns TRUE.
BOOL CancelIo(HANDLE handle) {
    auto file = lookupFile(handle);
    if (!file) return FALSE;
    std::lock_guard lock(kernelLock());
    file->cancelLocked();
    return TRUE;
}

namespace {
std::atomic<bool> gKsCreatePinMissing{false};
}

void setKsCreatePinMissing(bool missing) { gKsCreatePinMissing = missing; }

// Returns the error number itself rather than a BOOL. The switch is tested before the arguments,
// so a missing entry point is reported even for bad ones.
DWORD KsCreatePin(HANDLE filter, const KSPIN_CONNECT* connect, DWORD, HANDLE* pin) {
    if (gKsCreatePinMissing) return ERROR_FILE_NOT_FOUND;
    if (connect == nullptr || pin == nullptr) return ERROR_INVALID_PARAMETER;
    auto file = lookupFile(filter);
    if (!file) return ERROR_INVALID_HANDLE;
    // The data format follows the connection record; its own size says how far.
    KSDATAFORMAT format{};
    // Copies the fixed header to a local first, so at least sizeof(KSDATAFORMAT) readable bytes
    // must follow the connection record.
    std::memcpy(&format, reinterpret_cast<const std::byte*>(connect) + sizeof(KSPIN_CONNECT), sizeof format);
    if (format.FormatSize < sizeof(KSDATAFORMAT)) return ERROR_INVALID_PARAMETER;
    // FormatSize includes the header: a value of sizeof(KSDATAFORMAT) + 18 makes the span end 18
    // bytes past it. The caller's memory must really extend that far.
    const std::span<const std::byte> request(reinterpret_cast<const std::byte*>(connect),
                                             sizeof(KSPIN_CONNECT) + format.FormatSize);
    std::shared_ptr<DeviceFile> device;
    const DWORD error = file->device->createPin(request, device);
    if (error != ERROR_SUCCESS) return error;
    if (!device) return ERROR_GEN_FAILURE;
    auto pinFile = std::make_shared<FileObject>();
    pinFile->device = std::move(device);
    // Pins are always overlapped, so reads and writes on them need an OVERLAPPED.
    pinFile->overlapped = true;
    *pin = insertHandle(std::move(pinFile));
    return ERROR_SUCCESS;
}

BOOL GetDevicePowerState(HANDLE handle, BOOL* on) {
    auto file = lookupFile(handle);
    if (!file) return FALSE;
    if (on == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The device answers into a local, so the caller's value changes only on success.
    bool state = false;
    const DWORD error = file->device->powerState(state);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    *on = state ? TRUE : FALSE;
    return TRUE;
}

}  // namespace platform::win32

#pragma once
// The bits through which the studio engine reports to the message thread, and
// the texts the main component shows for them.
#include <cstdint>
#include <string_view>

namespace Nerix {

// The transport manager's own requests, set from the storage thread, the drop
// checker and the device start, handled on the message thread in this order.
namespace ManagerRequest {
inline constexpr int kTenHoursReached = 0x01;
inline constexpr int kDiskSpaceLow = 0x02;
inline constexpr int kFileSizeLimit = 0x04;
inline constexpr int kDataDrops = 0x08;
inline constexpr int kDeviceNotDsd = 0x10;
inline constexpr int kWriteError = 0x20;
// The recording's position stood still: the device stopped delivering buffers.
inline constexpr int kDeviceLost = 0x40;
}  // namespace ManagerRequest

// Bits of the main component's request set that the engine sets.
namespace ComponentRequest {
inline constexpr int kTransportFinished = 0x08;
inline constexpr int kTransportStopped = 0x10;
inline constexpr int kDataDropMark = 0x20;
inline constexpr int kInsufficientDiskSpace = 0x80;
inline constexpr int kFileSizeExceeded = 0x100;
inline constexpr int kDataDrops = 0x200;
inline constexpr int kDeviceNotDsd = 0x400;
// The track or overview files of the take just stopped could not be written
// completely: the take ends at what reached the disk.
inline constexpr int kRecordWriteError = 0x1000;
// A stop is moving the queued end of the take to the disk.
inline constexpr int kRecordingFinishing = 0x2000;
// The device stopped delivering buffers while recording: the take was
// stopped and what reached it is kept.
inline constexpr int kDeviceLost = 0x4000;
// Record was refused before anything was recorded: too little disk space.
inline constexpr int kRecordRefusedDiskSpace = 0x8000;
// Record was refused: the take's track files cannot be made.
inline constexpr int kRecordRefusedFiles = 0x10000;
}  // namespace ComponentRequest

// Message and title keys of the string table for the requests that end or
// refuse a recording with a message.
struct RequestMessage {
    int componentBit;
    std::string_view messageKey;
    std::string_view titleKey;
};

inline constexpr RequestMessage kRequestMessages[] = {
    {ComponentRequest::kInsufficientDiskSpace, "ErrMsg_InsufficientDiskSpage", "ErrMsgTitle_RecTerminated"},
    {ComponentRequest::kFileSizeExceeded, "ErrMsg_FileSizeExceededRec", "ErrMsgTitle_RecTerminated"},
    {ComponentRequest::kDataDrops, "ErrMsg_CannotWriteInTime", "ErrMsgTitle_RecTerminated"},
    {ComponentRequest::kRecordWriteError, "ErrMsg_CannotWriteRecording", "ErrMsgTitle_RecTerminated"},
    {ComponentRequest::kDeviceLost, "ErrMsg_DeviceLostRec", "ErrMsgTitle_RecTerminated"},
    {ComponentRequest::kRecordRefusedDiskSpace, "ErrMsg_InsufficientDiskSpage", "ErrMsgTitle_RecNotStarted"},
    {ComponentRequest::kRecordRefusedFiles, "ErrMsg_CannotCreateTrackFiles", "ErrMsgTitle_RecNotStarted"},
};

// Null for a bit without a message.
constexpr const RequestMessage* findRequestMessage(int componentBit) {
    for (const auto& m : kRequestMessages)
        if (m.componentBit == componentBit) return &m;
    return nullptr;
}

// The largest DSDIFF track a FAT volume can hold, with room for the header:
// (4 GiB - 1 MiB) in samples.
inline constexpr int64_t kFatRecordLengthLimit = ((int64_t(4) << 30) - (int64_t(1) << 20)) * 8;
// Space kept free on the project volume while recording.
inline constexpr int64_t kDiskReserveBytes = int64_t(1) << 30;
// The lowest device rate the engine runs at (DSD64).
inline constexpr double kMinimumDsdRate = 2822400.0;

}  // namespace Nerix

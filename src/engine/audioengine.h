#pragma once

// The audio engine as the rest of the program sees it: one interface whose calls keep the
// numbers, flags and failure behaviour the program relies on. Nothing here raises an
// exception; a call fails by its result and leaves the reason in errorGetCode(), which is
// kept per calling thread. A call on handle 0 or on a stream the engine has already freed
// fails with EngineError::Handle and changes nothing.

#include <cstdint>
#include <functional>

namespace velmora {

// Streams, syncs and encoders: 32-bit, 0 is none.
using Handle = std::uint32_t;

// Error codes of errorGetCode(). The numbers are part of the contract (the error log prints
// them), so never renumber.
namespace EngineError {
enum : int {
    Ok = 0,
    Mem = 1,
    FileOpen = 2,
    Driver = 3,
    BufLost = 4,
    Handle = 5,
    Format = 6,
    Position = 7,
    Init = 8,
    Start = 9,
    NoCd = 12,
    CdTrack = 13,
    Already = 14,
    NotPaused = 16,
    NotAudio = 17,
    NoChannel = 18,
    IllegalType = 19,
    IllegalParam = 20,
    No3D = 21,
    NoEax = 22,
    Device = 23,
    NotPlaying = 24,
    Freq = 25,
    NotFile = 27,
    NoHardware = 29,
    Empty = 31,
    NoNet = 32,
    Create = 33,
    NoFx = 34,
    Playing = 35,
    NotAvailable = 37,
    Decode = 38,
    Unknown = -1,
};
}  // namespace EngineError

inline constexpr std::uint32_t kWmaEncodeTags = 0x10000;  // tags before the audio
// encodeStart: the encoder's input is queued in memory and fed by a thread of its own, so
// reading is not held to the encoder's pace; such an encoder can finish in the background.
inline constexpr std::uint32_t kEncodeQueue = 0x2000;
inline constexpr std::uint32_t kEncodeDone = 0;
inline constexpr std::uint32_t kEncodeActive = 1;

// Stream creation flags.
inline constexpr std::uint32_t kSample8Bits = 0x1;         // channel info flag: 8-bit samples
inline constexpr std::uint32_t kStreamAutoFree = 0x40000;  // freed once stopped or ended
inline constexpr std::uint32_t kStreamDecode = 0x200000;   // read with channelGetData, never played

// Door actions of cdDoor().
enum DoorAction : std::uint32_t {
    DoorClose = 0,
    DoorOpen = 1,
    DoorLock = 2,
    DoorUnlock = 3,
};

// channelIsActive() results.
enum ChannelState : int {
    ChannelStopped = 0,
    ChannelPlaying = 1,
    ChannelStalled = 2,
    ChannelPaused = 3,
};

// Attribute values that leave the attribute as it is.
inline constexpr int kKeepFrequency = -1;
inline constexpr int kKeepVolume = -1;
inline constexpr int kKeepPan = -101;

// Sync types. The one-time bit makes a sync fire at most once.
inline constexpr std::uint32_t kSyncOneTime = 0x80000000u;
inline constexpr std::uint32_t kSyncEnd = 0x80000002u;      // the stream played to its end
inline constexpr std::uint32_t kSyncCdError = 0x800003E8u;  // a CD read failed during playback
inline constexpr std::uint32_t kSyncSlide = 0x80000005u;    // an attribute slide finished

// cdGetID() identifiers.
inline constexpr std::uint32_t kCdIdText = 4;

// setConfig() options.
inline constexpr std::uint32_t kConfigFloatDsp = 9;

// Read capability bits of CdInfo::rwflags.
inline constexpr std::uint32_t kCdReadCdR = 0x1;
inline constexpr std::uint32_t kCdReadCdRw = 0x2;
inline constexpr std::uint32_t kCdReadCdRw2 = 0x4;
inline constexpr std::uint32_t kCdReadDvd = 0x8;
inline constexpr std::uint32_t kCdReadDvdR = 0x10;
inline constexpr std::uint32_t kCdReadDvdRam = 0x20;
inline constexpr std::uint32_t kCdReadMode2Form1 = 0x100000;
inline constexpr std::uint32_t kCdReadMode2Form2 = 0x200000;
inline constexpr std::uint32_t kCdReadMultiSession = 0x400000;
inline constexpr std::uint32_t kCdReadCdda = 0x1000000;
inline constexpr std::uint32_t kCdReadAccurate = 0x2000000;

// Bytes of decoded CD audio: 44100 Hz, 16-bit, stereo.
inline constexpr int kCdSectorBytes = 2352;
inline constexpr int kCdBytesPerSecond = 176400;

// What a drive can do. The caller sets size to sizeof(CdInfo) (28) before cdGetInfo().
struct CdInfo {
    std::uint32_t size = 0;
    std::uint32_t rwflags = 0;   // kCdRead* bits
    std::uint32_t canopen = 0;   // nonzero: the door can be opened and closed
    std::uint32_t canlock = 0;   // nonzero: the door can be locked
    std::uint32_t maxspeed = 0;  // maximum read speed, KB/s
    std::uint32_t cache = 0;     // cache size, KB
    std::uint32_t cdtext = 0;    // nonzero: the drive can read CD-TEXT
};
static_assert(sizeof(CdInfo) == 28);

struct ChannelInfo {
    std::uint32_t freq = 0;   // Hz
    std::uint32_t chans = 0;  // channel count
    std::uint32_t flags = 0;  // kSample8Bits and the stream's creation flags
};

// Called on the thread that created the engine, never inside an engine call.
using SyncProc =
    std::function<void(Handle sync, Handle channel, std::uint32_t data, std::uint32_t user)>;

class AudioEngine {
public:
    virtual ~AudioEngine() = default;

    // Output device and engine state. Device 1 is the default output device.
    virtual bool init(int device, std::uint32_t freq, std::uint32_t flags, std::uintptr_t window,
                      const void* clsid) = 0;
    virtual bool free() = 0;      // releases every stream and the device
    virtual bool stop() = 0;      // pauses everything that plays
    virtual int getVolume() = 0;  // master volume 0..100, -1 on failure
    virtual bool setConfig(std::uint32_t option, std::uint32_t value) = 0;
    virtual int errorGetCode() = 0;

    // Drives, numbered from 0. Texts are engine-owned, zero-terminated UTF-8, valid until
    // the next call for the same drive; copy them at once.
    virtual const char* cdGetDriveDescription(std::uint32_t drive) = 0;  // null past the last
    virtual int cdGetDriveLetter(std::uint32_t drive) = 0;               // 0 = A, -1 on failure
    virtual bool cdGetInfo(std::uint32_t drive, CdInfo* info) = 0;
    virtual bool cdDoor(std::uint32_t drive, std::uint32_t action) = 0;
    virtual bool cdDoorIsOpen(std::uint32_t drive) = 0;
    virtual bool cdDoorIsLocked(std::uint32_t drive) = 0;
    virtual bool cdIsReady(std::uint32_t drive) = 0;
    virtual int cdGetTracks(std::uint32_t drive) = 0;  // -1 when there is no disc
    virtual int cdGetTrackLength(std::uint32_t drive, std::uint32_t track) = 0;  // bytes, -1
    // kCdIdText: zero-terminated "TITLE0=..." entries, an empty entry last; null when none.
    virtual const char* cdGetID(std::uint32_t drive, std::uint32_t id) = 0;

    // Streams.
    virtual Handle cdStreamCreate(std::uint32_t drive, std::uint32_t track,
                                  std::uint32_t flags) = 0;
    virtual bool streamPlay(Handle stream, bool flush, std::uint32_t flags) = 0;
    virtual bool streamFree(Handle stream) = 0;
    virtual std::int64_t streamGetLength(Handle stream) = 0;  // bytes, -1 on failure

    // Channels. Positions count bytes of decoded audio; a playing channel's position is what
    // has been heard, not what was decoded ahead.
    virtual int channelIsActive(Handle channel) = 0;  // ChannelState
    virtual bool channelStop(Handle channel) = 0;
    virtual bool channelPause(Handle channel) = 0;
    virtual bool channelResume(Handle channel) = 0;
    virtual std::int64_t channelGetPosition(Handle channel) = 0;  // -1 on failure
    virtual bool channelSetPosition(Handle channel, std::uint64_t position) = 0;
    virtual double channelBytes2Seconds(Handle channel, std::int64_t bytes) = 0;  // <0 failure
    virtual bool channelGetInfo(Handle channel, ChannelInfo* info) = 0;
    virtual bool channelGetAttributes(Handle channel, std::uint32_t* freq, std::uint32_t* volume,
                                      int* pan) = 0;
    // volume 0..100, pan -100..100; kKeepFrequency, kKeepVolume, kKeepPan leave one as it is.
    virtual bool channelSetAttributes(Handle channel, int freq, int volume, int pan) = 0;
    virtual bool channelSlideAttributes(Handle channel, int freq, int volume, int pan,
                                        std::uint32_t timeMs) = 0;
    virtual Handle channelSetSync(Handle channel, std::uint32_t type, std::uint64_t param,
                                  SyncProc proc, std::uint32_t user) = 0;
    // Decode channels only: bytes placed in buffer, -1 on failure (a read error included).
    // Whatever is read also goes to the channel's encoders.
    virtual int channelGetData(Handle channel, void* buffer, std::uint32_t length) = 0;

    // Sound files as decode streams (44100 Hz stereo 16-bit whatever the file holds); `mem`
    // (a file in memory) is not offered. The WMA form takes WMA files; both read any format
    // the decoder knows.
    virtual Handle streamCreateFile(bool mem, const char* file, std::uint64_t offset,
                                    std::uint64_t length, std::uint32_t flags) = 0;
    virtual Handle wmaStreamCreateFile(bool mem, const char* file, std::uint64_t offset,
                                       std::uint64_t length, std::uint32_t flags) = 0;

    // Encoders fed from a decode channel: the command line names an outside encoder, which
    // gets a WAV header and then every byte channelGetData reads. Returns the encoder's
    // handle, 0 on failure (FileOpen: the program was not found; Create: it would not start).
    virtual Handle encodeStart(Handle channel, const char* commandLine, std::uint32_t flags) = 0;
    // Closes the encoder's input and waits until it has written its file. `handle` is an
    // encoder, or a channel (all its encoders). False when an encoder ended badly (Create).
    // A channel that is freed finishes its encoders the same way, except that a queued
    // encoder is only told that its input ended: encodeStop still waits for it.
    virtual bool encodeStop(Handle handle) = 0;
    // In words, why an encoder failed to start (handle 0: the last encodeStart that failed)
    // or ended badly; empty when all went well. Kept until the engine is freed (for an
    // encoder finishing in the background: until encodeStop).
    virtual const char* encodeGetMessage(Handle encoder) = 0;
    // For an encoder started with kEncodeQueue: closes its input without waiting and lets it
    // work through its queue and finish its file on its own. It leaves its channel and
    // outlives streamFree() and free(); encodeIsActive() tells when it is done, and
    // encodeStop() then gives its result and forgets it. False (Handle) for any other handle,
    // (NotAvailable) for an encoder without a queue.
    virtual bool encodeFinishInBackground(Handle encoder) = 0;
    // Whether an encoder is still at work: kEncodeActive, or kEncodeDone once it has finished
    // (or for an unknown handle, with the error Handle).
    virtual std::uint32_t encodeIsActive(Handle encoder) = 0;

    // WMA encoding to a file. The rates the encoder accepts at `freq` stereo, highest first,
    // 0-terminated; null (NotAvailable) without a WMA codec.
    virtual const std::uint32_t* wmaEncodeGetRates(std::uint32_t freq, std::uint32_t flags) = 0;
    // Stereo 16-bit PCM at `freq`; with kWmaEncodeTags, tags come before the audio. The
    // encoder's handle, 0 on failure (Create: the file cannot be made).
    virtual Handle wmaEncodeOpenFile(std::uint32_t freq, std::uint32_t flags,
                                     std::uint32_t bitrate, const char* file) = 0;
    // An empty tag name and text ends the tags.
    virtual bool wmaEncodeSetTag(Handle encoder, const char* tag, const char* text) = 0;
    virtual bool wmaEncodeWrite(Handle encoder, const void* buffer, std::uint32_t length) = 0;
    virtual bool wmaEncodeClose(Handle encoder) = 0;
};

}  // namespace velmora

/*
 * Morvik: the stream playback library. 100 playback ports (0..99) take a
 * pushed stream or a stream file, decode it on threads of their own and hand
 * pictures and sound to callbacks or present them.
 *
 * Every function returns nonzero on success and 0 on failure; after a failure
 * Vubo_Strova_GetLastError(port) gives the reason (MORVIK_ERR_*). A port
 * number outside 0..99 makes a port function return 0 at once and records
 * nothing. Functions without a port record their failures under index 100.
 * No function lets an exception out; a memory shortage gives 0 with error 6.
 *
 * Threads: the functions may be called from any thread, also from inside a
 * callback, but OpenStream, Play, Stop and CloseStream of one port must come
 * from one controlling thread at a time. Stop or a close called from inside
 * one of the port's own callbacks only signals the stop and returns at once.
 *
 * Callbacks run on the port's threads:
 *  - decode thread: decode callbacks, B-frame throw, I-frame, user-data
 *    block, watermark, original-frame, source-buffer low-water callbacks;
 *  - decode thread (audio thread with separate input): audio callback, with
 *    the port's sound-and-video lock held;
 *  - render tick: display callback and draw callback; while it catches up
 *    with the sound clock (SyncToAudio) the port's sound-and-video and
 *    display locks are held;
 *  - file index thread: file-ref and check callbacks.
 * No port lock is held during a callback except where said above. A callback
 * must return promptly. Buffers handed to a callback are valid during the
 * call only. A callback of a port whose Stop gave up waiting for it is the
 * last one that port makes until it is played again.
 *
 * Windows are uint64_t handles of the host's window layer (0: none); user
 * values are uintptr_t and handed back unchanged; file names are UTF-8.
 * Colour keys are 0x00BBGGRR.
 */
#ifndef MORVIK_MORVIK_H
#define MORVIK_MORVIK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MORVIK_API __attribute__((visibility("default")))
#else
#define MORVIK_API
#endif

/* Last-error codes. */
#define MORVIK_ERR_NONE 0
#define MORVIK_ERR_ARGUMENT 1
#define MORVIK_ERR_STATE 2
#define MORVIK_ERR_TIMER 3
#define MORVIK_ERR_VIDEO_DECODE 4
#define MORVIK_ERR_AUDIO_DECODE 5
#define MORVIK_ERR_MEMORY 6
#define MORVIK_ERR_FILE 7
#define MORVIK_ERR_RESOURCE 8
#define MORVIK_ERR_DISPLAY_INIT 9
#define MORVIK_ERR_BUFFER_FULL 11
#define MORVIK_ERR_SOUND_OPEN 12
#define MORVIK_ERR_VOLUME 13
#define MORVIK_ERR_NEEDS_FILE_MODE 14
#define MORVIK_ERR_UNSUPPORTED 16
#define MORVIK_ERR_MAGIC 17
#define MORVIK_ERR_VERSION 18
#define MORVIK_ERR_VIDEO_DECODER 19
#define MORVIK_ERR_NO_GROUP 20
#define MORVIK_ERR_TIMER_RESOLUTION 21
#define MORVIK_ERR_REFRESH 23 /* a display region could not be refreshed */
#define MORVIK_ERR_FILE_OLD_KEY 24
#define MORVIK_ERR_FILE_UNKNOWN 25
#define MORVIK_ERR_JPEG 26
#define MORVIK_ERR_NOT_BARE_SLICE 27 /* H.264 rebuild: a frame is not a bare standard slice */
#define MORVIK_ERR_REBUILD 28        /* H.264 rebuild: a frame does not fit or cannot be classified */

/* The buffers of a port that Vubo_Strova_ResetBuffer empties and
 * Vubo_Strova_GetBufferValue measures. */
#define MORVIK_BUFFER_SOURCE 1  /* the source buffer, in bytes held */
#define MORVIK_BUFFER_AUDIO 2   /* the audio ring, in bytes held */
#define MORVIK_BUFFER_DISPLAY 3 /* the display queue, in pictures */
#define MORVIK_BUFFER_SOUND 4   /* the sound output, in blocks queued */

/* Picture and audio block description handed to the decode callbacks.
 * Pictures: padded width and height, stamp in ms, type 3 (YV12: Y plane,
 * then V, then U), the group's frame rate. Audio blocks: 0, 0, stamp in ms,
 * type 100 (640 bytes) or 101 (1280 bytes), 0. */
typedef struct MorvikFrameInfo {
    int32_t width;
    int32_t height;
    int32_t stampMs;
    int32_t type;
    int32_t frameRate;
} MorvikFrameInfo;

/* One group as read from the stream, biases as received (original-frame). */
typedef struct MorvikOriginalFrame {
    const uint8_t* data;
    int32_t length;
    int32_t frameCount;
    int32_t subNumber;
} MorvikOriginalFrame;

/* Watermark record: the latest 64-byte user-data block of a key group.
 * With a signed stream (header flag 0x08) `verified` is 1 only when the 64
 * bytes behind the block are an MD5/RSA signature made with the key built
 * into this library, else 0; unsigned streams give 1 unchecked. MD5 with a
 * 512-bit RSA key is weak: a signature shows origin against accidents, not
 * against an attacker. The built-in key is this project's own; real devices
 * need their public key in the library's key table. */
typedef struct MorvikWatermark {
    const uint8_t* data;
    int32_t length;
    int32_t frameNumber;
    int32_t verified;
    int32_t reserved;
} MorvikWatermark;

/* A key group's place (key-frame queries) or a check report. */
typedef struct MorvikFramePosition {
    int32_t filePosition;
    int32_t frameNumber;
    int32_t timeMs;
    int32_t previousFrameNumber;
    const uint16_t* errorTime; /* year, month, day, hour, minute, second; valid during the callback */
    int32_t lostFrames;
    int32_t lostBytes;
} MorvikFramePosition;

/* Drawing surface of the draw callback: 32-bit RGB pixels. */
typedef struct MorvikDrawTarget {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t pitchBytes;
} MorvikDrawTarget;

typedef struct MorvikRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} MorvikRect;

/* One screen as the host lists it. */
typedef struct MorvikScreen {
    char description[128];
    char driverName[128];
    uint64_t monitorId;
    MorvikRect monitorRect;
    MorvikRect workRect;
} MorvikScreen;

/* The host's window layer: Morvik links no toolkit, so the host tells it a
 * window's client rectangle, shows pictures, posts messages and lists
 * screens. Called from the render tick and decode threads; the host only
 * copies and posts. `size` is sizeof(MorvikDisplayHost). */
typedef struct MorvikDisplayHost {
    uint32_t size;
    uintptr_t user;
    int32_t (*clientRect)(uintptr_t user, uint64_t window, MorvikRect* screenRect);
    int32_t (*present)(uintptr_t user, uint64_t window, const MorvikRect* destination, const uint8_t* rgb32,
                       int32_t width, int32_t height, int32_t pitchBytes);
    int32_t (*postMessage)(uintptr_t user, uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    int32_t (*listScreens)(uintptr_t user, MorvikScreen* screens, int32_t capacity);
} MorvikDisplayHost;

typedef void (*MorvikDecodeCallback)(int32_t port, const uint8_t* buffer, int32_t size, const MorvikFrameInfo* info,
                                     uintptr_t user, int32_t reserved);
typedef void (*MorvikSourceBufCallback)(int32_t port, uint32_t bytesHeld, uintptr_t user, int32_t reserved);
typedef void (*MorvikDisplayCallback)(int32_t port, const uint8_t* picture, int32_t size, int32_t width,
                                      int32_t height, int32_t stampMs, int32_t type, int32_t frameNumber);
typedef void (*MorvikThrowCallback)(int32_t port, int32_t framesLeftOut, uintptr_t user);
typedef void (*MorvikIFrameCallback)(int32_t port, uintptr_t user);
typedef void (*MorvikUserDataCallback)(int32_t port, const uint8_t* block, int32_t length, uintptr_t user);
typedef void (*MorvikWatermarkCallback)(int32_t port, const MorvikWatermark* record, uintptr_t user);
typedef void (*MorvikOriginalFrameCallback)(int32_t port, const MorvikOriginalFrame* record, uintptr_t user);
typedef void (*MorvikAudioCallback)(int32_t port, const uint8_t* pcm, int32_t size, int32_t stampMs, int32_t type,
                                    uintptr_t user);
typedef void (*MorvikEncTypeChangeCallback)(int32_t port, uintptr_t user);
typedef void (*MorvikFileRefCallback)(int32_t port, uintptr_t user);
/* video: 1 for a group of sub-number 0, else 0. */
typedef void (*MorvikVerifyCallback)(int32_t port, const MorvikFramePosition* report, int32_t video,
                                     uintptr_t user);
typedef void (*MorvikDrawCallback)(int32_t port, const MorvikDrawTarget* target, uintptr_t user);
/* One rebuilt group: padded picture size, the group's stamp in ms, its
 * type and its frame-rate field as stored (frames per second + 0x1000). */
typedef struct MorvikH264Record {
    int32_t paddedWidth;
    int32_t paddedHeight;
    int32_t stampMs;
    int32_t groupType;
    int32_t frameRate;
} MorvikH264Record;
/* An H.264 Annex B byte stream rebuilt from one group (length 0 when the
 * group could not be rebuilt: error 27 or 28); called on the decode thread. */
typedef void (*MorvikH264Callback)(int32_t port, const uint8_t* buffer, int32_t length,
                                   const MorvikH264Record* record, int32_t reserved1, int32_t reserved2);

/* File functions of a port: open returns a handle, -1 on failure (the port
 * only reads); read returns nonzero on success; seek returns the new low
 * part and stores the high part through `high` (origin 0 start, 1 current,
 * 2 end; without `high` the low part is a signed distance), 0xFFFFFFFF on
 * failure. The defaults are POSIX open (read-only), read and lseek. Files of
 * 4 GiB and more are refused (error 7). */
typedef intptr_t (*MorvikFileOpen)(const char* name);
typedef int32_t (*MorvikFileClose)(intptr_t handle);
typedef int32_t (*MorvikFileRead)(intptr_t handle, void* destination, uint32_t count, uint32_t* bytesRead);
typedef uint32_t (*MorvikFileSeek)(intptr_t handle, int32_t low, int32_t* high, int32_t origin);

/* Frame and library. */
MORVIK_API int32_t Vubo_Strova_GetSparePortNum(void);
MORVIK_API int32_t Vubo_Strova_GetLastError(int32_t index);
MORVIK_API uint32_t Vubo_Strova_GetSdkVersion(void);
MORVIK_API int32_t Vubo_Strova_GetFileHeadLength(void);
MORVIK_API int32_t Vubo_Strova_InitDDraw(uint64_t window);
MORVIK_API int32_t Vubo_Strova_ReleaseDDraw(void);
MORVIK_API int32_t Vubo_Strova_SetPicQuality(int32_t port, int32_t quality);
/* Linux addition: the host's window layer (null: none). Copied. */
MORVIK_API int32_t Vubo_Strova_SetDisplayHost(const MorvikDisplayHost* host);

/* Stream port lifecycle. */
MORVIK_API int32_t Vubo_Strova_OpenStream(int32_t port, const uint8_t* header, uint32_t headerLength,
                                          uint32_t bufferSize);
MORVIK_API int32_t Vubo_Strova_CloseStream(int32_t port);
MORVIK_API int32_t Vubo_Strova_InputFileHead(int32_t port, const uint8_t* header, uint32_t headerLength);
MORVIK_API int32_t Vubo_Strova_Play(int32_t port, uint64_t window);
MORVIK_API int32_t Vubo_Strova_Stop(int32_t port);

/* Source buffer. */
MORVIK_API int32_t Vubo_Strova_InputData(int32_t port, const uint8_t* data, int32_t length);
MORVIK_API int32_t Vubo_Strova_ResetSourceBuffer(int32_t port);
MORVIK_API uint32_t Vubo_Strova_GetSourceBufferRemain(int32_t port);
MORVIK_API int32_t Vubo_Strova_SetSourceBufCallBack(int32_t port, uint32_t threshold, MorvikSourceBufCallback callback,
                                                    uintptr_t user, int32_t reserved);
MORVIK_API int32_t Vubo_Strova_ResetSourceBufFlag(int32_t port);
MORVIK_API int32_t Vubo_Strova_ResetBuffer(int32_t port, int32_t type);
MORVIK_API uint32_t Vubo_Strova_GetBufferValue(int32_t port, int32_t type);

/* Decode output callbacks and settings. */
MORVIK_API int32_t Vubo_Strova_SetDecCallBack(int32_t port, MorvikDecodeCallback callback);
MORVIK_API int32_t Vubo_Strova_SetDecCallBackMend(int32_t port, MorvikDecodeCallback callback, uintptr_t user);
MORVIK_API int32_t Vubo_Strova_SetDecCallBackEx(int32_t port, MorvikDecodeCallback callback, uint8_t* buffer,
                                                int32_t bufferSize);
MORVIK_API int32_t Vubo_Strova_SetDecCallBackExMend(int32_t port, MorvikDecodeCallback callback, uint8_t* buffer,
                                                    int32_t bufferSize, uintptr_t user);
MORVIK_API int32_t Vubo_Strova_SetDecCBStream(int32_t port, int32_t streams);
MORVIK_API int32_t Vubo_Strova_SetDecodeFrameType(int32_t port, int32_t type);
MORVIK_API int32_t Vubo_Strova_ThrowBFrameNum(int32_t port, int32_t count);
MORVIK_API int32_t Vubo_Strova_GetThrowBFrameCallBack(int32_t port, MorvikThrowCallback callback, uintptr_t user);
MORVIK_API int32_t Vubo_Strova_SetIFrameCallBack(int32_t port, MorvikIFrameCallback callback, uintptr_t user);
MORVIK_API int32_t Vubo_Strova_GetOriginalFrameCallBack(int32_t port, int32_t overrideBase, int32_t deliver,
                                                        int32_t frameNumberBase, int32_t stampBase, uint32_t version,
                                                        MorvikOriginalFrameCallback callback, uintptr_t user);
MORVIK_API int32_t Vubo_Strova_SetGetUserDataCallBack(int32_t port, MorvikUserDataCallback callback, uintptr_t user);
MORVIK_API int32_t Vubo_Strova_SetEncTypeChangeCallBack(int32_t port, MorvikEncTypeChangeCallback callback,
                                                        uintptr_t user);
/* The encoding-change message is posted through the display host with
 * wParam = port. Until the host calls GetPictureSize on that port (or the
 * port plays again) no further one is posted. */
MORVIK_API int32_t Vubo_Strova_SetEncChangeMsg(int32_t port, uint64_t window, uint32_t message);
MORVIK_API int32_t Vubo_Strova_SkipErrorData(int32_t port, int32_t on);
MORVIK_API int32_t Vubo_Strova_CheckDiscontinuousFrameNum(int32_t port, int32_t on);
MORVIK_API int32_t Vubo_Strova_PauseDecoder(int32_t port, int32_t on);
MORVIK_API int32_t Vubo_Strova_SetDisplayBuf(int32_t port, int32_t count);
MORVIK_API int32_t Vubo_Strova_GetDisplayBuf(int32_t port);
MORVIK_API int32_t Vubo_Strova_SetPlayMode(int32_t port, int32_t mode);
MORVIK_API int32_t Vubo_Strova_GetSpecialData(int32_t port);
MORVIK_API int32_t Vubo_Strova_GetSpecialDataEx(int32_t port, int32_t* value1, int32_t* value2, int32_t* value3);

/* Display output callback and timer. */
MORVIK_API int32_t Vubo_Strova_SetDisplayCallBack(int32_t port, MorvikDisplayCallback callback);
MORVIK_API int32_t Vubo_Strova_SyncToAudio(int32_t port, int32_t on);
MORVIK_API int32_t Vubo_Strova_SetTimerType(int32_t port, int32_t type, int32_t reserved);
MORVIK_API int32_t Vubo_Strova_GetTimerType(int32_t port, int32_t* type, int32_t reserved);

/* H.264 byte-stream rebuild. */
MORVIK_API int32_t Vubo_Strova_ExtractH264CallBack(int32_t port, int32_t deliver, MorvikH264Callback callback);

/* File mode. */
MORVIK_API int32_t Vubo_Strova_OpenFile(int32_t port, const char* fileName);
MORVIK_API int32_t Vubo_Strova_CloseFile(int32_t port);
MORVIK_API int32_t Vubo_Strova_SetFileEndMsg(int32_t port, uint64_t window, uint32_t message);
MORVIK_API uint32_t Vubo_Strova_GetFileTime(int32_t port);
MORVIK_API int32_t Vubo_Strova_GetFileTimeEx(int32_t port, uint32_t* startTime, uint32_t* endTime,
                                             uint32_t* firstStamp);
MORVIK_API uint32_t Vubo_Strova_GetFileTotalFrames(int32_t port);
MORVIK_API int32_t Vubo_Strova_GetKeyFramePos(int32_t port, uint32_t value, uint32_t kind,
                                              MorvikFramePosition* position);
MORVIK_API int32_t Vubo_Strova_GetNextKeyFramePos(int32_t port, uint32_t value, uint32_t kind,
                                                  MorvikFramePosition* position);
MORVIK_API int32_t Vubo_Strova_CreateRef(int32_t port);
MORVIK_API int32_t Vubo_Strova_SetFileRefCallBack(int32_t port, MorvikFileRefCallback callback, uintptr_t user);
MORVIK_API int32_t Vubo_Strova_GetRefValue(int32_t port, uint8_t* buffer, uint32_t* size);
MORVIK_API int32_t Vubo_Strova_SetRefValue(int32_t port, const uint8_t* buffer, uint32_t size);
MORVIK_API int32_t Vubo_Strova_RegisterFileFun(int32_t port, MorvikFileOpen open, MorvikFileClose close,
                                               MorvikFileRead read, MorvikFileSeek seek);
MORVIK_API int32_t Vubo_Strova_GetFileSpecialAttr(int32_t port, uint32_t* lastStamp, uint32_t* lastFrame,
                                                  uint32_t* version);
MORVIK_API int32_t Vubo_Strova_SetVerifyCallBack(int32_t port, uint32_t firstTimeMs, uint32_t lastTimeMs,
                                                 MorvikVerifyCallback callback, uintptr_t user);

/* File seeking. */
MORVIK_API int32_t Vubo_Strova_SetPlayPos(int32_t port, float position);
MORVIK_API float Vubo_Strova_GetPlayPos(int32_t port);
MORVIK_API int32_t Vubo_Strova_SetPlayedTimeEx(int32_t port, uint32_t timeMs);
MORVIK_API int32_t Vubo_Strova_SetCurrentFrameNum(int32_t port, uint32_t frameNumber);

/* Speed, stepping, position. */
MORVIK_API int32_t Vubo_Strova_Pause(int32_t port, int32_t pause);
MORVIK_API int32_t Vubo_Strova_Fast(int32_t port);
MORVIK_API int32_t Vubo_Strova_Slow(int32_t port);
MORVIK_API int32_t Vubo_Strova_SpeedNormal(int32_t port);
MORVIK_API int32_t Vubo_Strova_OneByOne(int32_t port);
MORVIK_API int32_t Vubo_Strova_OneByOneBack(int32_t port);
MORVIK_API int32_t Vubo_Strova_AddOneFrame(int32_t port);
MORVIK_API int32_t Vubo_Strova_SubOneFrame(int32_t port);
MORVIK_API int32_t Vubo_Strova_SetDisplayRate(int32_t port, double factor);
MORVIK_API uint32_t Vubo_Strova_GetPlayedFrames(int32_t port);
MORVIK_API uint32_t Vubo_Strova_GetPlayedTime(int32_t port);
MORVIK_API uint32_t Vubo_Strova_GetPlayedTimeEx(int32_t port);
MORVIK_API uint32_t Vubo_Strova_GetCurrentFrameNum(int32_t port);
MORVIK_API uint32_t Vubo_Strova_GetCurrentFrameRate(int32_t port);
MORVIK_API uint32_t Vubo_Strova_GetAbsFrameNum(int32_t port);
MORVIK_API int32_t Vubo_Strova_GetPictureSize(int32_t port, int32_t* width, int32_t* height);
MORVIK_API int32_t Vubo_Strova_SetStreamOpenMode(int32_t port, uint32_t mode);
MORVIK_API int32_t Vubo_Strova_GetStreamOpenMode(int32_t port);

/* Sound. */
MORVIK_API int32_t Vubo_Strova_PlaySound(int32_t port);
MORVIK_API int32_t Vubo_Strova_StopSound(void);
MORVIK_API int32_t Vubo_Strova_PlaySoundShare(int32_t port);
MORVIK_API int32_t Vubo_Strova_StopSoundShare(int32_t port);
MORVIK_API int32_t Vubo_Strova_SetVolume(int32_t port, uint32_t volume);
MORVIK_API uint32_t Vubo_Strova_GetVolume(int32_t port);
MORVIK_API int32_t Vubo_Strova_AdjustWaveAudio(int32_t port, int32_t value);
MORVIK_API int32_t Vubo_Strova_SetAudioCallBack(int32_t port, MorvikAudioCallback callback, uintptr_t user);

/* Separate video and audio input. */
MORVIK_API int32_t Vubo_Strova_OpenStreamEx(int32_t port, const uint8_t* header, uint32_t headerLength,
                                            uint32_t bufferSize);
MORVIK_API int32_t Vubo_Strova_CloseStreamEx(int32_t port);
MORVIK_API int32_t Vubo_Strova_InputVideoData(int32_t port, const uint8_t* data, int32_t length);
MORVIK_API int32_t Vubo_Strova_InputAudioData(int32_t port, const uint8_t* data, int32_t length);

/* Snapshots. */
MORVIK_API int32_t Vubo_Strova_ConvertToBmpFile(const uint8_t* picture, int32_t size, int32_t width, int32_t height,
                                                int32_t type, const char* fileName);
MORVIK_API int32_t Vubo_STrova_ConvertToBmpFile(const uint8_t* picture, int32_t size, int32_t width, int32_t height,
                                                int32_t type, const char* fileName);
MORVIK_API int32_t Vubo_Strova_ConvertToBmp(const uint8_t* picture, int32_t size, int32_t width, int32_t height,
                                            int32_t type, uint8_t* destination, int32_t capacity, int32_t* length);
MORVIK_API int32_t Vubo_Strova_ConvertToJpeg(const uint8_t* picture, int32_t size, int32_t width, int32_t height,
                                             int32_t type, uint8_t* destination, int32_t capacity, int32_t* length);
MORVIK_API int32_t Vubo_Strova_ConvertToJpegFile(const uint8_t* picture, int32_t size, int32_t width,
                                                 int32_t height, int32_t type, const char* fileName);
MORVIK_API int32_t Vubo_Strova_SetJpegQuality(int32_t quality);
MORVIK_API int32_t Vubo_Strova_GetBMP(int32_t port, uint8_t* destination, int32_t capacity, int32_t* length);
MORVIK_API int32_t Vubo_Strova_GetJPEG(int32_t port, uint8_t* destination, int32_t capacity, int32_t* length);

/* Capture file and last-key buffer. */
MORVIK_API int32_t Vubo_Strova_StartCapFile(int32_t port, const char* fileName);
MORVIK_API int32_t Vubo_Strova_StopCapFile(int32_t port);
/* A second InitLastKeyBuf frees the previous buffer: its address is then invalid. */
MORVIK_API uint8_t* Vubo_Strova_InitLastKeyBuf(int32_t port, uint32_t capacity);
MORVIK_API int32_t Vubo_Strova_ReleaseLastKeyBuf(int32_t port);
MORVIK_API uint32_t Vubo_Strova_GetLastKeyDataSize(int32_t port);
MORVIK_API int32_t Vubo_Strova_LockLastKeyBuf(int32_t port, uint32_t timeoutMs);
MORVIK_API int32_t Vubo_Strova_UnlockLastKeyBuf(int32_t port);

/* Display. */
MORVIK_API int32_t Vubo_Strova_SetOverlayMode(int32_t port, int32_t on, uint32_t colorKey);
MORVIK_API int32_t Vubo_Strova_GetOverlayMode(int32_t port);
MORVIK_API uint32_t Vubo_Strova_GetColorKey(int32_t port);
MORVIK_API int32_t Vubo_Strova_SetOverlayFlipMode(int32_t port, int32_t on);
MORVIK_API int32_t Vubo_Strova_SetDisplayType(int32_t port, int32_t type);
MORVIK_API int32_t Vubo_Strova_GetDisplayType(int32_t port);
MORVIK_API int32_t Vubo_Strova_RegisterDrawFun(int32_t port, MorvikDrawCallback callback, uintptr_t user);
MORVIK_API int32_t Vubo_Strova_RegisterDrawFunc(int32_t port, MorvikDrawCallback callback, uintptr_t user);
MORVIK_API int32_t Vubo_Strova_RefreshPlay(int32_t port);
MORVIK_API int32_t Vubo_Strova_RefreshPlayEx(int32_t port, int32_t region);
MORVIK_API int32_t Vubo_Strova_SetDisplayRegion(int32_t port, int32_t region, const MorvikRect* rect, uint64_t window,
                                                int32_t enable);

/* Picture adjustments and other picture values. */
MORVIK_API int32_t Vubo_Strova_SetColor(int32_t port, int32_t region, int32_t brightness, int32_t contrast,
                                        int32_t saturation, int32_t hue);
MORVIK_API int32_t Vubo_Strova_GetColor(int32_t port, int32_t region, int32_t* brightness, int32_t* contrast,
                                        int32_t* saturation, int32_t* hue);
MORVIK_API int32_t Vubo_Strova_SetImageSharpen(int32_t port, uint32_t level);
MORVIK_API int32_t Vubo_Strova_SetDeflash(int32_t port, int32_t value);
MORVIK_API int32_t Vubo_Strova_GetPictureQuality(int32_t port, int32_t* quality);

/* Display devices and capabilities. */
MORVIK_API int32_t Vubo_Strova_InitDDrawDevice(void);
MORVIK_API int32_t Vubo_Strova_ReleaseDDrawDevice(void);
MORVIK_API int32_t Vubo_Strova_GetDDrawDeviceTotalNums(void);
MORVIK_API int32_t Vubo_Strova_GetDDrawDeviceInfo(int32_t device, char* description, int32_t descriptionLength,
                                                  char* driverName, int32_t driverNameLength, uint64_t* monitor);
MORVIK_API int32_t Vubo_Strova_SetDDrawDevice(int32_t port, int32_t device);
MORVIK_API int32_t Vubo_Strova_SetDDrawDeviceEx(int32_t port, int32_t region, int32_t device);
MORVIK_API int32_t Vubo_Strova_GetCaps(void);
MORVIK_API int32_t Vubo_Strova_GetCapsEx(int32_t device);

/* Signature check. */
MORVIK_API int32_t Vubo_Strova_SetCheckWatermarkCallBack(int32_t port, MorvikWatermarkCallback callback,
                                                         uintptr_t user);

#ifdef __cplusplus
}
#endif

#endif /* MORVIK_MORVIK_H */

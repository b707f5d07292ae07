/*
 * The decoder-card library: the calls through which Talnor and the program
 * drive decoder cards (boards with decoder channels and display outputs).
 * This one simulates its cards: they are named in the section [Boards] of
 * "OxlenDevices.ini" in the data folder, one key per card whose name begins
 * with "DecoderCard" and whose value is its number of channels (1 to 16),
 * e.g. "DecoderCard1=4". Without such an entry there is no card.
 *
 * Results are 0 for success unless said otherwise. Every call is logged
 * (CardLib_CallLog); a test can make the next n data inputs fail. With
 * capture on, a channel that plays delivers one numbered YV12 test picture
 * per input block to the decoder capture callback: the first four bytes of
 * the Y plane hold the picture's number (little-endian, counting from 1) and
 * the rest of the picture is filled with the number's low byte.
 *
 * All calls may come from any thread; the capture callbacks run on the
 * thread that gave the input, with no lock of the library held.
 */
#ifndef PLATFORM_OUTSIDE_CARDLIB_CARDLIB_H
#define PLATFORM_OUTSIDE_CARDLIB_CARDLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CARDLIB_MAX_CHANNELS 64
#define CARDLIB_DISPLAY_PARAMETER_BYTES 28

typedef struct CardBoardDetail {
    uint32_t boardType;
    uint32_t words[4]; /* channels, displays, firmware version, board serial */
} CardBoardDetail;

typedef struct CardRegion {
    int32_t x, y, width, height, reserved, visible;
} CardRegion;

/* (channel index, YV12 picture, width, height, time stamp in ms, user value) */
typedef void (*CardCaptureCallback)(int32_t channel, const uint8_t* picture, int32_t width, int32_t height,
                                    uint32_t stampMs, uintptr_t user);

/* Device. */
int32_t InitDSPs(void); /* the number of decoder channels of all cards; 0: none */
int32_t SetDefaultVideoStandard(int32_t standard); /* 1 or 2 */
int32_t HW_InitDecDevice(int32_t value);  /* the number of decoder channels */
int32_t HW_ReleaseDecDevice(void);
int32_t GetBoardCount(void);
int32_t GetBoardDetail(int32_t board, CardBoardDetail* details);
int32_t HW_InitDirectDraw(uint64_t window, uint32_t colorKey);
int32_t HW_ReleaseDirectDraw(void);
int32_t HW_RefreshSurface(void);
int32_t HW_RestoreSurface(void);
int32_t HW_ClearSurface(void);
int32_t HW_ResetDsp(int32_t card);
int32_t HW_SetDspDeadlockMsg(uint64_t window, uint32_t message);
int32_t HW_GetDeviceSerialNo(int32_t handle, uint8_t serial[16]);

/* Channels. */
int32_t HW_ChannelOpen(int32_t channel, int32_t* handle);
int32_t HW_ChannelClose(int32_t handle);

/* Streams. */
int32_t HW_SetStreamOpenMode(int32_t handle, int32_t mode);
int32_t HW_OpenStream(int32_t handle, const uint8_t* header, int32_t length);
int32_t HW_OpenStreamEx(int32_t handle, const uint8_t* header, int32_t length);
/* Above 0: the bytes taken; 0: refused (try again). */
int32_t HW_InputData(int32_t handle, const uint8_t* data, int32_t length);
int32_t HW_InputVideoData(int32_t handle, const uint8_t* data, int32_t length);
int32_t HW_InputAudioData(int32_t handle, const uint8_t* data, int32_t length);
int32_t HW_Play(int32_t handle);
int32_t HW_Stop(int32_t handle);
int32_t HW_CloseStream(int32_t handle);
int32_t HW_CloseStreamEx(int32_t handle);
int32_t HW_SetDecoderPostProcess(int32_t handle, int32_t on);
int32_t HW_GetPictureSize(int32_t handle, int32_t* width, int32_t* height);
int32_t HW_GetPlayedFrames(int32_t handle, uint32_t* count);

/* Display. */
int32_t HW_SetDisplayPara(int32_t handle, const uint8_t parameters[CARDLIB_DISPLAY_PARAMETER_BYTES]);
int32_t SetDisplayRegion(int32_t display, int32_t count, const CardRegion* region, int32_t reserved);
int32_t ClearDisplayRegion(int32_t display, uint32_t regionMask);
int32_t SetDecoderVideoExtOutput(int32_t channel, int32_t output, int32_t on, int32_t display, int32_t region,
                                 int32_t reserved);

/* Pictures. */
int32_t HW_SetDecoderVideoCapture(int32_t handle, int32_t on, int32_t reserved);
int32_t RegisterDecoderVideoCaptureCallback(CardCaptureCallback callback, uintptr_t user);
int32_t RegisterDisplayVideoCaptureCallback(CardCaptureCallback callback, uintptr_t user);
int32_t HW_GetYV12Image(int32_t handle, uint8_t* buffer, int32_t size);
int32_t HW_ConvertToBmpFile(const uint8_t* yv12, int32_t size, int32_t width, int32_t height, const char* path,
                            int32_t reserved);

/* Sound. */
int32_t HW_PlaySound(int32_t handle);
int32_t HW_SetAudioPreview(int32_t handle, int32_t on);
int32_t HW_StopSound(int32_t handle);
int32_t HW_SetVolume(int32_t handle, uint32_t volume);

/* For tests: the calls made since the last reset, one line each ("HW_Play(3)"),
 * joined with newlines into `buffer` (cut to `size`); the full length. */
int32_t CardLib_CallLog(char* buffer, int32_t size);
/* The next `count` data inputs (of any channel) are refused. */
void CardLib_RefuseNextInputs(int32_t count);
/* Forgets the device, channels, callbacks and log; the cards are read again. */
void CardLib_Reset(void);

#ifdef __cplusplus
}
#endif

#endif

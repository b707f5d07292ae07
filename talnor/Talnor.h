/*
 * Talnor: the network stream client library. Up to 200 clients connect to
 * stream servers, ask for one channel's stream and hand it on: clients 0..99
 * feed the Morvik playback port of their index, clients 100..199 a decoder
 * card channel.
 *
 * Results: 1 (or a client index) on success, 0 (or -1 where said) on
 * failure. No function lets an exception out; indices outside 0..199, empty
 * entries and null pointers are refused.
 *
 * Threads: the functions may be called from any thread; a start and the
 * stop of one index come from one controlling thread at a time.
 * Callbacks run on the library's threads:
 *  - data callback: on the client's receiving thread, with the stream header
 *    first and then every block received;
 *  - notification poster: on the client's threads; it must only post (it
 *    never waits and never calls back into the library).
 *
 * Windows are uint64_t handles of the host's window layer (0: none), passed
 * to Morvik unchanged. Addresses are dotted IPv4 text.
 */
#ifndef TALNOR_TALNOR_H
#define TALNOR_TALNOR_H

#include <stdint.h>

#include "morvik/Morvik.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TALNOR_API __attribute__((visibility("default")))
#else
#define TALNOR_API
#endif

/* Client states (Talnor_ClientGetState). */
#define TALNOR_STATE_STARTING 1
#define TALNOR_STATE_RECEIVING 2
#define TALNOR_STATE_NET_ERROR 3
#define TALNOR_STATE_STOPPED 4
#define TALNOR_STATE_NO_SERVER 5
#define TALNOR_STATE_REFUSED 6
#define TALNOR_STATE_DECODER_FAILED 7

/* Notification codes (first message parameter; the second is the index). */
#define TALNOR_NOTIFY_REFUSED 2
#define TALNOR_NOTIFY_OLD_HEADER 3
#define TALNOR_NOTIFY_INPUT_FULL 4
#define TALNOR_NOTIFY_USER_MESSAGE 10

#define TALNOR_SDK_VERSION 0x06120407

/* A user block: 48 bytes, then its length (int16, host order). */
#define TALNOR_USER_BLOCK_BYTES 48

typedef struct TalnorUserBlock {
    uint8_t data[TALNOR_USER_BLOCK_BYTES];
    int16_t length;
} TalnorUserBlock;

/* What a software start takes. */
typedef struct TalnorClientInfo {
    uint8_t channel;    /* 0..127 */
    uint8_t linkMode;   /* 0 UDP, 1 TCP, 2 multicast, 3 TCP, 4 TCP with sound on a second connection, 5 server's choice */
    uint8_t streamKind; /* 0 or 1; other values are sent as 0 */
    const char* serverAddress;
    const TalnorUserBlock* userBlock1; /* may be null */
    const TalnorUserBlock* userBlock2; /* may be null */
    uint32_t useUserBlocks;            /* nonzero: copy the blocks given */
    uint64_t window;                   /* where Morvik draws; 0: Morvik is not fed */
} TalnorClientInfo;

/* What a card start takes: as above, with 28 bytes of display parameters in
 * place of the window. */
typedef struct TalnorCardClientInfo {
    uint8_t channel;
    uint8_t linkMode;
    uint8_t streamKind;
    const char* serverAddress;
    const TalnorUserBlock* userBlock1;
    const TalnorUserBlock* userBlock2;
    uint32_t useUserBlocks;
    uint8_t displayParameters[28];
} TalnorCardClientInfo;

/* Data callback: (channel, or the client index for the _Other starts; data;
 * length in bytes). */
typedef void (*TalnorDataCallback)(int32_t channelOrIndex, const uint8_t* data, int32_t length);

/* Notification poster: (context, window, message, code, client index). */
typedef void (*TalnorPoster)(uintptr_t context, uint64_t window, uint32_t message, int32_t code, int32_t index);

TALNOR_API int32_t Talnor_ClientStartup(uint32_t message, uint64_t window);
TALNOR_API int32_t Talnor_ClientCleanup(void);
/* Notifications go through `poster` (null: they are dropped). */
TALNOR_API int32_t Talnor_ClientSetPoster(TalnorPoster poster, uintptr_t context);

/* A client index 0..99, or -1. */
TALNOR_API int32_t Talnor_ClientStart(const TalnorClientInfo* info, TalnorDataCallback callback);
TALNOR_API int32_t Talnor_ClientStart_Other(const TalnorClientInfo* info, TalnorDataCallback callback);
TALNOR_API int32_t Talnor_ClientStop(int32_t index);
/* The state 1..7; -1 for a bad or empty index. */
TALNOR_API int32_t Talnor_ClientGetState(int32_t index);

TALNOR_API int32_t Talnor_ClientSetNetPort(uint16_t serverBasePort, uint16_t localBasePort);
TALNOR_API int32_t Talnor_ClientSetWait(uint32_t connectTimeoutMs, uint32_t connectAttempts);
TALNOR_API int32_t Talnor_ClientSetHeartbeat(uint32_t seconds);
TALNOR_API int32_t Talnor_ClientSetTTL(uint32_t timeToLive);
TALNOR_API int32_t Talnor_ClientSetShowMode(int32_t mode, uint32_t colorKey);
/* Relay form for the next start or command: the first relay (null: count 0),
 * the second (null or empty: one relay) and the first relay's port. */
TALNOR_API int32_t Talnor_ClientSetMR(const char* firstRelay, const char* secondRelay, uint16_t port);
TALNOR_API int32_t Talnor_ClientCastGroup(int32_t index, const char* groupAddress, uint16_t port);
TALNOR_API uint32_t Talnor_ClientGetSdkVersion(void);

/* Short commands to a server at the server base port, on the caller's thread.
 * Shut: flags 0..0x7F; 1 when sent, 0 otherwise. GetServerChanNum: the
 * server's channel count, 0 when the address is bad or no valid answer came. */
TALNOR_API int32_t Talnor_ClientShut(const char* serverAddress, int32_t flags);
TALNOR_API uint16_t Talnor_ClientGetServerChanNum(const char* serverAddress);
/* A user command of 1..900 bytes to a server (or to a running client's
 * server), through the relays of a pending Talnor_ClientSetMR. The
 * connection stays open; the server's replies are posted like messages of
 * the message port. 1 when sent. */
TALNOR_API int32_t Talnor_ClientCommandtoServer(const char* serverAddress, const uint8_t* payload, uint32_t length);
TALNOR_API int32_t Talnor_ClientCommandtoServer_Handle(int32_t index, const uint8_t* payload, uint32_t length);
/* Kind 0: empties the index's source buffer; 1: asks its server to clean
 * (command 26); 2: both, 1 only when both succeed. Indices 0..99. */
TALNOR_API int32_t Talnor_ClientCleanBuffer(int32_t index, int32_t kind);
/* The oldest unread user message a server sent to the message port (after
 * notification 10): payload (room for 900 bytes), its length, and the
 * sender's dotted address (room for 16 bytes; may be null). Nothing is
 * written when no message is unread or payload is null. Any thread. */
TALNOR_API void Talnor_ClientReadLastMessage(char* sender, uint8_t* payload, uint16_t* length);

/* Decoder-card clients: a client index 100..199 fed into the channel of
 * card index 0..99 (opened on first need, shared by its clients), or -1. */
TALNOR_API int32_t Talnor_ClientStart_Card(const TalnorCardClientInfo* info, int32_t cardIndex,
                                           TalnorDataCallback callback);
TALNOR_API int32_t Talnor_ClientStart_Card_Other(const TalnorCardClientInfo* info, int32_t cardIndex,
                                                 TalnorDataCallback callback);
/* The card library's results are passed on; -1 for a bad, empty or software
 * index, a second initialisation or a release without one. */
TALNOR_API int32_t Talnor_ClientInitDevice_Card(int32_t value);
TALNOR_API int32_t Talnor_ClientReleaseDevice_Card(void);
TALNOR_API int32_t Talnor_ClientInitDDraw_Card(uint64_t window, uint32_t colorKey);
TALNOR_API int32_t Talnor_ClientReleaseDDraw_Card(void);
TALNOR_API int32_t Talnor_ClientRefreshSurface_Card(void);
TALNOR_API int32_t Talnor_ClientRestoreSurface_Card(void);
TALNOR_API int32_t Talnor_ClientClearSurface_Card(void);
TALNOR_API int32_t Talnor_ClientResetPara_Card(int32_t index, const uint8_t parameters[28]);
TALNOR_API int32_t Talnor_ClientAudioStart_Card(int32_t index, int32_t withPreview);
TALNOR_API int32_t Talnor_ClientAudioStop_Card(int32_t index);
TALNOR_API int32_t Talnor_ClientAudioVolume_Card(int32_t index, uint32_t volume);
TALNOR_API int32_t Talnor_ClientCapPicFile_Card(int32_t index, const char* path);
TALNOR_API int32_t Talnor_ClientGetSerialNo_Card(int32_t cardIndex, uint8_t serial[16]);
TALNOR_API int32_t Talnor_ClientSetDspErrMsg_Card(uint32_t message, uint64_t window);
TALNOR_API int32_t Talnor_ClientResetDSP_Card(int32_t cardIndex);
TALNOR_API int32_t Talnor_ClientGetDevice_Card(int32_t cardIndex, int32_t* handle);

/* Decrypt step: (-1, data, length, data out, length out, 0); it may point
 * the data elsewhere and change the length. */
typedef void (*TalnorDecryptCallback)(int32_t reserved, const uint8_t* data, int32_t length, const uint8_t** dataOut,
                                      int32_t* lengthOut, int32_t reserved2);

/* Capture into a file: the header, Morvik's last key data (a later capture
 * of a software client), then every block as received. 1, or 0. */
TALNOR_API int32_t Talnor_ClientStartCaptureFile(int32_t index, const char* path);
TALNOR_API int32_t Talnor_ClientStartCaptureFile_Other(int32_t index, const char* path);
TALNOR_API int32_t Talnor_ClientSetDecryptCallback(TalnorDecryptCallback callback);

/* Sound: mode 1 exclusive (one client, 30 at first), 2 shared. */
TALNOR_API int32_t Talnor_ClientAudioMode(uint16_t mode);
TALNOR_API int32_t Talnor_ClientAudioStart(int32_t index);
TALNOR_API int32_t Talnor_ClientAudioStop(void);
TALNOR_API int32_t Talnor_ClientAudioStartShare(int32_t index);
TALNOR_API int32_t Talnor_ClientAudioStopShare(int32_t index);
TALNOR_API int32_t Talnor_ClientAudioVolume(uint16_t volume);

/* Forwards to Morvik (the port of the client index); 0 for a bad or empty
 * index, and for card clients where only software clients have a port. */
TALNOR_API int32_t Talnor_ClientInitDDraw(uint64_t window);
TALNOR_API int32_t Talnor_ClientReleaseDDraw(void);
TALNOR_API int32_t Talnor_ClientIsSupport(void);
TALNOR_API int32_t Talnor_ClientSavePicFile(const uint8_t* picture, int32_t size, int32_t width, int32_t height,
                                            int32_t type, const char* path);
TALNOR_API int32_t Talnor_ClientThrowBFrame(int32_t index, int32_t count);
TALNOR_API int32_t Talnor_ClientSetDisplayType(int32_t index, int32_t type);
TALNOR_API uint32_t Talnor_ClientGetFrameNum(int32_t index);
TALNOR_API int32_t Talnor_ClientSetQuality(int32_t index, uint16_t quality);
TALNOR_API int32_t Talnor_ClientSetCapPicCallBack(int32_t index, MorvikDisplayCallback callback);
TALNOR_API int32_t Talnor_ClientRegisterDrawFun(int32_t index, MorvikDrawCallback callback, uintptr_t user);
TALNOR_API int32_t Talnor_ClientSetVideoPara(int32_t index, int32_t ignored, int32_t brightness, int32_t contrast,
                                             int32_t saturation, int32_t hue);
TALNOR_API int32_t Talnor_ClientGetVideoPara(int32_t index, int32_t ignored, int32_t* brightness, int32_t* contrast,
                                             int32_t* saturation, int32_t* hue);
TALNOR_API int32_t Talnor_ClientSetDecCallBack(int32_t index, MorvikDecodeCallback callback);
TALNOR_API int32_t Talnor_ClientSetDecodeFrameType(int32_t index, int32_t type);
TALNOR_API int32_t Talnor_ClientSetGetUserDataCallBack(int32_t index, MorvikUserDataCallback callback,
                                                       uintptr_t user);

/* Per-client settings taken at the next reception: display buffers of the
 * Morvik port, and the play delay 0..600 (buffering before play). */
TALNOR_API int32_t Talnor_ClientSetBufferNum(int32_t index, uint16_t count);
TALNOR_API int32_t Talnor_ClientSetPlayDelay(int32_t index, uint32_t delay);

/* Capture through the data callback: the stream header once, then every
 * block as received. */
TALNOR_API int32_t Talnor_ClientStartCapture(int32_t index);
TALNOR_API int32_t Talnor_ClientStopCapture(int32_t index);

#ifdef __cplusplus
}
#endif

#endif

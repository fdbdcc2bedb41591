#pragma once
/* The simulated D2XX library's control entry points (prefix KorvatSim),
 * exported with C linkage beside the 21 FT_ entry points. Tests and the
 * demo programs find them with dlsym on the same library handle; the C++
 * wrapper sim_d2xx_control.h does that for them.
 *
 * The model: a list of attached FTDI devices, each with a description, a
 * serial number, the receive queue that FT_GetQueueStatus and FT_Read serve,
 * and the chip settings it received. A device described "Nembra" has a
 * simulated Korvat device (ksim::KorvatDevice) behind it: bytes written go to
 * it at the current time, and reads take what has arrived by then. Time comes
 * from a time source, the real monotonic clock unless one is installed. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest number of simulated devices. */
#define KORVAT_SIM_MAX_DEVICES 70
#define KORVAT_SIM_TEXT_SIZE 64

/* Faults, each with a value; 0 switches a fault off. A count of -1 means
 * "every time". */
enum KorvatSimFault {
    /* FT_ListDevices' number-only call answers this status. */
    KORVAT_SIM_COUNT_STATUS = 1,
    /* The next N description listings answer FT_IO_ERROR. */
    KORVAT_SIM_LISTINGS_FAIL = 2,
    /* FT_OpenEx fails: 1 without storing a handle, 2 storing one. */
    KORVAT_SIM_OPEN_FAILS = 3,
    /* The next N writes fail with FT_IO_ERROR, errno EIO, nothing sent. */
    KORVAT_SIM_WRITES_FAIL = 4,
    /* The next N writes answer FT_IO_ERROR with errno EINPROGRESS (Win32's
     * ERROR_IO_PENDING); the bytes still go out. */
    KORVAT_SIM_WRITES_PENDING = 5,
    /* The next N reads fail with FT_IO_ERROR, delivering nothing. */
    KORVAT_SIM_READS_FAIL = 6,
    /* The next N reads deliver their bytes but answer FT_IO_ERROR. */
    KORVAT_SIM_READS_FAIL_WITH_BYTES = 7,
    /* The next N queue queries answer FT_IO_ERROR and 0 bytes. */
    KORVAT_SIM_QUEUE_STATUS_FAILS = 8,
    /* The next N FT_GetBitMode calls answer FT_IO_ERROR. */
    KORVAT_SIM_GET_BIT_MODE_FAILS = 9,
    /* Description listings find this many more devices than were counted
     * (devices plugged in meanwhile), described "Extra". */
    KORVAT_SIM_DEVICES_ADDED_AT_LISTING = 10,
    /* FT_Read reports this many more bytes read than it was asked for. */
    KORVAT_SIM_READ_OVERCLAIM = 11,
};

/* The chip settings a device received, as last set; -1 where never set. */
struct KorvatSimChipSettings {
    int32_t latency;
    int32_t bitMask;
    int32_t bitMode;
    int64_t readTimeout;
    int64_t writeTimeout;
    int64_t baudRate;
    int32_t wordLength;
    int32_t stopBits;
    int32_t parity;
    int32_t resets; /* FT_ResetDevice calls */
    int32_t open;   /* 1 while opened */
};

/* One FT_ call: its name, its arguments in order (values, or pointer values
 * as integers), the text of a first argument that is a description, the
 * status it returned and the time it was made at (microseconds). */
struct KorvatSimCall {
    char name[32];
    uint64_t args[8];
    char text[KORVAT_SIM_TEXT_SIZE];
    uint32_t status;
    uint64_t timeMicros;
};

typedef uint64_t (*KorvatSimTimeSource)(void* context);

/* Back to the default scenario: one device described "Nembra" (serial
 * "KV000001") with a healthy bootloader at 9600 baud; no faults, no call
 * record, no device information list built, nothing open; the real clock. */
void KorvatSimReset(void);
/* Loads a key=value scenario file (see scenario.h); 0 on success, -1 when it
 * cannot be read or has a bad line (the model is then left at the default). */
int KorvatSimLoadScenario(const char* path);
/* Replaces the attached devices; `serials` may be NULL. Returns 0, or -1 when
 * `count` is above KORVAT_SIM_MAX_DEVICES. Closes every open device. */
int KorvatSimSetDevices(const char* const* descriptions, const char* const* serials,
                        uint32_t count);
/* Installs a time source (NULL: the real monotonic clock). */
void KorvatSimSetTimeSource(KorvatSimTimeSource source, void* context);
void KorvatSimSetFault(int fault, int32_t value);
/* The byte FT_GetBitMode reports for device `index`. */
void KorvatSimSetBitModeAnswer(uint32_t index, uint8_t value);
/* Puts bytes straight into device `index`'s receive queue. */
void KorvatSimQueueReceive(uint32_t index, const uint8_t* data, uint32_t count);
/* Bytes in device `index`'s receive queue that have arrived by now. */
uint32_t KorvatSimQueued(uint32_t index);
/* The bytes written to device `index` so far, in order (up to `max`); returns
 * how many were written in all. */
uint32_t KorvatSimWritten(uint32_t index, uint8_t* out, uint32_t max);
struct KorvatSimChipSettings KorvatSimSettings(uint32_t index);
/* The ksim::KorvatDevice behind device `index` (a C++ object; NULL when the
 * device has none). */
void* KorvatSimDevice(uint32_t index);
/* The call record. */
size_t KorvatSimCallCount(void);
int KorvatSimGetCall(size_t i, struct KorvatSimCall* out);
void KorvatSimClearCalls(void);
/* 1 when a description listing found a null pointer before it had filled
 * every device's buffer: the host's list was too short. */
int KorvatSimListOverrun(void);

#ifdef __cplusplus
}
#endif

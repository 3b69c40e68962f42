// Abstract driver: owns the input device that carries a driver's events and
// supplies the defaults of the poll device's driver interface.
//
// The driver contract:
// - Threads. The service's polling thread alone calls readEvents,
//   hasPendingEvents and getFd; its control threads call enable, setDelay,
//   batch and flush while the polling thread runs, and may call them from
//   several threads at once (a driver guards its control-side state
//   itself, as the heart-rate driver's lock does its mode stack). What the
//   polling thread shares with the control side is an atomic word or fixed
//   after construction; the one lock between them guards the PPG debug
//   capture file, which is off in normal use. Construction and destruction
//   overlap no other call.
// - Results. Every int operation returns 0 on success and a negative value
//   on failure, which the poll device passes on unchanged; where a driver
//   gives -1 or 0 instead of an error number, it is the design's code.
//   - readEvents: the number of events written, at most count, from data
//     onward; 0 when it had nothing to give, and for a count below 1 (with
//     an error line). A failed read of the input device gives the read's
//     negative result (minus errno, -EINVAL for a part of a record) in the
//     heart-rate and flush-completion drivers, and 0 with an error line in
//     the grip driver.
//   - enable: 0; -EINVAL for a handle outside 3 to 7 in the heart-rate
//     driver; -1 for a request it refuses (raw PPG running, the end-of-line
//     test) and, in both drivers, for an enable file that cannot be opened;
//     minus errno for a failed write, -EIO for a short one; -ENODEV once
//     the input device has gone (markInputGone), with nothing written. A
//     failed enabling changes nothing; a disable takes effect in the
//     driver whatever it returns, as the service never retries one. The
//     flush-completion driver gives 0 and does nothing.
//   - setDelay: 0; -1 when the poll_delay file cannot be opened; minus
//     errno or -EIO as enable's write. The handle is not examined.
//   - batch (the base's, for every driver): -EINVAL for a report latency;
//     otherwise 0, whatever setDelay gave.
//   - flush: 0; -1 for a handle the heart-rate or grip driver does not
//     serve, or a flush file that cannot be opened; the write's own result
//     (-1) when it fails; -EIO when it wrote no byte, as no answer would
//     come. A short write that got some bytes out counts as sent.
//   - The heart-rate driver's own enableFlicker gives -1 on every path;
//     its result is never examined.
// - Flush answers: the heart-rate and grip drivers give each flush that
//   returned 0 one completion, also when an overflow of their node threw
//   its answer away (FlushLedger.h).
// - hasPendingEvents is true while the driver holds an event that waits for
//   no readable descriptor (prepared by enable, parked when the caller's
//   buffer was full, owed for a flush answer the kernel threw away, or
//   complete in records already read into its ring);
//   the next readEvents delivers it without needing its descriptor to be
//   readable. It reads no file and changes nothing: it is asked on every
//   pass of the poll loop.
// - getFd is the descriptor the poll loop waits on, -1 when the device was
//   not found; a driver without one still answers every call.
// - getName and getVendor read one word of at most 63 characters into out,
//   which must hold 64 bytes, and always terminate it when they return 0.
#pragma once

#include <stdint.h>

#include <atomic>

#include <hardware/sensors.h>
#include <utils/SystemClock.h>

#include "drivers/base/kernel_paths.h"

#define SENSOR_MODULE_EXPORT __attribute__((visibility("default")))

// The IIO devices directory that findTypeByName scans, ending in a slash;
// tools may point it elsewhere.
extern SENSOR_MODULE_EXPORT const char* iio_dir;

class SensorBase {
public:
    // An input descriptor opened elsewhere (a pipe, for instance) that a
    // driver is built on instead of finding its device.
    struct InputDescriptor {
        int fd;
    };

    SensorBase(const char* device_path, const char* input_name);
    // Null adopted: finds the input device by input_name. Otherwise owns
    // adopted->fd from now on and touches no kernel file; event_node stays
    // empty, so the driver has no control directory.
    SensorBase(const char* device_path, const char* input_name, const InputDescriptor* adopted);
    virtual ~SensorBase();

    virtual int readEvents(sensors_event_t* data, int count) = 0;
    virtual bool hasPendingEvents() const;
    virtual int getFd() const;
    virtual int setDelay(int handle, int64_t ns);
    virtual int enable(int handle, int enabled) = 0;
    virtual int batch(int handle, int flags, int64_t period_ns, int64_t timeout);
    virtual int flush(int handle);

    // False when the driver could not get what it needs to work (its ring):
    // the poll device is then not opened.
    bool constructed() const { return !allocation_failed; }

    // Told by the poll device when it leaves the input device out of its
    // polls, as the device has gone. The driver then writes no kernel file
    // for enable: a disable changes its bookkeeping all the same and gives
    // -ENODEV. Called on the poll thread, read on the control threads: a
    // flag that carries nothing else, so relaxed.
    void markInputGone() { input_gone.store(true, std::memory_order_relaxed); }

    // Set by the poll loop before each readEvents: whether its last poll
    // found the descriptor readable. A driver asked only for what it holds
    // reads nothing then, as a read of an empty blocking node would wait for
    // the next frame. Poll thread only; true for a driver used without the
    // poll loop.
    void setInputReadable(bool readable) { input_readable = readable; }

    // The event clock, read once per sample.
    int64_t getTimestamp() { return android::elapsedRealtimeNano(); }
    int openLink(const char* input_name);

    // Discovery by other means than the link directory, and small sysfs files.
    int openInput(const char* input_name);
    int open_device(const char* path, const char* input_name);
    int close_device();
    int findTypeByName(const char* name, const char* type);
    int openIio(const char* name);
    int getName(const char* sensor, char* out);
    int getVendor(const char* sensor, char* out);
    int write_sysfs_int(char* path, int value);

    // Bit h is set while a flush that the default flush() sent for handle h is
    // outstanding. Changed from a control thread and from the poll thread, so
    // every update is an atomic read-modify-write (setFlushBit/clearFlushBit).
    SENSOR_MODULE_EXPORT static uint32_t flush_state;

    static void setFlushBit(int handle);
    static void clearFlushBit(int handle);

protected:
    const char* device_path;
    const char* input_name;
    char event_node[kernel::kPathSize];
    int device_fd;
    int input_fd;
    // Set by a driver whose ring could not be allocated.
    bool allocation_failed;

    bool inputGone() const { return input_gone.load(std::memory_order_relaxed); }
    bool inputReadable() const { return input_readable; }

    // Whether the evdev node behind fd carries the name input_name.
    static bool hasEvdevName(int fd, const char* input_name);

    // A driver's own flush request: handle written to the flush file at path;
    // the error lines name the driver. 0, -1 when the file cannot be opened,
    // the failed write's result, or -EIO when it wrote no byte.
    static int writeFlushRequest(const char* driver, const char* path, int handle);

private:
    std::atomic<bool> input_gone;
    bool input_readable;
};

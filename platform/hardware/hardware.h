// Hardware-module loader records, laid out as the Android 7.1 ABI expects.
#pragma once

#include <stdint.h>
#include <sys/cdefs.h>

// Describes how a loader reaches a device: the module record points to its methods, whose open
// takes the module and an id and hands a device back through its last argument. The device points
// back to its module and carries the close that ends its use. Field order and widths are the
// contract here.
__BEGIN_DECLS

#define MAKE_TAG_CONSTANT(A, B, C, D) (((A) << 24) | ((B) << 16) | ((C) << 8) | (D))

#define HARDWARE_MODULE_TAG MAKE_TAG_CONSTANT('H', 'W', 'M', 'T')
#define HARDWARE_DEVICE_TAG MAKE_TAG_CONSTANT('H', 'W', 'D', 'T')

#define HARDWARE_MAKE_API_VERSION(maj, min) ((((maj)&0xff) << 8) | ((min)&0xff))
#define HARDWARE_MAKE_API_VERSION_2(maj, min, hdr) \
    ((((maj)&0xff) << 24) | (((min)&0xff) << 16) | ((hdr)&0xffff))
#define HARDWARE_MODULE_API_VERSION(maj, min) HARDWARE_MAKE_API_VERSION(maj, min)
#define HARDWARE_DEVICE_API_VERSION_2(maj, min, hdr) HARDWARE_MAKE_API_VERSION_2(maj, min, hdr)

#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

// The reserved words are pointer-sized on both targets.
#if defined(__LP64__)
typedef uint64_t hw_reserved_word_t;
#else
typedef uint32_t hw_reserved_word_t;
#endif

struct hw_module_t;
struct hw_device_t;

typedef struct hw_module_methods_t {
    int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
} hw_module_methods_t;

typedef struct hw_module_t {
    uint32_t tag;
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char* id;
    const char* name;
    const char* author;
    struct hw_module_methods_t* methods;
    void* dso;
    // With 4-byte pointers the fields above fill 7 words, so 25 more give 32 words, or 128 bytes.
    hw_reserved_word_t reserved[32 - 7];
} hw_module_t;

typedef struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    struct hw_module_t* module;
    // Holds close at a fixed offset: 60 bytes with 4-byte pointers, 112 with 8-byte ones.
    hw_reserved_word_t reserved[12];
    int (*close)(struct hw_device_t* device);
} hw_device_t;

__END_DECLS

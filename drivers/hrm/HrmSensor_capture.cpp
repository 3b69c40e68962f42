// PPG debug capture: raw samples of the heart-rate mode as CSV rows on the
// data partition, while the kernel's debug switch is on.
#define LOG_TAG "SensorsBio"

#include "drivers/hrm/HrmSensor_common.h"

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "drivers/base/ScopedLock.h"
#include "drivers/base/log_macros.h"

namespace {

constexpr const char* kCaptureDir = "/data/HRM_debug/";
constexpr const char* kKeepMarker = "/data/HRM_debug/hrm_debug";
constexpr const char* kSumsHeader = "SUM-IR, SUM-R, IR-LED, R-LED\n";

// Keeps a row from reaching a descriptor that the control thread has closed
// (and the process reused) meanwhile. Capture is off in normal use, so one
// lock for every driver costs nothing.
pthread_mutex_t capture_lock = PTHREAD_MUTEX_INITIALIZER;

// Every piece of the file is followed by its NUL byte, as the kernel files
// are written; a failed write only leaves the row incomplete.
__attribute__((format(printf, 2, 3))) void writePiece(int fd, const char* format, ...) {
    char text[80];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // A piece cut to the buffer is written as far as it got.
    if (len < 0) return;
    (void)!kernel::writeWithNul(fd, text);
}

// What the shell's "*.csv" selects: no name that starts with a dot.
bool matchesCsvGlob(const char* name) {
    size_t len = strlen(name);
    return name[0] != '.' && len >= 4 && strcmp(name + len - 4, ".csv") == 0;
}

// In-process rather than through a shell: a child would inherit the sensor
// service's descriptors.
void removeEarlierCaptures() {
    DIR* dir = opendir(kCaptureDir);
    if (dir == nullptr) return;
    const int dir_fd = dirfd(dir);
    const struct dirent* entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (!matchesCsvGlob(entry->d_name)) continue;
        // A symbolic link is removed itself, never followed; directories
        // stay.
        struct stat st;
        if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            unlinkat(dir_fd, entry->d_name, 0);
    }
    closedir(dir);
}

unsigned int readLedCurrent() {
    char text[kernel::kAttributeMax];
    const ssize_t len = kernel::readAttribute(kernel::path::kLedCurrent, text, sizeof(text));
    if (len < 0) {
        LOGE("HrmSensor_common::led_current file open error.");
        return 0;
    }
    return HrmSensor_common::ledCurrentOf(text, static_cast<size_t>(len));
}

}  // namespace

// The kernel file holds the LED currents as one hexadecimal value of up to
// four digits, "0x" before them allowed: IR in the low byte, RED in the byte
// above ("2A1F": RED 0x2A, IR 0x1F). The digits end at the first other
// character; without a digit the value is 0, and it never exceeds 16 bits.
unsigned int HrmSensor_common::ledCurrentOf(const char* text, size_t len) {
    char word[16];
    if (!kernel::parseWord(text, len, word, sizeof(word))) return 0;
    const char* digit = word;
    if (digit[0] == '0' && (digit[1] == 'x' || digit[1] == 'X')) digit += 2;
    unsigned int value = 0;
    for (int taken = 0; taken < 4 && isxdigit(static_cast<unsigned char>(*digit));
         ++taken, ++digit) {
        const char c = static_cast<char>(tolower(static_cast<unsigned char>(*digit)));
        value = value << 4 | static_cast<unsigned int>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return value;
}

// The chip name comes from a kernel file: with its slashes replaced it stays
// one file name inside the capture directory. Year and month are widened:
// no time may overflow them.
void HrmSensor_common::captureFileName(const char* chip_name, const struct tm& local, char* out,
                                       size_t size) {
    char chip[sizeof(HrmSensor_common::chip_name)];
    snprintf(chip, sizeof(chip), "%s", chip_name);
    std::replace(chip, chip + strlen(chip), '/', '_');
    snprintf(out, size, "%s%s_ppg_%02lld%02lld%02d-%02d%02d%02d.csv", kCaptureDir, chip,
             local.tm_year + 1900LL, local.tm_mon + 1LL, local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec);
}

int HrmSensor_common::logPPGData(int on) {
    if (!getDebugMode()) return 0;
    ScopedLock guard(capture_lock);

    if (on == 0) {
        LOGD("HrmSensor_common::close csv");
        if (ppg_log_fd < 0) return 0;
        close(ppg_log_fd);
        ppg_log_fd = -1;
        return 1;
    }

    LOGD("HrmSensor_common::open csv");
    if (access(kKeepMarker, F_OK) != 0) {
        removeEarlierCaptures();
        LOGD("HrmSensor_common::remove previous data");
    }

    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);

    if (mkdir(kCaptureDir, 0700) != 0) LOGD("HrmSensor_common::HRM_debug file already exist");

    char path[128];
    captureFileName(chip_name, local, path, sizeof(path));

    // A stop refused by the debug switch can leave the earlier file open.
    if (ppg_log_fd >= 0) close(ppg_log_fd);
    ppg_log_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0644);
    if (ppg_log_fd < 0) {
        LOGD("HrmSensor_common::PPGData file open error.");
        return 0;
    }

    int flags = fcntl(ppg_log_fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) {
        LOGD("HrmSensor_common::open PPG_data O_NONBLOCK mode");
        if (chip_type == kChipAdi) {
            for (int i = 1; i <= 4; ++i) writePiece(ppg_log_fd, "IRCh%d, ", i);
            for (int i = 1; i <= 4; ++i) writePiece(ppg_log_fd, "RCh%d, ", i);
        }
        writePiece(ppg_log_fd, "%s", kSumsHeader);
    }
    return 1;
}

void HrmSensor_common::saveChData(unsigned int* channels, int sum_ir, int sum_red) {
    ScopedLock guard(capture_lock);
    if (ppg_log_fd < 0) return;
    const unsigned int led = readLedCurrent();
    if (chip_type == kChipAdi) {
        // IR channels 1 to 4 first, then RED 1 to 4.
        for (int i = 0; i < HRM_ABS_CHANNELS; ++i)
            writePiece(ppg_log_fd, "%d, ", static_cast<int>(channels[(i + 4) % HRM_ABS_CHANNELS]));
    }
    writePiece(ppg_log_fd, "%d, %d, 0x%02X, 0x%02X\n", sum_ir, sum_red, led & 0xFF,
               (led >> 8) & 0xFF);
}

bool HrmSensor_common::getDebugMode() {
    // A number of up to nine characters.
    char word[10] = {};
    if (kernel::readWord(kernel::path::kHrmDebug, word, sizeof(word)) ==
        kernel::WordRead::kNoFile) {
        LOGE("HrmSensor_common::hrm_debug file open error.");
        return false;
    }
    int value = 0;
    if (sscanf(word, "%d", &value) != 1) value = 0;
    LOGD("HrmSensor_common::hrm_debug : %d", value);
    return value == HRM_DEBUG_CAPTURE_ON;
}

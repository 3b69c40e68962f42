# sensors.bio.so for an Android 7.1 device tree: the module alone, from hal/
# and drivers/. Everything else here is host-only (platform/'s stand-ins,
# sim/, tools/, tests/, bench/): this file includes no makefile below it, so
# the stand-in flicker libraries of sim/, which carry the vendors' library
# names, can never be built or installed. The flicker libraries are not
# linked either: the module loads them at run time and falls back without
# them. 7.1's make stops at the first Android.mk it meets in a folder tree:
# the board's own Android.mk takes this one in, through
# $(call all-makefiles-under,$(LOCAL_PATH)). Android.bp holds the same
# module for 8.0 and later; a tree uses one of the two. Add sensors.bio to
# PRODUCT_PACKAGES and set ro.hardware.sensors=bio.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := sensors.bio
LOCAL_MODULE_RELATIVE_PATH := hw
LOCAL_MODULE_TAGS := optional
LOCAL_SRC_FILES := \
    drivers/base/FlushLedger.cpp \
    drivers/base/InputEventCircularReader.cpp \
    drivers/base/InputFrame.cpp \
    drivers/base/MetaEvent.cpp \
    drivers/base/SensorBase.cpp \
    drivers/base/SensorBaseDiscovery.cpp \
    drivers/base/kernel_files.cpp \
    drivers/grip/GripSensor.cpp \
    drivers/hrm/HrmSensor_capture.cpp \
    drivers/hrm/HrmSensor_construct.cpp \
    drivers/hrm/HrmSensor_decode.cpp \
    drivers/hrm/HrmSensor_modes.cpp \
    hal/record_layout.cpp \
    hal/sensor_lists.cpp \
    hal/sensors_module.cpp \
    hal/sensors_poll_context.cpp
LOCAL_C_INCLUDES := $(LOCAL_PATH)
LOCAL_CFLAGS := -Wall -Wextra -Werror -fvisibility=hidden
LOCAL_CPPFLAGS := -std=gnu++14 -fvisibility-inlines-hidden
LOCAL_SHARED_LIBRARIES := liblog libcutils libutils libdl
# Only HMI, iio_dir and SensorBase::flush_state are exported.
LOCAL_LDFLAGS := -Wl,--version-script,$(LOCAL_PATH)/hal/sensors.bio.map
LOCAL_ADDITIONAL_DEPENDENCIES := $(LOCAL_PATH)/hal/sensors.bio.map
include $(BUILD_SHARED_LIBRARY)

# cmake -DSOURCE_DIR=... -DMODULE_SOURCES_FILE=... -P CheckAndroidBuildFiles.cmake
# Checks that Android.mk and Android.bp build what CMake builds as the
# module (MODULE_SOURCES_FILE: one source a line, relative to SOURCE_DIR),
# link only the platform's libraries, and are the tree's only Android build
# files, so nothing host-only can reach a device.
file(STRINGS ${MODULE_SOURCES_FILE} module_sources)
set(problems "")

# compare(FILE LISTED): every module source listed once, nothing else.
function(compare file listed)
  set(found "")
  foreach(source ${module_sources})
    list(FIND listed ${source} at)
    if(at EQUAL -1)
      string(APPEND problems "${file} lacks the module source ${source}\n")
    endif()
  endforeach()
  foreach(source ${listed})
    list(FIND module_sources ${source} at)
    if(at EQUAL -1)
      string(APPEND problems "${file} lists ${source}, which is no module source\n")
    endif()
    list(FIND found ${source} at)
    if(NOT at EQUAL -1)
      string(APPEND problems "${file} lists ${source} twice\n")
    endif()
    list(APPEND found ${source})
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

# expect(FILE WHAT ACTUAL EXPECTED)
function(expect file what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    string(APPEND problems "${file}: ${what} is \"${actual}\", not \"${expected}\"\n")
  endif()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

# Android.mk: "NAME := value", continued over lines ending in a backslash.
file(READ ${SOURCE_DIR}/Android.mk mk)
string(REGEX REPLACE "\\\\\n" " " mk "${mk}")
function(mk_value name out)
  string(REGEX MATCH "\n${name} := ([^\n]*)" match "${mk}")
  string(STRIP "${CMAKE_MATCH_1}" value)
  string(REGEX REPLACE "[ \t]+" ";" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Android.bp: "name: value" with quoted strings, lists in brackets, true or
# false.
file(READ ${SOURCE_DIR}/Android.bp bp)
function(bp_value name out)
  string(REGEX MATCH "\n[ ]*${name}: (\\[[^]]*\\]|\"[^\"]*\"|true|false)" match "${bp}")
  set(items "${CMAKE_MATCH_1}")
  if(items MATCHES "^[[\"]")
    string(REGEX MATCHALL "\"[^\"]*\"" items "${items}")
    string(REPLACE "\"" "" items "${items}")
  endif()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

mk_value(LOCAL_SRC_FILES mk_sources)
compare(Android.mk "${mk_sources}")
bp_value(srcs bp_sources)
compare(Android.bp "${bp_sources}")

# Each field: its value (a list, separated by "|"), its Android.mk and
# Android.bp names ("-" where that file has none). A Soong-era tree keeps the
# module in /vendor, where only libhardware's header library brings
# <hardware/sensors.h>.
set(fields
  "sensors.bio LOCAL_MODULE name"
  "hw LOCAL_MODULE_RELATIVE_PATH relative_install_path"
  "liblog|libcutils|libutils|libdl LOCAL_SHARED_LIBRARIES shared_libs"
  "-Wl,--version-script,$(LOCAL_PATH)/hal/sensors.bio.map LOCAL_LDFLAGS -"
  "hal/sensors.bio.map - version_script"
  "true - vendor"
  "libhardware_headers - header_libs"
  "gnu++14 - cpp_std")
foreach(field ${fields})
  string(REPLACE " " ";" parts "${field}")
  list(GET parts 0 expected)
  list(GET parts 1 mk_name)
  list(GET parts 2 bp_name)
  string(REPLACE "|" ";" expected "${expected}")
  if(NOT mk_name STREQUAL "-")
    mk_value(${mk_name} actual)
    expect(Android.mk ${mk_name} "${actual}" "${expected}")
  endif()
  if(NOT bp_name STREQUAL "-")
    bp_value(${bp_name} actual)
    expect(Android.bp ${bp_name} "${actual}" "${expected}")
  endif()
endforeach()

string(REGEX MATCHALL "include [^\n]*" mk_includes "${mk}")
expect(Android.mk "what it includes" "${mk_includes}"
  "include $(CLEAR_VARS);include $(BUILD_SHARED_LIBRARY)")
string(REGEX MATCHALL "\n[a-z_]+ {" bp_modules "${bp}")
list(LENGTH bp_modules bp_module_count)
expect(Android.bp "the number of modules" "${bp_module_count}" 1)

# No other Android build file, outside the build trees.
file(GLOB tops RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(top ${tops})
  if(IS_DIRECTORY ${SOURCE_DIR}/${top} AND NOT top MATCHES "^(build|\\.)")
    file(GLOB_RECURSE others RELATIVE ${SOURCE_DIR}
      ${SOURCE_DIR}/${top}/Android.mk ${SOURCE_DIR}/${top}/Android.bp)
    foreach(other ${others})
      string(APPEND problems "${other}: a device build would find it; only the root's build files may exist\n")
    endforeach()
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "Android build files out of step with CMake:\n${problems}")
endif()
list(LENGTH module_sources count)
message(STATUS "Android.mk and Android.bp build the ${count} module sources, nothing else")

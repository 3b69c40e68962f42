# cmake -DREADELF=... -DLIBRARY=... -DOBJECTS_FILE=... -DLOAD_TIME_CODE=ON|OFF
#       -P CheckModuleBinary.cmake
# Checks the module as a device loads it: sensors.bio.so (LIBRARY) imports
# no unwinding or type-info symbol, so it was built without exceptions and
# run-time type information, and nothing of the C++ library that throws or
# terminates (a throw in the sensor service ends system_server); with
# LOAD_TIME_CODE, no module object
# (OBJECTS_FILE: one a line) runs code when it is loaded or at exit, which
# system_server would run for it: no .init_array or .ctors entry, no
# __cxa_atexit. Instrumented trees skip that part, as the instrumentation
# adds a constructor to every object.
set(problems "")

# undefined_symbols(FILE DYNAMIC OUT): the names FILE leaves to others.
function(undefined_symbols file dynamic out)
  if(dynamic)
    set(table --dyn-syms)
  else()
    set(table --syms)
  endif()
  execute_process(COMMAND ${READELF} -W ${table} ${file}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} cannot read ${file}")
  endif()
  string(REGEX MATCHALL " UND [^\n]+" entries "${listing}")
  set(names "")
  foreach(entry ${entries})
    string(REGEX REPLACE "^ UND ([^@ ]+).*" "\\1" name "${entry}")
    list(APPEND names ${name})
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Itanium and ARM EHABI unwinding, exception handling and type information;
# the C++ library's throwing helpers, libstdc++'s std::__throw_* and libc++'s
# std::__1::__throw_* and the members of that name of its containers'
# bases (a std::vector::at or a std::mutex::lock calls one), the runtime's
# own throws, and std::terminate; and libc++'s mutex locks, which throw
# inside the library (a device's libc++ is built with exceptions).
set(forbidden_imports
  "^_Unwind_" "^__gxx_personality_" "^__cxa_end_cleanup$" "^__aeabi_unwind_cpp_pr"
  "^__cxa_(allocate_exception|throw|rethrow|begin_catch|end_catch|call_unexpected)$"
  "^_ZTI" "^_ZTS" "^_ZTV.*_type_info" "^__dynamic_cast$"
  "^_ZN?K?St.*[0-9]__throw_" "^__cxa_(throw_bad_array_new_length|bad_cast|bad_typeid)$"
  "^_ZSt9terminatev$"
  "^_ZNSt3__1[0-9]+(recursive_)?(timed_)?mutex4lockEv$")
undefined_symbols(${LIBRARY} ON imports)
foreach(name ${imports})
  foreach(pattern ${forbidden_imports})
    if(name MATCHES "${pattern}")
      string(APPEND problems "${LIBRARY} imports ${name}\n")
    endif()
  endforeach()
endforeach()

if(LOAD_TIME_CODE)
  file(STRINGS ${OBJECTS_FILE} objects)
  foreach(object ${objects})
    execute_process(COMMAND ${READELF} -W --sections ${object}
      OUTPUT_VARIABLE sections RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${READELF} cannot read ${object}")
    endif()
    string(REGEX MATCHALL "\\.(init_array|ctors)[^ ]*" load_sections "${sections}")
    if(load_sections)
      list(REMOVE_DUPLICATES load_sections)
      string(APPEND problems "${object} has a static constructor (${load_sections})\n")
    endif()
    undefined_symbols(${object} OFF calls)
    list(FIND calls __cxa_atexit at)
    if(NOT at EQUAL -1)
      string(APPEND problems "${object} registers an exit-time destructor (__cxa_atexit)\n")
    endif()
  endforeach()
endif()

if(problems)
  message(FATAL_ERROR "sensors.bio.so is not built as a device loads it:\n${problems}")
endif()

# The DLL's own objects have no dynamic initializer, no atexit destructor and no
# exception path: nm of the archives and the entry object that make zavcfg.dll shows
# no "_GLOBAL__sub_I_" (a dynamic initializer), no "__tcf_" (a destructor registered
# with atexit), no reference to atexit and none to __gxx_personality_v0 (unwinding).
#   cmake -DNM=... -DOBJECTS="a;b;..." -P dll_globals.cmake
set(found "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]*(_GLOBAL__sub_I_|__tcf_|_atexit|__gxx_personality_v0)[^\n]*"
         hits "${symbols}")
  foreach(hit IN LISTS hits)
    string(APPEND found "${object}: ${hit}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "dynamic initializers, atexit destructors or unwinding:\n${found}")
endif()
message(STATUS "no dynamic initializers, atexit destructors or unwinding in ${OBJECTS}")

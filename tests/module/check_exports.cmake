# Fails unless the dynamic symbols that MODULE defines are exactly the
# engine, pool and module entry points.  Run with -DNM=... -DMODULE=...
set(expected
  emacs_module_init olb_break_batch olb_break_with_prefixes olb_cleanup
  olb_global olb_init olb_pool_create olb_pool_default_threads
  olb_pool_destroy olb_pool_submit olb_pool_wait olb_result_destroy
  plugin_is_GPL_compatible)

execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(defined "")
foreach(line IN LISTS lines)
  # AddressSanitizer adds one __odr_asan marker per exported variable.
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    set(name ${CMAKE_MATCH_1})
    if(NOT name MATCHES "^__odr_asan")
      list(APPEND defined ${name})
    endif()
  endif()
endforeach()
list(SORT defined)
list(SORT expected)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "olb.so defines\n  ${defined}\nbut should define exactly\n  ${expected}")
endif()

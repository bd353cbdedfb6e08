# The kernel files built for AVX2 must define nothing the linker
# could pick in place of another file's copy: an inline function left out of
# line there (a weak symbol) would carry wide instructions into code that
# runs on any processor. Run with -DOBJECTS=<the raster library's objects>.
find_program(NM nm REQUIRED)
set(found_kernels 0)
foreach(object IN LISTS OBJECTS)
  if(NOT object MATCHES "_avx2\\.cpp\\.o$")
    continue()
  endif()
  math(EXPR found_kernels "${found_kernels} + 1")
  execute_process(COMMAND ${NM} -C ${object} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]* [WVu] [^\n]*" weak "${symbols}")
  if(weak)
    string(REPLACE ";" "\n  " listed "${weak}")
    message(FATAL_ERROR "${object} defines shared (weak) symbols:\n  ${listed}")
  endif()
endforeach()
if(found_kernels EQUAL 0)
  message(FATAL_ERROR "no AVX kernel objects among: ${OBJECTS}")
endif()
message(STATUS "${found_kernels} wide kernel files define only their own functions")

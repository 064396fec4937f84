# Warnings on for our own targets; call velkor_warnings(<target>).
function(velkor_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference)
  # GCC 12 reports libstdc++'s own stream and string internals as null dereferences once
  # optimising; the check stays on in the debug and sanitizer builds.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-Wno-null-dereference>)
  endif()
  if(VELKOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
option(VELKOR_WERROR "Treat warnings as errors" OFF)
# Source paths in log entries are relative to the project root.
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")

# Warnings on for our own targets; call velkor_warnings(<target>).
function(velkor_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual)
  # -Wnull-dereference is left out: at -O2 GCC 12 reports it inside library headers (CLI11).
  if(VELKOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
option(VELKOR_WERROR "Treat warnings as errors" OFF)
# Source paths in log entries are relative to the project root.
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")

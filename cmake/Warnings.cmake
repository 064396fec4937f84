# Warnings on for our own targets; call velkor_warnings(<target>).
function(velkor_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference)
  # GCC 12 at -O2 reports a null string inside CLI11's option-name splitting that cannot occur;
  # programs that link CLI11 do without that one warning.
  target_compile_options(${target} PRIVATE
    "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<IN_LIST:CLI11::CLI11,$<TARGET_PROPERTY:LINK_LIBRARIES>>>:-Wno-null-dereference>")
  if(VELKOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
option(VELKOR_WERROR "Treat warnings as errors" OFF)
# Source paths in log entries are relative to the project root.
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")

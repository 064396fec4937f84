# Resources inside program files, found at run time by numeric id through the file's path
# (core/include/velkor/image/resource_stream.hpp reads them back).
#
# velkor_embed_resource(<target> <id> <file> [TYPE <type>] [DEPENDS <targets>...])
#   Puts <file> into <target>'s "velkor_rsrc" ELF section as resource <id> of <type>
#   (default 10, RCDATA); on Windows into the program's own resources, through one
#   windres script per target. DEPENDS names the targets that produce <file> when it is
#   generated.
# velkor_embed_firmware(<target>)
#   Embeds the build's firmware image (VELKOR_EMBEDDED_IMAGE, else the generated sample) under
#   VELKOR_EMBEDDED_IMAGE_ID.
function(velkor_embed_resource target id file)
  cmake_parse_arguments(R "" "TYPE" "DEPENDS" ${ARGN})
  if(NOT R_TYPE)
    set(R_TYPE 10)
  endif()
  get_filename_component(abs "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(WIN32)
    _velkor_embed_rc(${target} ${id} ${R_TYPE} "${abs}")
    if(R_DEPENDS)
      add_dependencies(${target} ${R_DEPENDS})
    endif()
    return()
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/velkor_rsrc/${target}_${R_TYPE}_${id}.cpp")
  # Each entry: "VKRS", type, id, reserved, size (8 bytes), the data, padding to 8.
  file(CONFIGURE OUTPUT "${out}" CONTENT [=[
// Generated: resource @R_TYPE@/@id@ from @abs@
asm(R"(
    .pushsection velkor_rsrc, "a", %progbits
    .balign 8
    .ascii "VKRS"
    .long @R_TYPE@
    .long @id@
    .long 0
    .quad 2f - 1f
1:
    .incbin "@abs@"
2:
    .balign 8
    .popsection
)");
]=] @ONLY)
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${abs}")
  target_sources(${target} PRIVATE "${out}")
  if(R_DEPENDS)
    add_dependencies(${target} ${R_DEPENDS})
  endif()
endfunction()

# Windows: "<id> <type> <file>" lines, all of a target's resources in one script.
function(_velkor_embed_rc target id type abs)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/velkor_rsrc/${target}.rc")
  string(REPLACE "\\" "/" rc_path "${abs}")
  set_property(GLOBAL APPEND PROPERTY _VELKOR_RC_${target} "${id} ${type} \"${rc_path}\"")
  get_property(lines GLOBAL PROPERTY _VELKOR_RC_${target})
  list(JOIN lines "\n" body)
  file(CONFIGURE OUTPUT "${rc}" CONTENT "// Generated: resources of ${target}\n${body}\n")
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${abs}")
  get_property(added GLOBAL PROPERTY _VELKOR_RC_ADDED_${target})
  if(NOT added)
    set_property(GLOBAL PROPERTY _VELKOR_RC_ADDED_${target} TRUE)
    target_sources(${target} PRIVATE "${rc}")
  endif()
endfunction()

function(velkor_embed_firmware target)
  if(VELKOR_EMBEDDED_IMAGE)
    # A relative path names a file of the source tree.
    get_filename_component(image "${VELKOR_EMBEDDED_IMAGE}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
    velkor_embed_resource(${target} ${VELKOR_EMBEDDED_IMAGE_ID} "${image}")
  else()
    velkor_embed_resource(${target} ${VELKOR_EMBEDDED_IMAGE_ID} "${VELKOR_SAMPLE_IMAGE_FILE}"
                          DEPENDS velkor_sample_image)
  endif()
endfunction()

# The generated sample image (tools/); set here so every folder sees the same path.
set(VELKOR_SAMPLE_IMAGE_FILE "${CMAKE_BINARY_DIR}/resources/sample-image.bin")
set(VELKOR_SAMPLE_IMAGE_VERSION "1.12.0_02.16")

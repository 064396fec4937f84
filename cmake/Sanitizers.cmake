if(VELKOR_SANITIZE)
  add_compile_options(-fsanitize=${VELKOR_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VELKOR_SANITIZE})
endif()
# The fuzz build instruments everything for coverage and memory errors; only the fuzz targets
# link libFuzzer's main (velkor_add_fuzzer in fuzz/).
if(VELKOR_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

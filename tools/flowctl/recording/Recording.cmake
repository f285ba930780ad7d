# The recording room's MCAP part: the writer and reader of the format, with
# the chunk compressions of Debian's libzstd and liblz4 and the CRC32 of
# zlib, and the JSON Schema built from a type code.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MCAP_ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(MCAP_LZ4 REQUIRED IMPORTED_TARGET liblz4)
find_package(ZLIB REQUIRED)

target_sources(flowctl_recording PRIVATE
  flowctl/recording/JsonSchema.cpp
  flowctl/recording/McapReader.cpp
  flowctl/recording/McapRecording.cpp
  flowctl/recording/McapWriter.cpp)
target_compile_definitions(flowctl_recording PRIVATE TAVRIN_VERSION="${PROJECT_VERSION}")
target_link_libraries(flowctl_recording PRIVATE PkgConfig::MCAP_ZSTD PkgConfig::MCAP_LZ4 ZLIB::ZLIB)
target_link_libraries(flowctl_core PRIVATE PkgConfig::MCAP_ZSTD PkgConfig::MCAP_LZ4 ZLIB::ZLIB)

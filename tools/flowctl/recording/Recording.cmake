# flowctl record and replay in MCAP: the writer and reader of the format,
# with the chunk compressions of Debian's libzstd and liblz4 and the CRC32
# of zlib.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MCAP_ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(MCAP_LZ4 REQUIRED IMPORTED_TARGET liblz4)
find_package(ZLIB REQUIRED)

target_sources(flowctl_core PRIVATE
  flowctl/recording/JsonSchema.cpp
  flowctl/recording/McapReader.cpp
  flowctl/recording/McapRecording.cpp
  flowctl/recording/McapWriter.cpp)
target_link_libraries(flowctl_core PRIVATE PkgConfig::MCAP_ZSTD PkgConfig::MCAP_LZ4 ZLIB::ZLIB)

oxlen_fuzz(link_profiles LIBS core platform_kernel)
# Only the profile reader: the rest of the communication library is not needed.
target_sources(fuzz_link_profiles PRIVATE ${PROJECT_SOURCE_DIR}/lib_communication/net/LinkProfiles.cpp)

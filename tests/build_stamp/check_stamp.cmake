# Writes the build stamp header into FF_STAMP_DIR with STAMP_MODULE, under the
# SOURCE_DATE_EPOCH of the environment, and fails unless it holds exactly
# EXPECT_DATE and EXPECT_TIME.
file(REMOVE ${FF_STAMP_DIR}/build_stamp.h)
include(${STAMP_MODULE})
file(STRINGS ${FF_STAMP_DIR}/build_stamp.h defines REGEX "^#define ")
set(want "#define FF_BUILD_DATE \"${EXPECT_DATE}\";#define FF_BUILD_TIME \"${EXPECT_TIME}\"")
if(NOT defines STREQUAL want)
  message(FATAL_ERROR "SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}\n got:  ${defines}\n want: ${want}")
endif()

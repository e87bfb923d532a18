# The native build also runs the tests of the sanitizer and fuzzing builds of
# this target, when CYCLE_RMS_CHECK_BUILDS names their build folders. Their
# tests carry their own tag (CYCLE_RMS_TEST_TAG); their outputs take no part
# in the cross-target comparison, which reads only CYCLE_RMS_CROSS_BUILDS.
set(CYCLE_RMS_CHECK_BUILDS "" CACHE STRING "Build folders of sanitizer and fuzz builds, tested with this one")
if(NOT CMAKE_CROSSCOMPILING AND CYCLE_RMS_CHECK_BUILDS)
  set(includes "")
  foreach(dir IN LISTS CYCLE_RMS_CHECK_BUILDS)
    string(APPEND includes "if(EXISTS \"${dir}/CTestTestfile.cmake\")\n  subdirs(\"${dir}\")\nendif()\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/check_builds.cmake CONTENT "${includes}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
               ${CMAKE_BINARY_DIR}/check_builds.cmake)
endif()

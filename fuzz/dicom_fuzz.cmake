# SPDX-License-Identifier: BSD-3-Clause
# The DICOM reader's fuzz target: a libFuzzer program under VELDARIN_FUZZ,
# otherwise a replay of its seeds and kept inputs in the native suite. It
# links the tool's DICOM room as the tool does: veldarin_tool_dicom (with
# GDCM).
set(dicom_exe "")
if(VELDARIN_FUZZ)
  add_executable(dicom_fuzz "${CMAKE_CURRENT_SOURCE_DIR}/dicom_fuzz.cpp")
  target_link_options(dicom_fuzz PRIVATE -fsanitize=fuzzer)
  set(dicom_exe dicom_fuzz)
elseif(VELDARIN_BUILD_TESTS)
  add_executable(dicom_replay "${CMAKE_CURRENT_SOURCE_DIR}/dicom_fuzz.cpp"
                 replay_main.cpp)
  add_test(NAME replay_dicom
    COMMAND dicom_replay "${CMAKE_CURRENT_SOURCE_DIR}/corpus/dicom"
            "${PROJECT_SOURCE_DIR}/crashers/dicom")
  set(dicom_exe dicom_replay)
endif()
if(dicom_exe)
  target_link_libraries(${dicom_exe} PRIVATE veldarin_tool_dicom)
  set_target_properties(${dicom_exe} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzz")
endif()

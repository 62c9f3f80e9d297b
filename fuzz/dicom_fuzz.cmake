# The DICOM reader's fuzz target: a libFuzzer program under VELDARIN_FUZZ,
# otherwise a replay of its seeds and kept inputs in the native suite.
set(dicom_exe "")
find_package(GDCM REQUIRED)
find_package(PNG REQUIRED)
set(dicom_fuzz_sources
  "${CMAKE_CURRENT_SOURCE_DIR}/dicom_fuzz.cpp"
  "${PROJECT_SOURCE_DIR}/tools/dicom_io.cpp"
  "${PROJECT_SOURCE_DIR}/tools/dicom_write.cpp"
  "${PROJECT_SOURCE_DIR}/tools/frame_io.cpp"
  "${PROJECT_SOURCE_DIR}/tools/output_file.cpp"
  "${PROJECT_SOURCE_DIR}/tools/png_io.cpp")
if(VELDARIN_FUZZ)
  add_executable(dicom_fuzz ${dicom_fuzz_sources})
  target_link_options(dicom_fuzz PRIVATE -fsanitize=fuzzer)
  set(dicom_exe dicom_fuzz)
elseif(VELDARIN_BUILD_TESTS)
  add_executable(dicom_replay ${dicom_fuzz_sources} replay_main.cpp)
  add_test(NAME replay_dicom
    COMMAND dicom_replay "${CMAKE_CURRENT_SOURCE_DIR}/corpus/dicom"
            "${PROJECT_SOURCE_DIR}/crashers/dicom")
  set(dicom_exe dicom_replay)
endif()
if(dicom_exe)
  target_include_directories(${dicom_exe} PRIVATE "${PROJECT_SOURCE_DIR}/tools")
  target_link_libraries(${dicom_exe} PRIVATE veldarin gdcmMSFF PNG::PNG)
  set_target_properties(${dicom_exe} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzz")
endif()

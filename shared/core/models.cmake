# Build settings of the model catalogue and the model downloads, and the recogniser library.
set(VQ_MODEL_DOWNLOAD_HOST "downloads.velmora.app" CACHE STRING
    "Host (optionally host:port) that serves https://<host>/quilex/models/<id>/<file>")

# The expected SHA-256 of each published model file, one setting per file. A file whose setting is
# empty can never pass verification, so it is downloaded and then refused with "checksum".
set(vq_model_digest_settings
  FASTCONFORMER_ES_MODEL FASTCONFORMER_ES_TOKENS
  FASTCONFORMER_EN_MODEL FASTCONFORMER_EN_TOKENS
  PARAKEET_V3_ENCODER PARAKEET_V3_DECODER PARAKEET_V3_JOINER PARAKEET_V3_TOKENS
  GEMMA_4_E2B_GGUF GEMMA_4_E4B_GGUF)
foreach(name IN LISTS vq_model_digest_settings)
  set(VQ_MODEL_SHA256_${name} "" CACHE STRING "SHA-256 of the model file ${name}")
  if(NOT VQ_MODEL_SHA256_${name} MATCHES "^[0-9a-fA-F]+$" OR NOT VQ_MODEL_SHA256_${name} MATCHES "^.{64}$")
    list(APPEND vq_model_digests_unset ${name})
  endif()
endforeach()
if(vq_model_digests_unset)
  message(STATUS "Model digests not configured (downloads of these files will fail): ${vq_model_digests_unset}")
endif()

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/model_build_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/model_build_settings.h @ONLY)
target_include_directories(vq_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_compile_definitions(vq_core PRIVATE
  VQ_SHERPA_LIBRARY_PATH="${VQ_SHERPA_DIR}/libsherpa-onnx-c-api.so")

find_package(CURL 7.85 REQUIRED)
target_link_libraries(vq_core PRIVATE CURL::libcurl ${CMAKE_DL_LIBS})

# The model tests run against the fake download host and the generated tiny model (tools/).
set(vq_core_test_links vq::download_host CURL::libcurl)
set(vq_core_test_definitions
  VQ_TINY_CTC_MODEL_DIR="${CMAKE_BINARY_DIR}/test-models/tiny-ctc"
  VQ_TEST_SPEECH_WAV="${CMAKE_BINARY_DIR}/test-models/speech.wav"
  VQ_SHERPA_LIBRARY_PATH="${VQ_SHERPA_DIR}/libsherpa-onnx-c-api.so")

# Benchmark of transcribe() over the generated model; not part of ctest.
if(VQ_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(vq_recognizer_benchmark bench/recognizer_benchmark.cpp)
  target_compile_options(vq_recognizer_benchmark PRIVATE ${VQ_WARNINGS})
  target_compile_definitions(vq_recognizer_benchmark PRIVATE ${vq_core_test_definitions})
  target_link_libraries(vq_recognizer_benchmark PRIVATE vq_core benchmark::benchmark)
  add_dependencies(vq_recognizer_benchmark vq_test_models)
endif()

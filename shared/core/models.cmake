# Build settings of the model catalogue and the model downloads, and the recogniser library.
set(VQ_MODEL_DOWNLOAD_HOST "downloads.velmora.app" CACHE STRING
    "Host (optionally host:port) that serves https://<host>/quilex/models/<id>/<file>")

# The expected SHA-256 of each published model file, one setting per file, defaulting to the
# catalogue's own values. A model with any empty digest is "unavailable in this build": listed, never
# downloaded, never deleted by verification.
set(vq_model_digest_defaults
  FASTCONFORMER_ES_MODEL 9539b206ba7cb46231e24eb1f1d7269370bfd45209c549d70e2bfd0e9f3b021a
  FASTCONFORMER_ES_TOKENS 6191b4853e3654f053c42f6fd184ca53b402987aefdd6ff6baa68034d803ee85
  FASTCONFORMER_EN_MODEL ""
  FASTCONFORMER_EN_TOKENS ""
  PARAKEET_V3_ENCODER acfc2b4456377e15d04f0243af540b7fe7c992f8d898d751cf134c3a55fd2247
  PARAKEET_V3_DECODER 179e50c43d1a9de79c8a24149a2f9bac6eb5981823f2a2ed88d655b24248db4e
  PARAKEET_V3_JOINER 3164c13fc2821009440d20fcb5fdc78bff28b4db2f8d0f0b329101719c0948b3
  PARAKEET_V3_TOKENS d58544679ea4bc6ac563d1f545eb7d474bd6cfa467f0a6e2c1dc1c7d37e3c35d
  GEMMA_4_E2B_GGUF fa401b55b07ee70a54c6dae3903c783a6e65064312529ea57175cb5f8dec6634
  GEMMA_4_E4B_GGUF 676c35070db6dbe52f93e9c864ee0fba4eddea94b9c875d9cb10daff453fbaee)
# Build folders configured before the digests had defaults hold empty values; fill them in once.
set(vq_refresh_digests OFF)
if(NOT VQ_MODEL_DIGEST_DEFAULTS_SET)
  set(vq_refresh_digests ON)
endif()
set(vq_model_digest_unset_ids)
list(LENGTH vq_model_digest_defaults vq_n)
math(EXPR vq_last "${vq_n} - 1")
foreach(i RANGE 0 ${vq_last} 2)
  math(EXPR j "${i} + 1")
  list(GET vq_model_digest_defaults ${i} name)
  list(GET vq_model_digest_defaults ${j} default)
  if(vq_refresh_digests AND DEFINED CACHE{VQ_MODEL_SHA256_${name}} AND "$CACHE{VQ_MODEL_SHA256_${name}}" STREQUAL "")
    set(VQ_MODEL_SHA256_${name} "${default}" CACHE STRING "SHA-256 of the model file ${name}" FORCE)
  endif()
  set(VQ_MODEL_SHA256_${name} "${default}" CACHE STRING "SHA-256 of the model file ${name}")
  string(TOLOWER "${VQ_MODEL_SHA256_${name}}" digest)
  if(NOT digest STREQUAL "" AND NOT digest MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "VQ_MODEL_SHA256_${name} is not a SHA-256 in hexadecimal: ${digest}")
  endif()
  string(LENGTH "${digest}" digest_length)
  if(NOT digest STREQUAL "" AND NOT digest_length EQUAL 64)
    message(FATAL_ERROR "VQ_MODEL_SHA256_${name} must have 64 hexadecimal digits")
  endif()
  set(VQ_MODEL_SHA256_${name}_LOWER "${digest}")
  if(digest STREQUAL "")
    string(REGEX REPLACE "_(MODEL|TOKENS|ENCODER|DECODER|JOINER|GGUF)$" "" id "${name}")
    string(TOLOWER "${id}" id)
    string(REPLACE "_" "-" id "${id}")
    list(APPEND vq_model_digest_unset_ids ${id})
  endif()
endforeach()
set(VQ_MODEL_DIGEST_DEFAULTS_SET ON CACHE INTERNAL "The model digest settings hold the catalogue defaults")
if(vq_model_digest_unset_ids)
  list(REMOVE_DUPLICATES vq_model_digest_unset_ids)
  list(JOIN vq_model_digest_unset_ids ", " vq_unavailable_text)
  message(STATUS "Models unavailable in this build (no digest): ${vq_unavailable_text}")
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
  VQ_TINY_TRANSDUCER_MODEL_DIR="${CMAKE_BINARY_DIR}/test-models/tiny-transducer"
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

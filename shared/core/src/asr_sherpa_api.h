#pragma once
// The part of the sherpa-onnx 1.13.4 C API that the recogniser calls. The library ships no header,
// so the records are declared here and pinned with size and offset checks: a release that moves a
// field would otherwise write our paths into the wrong slots. Only x86_64 Linux is supported.

#include <cstddef>
#include <cstdint>

namespace vq::detail::sherpa {

extern "C" {

struct FeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
};

struct TransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

struct SingleModelConfig {  // paraformer, nemo_ctc, tdnn, dolphin, zipformer_ctc, ...
  const char* model;
};

struct WhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};

struct SenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
};

struct MoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
};

struct FireRedAsrModelConfig {
  const char* encoder;
  const char* decoder;
};

struct OfflineModelConfig {
  TransducerModelConfig transducer;
  SingleModelConfig paraformer;
  SingleModelConfig nemo_ctc;
  WhisperModelConfig whisper;
  SingleModelConfig tdnn;
  const char* tokens;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  SenseVoiceModelConfig sense_voice;
  MoonshineModelConfig moonshine;
  FireRedAsrModelConfig fire_red_asr;
  SingleModelConfig dolphin;
  SingleModelConfig zipformer_ctc;
  // The model families declared after zipformer_ctc (canary, wenet, omnilingual, medasr, funasr-nano,
  // fire-red CTC, cohere, qwen3-asr). We never use them; zero bytes read as unset in every one.
  unsigned char later_models[256];
};

struct OfflineLmConfig {
  const char* model;
  float scale;
};

struct HomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};

struct OfflineRecognizerConfig {
  FeatureConfig feat_config;
  OfflineModelConfig model_config;
  OfflineLmConfig lm_config;
  const char* decoding_method;
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  HomophoneReplacerConfig hr;
};

struct OfflineRecognizerResult {
  const char* text;
  float* timestamps;
  int32_t count;
  const char* tokens;
  const char* const* tokens_arr;
  const char* json;
  const char* lang;
  const char* emotion;
  const char* event;
  float* durations;
  float* ys_log_probs;
  const float* segment_timestamps;
  const float* segment_durations;
  const char* segment_texts;
  const char* const* segment_texts_arr;
  int32_t segment_count;
};

struct OfflineRecognizer;
struct OfflineStream;

using GetVersionStrFn = const char* (*)();
using CreateOfflineRecognizerFn = const OfflineRecognizer* (*)(const OfflineRecognizerConfig*);
using DestroyOfflineRecognizerFn = void (*)(const OfflineRecognizer*);
using CreateOfflineStreamFn = const OfflineStream* (*)(const OfflineRecognizer*);
using DestroyOfflineStreamFn = void (*)(const OfflineStream*);
using AcceptWaveformOfflineFn = void (*)(const OfflineStream*, int32_t, const float*, int32_t);
using DecodeOfflineStreamFn = void (*)(const OfflineRecognizer*, const OfflineStream*);
using GetOfflineStreamResultAsJsonFn = const char* (*)(const OfflineStream*);
using DestroyOfflineStreamResultJsonFn = void (*)(const char*);

}  // extern "C"

static_assert(sizeof(void*) == 8, "the declared layout is that of x86_64");
static_assert(sizeof(OfflineRecognizerConfig) == 608);
static_assert(sizeof(OfflineModelConfig) == 504);
static_assert(offsetof(OfflineRecognizerConfig, model_config) == 8);
static_assert(offsetof(OfflineModelConfig, nemo_ctc) == 32);
static_assert(offsetof(OfflineModelConfig, tokens) == 96);
static_assert(offsetof(OfflineModelConfig, provider) == 112);
static_assert(offsetof(OfflineModelConfig, model_type) == 120);
static_assert(offsetof(OfflineModelConfig, zipformer_ctc) == 240);
static_assert(offsetof(OfflineRecognizerConfig, lm_config) == 512);
static_assert(offsetof(OfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(OfflineRecognizerConfig, max_active_paths) == 536);
static_assert(offsetof(OfflineRecognizerConfig, hr) == 584);
static_assert(sizeof(OfflineRecognizerResult) == 128);

}  // namespace vq::detail::sherpa

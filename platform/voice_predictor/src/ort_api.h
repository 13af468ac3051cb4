#pragma once
// The few ONNX Runtime C API entries the voice predictor calls. The runtime ships without its
// header, so the function table is declared here: OrtApi is a table of function pointers that only
// ever grows at its end, and each entry used is placed at its fixed slot (checked below). Every
// other slot is padding and never called.
//
// The runtime is opened with the first predictor rather than linked: linked, every start carries
// its relocated and touched pages (some 3 MiB) whether or not anything listens. The recogniser's
// library names the same file, so the process still holds one runtime.

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtRunOptions;

enum OrtLoggingLevel {
  kOrtLogVerbose = 0,
  kOrtLogInfo = 1,
  kOrtLogWarning = 2,
  kOrtLogError = 3,
  kOrtLogFatal = 4
};
enum OrtTensorElementType { kOrtFloat = 1, kOrtInt64 = 7 };
enum OrtAllocatorKind { kOrtDeviceAllocator = 0, kOrtArenaAllocator = 1 };
enum OrtMemKind { kOrtMemTypeDefault = 0 };

struct OrtApi;
struct OrtApiBase {
  const OrtApi* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};
}  // extern "C"

namespace vq::platform::detail {

// The table version asked for: 17 (ONNX Runtime 1.17) has every slot used here.
inline constexpr uint32_t kOrtApiVersion = 17;

using OrtStatusPtr = OrtStatus*;

// Mirrors the first 101 slots of OrtApi.
struct OrtApiTable {
  void* slot_0;                                                                        // CreateStatus
  void* slot_1;                                                                        // GetErrorCode
  const char* (*GetErrorMessage)(const OrtStatus* status);                             // 2
  OrtStatusPtr (*CreateEnv)(OrtLoggingLevel level, const char* log_id, OrtEnv** out);  // 3
  void* slots_4_7[4];
  OrtStatusPtr (*CreateSessionFromArray)(const OrtEnv* env, const void* model, size_t model_bytes,
                                         const OrtSessionOptions* options, OrtSession** out);  // 8
  OrtStatusPtr (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                      const OrtValue* const* inputs, size_t n_inputs, const char* const* output_names,
                      size_t n_outputs, OrtValue** outputs);      // 9
  OrtStatusPtr (*CreateSessionOptions)(OrtSessionOptions** out);  // 10
  void* slots_11_22[12];
  OrtStatusPtr (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, int level);  // 23
  OrtStatusPtr (*SetIntraOpNumThreads)(OrtSessionOptions* options, int n);                  // 24
  OrtStatusPtr (*SetInterOpNumThreads)(OrtSessionOptions* options, int n);                  // 25
  void* slots_26_48[23];
  OrtStatusPtr (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, size_t data_bytes,
                                                 const int64_t* shape, size_t shape_len,
                                                 OrtTensorElementType type, OrtValue** out);  // 49
  void* slot_50;                                                                              // IsTensor
  OrtStatusPtr (*GetTensorMutableData)(OrtValue* value, void** out);                          // 51
  void* slots_52_68[17];
  OrtStatusPtr (*CreateCpuMemoryInfo)(OrtAllocatorKind kind, OrtMemKind mem, OrtMemoryInfo** out);  // 69
  void* slots_70_91[22];
  void (*ReleaseEnv)(OrtEnv*);                // 92
  void (*ReleaseStatus)(OrtStatus*);          // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);  // 94
  void (*ReleaseSession)(OrtSession*);        // 95
  void (*ReleaseValue)(OrtValue*);            // 96
  void* slots_97_99[3];
  void (*ReleaseSessionOptions)(OrtSessionOptions*);  // 100
};

#define VQ_ORT_SLOT(field, n) static_assert(offsetof(OrtApiTable, field) == (n) * sizeof(void*), #field)
VQ_ORT_SLOT(GetErrorMessage, 2);
VQ_ORT_SLOT(CreateEnv, 3);
VQ_ORT_SLOT(CreateSessionFromArray, 8);
VQ_ORT_SLOT(Run, 9);
VQ_ORT_SLOT(CreateSessionOptions, 10);
VQ_ORT_SLOT(SetSessionGraphOptimizationLevel, 23);
VQ_ORT_SLOT(SetIntraOpNumThreads, 24);
VQ_ORT_SLOT(SetInterOpNumThreads, 25);
VQ_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
VQ_ORT_SLOT(GetTensorMutableData, 51);
VQ_ORT_SLOT(CreateCpuMemoryInfo, 69);
VQ_ORT_SLOT(ReleaseEnv, 92);
VQ_ORT_SLOT(ReleaseStatus, 93);
VQ_ORT_SLOT(ReleaseMemoryInfo, 94);
VQ_ORT_SLOT(ReleaseSession, 95);
VQ_ORT_SLOT(ReleaseValue, 96);
VQ_ORT_SLOT(ReleaseSessionOptions, 100);
#undef VQ_ORT_SLOT

// The table, or why there is none; opened once and never unloaded (the runtime keeps
// process-long state).
struct OrtLoad {
  const OrtApiTable* table = nullptr;
  std::string error;
};

inline const OrtLoad& ort_load() {
  static const OrtLoad loaded = [] {
    OrtLoad l;
    void* handle = ::dlopen(VQ_ONNXRUNTIME_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      l.error = std::string("onnx runtime unavailable: ") + (why ? why : "unknown");
      return l;
    }
    using GetApiBase = const OrtApiBase* (*)();
    auto get_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
    const OrtApiBase* base = get_base == nullptr ? nullptr : get_base();
    if (base != nullptr) l.table = reinterpret_cast<const OrtApiTable*>(base->GetApi(kOrtApiVersion));
    if (l.table == nullptr) l.error = "onnx runtime unavailable: no API table of the version needed";
    return l;
  }();
  return loaded;
}

inline const OrtApiTable* ort_api() { return ort_load().table; }

}  // namespace vq::platform::detail

// The Silero VAD v5 model, assembled into read-only data so that no model file is read at run time.

#include "silero_model.h"

__asm__(
    ".section .rodata\n"
    ".balign 64\n"
    ".global vq_silero_vad_model_begin\n"
    "vq_silero_vad_model_begin:\n"
    ".incbin \"" VQ_SILERO_VAD_MODEL_PATH
    "\"\n"
    ".global vq_silero_vad_model_end\n"
    "vq_silero_vad_model_end:\n"
    ".previous\n");

extern "C" const unsigned char vq_silero_vad_model_begin[];
extern "C" const unsigned char vq_silero_vad_model_end[];

namespace vq::platform::detail {

std::span<const unsigned char> silero_model() {
  return {vq_silero_vad_model_begin,
          static_cast<size_t>(vq_silero_vad_model_end - vq_silero_vad_model_begin)};
}

}  // namespace vq::platform::detail

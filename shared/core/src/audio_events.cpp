#include "vq/core/audio_events.h"

#include <utility>

namespace vq {

void set_audio_sink(SinkSlot& slot, std::shared_ptr<AudioSink> sink) {
  std::shared_ptr<AudioSink> old;
  {
    std::lock_guard lock(slot.mutex);
    old = std::exchange(slot.sink, std::move(sink));
  }
  // The old sink is released outside the lock; a capture thread still calling it keeps its share.
}

std::shared_ptr<AudioSink> current_audio_sink(SinkSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.sink;
}

}  // namespace vq

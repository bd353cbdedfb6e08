/*
 * push() fills the ring on the producer's side, and the outermost release() publishes a held batch
 * with one store.
 */
#include "audio/engine/MixerCommand.h"

namespace tessaly::audio {

bool CommandQueue::push(const MixerCommand& command) {
  // Both counters only grow, so their difference is the number of unread commands.
  if (pushed_ - read_.load(std::memory_order_acquire) >= kCapacity) return false;
  ring_[pushed_ % kCapacity] = command;
  ++pushed_;
  if (holdDepth_ == 0) published_.store(pushed_, std::memory_order_release);
  return true;
}

void CommandQueue::release() {
  if (holdDepth_ > 0 && --holdDepth_ == 0) published_.store(pushed_, std::memory_order_release);
}

}  // namespace tessaly::audio

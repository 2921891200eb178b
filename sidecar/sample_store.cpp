/*
 * Keeps the newest sample under a mutex and rebuilds the tree text only after a publish has moved
 * the generation.
 */
#include "sample_store.hpp"

#include "sensor_tree.hpp"

namespace tarnvel {

void SampleStore::publish(SensorSample sample) {
    auto shared = std::make_shared<const SensorSample>(std::move(sample));
    std::lock_guard lock(mutex_);
    latest_ = std::move(shared);
    ++generation_;
}

std::string SampleStore::tree_text() {
    std::lock_guard lock(mutex_);
    // Both counters start at 0, so the empty check still builds an empty tree before the first
    // publish.
    if (tree_generation_ != generation_ || tree_.empty()) {
        tree_ = sensor_tree_json(latest_ ? *latest_ : SensorSample{});
        tree_generation_ = generation_;
    }
    return tree_;
}

}  // namespace tarnvel

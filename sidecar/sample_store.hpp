#pragma once
// The newest sample, shared between the sampling loop and the tree server. The tree text is
// built at most once per sample, on the first request that needs it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sensor_sample.hpp"

namespace tarnvel {

class SampleStore {
public:
    void publish(SensorSample sample);

    // The tree of the newest sample (an empty tree before the first one).
    std::string tree_text();

private:
    std::mutex mutex_;
    std::shared_ptr<const SensorSample> latest_;
    std::uint64_t generation_ = 0;
    std::uint64_t tree_generation_ = 0;
    std::string tree_;
};

}  // namespace tarnvel

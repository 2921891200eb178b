#pragma once
// The order every colour output of the lighting follows: the central apply's pushes (a
// setter's, the background apply's, the rescan's and the catalog refresh's), the effect
// frames, the direct LED commands and the calibration test. On each way to the lights (the
// motherboard controller over USB HID, the OpenRGB server) one output goes out at a time and
// whole, in the order the outputs asked for their turn, and an output made from an older state
// (a lower generation, see argb_records::ArgbState::generation) than one that has already gone
// out that way is dropped: the lights never fall back to an older state. The two ways keep
// their orders apart, so that the motherboard's controller need not wait while an output waits
// for the OpenRGB server.
//
// A whole output (every device of the way, from one state) may only be dropped for a newer
// whole one. One dropped because partial outputs (one device, from a newer state) went out
// before it leaves the other devices unsent: its answer then says that the newest state is owed
// to the lights, and its sender has it pushed.
//
// Lock order: a turn comes after ARGB_STATE and the effect engine's phase, and before
// CALIBRATION_TEST_HOLD and the senders' own locks; nothing that holds a turn takes ARGB_STATE
// or another turn.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace halvex::argb {

// What became of a whole output.
enum class OutputFate {
    Sent,
    Superseded,  // dropped: a whole output of its state or a newer one went out before it
    StateOwed    // dropped for partial outputs of newer states only: the newest state must go out
};

class OutputOrder {
public:
    // Runs send, a whole output, in its turn, unless an output made from a newer state went out
    // before the turn came. An output of the same generation goes out (a push of the state as it
    // stands, after a frame of that state).
    OutputFate send_in_order(std::uint64_t generation, const std::function<void()>& send);
    // Runs send, a partial output (one device's colours), in its turn, unless an output made
    // from a newer state went out before; answers whether it ran.
    bool send_part_in_order(std::uint64_t generation, const std::function<void()>& send);
    // Runs send in its turn whatever went out before; it does not count as a state that went
    // out (the calibration test's colour is no state).
    void send_in_turn(const std::function<void()>& send);

    // The generation of the newest state that has gone out, whole or in part (0 before any).
    std::uint64_t last_sent() const;
    // How many turns have been asked for so far (those under way and waiting included).
    std::uint64_t turns_asked() const;

private:
    class Turn;

    mutable std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_turn_ = 0;  // the turn the next caller takes
    std::uint64_t serving_ = 0;    // the turn that may send now
    std::uint64_t last_sent_ = 0;  // under mutex_
    std::uint64_t last_whole_ = 0; // under mutex_: the newest state that went out whole
};

enum class OutputSink { Hid, OpenRgb };
inline constexpr OutputSink OUTPUT_SINKS[] = {OutputSink::Hid, OutputSink::OpenRgb};

struct OutputOrders {
    OutputOrder hid;
    OutputOrder openrgb;
    OutputOrder& of(OutputSink sink) { return sink == OutputSink::Hid ? hid : openrgb; }
};

}  // namespace halvex::argb

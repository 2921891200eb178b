/*
 * Hands out the one process-wide ProcessStatics, built on first call.
 */
#include "process_state/process_statics.hpp"

namespace halvex::process_state {

ProcessStatics& process_statics() {
    static ProcessStatics instance;
    return instance;
}

}  // namespace halvex::process_state

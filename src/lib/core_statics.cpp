/*
 * The process's one CoreStatics, built on the first call and then kept for the process.
 */
#include "lib/core_statics.hpp"

namespace halvex::lib {

CoreStatics& core_statics() {
    static CoreStatics instance;
    return instance;
}

}  // namespace halvex::lib

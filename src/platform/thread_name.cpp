/*
 * Names the calling thread, cutting the name to 15 bytes plus its terminator so that
 * pthread_setname_np does not reject it as too long.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

#include <algorithm>

namespace halvex::platform {

void name_this_thread(std::string_view name) {
    char text[16] = {};
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), sizeof text - 1), text);
    (void)::pthread_setname_np(::pthread_self(), text);
}

}  // namespace halvex::platform

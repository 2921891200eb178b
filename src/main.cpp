#include "core/startup.hpp"
#include "platform/thread_guard.hpp"

int main() {
    return halvex::platform::run_main_guarded([] { return halvex::core::user_main(); });
}

#include "lib/startup.hpp"
#include "platform/thread_guard.hpp"

int main() {
    return halvex::platform::run_main_guarded([] { return halvex::lib::user_main(); });
}

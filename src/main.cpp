/*
 * Hands argv to the web engine's heap setup, then runs user_main through run_main_guarded.
 */
#include "core/startup.hpp"
#include "platform/thread_guard.hpp"
#include "shell/web_engine_system_heap.hpp"

int main(int, char** argv) {
    halvex::shell::use_the_system_heap_in_the_web_engine(argv);
    return halvex::platform::run_main_guarded([] { return halvex::core::user_main(); });
}

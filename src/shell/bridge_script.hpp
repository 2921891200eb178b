#pragma once
// The page interface that the shell puts into the page before the page's own scripts:
// the global __SHELL__ with core.invoke(name, args) -> Promise and
// event.listen(name, callback) -> Promise of an unlisten function.
#include <string>

namespace halvex::shell {

// For the window host: calls go through the web view's script-message handler "halvex"
// with the per-run nonce; the host answers and delivers events by calling
// window[internal_name].reply(id, ok, value) and .event(name, payload_json_text). The
// payload comes as JSON text in a string, parsed by the event itself: text that does not
// parse drops that event alone, not the other readings sent in the same script.
std::string window_bridge_script(const std::string& nonce, const std::string& internal_name);

// For the browser host: calls are POSTs to /__shell/invoke with the token from the page
// address (#token=…), events come from the Server-Sent Events stream /__shell/events.
std::string browser_bridge_script();

}  // namespace halvex::shell

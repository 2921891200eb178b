#pragma once
// The signature library is started once per process; every check asks for it first.

namespace halvex::minisign {

// False when the library could not start: nothing can be signed or checked then.
bool sodium_ready();

}  // namespace halvex::minisign

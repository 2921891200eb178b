#pragma once
// The GL renderer the display offers, asked through GDK: a GL context is made for a throwaway
// window and its GL_RENDERER string read. This tells a software rasteriser (no accelerator)
// from a real GPU where the presence of a device node cannot.
#include <string>

namespace halvex::shell {

// The renderer string, or empty when the display offers no GL (GTK must be initialised).
std::string query_display_gl_renderer();

// A renderer string as the driver reported it, made safe to keep: nothing after a control
// character, surrounding blanks trimmed, at most 200 bytes. Null gives empty.
std::string gl_renderer_text(const unsigned char* reported);

}  // namespace halvex::shell

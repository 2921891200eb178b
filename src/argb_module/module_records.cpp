/*
 * Turns a download progress record into the payload of the progress event, one JSON member per
 * field.
 */
#include "argb_module/module_records.hpp"

#include "compact_json/compact_json.hpp"

namespace halvex::argb_module {

std::string serialize_argb_download_progress(const ArgbDownloadProgress& p) {
    std::string out;
    out.reserve(160 + p.message.size());
    {
        // The writer lives in an inner scope and ends before out is returned.
        compact_json::JsonObjectWriter w(out);
        w.text("phase", p.phase);
        w.u64("bytes_received", p.bytes_received);
        w.u64("total_bytes", p.total_bytes);
        w.f32("percent", p.percent);
        w.f32("speed_mbps", p.speed_mbps);
        w.text("message", p.message);
    }
    return out;
}

}  // namespace halvex::argb_module

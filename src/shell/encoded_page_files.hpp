#pragma once
// The page files as the browser host sends them: Brotli (the stored bytes as they are) or
// gzip when the client accepts it, plain bytes otherwise; each form made once and kept.
// The document is served with the bridge script put into it.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_config/page_assets.hpp"
#include "shell/shell_host.hpp"

namespace halvex::shell {

enum class ContentEncoding { Identity, Brotli, Gzip };

// The encoding to answer with for an Accept-Encoding field: br, then gzip, else none.
ContentEncoding preferred_encoding(std::string_view accept_encoding);
// "br", "gzip" or "" (identity).
std::string_view encoding_name(ContentEncoding encoding);

std::optional<std::string> brotli_compress(std::string_view bytes);
std::optional<std::string> gzip_compress(std::string_view bytes);

class EncodedPageFiles {
public:
    using Transform = std::function<std::string(const std::string&)>;
    // document_transform rewrites /index.html before it is served.
    EncodedPageFiles(const app_config::PageAssets& assets, ServedAssets& plain, Transform document_transform)
        : assets_(assets), plain_(plain), transform_(std::move(document_transform)) {}

    // The bytes of a page path in the encoding, or nullptr when no page file has that path
    // (or it cannot be made).
    std::shared_ptr<const std::string> get(std::string_view path, ContentEncoding encoding);

private:
    const app_config::PageAssets& assets_;
    ServedAssets& plain_;
    Transform transform_;
    std::mutex mutex_;
    std::map<std::pair<std::string, ContentEncoding>, std::shared_ptr<const std::string>> cache_;
};

}  // namespace halvex::shell

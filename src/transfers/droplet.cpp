// The person's remote machine: five file-system requests relayed with the token, and raw file
// previews as data URLs.
#include "core/encode.hpp"
#include "shell/api.hpp"
#include "transfers/common.hpp"
#include "transfers/names.hpp"
#include "transfers/transfers.hpp"

#include <array>

namespace qv::transfers {

Result<OrderedJson> droplet_files(const std::string& op, const std::string& query, const TransferTiming& timing)
{
    static constexpr std::array<std::string_view, 5> kOps { "places", "list", "properties", "search", "text" };
    if (std::find(kOps.begin(), kOps.end(), op) == kOps.end())
        return fail(op + " is not a droplet filesystem request");
    if (query.find_first_of("# ") != std::string::npos)
        return fail("bad query");
    std::string path = "/api/droplet/files/" + op;
    if (!query.empty())
        path += "?" + query;
    HttpRequest request = TRY(PlatformClient::request("GET", path));
    request.timeout = timing.droplet_files;
    request.accept_body_error = true;
    HttpResponse response = TRY(http_send(request));
    if (!response.ok())
        return fail(api_error_text(response));
    return answer_json(response);
}

Result<OrderedJson> droplet_file_data(const std::string& path, const TransferTiming& timing)
{
    HttpRequest request = TRY(PlatformClient::request("GET", "/api/droplet/files/raw?path=" + form_encode(path)));
    request.timeout = timing.droplet_raw;
    // A preview larger than the limit is refused; the transfer stops as soon as that is known.
    request.max_body = kMaxPreviewBytes;
    request.accept_body_error = true;
    HttpResponse response = TRY(http_send(request));
    if (!response.ok())
        return fail(api_error_text(response));
    if (response.body_too_large)
        return fail("that file is too big to preview here");
    if (response.body_error)
        return tl::unexpected(body_failure(response));
    std::string media = "application/octet-stream";
    if (auto type = response.header("content-type"); type && is_visible_ascii(*type))
        media = *type;
    return OrderedJson("data:" + media + ";base64," + base64_encode(response.body));
}

} // namespace qv::transfers

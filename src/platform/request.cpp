#include "platform/request.hpp"

#include "shell/api.hpp"
#include "shell/config.hpp"
#include "shell/token.hpp"

namespace qv::platform {

PlatformTiming& platform_timing()
{
    static PlatformTiming timing;
    return timing;
}

Result<SignedIn> signed_in()
{
    SignedIn who;
    who.base_url = load_config().base_url;
    who.token = TRY(require_token());
    return who;
}

HttpRequest platform_request(const SignedIn& who, const std::string& method, const std::string& path)
{
    HttpRequest req;
    req.method = method;
    req.url = who.base_url + path;
    req.bearer = who.token;
    return req;
}

Result<HttpResponse> send_platform(const std::string& method, const std::string& path, const std::optional<Json>& body,
    std::optional<std::chrono::milliseconds> timeout)
{
    SignedIn who = TRY(signed_in());
    HttpRequest req = platform_request(who, method, path);
    if (body)
        req.set_json(*body);
    req.timeout = timeout;
    return http_send(req);
}

std::string path_segment(std::string_view text)
{
    std::string encoded = url_encode(text);
    if (encoded == "." || encoded == "..")
        return encoded == "." ? "%2E" : "%2E%2E";
    return encoded;
}

std::string http_status_text(long status) { return "HTTP " + std::to_string(status); }

namespace {

    // Checks the nesting before the value is built: a hostile reply of a million '[' would
    // otherwise build a million nested arrays.
    class DepthCheck : public nlohmann::json_sax<Json> {
    public:
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return ++m_depth <= kMaxDepth; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return --m_depth, true; }
        bool start_array(std::size_t) override { return ++m_depth <= kMaxDepth; }
        bool end_array() override { return --m_depth, true; }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    private:
        static constexpr std::size_t kMaxDepth = 512;
        std::size_t m_depth = 0;
    };

} // namespace

Result<Json> decode_json_body(std::string_view body)
{
    DepthCheck check;
    bool shallow = false;
    try {
        shallow = Json::sax_parse(body.begin(), body.end(), &check, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        shallow = false;
    }
    if (!shallow)
        return fail(kDecodeErrorText);
    auto parsed = parse_json_strict(body);
    if (!parsed)
        return fail(kDecodeErrorText);
    return std::move(*parsed);
}

} // namespace qv::platform

// The launcher's handling of the terminal host's lines after the hello, fed line by line as its
// reader hands them over (lines that are not valid UTF-8 end the connection there and are skipped
// here): never a crash; console output stays valid UTF-8; and an output line taken apart without
// a JSON tree gives exactly what reading it as JSON gives.
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "hostproto/protocol.hpp"
#include "local/host_messages.hpp"
#include "local/session.hpp"
#include "shell/states.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

class Checking final : public qv::local::HostMessageActions {
public:
    void console_data(const std::string& sid, std::string_view text) override
    {
        if (!qv::is_valid_utf8(sid) || !qv::is_valid_utf8(text))
            std::abort();
    }
    void console_closed(const std::string&, std::string_view reason) override
    {
        if (!qv::is_valid_utf8(reason))
            std::abort();
    }
    void session_done(const std::string&, const std::string&) override { }
    void session_closed(const std::string&, const std::string&) override { }
    void hook(std::uint64_t, const std::string&, const qv::Json& payload) override { (void)qv::dump_json(payload); }
    void retire_host() override { }
    std::chrono::milliseconds undelivered_note_gap() const override { return std::chrono::seconds(3); }
};

void check_fast_reading(std::string_view line)
{
    qv::hostproto::DataLine fast;
    if (!qv::hostproto::read_data_line(line, fast))
        return;
    auto j = qv::parse_json_lenient(line);
    if (!j || qv::hostproto::str_field(*j, "type") != "data" || qv::hostproto::str_field(*j, "sid") != fast.sid
        || qv::hostproto::str_field(*j, "data") != fast.data)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    qv::LocalState local;
    // A host of another version, so that a "gone" leaving no session asks it to retire.
    local.host_version.set("0.0.1-other");
    Checking actions;
    while (!input.empty()) {
        auto nl = input.find('\n');
        auto line = input.substr(0, nl);
        input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
        if (!qv::is_valid_utf8(line))
            continue;
        check_fast_reading(line);
        qv::local::handle_host_line(local, actions, line);
    }
    local.sessions.with([](auto& sessions) {
        for (auto& [sid, s] : sessions)
            if (!qv::is_valid_utf8(s->scrollback->get()))
                std::abort();
    });
    return 0;
}

#include "shell/dispatcher.hpp"

#include "core/page_path.hpp"
#include "core/pool.hpp"

#include <array>
#include <cmath>
#include <future>
#include <limits>
#include <vector>

namespace qv {

namespace {

    // Buckets of command indices by name length, built once.
    struct NameIndex {
        static constexpr std::size_t kMaxLen = 64;
        std::array<std::vector<int>, kMaxLen + 1> by_len;
        NameIndex()
        {
            for (std::size_t i = 0; i < kCommandTable.size(); ++i)
                by_len[kCommandTable[i].name.size()].push_back(static_cast<int>(i));
        }
    };

    const NameIndex& name_index()
    {
        static const NameIndex idx;
        return idx;
    }

    std::string describe_value(const OrderedJson& v)
    {
        switch (v.type()) {
        case OrderedJson::value_t::null:
            return "null";
        case OrderedJson::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case OrderedJson::value_t::string:
            return "string " + dump_json(v);
        case OrderedJson::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case OrderedJson::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case OrderedJson::value_t::number_float:
            return "floating point `" + dump_json(v) + "`";
        case OrderedJson::value_t::array:
            return "sequence";
        case OrderedJson::value_t::object:
            return "map";
        default:
            return "value";
        }
    }

    std::string invalid_type(const OrderedJson& v, std::string_view expected)
    {
        return "invalid type: " + describe_value(v) + ", expected " + std::string(expected);
    }

    // Integer conversion with the range of the declared type.
    Result<OrderedJson> convert_integer(const OrderedJson& v, std::int64_t lo, std::uint64_t hi, std::string_view tname)
    {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > hi)
                return fail("invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(tname));
            return v;
        }
        if (v.is_number_integer()) {
            auto s = v.get<std::int64_t>();
            if (s < lo || (s >= 0 && static_cast<std::uint64_t>(s) > hi))
                return fail("invalid value: integer `" + std::to_string(s) + "`, expected " + std::string(tname));
            return v;
        }
        return fail(invalid_type(v, tname));
    }

    Result<OrderedJson> convert(const OrderedJson& v, ArgType type)
    {
        switch (type) {
        case ArgType::String:
            if (!v.is_string())
                return fail(invalid_type(v, "a string"));
            return v;
        case ArgType::Boolean:
            if (!v.is_boolean())
                return fail(invalid_type(v, "a boolean"));
            return v;
        case ArgType::Number:
            if (!v.is_number())
                return fail(invalid_type(v, "f64"));
            return OrderedJson(v.get<double>());
        case ArgType::U16:
            return convert_integer(v, 0, 65535, "u16");
        case ArgType::U32:
            return convert_integer(v, 0, 4294967295ULL, "u32");
        case ArgType::U64:
            return convert_integer(v, 0, std::numeric_limits<std::uint64_t>::max(), "u64");
        case ArgType::I32:
            return convert_integer(v, std::numeric_limits<std::int32_t>::min(), 2147483647ULL, "i32");
        case ArgType::I64:
            return convert_integer(
                v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
        case ArgType::StringArray:
            if (!v.is_array())
                return fail(invalid_type(v, "a sequence"));
            for (const auto& e : v)
                if (!e.is_string())
                    return fail(invalid_type(e, "a string"));
            return v;
        case ArgType::ByteArray:
            if (!v.is_array())
                return fail(invalid_type(v, "a sequence"));
            for (const auto& e : v) {
                auto r = convert_integer(e, 0, 255, "u8");
                if (!r)
                    return r;
            }
            return v;
        case ArgType::Any:
            return v;
        case ArgType::StartOptions: {
            if (!v.is_object())
                return fail(invalid_type(v, "struct StartOptions"));
            OrderedJson out = OrderedJson::object();
            for (const char* member : { "claudePath", "model", "systemPrompt" }) {
                auto it = v.find(member);
                if (it == v.end() || it->is_null()) {
                    out[member] = "";
                    continue;
                }
                if (!it->is_string())
                    return fail(invalid_type(*it, "a string"));
                out[member] = *it;
            }
            return out;
        }
        }
        return fail("unsupported argument type");
    }

    void run_body(
        App& app, const CommandSpec& spec, const CommandBody& body, const Invocation& inv, const ReplyFn& reply)
    {
        auto args = decode_args(spec, inv.payload, inv.bytes_payload);
        if (!args) {
            reply(tl::unexpected(args.error()));
            return;
        }
        // Paths leave in page form, whether the body answers at once or later.
        ReplyFn answer = !speaks_file_paths(spec) ? reply : ReplyFn([reply](CommandResult r) {
            if (r)
                paths_to_page(*r);
            else
                r.error().message = path_to_page(r.error().message);
            reply(std::move(r));
        });
        CommandResult result;
        Call call(app, inv.window, std::move(*args), answer);
        try {
            result = body(call);
        } catch (const std::exception& e) {
            result = fail(std::string("the command failed: ") + e.what());
        } catch (...) {
            result = fail("the command failed");
        }
        // A body that took the answer over sends it itself (or its drop sends an error).
        if (!call.answers_later())
            answer(std::move(result));
    }

} // namespace

int find_command(std::string_view name)
{
    if (name.size() > NameIndex::kMaxLen)
        return -1;
    for (int i : name_index().by_len[name.size()])
        if (kCommandTable[static_cast<std::size_t>(i)].name == name)
            return i;
    return -1;
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Result<OrderedJson> decode_args(const CommandSpec& spec, const OrderedJson& payload, bool bytes_payload)
{
    OrderedJson out = OrderedJson::object();
    for (std::size_t i = 0; i < spec.nargs; ++i) {
        const ArgSpec& a = spec.args[i];
        std::string key(a.key);
        auto wrap = [&](const std::string& reason) {
            return fail("invalid args `" + key + "` for command `" + std::string(spec.name) + "`: " + reason);
        };
        if (bytes_payload)
            return wrap("command " + std::string(spec.name) + " expected a value for key " + key
                + " but the IPC call used a bytes payload");
        const OrderedJson* value = nullptr;
        if (payload.is_object()) {
            auto it = payload.find(key);
            if (it != payload.end())
                value = &*it;
        }
        if (a.optional) {
            if (!value || value->is_null()) {
                out[key] = nullptr;
                continue;
            }
        } else if (!value) {
            return wrap("command " + std::string(spec.name) + " missing required key " + key);
        }
        auto converted = convert(*value, a.type);
        if (!converted)
            return wrap(converted.error().message);
        if (speaks_file_paths(spec)) {
            if (a.type == ArgType::String)
                *converted = path_from_page(converted->get_ref<const std::string&>());
            else if (a.type == ArgType::StringArray)
                for (auto& e : *converted)
                    e = path_from_page(e.get_ref<const std::string&>());
        }
        out[key] = std::move(*converted);
    }
    return out;
}

bool invoke_handler(App& app, Invocation inv, ReplyFn reply)
{
    int idx = find_command(inv.command);
    if (idx < 0)
        return false;
    const CommandBody* body = app.commands.body(static_cast<std::size_t>(idx));
    if (!body)
        return false;
    const CommandSpec& spec = kCommandTable[static_cast<std::size_t>(idx)];
    if (spec.mode == Mode::Sync) {
        run_body(app, spec, *body, inv, reply);
        return true;
    }
    // Asynchronous: nothing is decoded here; the task does all argument work. Blocking bodies go
    // straight to the blocking pool so that no worker waits on them.
    ThreadPool& pool = spec.mode == Mode::Blocking ? blocking_pool() : worker_pool();
    pool.post([&app, &spec, body, inv = std::move(inv), reply = std::move(reply)]() mutable {
        run_body(app, spec, *body, inv, reply);
    });
    return true;
}

void dispatch(App& app, Invocation inv, ReplyFn reply)
{
    std::string name = inv.command;
    auto shared = std::make_shared<ReplyFn>(std::move(reply));
    if (!invoke_handler(app, std::move(inv), [shared](CommandResult r) { (*shared)(std::move(r)); }))
        (*shared)(fail(command_not_found_text(name)));
}

CommandResult invoke_blocking(
    App& app, const std::string& command, const OrderedJson& payload, const std::string& window)
{
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto fut = promise->get_future();
    Invocation inv;
    inv.command = command;
    inv.payload = payload;
    inv.window = window;
    dispatch(app, std::move(inv), [promise](CommandResult r) { promise->set_value(std::move(r)); });
    return fut.get();
}

} // namespace qv

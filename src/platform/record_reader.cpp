#include "platform/record_reader.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace qv::platform {
namespace {

    // The same nesting limit as the other readers of outside JSON.
    constexpr std::size_t kMaxJsonDepth = 512;

    class RecordFrame : public ContainerFrame {
    public:
        RecordFrame(std::vector<MemberSpec> members, bool is_object)
            : m_members(std::move(members))
            , m_seen(m_members.size(), false)
            , m_object(is_object)
        {
        }

        bool key(std::string& name) override
        {
            if (!m_object)
                return false;
            m_pending = nullptr;
            for (std::size_t i = 0; i < m_members.size(); ++i) {
                if (m_members[i].name != name)
                    continue;
                if (m_seen[i])
                    return false;
                m_seen[i] = true;
                m_pending = &m_members[i];
                break;
            }
            return true;
        }

        bool next(const MemberSpec*& reader) override
        {
            if (m_object) {
                reader = m_pending;
                m_pending = nullptr;
                return true;
            }
            if (m_position >= m_members.size())
                return false;
            m_seen[m_position] = true;
            reader = &m_members[m_position++];
            return true;
        }

        bool finish() override
        {
            for (std::size_t i = 0; i < m_members.size(); ++i)
                if (m_members[i].required && !m_seen[i])
                    return false;
            return true;
        }

    private:
        std::vector<MemberSpec> m_members;
        std::vector<bool> m_seen;
        bool m_object;
        std::size_t m_position = 0;
        const MemberSpec* m_pending = nullptr;
    };

    // Feeds nlohmann's SAX events into the frames. Values nobody reads are skipped by counting
    // their nesting, so they are never built.
    class RecordSax {
    public:
        using number_integer_t = nlohmann::json::number_integer_t;
        using number_unsigned_t = nlohmann::json::number_unsigned_t;
        using number_float_t = nlohmann::json::number_float_t;
        using string_t = nlohmann::json::string_t;
        using binary_t = nlohmann::json::binary_t;

        explicit RecordSax(const MemberSpec& root)
            : m_root(root)
        {
        }

        bool null() { return scalar(JsonScalar {}); }
        bool boolean(bool v)
        {
            JsonScalar s;
            s.kind = JsonScalar::Kind::Boolean;
            s.boolean = v;
            return scalar(std::move(s));
        }
        bool number_integer(number_integer_t v)
        {
            JsonScalar s;
            s.kind = JsonScalar::Kind::Integer;
            s.integer = v;
            return scalar(std::move(s));
        }
        bool number_unsigned(number_unsigned_t v)
        {
            JsonScalar s;
            if (v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
                s.kind = JsonScalar::Kind::Integer;
                s.integer = static_cast<std::int64_t>(v);
            } else {
                s.kind = JsonScalar::Kind::OutOfRange;
            }
            return scalar(std::move(s));
        }
        bool number_float(number_float_t, const string_t& raw)
        {
            JsonScalar s;
            // Integers beyond 64 bits arrive here too; they are no whole number we can hold.
            s.kind
                = raw.find_first_of(".eE") == string_t::npos ? JsonScalar::Kind::OutOfRange : JsonScalar::Kind::Float;
            return scalar(std::move(s));
        }
        bool string(string_t& v)
        {
            JsonScalar s;
            s.kind = JsonScalar::Kind::String;
            s.text = std::move(v);
            return scalar(std::move(s));
        }
        bool binary(binary_t&) { return false; }
        bool start_object(std::size_t) { return open(true); }
        bool start_array(std::size_t) { return open(false); }
        bool end_object() { return close(); }
        bool end_array() { return close(); }
        bool key(string_t& k)
        {
            if (m_skip_depth > 0)
                return true;
            return m_frames.back()->key(k);
        }
        bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex)
        {
            m_error = std::string(ex.what()) + " (byte " + std::to_string(pos) + ")";
            return false;
        }

        bool m_done = false;
        std::string m_error;

    private:
        // The reader of the value that starts now; null means skip. false fails.
        bool route(const MemberSpec*& reader)
        {
            if (m_frames.empty()) {
                if (m_done)
                    return false;
                m_done = true;
                reader = &m_root;
                return true;
            }
            return m_frames.back()->next(reader);
        }

        bool scalar(JsonScalar&& s)
        {
            if (m_skip_depth > 0)
                return true;
            const MemberSpec* reader = nullptr;
            if (!route(reader))
                return refuse("unexpected value");
            if (!reader)
                return true;
            if (!reader->scalar || !reader->scalar(s))
                return refuse("value of the wrong type");
            return true;
        }

        bool open(bool is_object)
        {
            // Skipped values count too: the parser itself keeps one entry per level.
            if (m_frames.size() + m_skip_depth >= kMaxJsonDepth)
                return refuse("value nested too deeply");
            if (m_skip_depth > 0) {
                ++m_skip_depth;
                return true;
            }
            const MemberSpec* reader = nullptr;
            if (!route(reader))
                return refuse("unexpected value");
            if (!reader) {
                m_skip_depth = 1;
                return true;
            }
            std::unique_ptr<ContainerFrame> frame;
            if (reader->container)
                frame = reader->container(is_object);
            if (!frame)
                return refuse("value of the wrong type");
            m_frames.push_back(std::move(frame));
            return true;
        }

        bool close()
        {
            if (m_skip_depth > 0) {
                --m_skip_depth;
                return true;
            }
            bool ok = m_frames.back()->finish();
            m_frames.pop_back();
            return ok || refuse("a required member is missing");
        }

        bool refuse(const char* why)
        {
            m_error = why;
            return false;
        }

        const MemberSpec& m_root;
        std::vector<std::unique_ptr<ContainerFrame>> m_frames;
        std::size_t m_skip_depth = 0;
    };

} // namespace

std::unique_ptr<ContainerFrame> record_frame(std::vector<MemberSpec> members, bool is_object)
{
    return std::make_unique<RecordFrame>(std::move(members), is_object);
}

Result<void> read_json_value(std::string_view body, const MemberSpec& root)
{
    if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF && static_cast<unsigned char>(body[1]) == 0xBB
        && static_cast<unsigned char>(body[2]) == 0xBF)
        return fail("byte-order mark before the JSON value");
    // The lexer would take a NUL byte for the end of the input and accept what came before.
    if (body.find('\0') != std::string_view::npos)
        return fail("NUL byte in the JSON value");
    RecordSax sax(root);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(body.begin(), body.end(), &sax, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!ok || !sax.m_done)
        return fail(sax.m_error.empty() ? std::string("invalid JSON") : sax.m_error);
    return {};
}

MemberSpec text_member(std::string_view name, bool required, std::string& out)
{
    MemberSpec m;
    m.name = name;
    m.required = required;
    m.scalar = [&out](JsonScalar& s) {
        if (s.kind != JsonScalar::Kind::String)
            return false;
        out = std::move(s.text);
        return true;
    };
    return m;
}

MemberSpec optional_text_member(std::string_view name, std::optional<std::string>& out)
{
    MemberSpec m;
    m.name = name;
    m.scalar = [&out](JsonScalar& s) {
        if (s.kind == JsonScalar::Kind::Null) {
            out.reset();
            return true;
        }
        if (s.kind != JsonScalar::Kind::String)
            return false;
        out = std::move(s.text);
        return true;
    };
    return m;
}

MemberSpec boolean_member(std::string_view name, bool required, bool& out)
{
    MemberSpec m;
    m.name = name;
    m.required = required;
    m.scalar = [&out](JsonScalar& s) {
        if (s.kind != JsonScalar::Kind::Boolean)
            return false;
        out = s.boolean;
        return true;
    };
    return m;
}

MemberSpec whole_member(std::string_view name, bool required, std::int64_t& out)
{
    MemberSpec m;
    m.name = name;
    m.required = required;
    m.scalar = [&out](JsonScalar& s) {
        if (s.kind != JsonScalar::Kind::Integer)
            return false;
        out = s.integer;
        return true;
    };
    return m;
}

} // namespace qv::platform

// Strict, record-by-record reading of platform replies. A reply is read straight into its
// declared record while it is parsed: a reply that does not fit fails as a whole, and only
// the fact of the failure matters to callers ("error decoding response body").
//
// Why not the generic JSON reader: duplicate keys must be judged per place (a record member
// given twice fails the read, while a map keyed by project slugs keeps the later value), and
// members the record does not know are skipped without being built, so a huge or deeply
// nested reply costs no more memory than the record it yields.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// One scalar JSON value as a member reader sees it.
struct JsonScalar {
    enum class Kind { Null, Boolean, Integer, OutOfRange, Float, String };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0; // Kind::Integer: written without fraction or exponent, fits 64 bits
    std::string text; // Kind::String
};

class ContainerFrame;

// How one member (or one element) is read. A reader that is left empty does not fit that
// kind of value, and the whole read fails.
struct MemberSpec {
    std::string_view name;
    bool required = false; // false: the member has a default or may be left out
    std::function<bool(JsonScalar&)> scalar;
    std::function<std::unique_ptr<ContainerFrame>(bool is_object)> container;
};

// The members of one record, bound to the value being filled.
template <class T> using RecordDescription = std::function<std::vector<MemberSpec>(T&)>;

// Reading state of one open array or object.
class ContainerFrame {
public:
    virtual ~ContainerFrame() = default;
    // A member name inside an object; false fails the read.
    virtual bool key(std::string& name) = 0;
    // The reader of the next value, or null to skip it; false fails the read.
    virtual bool next(const MemberSpec*& reader) = 0;
    // The container closed; false fails the read.
    virtual bool finish() { return true; }
};

// A record given as an object (members by exact name, others skipped, a member twice fails,
// a required member missing fails) or as an array of member values in declaration order
// (trailing members that are not required may be left out; extra elements fail).
std::unique_ptr<ContainerFrame> record_frame(std::vector<MemberSpec> members, bool is_object);

// Reads exactly one JSON value into the root reader: white space (blank, tab, line feed,
// carriage return) may surround it, nothing else; no byte-order mark; valid UTF-8. The error
// text is for diagnostics only.
Result<void> read_json_value(std::string_view body, const MemberSpec& root);

template <class T> Result<T> read_record_reply(std::string_view body, const RecordDescription<T>& describe)
{
    T out {};
    MemberSpec root;
    root.container = [&out, &describe](bool is_object) { return record_frame(describe(out), is_object); };
    auto ok = read_json_value(body, root);
    if (!ok)
        return tl::unexpected(ok.error());
    return out;
}

// Member readers.
MemberSpec text_member(std::string_view name, bool required, std::string& out); // a string only
MemberSpec optional_text_member(std::string_view name, std::optional<std::string>& out); // string or null
MemberSpec boolean_member(std::string_view name, bool required, bool& out); // true or false only
MemberSpec whole_member(std::string_view name, bool required, std::int64_t& out); // no fraction/exponent

namespace detail {
    template <class T> class ArrayFrame : public ContainerFrame {
    public:
        ArrayFrame(std::vector<T>& out, RecordDescription<T> describe)
            : m_out(out)
            , m_describe(std::move(describe))
        {
            m_out.clear();
            m_element.container = [this](bool is_object) {
                m_out.emplace_back();
                return record_frame(m_describe(m_out.back()), is_object);
            };
        }
        bool key(std::string&) override { return false; }
        bool next(const MemberSpec*& reader) override
        {
            reader = &m_element;
            return true;
        }

    private:
        std::vector<T>& m_out;
        RecordDescription<T> m_describe;
        MemberSpec m_element;
    };

    template <class T> class MapFrame : public ContainerFrame {
    public:
        MapFrame(std::map<std::string, T>& out, RecordDescription<T> describe)
            : m_out(out)
            , m_describe(std::move(describe))
        {
            m_out.clear();
            m_element.container = [this](bool is_object) {
                T& slot = m_out[m_key];
                slot = T {}; // a key given twice keeps the later value
                return record_frame(m_describe(slot), is_object);
            };
        }
        bool key(std::string& name) override
        {
            m_key = std::move(name);
            return true;
        }
        bool next(const MemberSpec*& reader) override
        {
            reader = &m_element;
            return true;
        }

    private:
        std::map<std::string, T>& m_out;
        RecordDescription<T> m_describe;
        MemberSpec m_element;
        std::string m_key;
    };
} // namespace detail

// A JSON array in which every element is read as the record.
template <class T>
MemberSpec array_member(std::string_view name, bool required, std::vector<T>& out, RecordDescription<T> describe)
{
    MemberSpec m;
    m.name = name;
    m.required = required;
    m.container = [&out, describe = std::move(describe)](bool is_object) -> std::unique_ptr<ContainerFrame> {
        if (is_object)
            return nullptr;
        return std::make_unique<detail::ArrayFrame<T>>(out, describe);
    };
    return m;
}

// A JSON object whose member names are keys (an array in its place fails); a key given twice
// keeps the later value.
template <class T>
MemberSpec map_member(
    std::string_view name, bool required, std::map<std::string, T>& out, RecordDescription<T> describe)
{
    MemberSpec m;
    m.name = name;
    m.required = required;
    m.container = [&out, describe = std::move(describe)](bool is_object) -> std::unique_ptr<ContainerFrame> {
        if (!is_object)
            return nullptr;
        return std::make_unique<detail::MapFrame<T>>(out, describe);
    };
    return m;
}

} // namespace qv::platform

#include "installs/release.hpp"

#include <memory>
#include <utility>

namespace qv {

namespace {

    // The platform's reply as parsed, with every member kept in the order given (duplicates
    // included), so each record can judge its own members and skip what it does not know.
    struct Node {
        enum class Kind { Null, Boolean, Negative, Unsigned, Float, String, Array, Object };
        // Declared, not implicit: clang with libstdc++ otherwise asks whether a Node can be made
        // by default while a pair holding one is still incomplete, and refuses the type.
        Node(Kind k = Kind::Null)
            : kind(k)
        {
        }
        Kind kind;
        std::uint64_t unsigned_value = 0;
        std::int64_t negative_value = 0;
        std::string text;
        std::vector<Node> items;
        std::vector<std::pair<std::string, Node>> members;
    };

    // Deeper nesting than any release list needs is refused, so a hostile reply cannot make
    // the tree's recursion run out of stack.
    constexpr std::size_t kMaxDepth = 128;

    class TreeBuilder : public nlohmann::json_sax<Json> {
    public:
        Node root;
        bool too_deep = false;

        bool null() override { return put(Node {}); }
        bool boolean(bool) override { return put(Node { Node::Kind::Boolean }); }
        bool number_integer(number_integer_t v) override
        {
            Node n { Node::Kind::Negative };
            n.negative_value = v;
            return put(std::move(n));
        }
        bool number_unsigned(number_unsigned_t v) override
        {
            Node n { Node::Kind::Unsigned };
            n.unsigned_value = v;
            return put(std::move(n));
        }
        bool number_float(number_float_t, const string_t&) override { return put(Node { Node::Kind::Float }); }
        bool string(string_t& v) override
        {
            Node n { Node::Kind::String };
            n.text = std::move(v);
            return put(std::move(n));
        }
        bool binary(binary_t&) override { return false; }
        bool start_object(std::size_t) override { return open(Node::Kind::Object); }
        bool key(string_t& k) override
        {
            m_key = std::move(k);
            return true;
        }
        bool end_object() override { return close(); }
        bool start_array(std::size_t) override { return open(Node::Kind::Array); }
        bool end_array() override { return close(); }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    private:
        Node* place(Node n)
        {
            if (m_stack.empty()) {
                root = std::move(n);
                return &root;
            }
            Node& parent = *m_stack.back();
            if (parent.kind == Node::Kind::Array) {
                parent.items.push_back(std::move(n));
                return &parent.items.back();
            }
            parent.members.emplace_back(std::move(m_key), std::move(n));
            return &parent.members.back().second;
        }
        bool put(Node n)
        {
            place(std::move(n));
            return true;
        }
        bool open(Node::Kind kind)
        {
            if (m_stack.size() >= kMaxDepth) {
                too_deep = true;
                return false;
            }
            Node* n = place(Node { kind });
            m_stack.push_back(n);
            return true;
        }
        bool close()
        {
            m_stack.pop_back();
            return true;
        }

        // Pointers into vectors stay valid: a container only grows while it is the innermost
        // open one, and then no pointer to its elements is on the stack.
        std::vector<Node*> m_stack;
        std::string m_key;
    };

    Result<Node> parse_tree(std::string_view text)
    {
        if (text.starts_with("\xEF\xBB\xBF"))
            return fail("expected value at line 1 column 1");
        TreeBuilder builder;
        bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
        if (builder.too_deep)
            return fail("recursion limit exceeded");
        if (!ok)
            return fail("the reply is not valid JSON");
        return std::move(builder.root);
    }

    const char* kind_name(const Node& n)
    {
        switch (n.kind) {
        case Node::Kind::Null:
            return "null";
        case Node::Kind::Boolean:
            return "boolean";
        case Node::Kind::Negative:
            return "integer";
        case Node::Kind::Unsigned:
            return "integer";
        case Node::Kind::Float:
            return "floating point";
        case Node::Kind::String:
            return "string";
        case Node::Kind::Array:
            return "sequence";
        case Node::Kind::Object:
            return "map";
        }
        return "value";
    }

    tl::unexpected<Error> invalid_type(const Node& n, std::string_view expected)
    {
        return fail(std::string("invalid type: ") + kind_name(n) + ", expected " + std::string(expected));
    }

    // The members of one record object: each known key at most once; others skipped.
    class Members {
    public:
        static Result<Members> of(const Node& n, std::string_view record, std::initializer_list<std::string_view> known)
        {
            if (n.kind != Node::Kind::Object)
                return invalid_type(n, record);
            Members m;
            for (const auto& [key, value] : n.members) {
                bool is_known = false;
                for (auto k : known)
                    is_known = is_known || k == key;
                if (!is_known)
                    continue;
                if (m.m_found.count(key))
                    return fail("duplicate field `" + key + "`");
                m.m_found.emplace(key, &value);
            }
            return m;
        }
        const Node* get(const std::string& key) const
        {
            auto it = m_found.find(key);
            return it == m_found.end() ? nullptr : it->second;
        }
        Result<const Node*> required(const std::string& key) const
        {
            const Node* n = get(key);
            if (!n)
                return fail("missing field `" + key + "`");
            return n;
        }

    private:
        std::map<std::string, const Node*> m_found;
    };

    Result<std::string> read_string(const Node& n)
    {
        if (n.kind != Node::Kind::String)
            return invalid_type(n, "a string");
        return n.text;
    }

    Result<std::optional<std::string>> read_optional_string(const Node* n)
    {
        if (!n || n->kind == Node::Kind::Null)
            return std::optional<std::string> {};
        return std::optional<std::string>(TRY(read_string(*n)));
    }

    Result<Asset> asset_from(const Node& n)
    {
        auto m = TRY(Members::of(n, "struct Asset", { "filename", "size", "sha256", "platform", "contentType" }));
        Asset a;
        a.filename = TRY(read_string(*TRY(m.required("filename"))));
        if (const Node* size = m.get("size")) {
            if (size->kind == Node::Kind::Unsigned) {
                if (size->unsigned_value > static_cast<std::uint64_t>(INT64_MAX))
                    return fail("invalid value: integer `" + std::to_string(size->unsigned_value) + "`, expected i64");
                a.size = static_cast<std::int64_t>(size->unsigned_value);
            } else if (size->kind == Node::Kind::Negative) {
                a.size = size->negative_value;
            } else {
                return invalid_type(*size, "i64");
            }
        }
        a.sha256 = TRY(read_optional_string(m.get("sha256")));
        a.platform = TRY(read_optional_string(m.get("platform")));
        a.contentType = TRY(read_optional_string(m.get("contentType")));
        return a;
    }

    template <class T, class F> Result<std::vector<T>> list_from(const Node* n, F&& element)
    {
        std::vector<T> out;
        if (!n)
            return out;
        if (n->kind != Node::Kind::Array)
            return invalid_type(*n, "a sequence");
        for (const auto& item : n->items)
            out.push_back(TRY(element(item)));
        return out;
    }

    Result<Release> release_from(const Node& n)
    {
        auto m = TRY(Members::of(n, "struct Release", { "version", "name", "notes", "created_at", "assets" }));
        Release r;
        r.version = TRY(read_string(*TRY(m.required("version"))));
        r.name = TRY(read_optional_string(m.get("name")));
        r.notes = TRY(read_optional_string(m.get("notes")));
        r.created_at = TRY(read_optional_string(m.get("created_at")));
        r.assets = TRY(list_from<Asset>(m.get("assets"), asset_from));
        return r;
    }

    OrderedJson optional_json(const std::optional<std::string>& v)
    {
        return v ? OrderedJson(*v) : OrderedJson(nullptr);
    }

} // namespace

Result<Asset> read_asset(std::string_view text) { return asset_from(TRY(parse_tree(text))); }

Result<Release> read_release(std::string_view text) { return release_from(TRY(parse_tree(text))); }

Result<LatestResp> read_latest_resp(std::string_view text)
{
    Node root = TRY(parse_tree(text));
    auto m = TRY(Members::of(root, "struct LatestResp", { "release" }));
    return LatestResp { TRY(release_from(*TRY(m.required("release")))) };
}

Result<ReleasesResp> read_releases_resp(std::string_view text)
{
    Node root = TRY(parse_tree(text));
    auto m = TRY(Members::of(root, "struct ReleasesResp", { "releases" }));
    return ReleasesResp { TRY(list_from<Release>(m.get("releases"), release_from)) };
}

OrderedJson asset_to_json(const Asset& a)
{
    OrderedJson j = OrderedJson::object();
    j["filename"] = a.filename;
    j["size"] = a.size;
    j["sha256"] = optional_json(a.sha256);
    j["platform"] = optional_json(a.platform);
    j["contentType"] = optional_json(a.contentType);
    return j;
}

OrderedJson release_to_json(const Release& r)
{
    OrderedJson j = OrderedJson::object();
    j["version"] = r.version;
    j["name"] = optional_json(r.name);
    j["notes"] = optional_json(r.notes);
    j["created_at"] = optional_json(r.created_at);
    OrderedJson assets = OrderedJson::array();
    for (const auto& a : r.assets)
        assets.push_back(asset_to_json(a));
    j["assets"] = std::move(assets);
    return j;
}

} // namespace qv

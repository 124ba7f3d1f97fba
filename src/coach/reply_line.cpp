#include "coach/reply_line.hpp"

#include "core/json.hpp"

namespace qv::klyme {

namespace {

    bool optional_of(const Json& obj, const char* key, bool (Json::*is)() const noexcept)
    {
        auto it = obj.find(key);
        return it == obj.end() || it->is_null() || ((*it).*is)();
    }

    const Json* member(const Json& obj, const char* key)
    {
        auto it = obj.find(key);
        return it == obj.end() || it->is_null() ? nullptr : &*it;
    }

} // namespace

ReplyLine read_reply_line(std::string_view line)
{
    ReplyLine out;
    auto parsed = parse_json_lenient(line);
    if (!parsed || !parsed->is_object())
        return out;
    const Json& j = *parsed;
    auto type = j.find("type");
    if (type == j.end() || !type->is_string())
        return out;
    if (!optional_of(j, "result", &Json::is_string) || !optional_of(j, "is_error", &Json::is_boolean))
        return out;
    const Json* event = member(j, "event");
    const Json* delta_text = nullptr;
    if (event) {
        if (!event->is_object())
            return out;
        auto etype = event->find("type");
        if (etype == event->end() || !etype->is_string())
            return out;
        const Json* delta = member(*event, "delta");
        if (delta) {
            if (!delta->is_object() || !optional_of(*delta, "text", &Json::is_string))
                return out;
            delta_text = member(*delta, "text");
        }
    }
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "stream_event") {
        if (event && event->at("type") == "content_block_delta" && delta_text) {
            out.kind = ReplyLine::Delta;
            out.text = delta_text->get<std::string>();
        }
        return out;
    }
    if (t == "result") {
        out.kind = ReplyLine::Result;
        if (const Json* r = member(j, "result")) {
            out.has_result = true;
            out.text = r->get<std::string>();
        }
        if (const Json* e = member(j, "is_error"))
            out.is_error = e->get<bool>();
    }
    return out;
}

} // namespace qv::klyme

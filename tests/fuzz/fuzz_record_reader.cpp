// The platform record reader with a small schema: an object with a text, a whole number, a
// flag and a list of objects, as the platform replies are read.
#include "platform/record_reader.hpp"

#include <cstdint>

using namespace qv::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string name;
    std::optional<std::string> note;
    std::int64_t total = 0;
    bool flag = false;
    std::vector<std::string> slugs;
    MemberSpec item;
    item.container = [&](bool is_object) -> std::unique_ptr<ContainerFrame> {
        if (!is_object)
            return nullptr;
        slugs.emplace_back();
        return record_frame({ text_member("slug", true, slugs.back()) }, true);
    };
    MemberSpec list;
    list.name = "items";
    list.container = [&](bool is_object) -> std::unique_ptr<ContainerFrame> {
        if (is_object)
            return nullptr;
        std::vector<MemberSpec> many(64, item);
        return record_frame(std::move(many), false);
    };
    MemberSpec root;
    root.container = [&](bool is_object) -> std::unique_ptr<ContainerFrame> {
        if (!is_object)
            return nullptr;
        return record_frame({ text_member("name", true, name), optional_text_member("note", note),
                                whole_member("total", false, total), boolean_member("flag", false, flag), list },
            true);
    };
    (void)read_json_value(std::string_view(reinterpret_cast<const char*>(data), size), root);
    return 0;
}

#include "installs/records.hpp"

#include "shell/config.hpp"

#include <mutex>

namespace qv {

namespace {

    bool is_record_member(const std::string& k)
    {
        return k == "version" || k == "files" || k == "primary_exe" || k == "installed_at";
    }

    std::optional<Installed> read_record(const Json& j)
    {
        if (!j.is_object())
            return std::nullopt;
        auto version = j.find("version");
        auto files = j.find("files");
        auto exe = j.find("primary_exe");
        auto at = j.find("installed_at");
        if (version == j.end() || files == j.end() || at == j.end())
            return std::nullopt;
        Installed r;
        if (!version->is_string() || !files->is_array() || !at->is_number_unsigned())
            return std::nullopt;
        r.version = version->get<std::string>();
        for (const auto& f : *files) {
            if (!f.is_string())
                return std::nullopt;
            r.files.push_back(f.get<std::string>());
        }
        if (exe != j.end() && !exe->is_null()) {
            if (!exe->is_string())
                return std::nullopt;
            r.primary_exe = exe->get<std::string>();
        }
        r.installed_at = at->get<std::uint64_t>();
        return r;
    }

} // namespace

OrderedJson installed_to_json(const Installed& record)
{
    OrderedJson j = OrderedJson::object();
    j["version"] = record.version;
    j["files"] = record.files;
    j["primary_exe"] = record.primary_exe ? OrderedJson(*record.primary_exe) : OrderedJson(nullptr);
    j["installed_at"] = record.installed_at;
    return j;
}

OrderedJson install_table_to_json(const InstallTable& table)
{
    OrderedJson j = OrderedJson::object();
    for (const auto& [project, record] : table)
        j[project] = installed_to_json(record);
    return j;
}

Result<fs::path> installs_json_path()
{
    auto dir = TRY(data_dir());
    return dir / "installs.json";
}

std::optional<InstallTable> parse_install_table(std::string_view text)
{
    if (text.rfind("\xEF\xBB\xBF", 0) == 0 || !is_valid_utf8(text))
        return std::nullopt;
    // A project listed twice: the later record wins. A record member given twice: damaged.
    if (has_refused_duplicate(
            text, [](std::size_t depth, const std::string& k) { return depth == 2 && is_record_member(k); }))
        return std::nullopt;
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    InstallTable table;
    for (const auto& [project, value] : j.items()) {
        auto record = read_record(value);
        if (!record)
            return std::nullopt;
        table[project] = std::move(*record);
    }
    return table;
}

std::string serialize_install_table(const InstallTable& table) { return dump_json(install_table_to_json(table), 2); }

InstallTable load_installed()
{
    auto path = installs_json_path();
    if (!path)
        return {};
    auto text = read_file(*path);
    if (!text)
        return {};
    auto table = parse_install_table(*text);
    return table ? std::move(*table) : InstallTable {};
}

Result<void> save_installed(const InstallTable& table)
{
    auto path = TRY(installs_json_path());
    return write_file_atomic(path, serialize_install_table(table));
}

Result<void> update_installed(const std::function<void(InstallTable&)>& change)
{
    static std::mutex table_mutex;
    std::lock_guard lock(table_mutex);
    InstallTable table = load_installed();
    change(table);
    return save_installed(table);
}

} // namespace qv

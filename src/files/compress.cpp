#include "files/compress.hpp"

#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/zip_writer.hpp"

namespace qv::files {

namespace {
    // The base of the archive's name: the display name cut at its last ".", where a leading
    // dot alone leaves nothing (".bashrc" gives ".zip").
    std::string archive_base(const std::vector<std::string>& paths)
    {
        if (paths.size() != 1)
            return "Archive";
        std::string name = file_display_name(paths.front());
        auto dot = name.rfind('.');
        return dot == std::string::npos ? name : name.substr(0, dot);
    }

    Error add_failure(const std::string& component, const std::string& archive, const ZipFailure& f)
    {
        if (f.writing)
            return Error("cannot write " + archive + ": " + f.cause);
        return Error("cannot read " + component + ": " + f.cause);
    }
}

Result<CompressOutcome> compress_items(const std::vector<std::string>& paths, const std::string& dest_dir)
{
    if (paths.empty())
        return fail("nothing selected to compress");
    if (!is_folder(dest_dir))
        return fail(dest_dir + " is not a folder");
    std::string target = unique_dest_path(dest_dir, archive_base(paths) + ".zip");
    std::string archive_name = file_display_name(target);

    struct Item {
        std::string root, rel;
    };
    std::vector<Item> items;
    for (const auto& p : paths) {
        auto name = last_component(p);
        if (!name)
            return fail(p + " has no name");
        auto parent = parent_of(p);
        if (!parent)
            return fail(p + " has no parent");
        items.push_back({ *parent, *name });
    }

    auto writer = ZipWriter::create_for(target);
    if (!writer)
        return fail("cannot write " + archive_name + ": " + writer.error().message);
    for (const auto& it : items)
        if (auto r = writer->add_path(it.root, it.rel); !r)
            return tl::unexpected(add_failure(it.rel, archive_name, r.error()));
    std::vector<std::string> skipped = writer->skipped();
    // The name was free when the work began; somebody may have taken it since (another
    // compress of the same folder): the archive then takes the next free name, never theirs.
    auto used = writer->commit_free(numbered_names(archive_base(paths) + ".zip"));
    if (!used)
        return fail("cannot write " + archive_name + ": " + used.error().message);
    return CompressOutcome { *used, std::move(skipped) };
}

OrderedJson to_json(const CompressOutcome& o)
{
    if (o.skipped.empty())
        return o.path;
    return OrderedJson { { "path", o.path }, { "skipped", o.skipped } };
}

Result<void> zip_entry_to(const std::string& path, const std::string& dest)
{
    auto name = last_component(path);
    if (!name)
        return fail(path + " has no name");
    auto parent = parent_of(path);
    if (!parent)
        return fail(path + " has no parent folder");
    auto writer = ZipWriter::create_for(dest);
    if (!writer)
        return fail("cannot write " + dest + ": " + writer.error().message);
    if (auto r = writer->add_path(*parent, *name); !r)
        return tl::unexpected(add_failure(*name, dest, r.error()));
    if (auto r = writer->commit(); !r)
        return fail("cannot write " + dest + ": " + r.error().message);
    return {};
}

} // namespace qv::files

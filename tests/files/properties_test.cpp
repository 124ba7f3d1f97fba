#include "files/places.hpp"
#include "files/properties.hpp"
#include "fixtures.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv::files;
using qv::dump_json;
using qvtest::TempDir;

TEST(Properties, AccessWords)
{
    const std::pair<unsigned, const char*> cases[] = { { 7, "Full control" }, { 6, "Modify" }, { 2, "Write" },
        { 3, "Write" }, { 4, "Read" }, { 5, "Read" }, { 1, "Special" }, { 0, "Special" } };
    for (auto [bits, word] : cases)
        EXPECT_EQ(access_word(bits), word) << bits;
}

TEST(Properties, FilesFoldersAndLinks)
{
    TempDir t;
    qvtest::make_dirs(t / "dir/sub");
    qvtest::write_text(t / "dir/a", "0123456789");
    qvtest::write_text(t / "dir/.hidden", "x");
    ::chmod((t / "dir/a").c_str(), 0640);
    ASSERT_EQ(::symlink((t / "dir").c_str(), (t / "link").c_str()), 0);
    ASSERT_EQ(::symlink((t / "none").c_str(), (t / "dangling").c_str()), 0);

    auto f = read_properties(t / "dir/a");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "a");
    EXPECT_EQ(f->size, 10u);
    EXPECT_FALSE(f->item_count);
    ASSERT_TRUE(f->permissions);
    ASSERT_EQ(f->permissions->size(), 3u);
    EXPECT_EQ((*f->permissions)[0].access, "Modify");
    EXPECT_EQ((*f->permissions)[1].access, "Read");
    EXPECT_EQ((*f->permissions)[2].access, "Special");
    EXPECT_EQ((*f->permissions)[2].principal, "Everyone");
    EXPECT_TRUE(f->owner.has_value());
    auto j = to_json(*f);
    EXPECT_FALSE(j.contains("itemCount"));

    auto d = read_properties(t / "dir/");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "dir");
    EXPECT_EQ(d->path, t / "dir/");
    EXPECT_TRUE(d->dir);
    EXPECT_EQ(d->item_count, 3u);
    EXPECT_EQ(d->size, 0u);

    auto l = read_properties(t / "link");
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->is_symlink);
    EXPECT_TRUE(l->dir);
    EXPECT_EQ(l->item_count, 3u);
    auto dl = read_properties(t / "dangling");
    ASSERT_TRUE(dl);
    EXPECT_TRUE(dl->is_symlink);
    EXPECT_FALSE(dl->dir);
    EXPECT_EQ(dl->size, 0u); // a link's own size is 0, whatever its target path's length

    auto root = read_properties("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "/");
    // A creation time the file system reports as zero is no time: the key is left out.
    EXPECT_NE(root->created_at, std::optional<std::uint64_t>(0));
    EXPECT_NE(dump_json(to_json(*root)).find(R"("size":0,"itemCount":)"), std::string::npos);
    EXPECT_EQ(read_properties(t / "missing").error().message,
        "cannot read " + t / "missing" + ": No such file or directory (os error 2)");
}

TEST(Properties, FolderSizeAndFreeSpace)
{
    TempDir t;
    qvtest::make_dirs(t / "f/sub");
    qvtest::write_text(t / "f/a", std::string(10, 'a'));
    qvtest::write_text(t / "f/b", std::string(20, 'b'));
    qvtest::write_text(t / "f/sub/c", std::string(5, 'c'));
    qvtest::make_dirs(t / "elsewhere");
    qvtest::write_text(t / "elsewhere/big", std::string(1000, 'x'));
    ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "f/ln").c_str()), 0);
    ASSERT_EQ(::symlink("..", (t / "f/sub/up").c_str()), 0);
    // Links add nothing: a file link, a linked folder and a link pointing up.
    ASSERT_EQ(::symlink((t / "f/a").c_str(), (t / "f/sub/to-a").c_str()), 0);
    EXPECT_EQ(calculate_folder_size(t / "f"), 35u);
    EXPECT_EQ(calculate_folder_size(t / "f/a").error().message, t / "f/a" + " is not a folder");
    auto fs = volume_free_space(t.path());
    ASSERT_TRUE(fs);
    EXPECT_GT(fs->second, 0u);
    EXPECT_LE(fs->first, fs->second);
    EXPECT_EQ(volume_free_space(t / "missing").error().message,
        "cannot read free space: No such file or directory (os error 2)");
    EXPECT_EQ(volume_free_space(t / "f/a").error().message, "cannot read free space: Not a directory (os error 20)");
    EXPECT_TRUE(volume_free_space(t / "f/ln")); // a link to a folder is that folder
}

TEST(Places, HomeFoldersThenVolumes)
{
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    std::string h = home;
    qvtest::make_dirs(h + "/Desktop");
    qvtest::make_dirs(h + "/Docs");
    qvtest::make_dirs(h + "/Downloads");
    const char* cfg = std::getenv("XDG_CONFIG_HOME");
    std::string config = cfg ? cfg : h + "/.config";
    qvtest::make_dirs(config);
    qvtest::write_text(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_PICTURES_DIR=\"$HOME/\"\n");
    auto places = list_places();
    ASSERT_GE(places.size(), 5u);
    EXPECT_EQ(places[0].label, "Desktop");
    EXPECT_EQ(places[1].label, "Documents");
    EXPECT_EQ(places[1].path, h + "/Docs");
    EXPECT_EQ(places[2].label, "Downloads");
    EXPECT_EQ(places[3].label, "Home");
    EXPECT_EQ(places[3].path, h);
    bool root = false;
    for (std::size_t i = 4; i < places.size(); ++i) {
        EXPECT_EQ(places[i].kind, "drive");
        root |= places[i].path == "/";
    }
    EXPECT_TRUE(root);
    std::vector<Place> p;
    push_place(p, "A", "/", "drive", false);
    push_place(p, "B", "/", "drive", false);
    push_place(p, "C", "/definitely/missing", "folder", false);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].label, "A");
}

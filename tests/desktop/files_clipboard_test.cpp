// File lists through the real X clipboard, between the window layer and another program
// (this test binary in a peer mode, standing in for the desktop's file manager).
#include "core/fs.hpp"
#include "desktop/gtk_desktop.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/window_host.hpp"
#include "desktop_support.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// The clipboard needs no window of the application.
class NoWindows : public desktop::WindowHost {
public:
    Result<void> open_window(const WindowSpec&) override { return fail("no windows"); }
    Result<void> close_window(const std::string&) override { return {}; }
    bool window_exists(const std::string&) override { return false; }
    Result<void> show_window(const std::string&, bool) override { return {}; }
    Result<void> set_window_bounds(const std::string&, int, int, int, int) override { return {}; }
    Result<void> set_fullscreen(const std::string&, bool) override { return {}; }
    Result<void> focus_window(const std::string&) override { return {}; }
    void request_exit(int) override { }
    void save_window_state() override { }
    std::optional<unsigned long> native_window_id(const std::string&) override { return std::nullopt; }
    void* toplevel(const std::string&) override { return nullptr; }
};

const char* env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string read_target(GtkClipboard* cb, const char* target)
{
    GtkSelectionData* sel = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern(target, FALSE));
    if (!sel)
        return "<none>";
    gint len = 0;
    const guchar* d = gtk_selection_data_get_data_with_length(sel, &len);
    std::string out(reinterpret_cast<const char*>(d), d && len > 0 ? static_cast<std::size_t>(len) : 0);
    gtk_selection_data_free(sel);
    return out;
}

struct PeerData {
    std::string gnome;
    std::string uris;
};

void peer_get(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data)
{
    auto* d = static_cast<PeerData*>(data);
    const std::string& s = info == 0 ? d->gnome : d->uris;
    gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8, reinterpret_cast<const guchar*>(s.data()),
        static_cast<gint>(s.size()));
}

void peer_clear(GtkClipboard*, gpointer) { gtk_main_quit(); }

bool wait_for_file(const std::string& path, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(path))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

} // namespace

// Peer modes: "read" writes both file-list targets of the clipboard to QV_CLIP_OUT; "write"
// offers "copy" of two files the way a file manager does, until another program takes the
// clipboard over.
TEST(ClipboardPeer, Run)
{
    std::string mode = env("QV_CLIP_PEER");
    if (mode.empty())
        GTEST_SKIP() << "runs only as the peer of FilesClipboard";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (mode == "read") {
        std::ofstream(env("QV_CLIP_OUT")) << read_target(cb, "x-special/gnome-copied-files") << "\n--\n"
                                          << read_target(cb, "text/uri-list");
        return;
    }
    static PeerData data { "copy\nfile:///tmp/peer%20one.txt\nfile:///tmp/%F0%9F%98%80.txt",
        "file:///tmp/peer%20one.txt\r\nfile:///tmp/%F0%9F%98%80.txt\r\n" };
    static const GtkTargetEntry targets[] = {
        { const_cast<char*>("x-special/gnome-copied-files"), 0, 0 },
        { const_cast<char*>("text/uri-list"), 0, 1 },
    };
    ASSERT_TRUE(gtk_clipboard_set_with_data(cb, targets, 2, peer_get, peer_clear, &data));
    std::ofstream(env("QV_CLIP_OUT")) << "ready";
    g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
}

TEST(FilesClipboardChild, RoundTrip)
{
    if (!std::getenv("QV_CLIP_CHILD"))
        GTEST_SKIP() << "runs only inside FilesClipboard.RoundTripWithAnotherProgram";
    auto x = own_display();
    ASSERT_TRUE(x);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    desktop::mark_main_thread();
    NoWindows host;
    os::gtk::GtkDesktop desk(host);
    std::string dir = env("QV_CLIP_DIR");

    std::string error;
    std::jthread worker([&] {
        auto check = [&](bool ok, const std::string& what) {
            if (!ok && error.empty())
                error = what;
            return ok;
        };
        // Ours to the other program: both targets, cut.
        std::vector<std::string> paths = { "/tmp/a b.txt", "/tmp/\xC3\xBC.png" };
        check(bool(desk.clipboard_write_files(paths, true)), "write");
        auto reader = Child::spawn({ "/proc/self/exe", "--gtest_filter=ClipboardPeer.*" },
            { { "QV_CLIP_PEER", "read" }, { "QV_CLIP_OUT", dir + "/read.txt" } }, dir + "/reader.log");
        check(reader && reader->wait_for(60s) == 0, "the reading peer failed");
        auto seen = read_file(dir + "/read.txt").value_or("");
        check(seen
                == "cut\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%BC.png\n--\nfile:///tmp/a%20b.txt\r\nfile:///tmp/"
                   "%C3%BC.png\r\n",
            "the peer read: " + seen);

        // The other program's to ours: copy, with a character outside the BMP.
        auto writer = Child::spawn({ "/proc/self/exe", "--gtest_filter=ClipboardPeer.*" },
            { { "QV_CLIP_PEER", "write" }, { "QV_CLIP_OUT", dir + "/ready.txt" } }, dir + "/writer.log");
        check(writer && wait_for_file(dir + "/ready.txt", 60s), "the writing peer never got ready");
        auto got = desk.clipboard_read_files();
        check(got && *got, "nothing read back");
        if (got && *got) {
            check((*got)->first == std::vector<std::string> { "/tmp/peer one.txt", "/tmp/\xF0\x9F\x98\x80.txt" },
                "paths read back");
            check(!(*got)->second, "a copy read back as cut");
        }
        // Taking the clipboard back ends the peer, as it would a file manager's offer.
        check(bool(desk.clipboard_write_files({ "/tmp/x" }, false)), "second write");
        check(writer && writer->wait_for(60s) == 0, "the writing peer did not see the clipboard change");
        desktop::run_on_main([] { gtk_main_quit(); });
    });
    gtk_main();
    worker.join();
    EXPECT_EQ(error, "");
}

TEST(FilesClipboard, RoundTripWithAnotherProgram)
{
    char tmpl[] = "/tmp/qv-clip-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    std::string dir = tmpl;
    run_child_test("FilesClipboardChild.*", { { "QV_CLIP_CHILD", "1" }, { "QV_CLIP_DIR", dir } }, dir + "/child.log");
    std::filesystem::remove_all(dir);
}

// Entry point: picks the mode and hands over. Every mode ends the process itself. The terminal
// host and the hook client run from this executable alone; only the window mode loads the window
// layer (GTK, WebKit) from the library embedded in it, and only the file reader the readers of
// files' content from theirs.
#include "core/carried_library.hpp"
#include "hook/hook_client.hpp"
#include "ptyhost/ptyhost_main.hpp"
#include "shell/mode.hpp"
#include "window_loader.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

extern "C" const char qv_reader_library_start[];
extern "C" const char qv_reader_library_end[];

namespace {

// The file reader: jobs come on the standard input, which is its pipe to the program.
int run_file_reader()
{
    auto handle = qv::load_carried_library("quorvane-reader", qv_reader_library_start, qv_reader_library_end);
    if (!handle) {
        std::fprintf(stderr, "cannot load the file reader: %s\n", handle.error().message.c_str());
        return 101;
    }
    auto entry = reinterpret_cast<int (*)(int)>(::dlsym(*handle, "qv_file_reader_main"));
    if (!entry) {
        std::fprintf(stderr, "cannot load the file reader: qv_file_reader_main not found\n");
        return 101;
    }
    return entry(0);
}

} // namespace

int main(int argc, char** argv)
{
    // Started by the program itself with exactly this one argument (see files/file_reader.hpp).
    if (argc == 2 && std::strcmp(argv[1], "--file-reader") == 0)
        std::exit(run_file_reader());
    std::vector<std::string> args(argv, argv + argc);
    auto mode = qv::choose_mode(args);
    switch (mode.kind) {
    case qv::ModeChoice::PtyHost:
        qv::ptyhost::ptyhost_main(mode.pty_host_file);
    case qv::ModeChoice::Hook:
        std::exit(qv::hook::hook_client_main(mode.hook_name, mode.hook_args));
    case qv::ModeChoice::Window:
        break;
    }
    std::exit(qv::run_embedded_window_layer(argc, argv));
}

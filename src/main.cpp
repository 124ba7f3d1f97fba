// Entry point: picks the mode and hands over. Every mode ends the process itself. The terminal
// host and the hook client run from this executable alone; only the window mode loads the window
// layer (GTK, WebKit) from the library embedded in it.
#include "hook/hook_client.hpp"
#include "ptyhost/ptyhost_main.hpp"
#include "shell/mode.hpp"
#include "window_loader.hpp"

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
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

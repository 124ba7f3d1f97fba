// The four plugins the window application registers, in this order: window-state
// persistence, opener, dialogs, notifications.
#include "desktop/framework.hpp"
#include "desktop/page_scripts.hpp"
#include "desktop/window_state.hpp"

#include <gtk/gtk.h>

namespace qv::desktop {

namespace {

    class WindowStatePlugin : public Plugin {
    public:
        std::string name() const override { return "window-state"; }

        void window_created(Application&, GtkWindow* win, const std::string& label) override
        {
            if (!m_loaded) {
                m_states = load_window_states();
                m_loaded = true;
            }
            auto it = m_states.find(label);
            if (it != m_states.end()) {
                const WindowGeometry& g = it->second;
                gtk_window_set_default_size(win, g.width, g.height);
                gtk_window_move(win, g.x, g.y);
                if (g.maximized)
                    gtk_window_maximize(win);
            }
            g_object_set_data_full(G_OBJECT(win), "qv-label", g_strdup(label.c_str()), g_free);
            g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), this);
            g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), this);
        }

        void window_destroyed(Application&, GtkWindow* win, const std::string& label) override { capture(win, label); }

        void exit(Application& app) override { save(app); }

        void save(Application& app) override
        {
            for (auto& [label, win] : app.toplevels())
                capture(win, label);
            if (!m_states.empty())
                (void)save_window_states(m_states);
        }

    private:
        // Size and position are taken only while the window is in its normal state, so a
        // maximized or full-screen window comes back at its normal size.
        void capture(GtkWindow* win, const std::string& label)
        {
            if (!m_loaded) {
                m_states = load_window_states();
                m_loaded = true;
            }
            if (!gtk_widget_get_realized(GTK_WIDGET(win)))
                return;
            WindowGeometry& g = m_states[label];
            GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
            GdkWindowState st = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
            g.maximized = (st & GDK_WINDOW_STATE_MAXIMIZED) != 0;
            if (!(st & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) {
                gtk_window_get_size(win, &g.width, &g.height);
                gtk_window_get_position(win, &g.x, &g.y);
            }
            if (g.width <= 0 || g.height <= 0)
                m_states.erase(label);
        }

        static gboolean on_configure(GtkWidget* w, GdkEvent*, gpointer self)
        {
            auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "qv-label"));
            if (label)
                static_cast<WindowStatePlugin*>(self)->capture(GTK_WINDOW(w), label);
            return FALSE;
        }

        static gboolean on_window_state(GtkWidget* w, GdkEventWindowState*, gpointer self)
        {
            return on_configure(w, nullptr, self);
        }

        bool m_loaded = false;
        WindowStates m_states;
    };

    class ScriptPlugin : public Plugin {
    public:
        ScriptPlugin(std::string name, std::string script)
            : m_name(std::move(name))
            , m_script(std::move(script))
        {
        }
        std::string name() const override { return m_name; }
        std::string page_script() const override { return m_script; }

    private:
        std::string m_name;
        std::string m_script;
    };

} // namespace

std::unique_ptr<Plugin> window_state_plugin() { return std::make_unique<WindowStatePlugin>(); }
std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<ScriptPlugin>("opener", opener_page_script()); }
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<ScriptPlugin>("dialog", dialog_page_script()); }
std::unique_ptr<Plugin> notification_plugin()
{
    return std::make_unique<ScriptPlugin>("notification", notification_page_script());
}

} // namespace qv::desktop

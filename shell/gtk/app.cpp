#include "shell/gtk/app.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "shell/core/application.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/close_state.hpp"
#include "shell/core/commands.hpp"
#include "shell/core/config.hpp"
#include "shell/core/daemon_launch.hpp"
#include "shell/core/daemon_port.hpp"
#include "shell/core/data_paths.hpp"
#include "shell/core/events.hpp"
#include "shell/core/grant.hpp"
#include "shell/core/menu.hpp"
#include "shell/core/page_boundary.hpp"
#include "shell/core/recent_files.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/daemon_probe.hpp"
#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/key_routing.hpp"
#include "shell/gtk/menu_bar.hpp"
#include "shell/gtk/page_boundary.hpp"
#include "shell/gtk/page_fonts.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/gtk/platform_commands.hpp"
#include "shell/gtk/predefined_items.hpp"

namespace isoquad::shell::gtk {

namespace {

enum class Automation { Off, Allowed };

/// Names a test setting: a file whose lines answer the native dialogs instead of the user.
constexpr const char *DIALOG_ANSWERS_VARIABLE = "ISOQUAD_TEST_DIALOG_ANSWERS";

class Shell final : public Application {
public:
  Shell(const AppConfig &config, Automation automation)
      : m_config(config), m_automation(automation), m_assets(embedded_page_assets()) {}

  int run(char *program) {
    // GLib parses no options of ours; the application is not single-instance, so every start is a
    // start of its own with its own daemon, as the launch sequence expects.
    m_application = gtk_application_new(std::string(m_config.identifier).c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(m_application, "activate", G_CALLBACK(on_activate), this);
    char *arguments[] = {program, nullptr};
    const int loop_status = g_application_run(G_APPLICATION(m_application), 1, arguments);
    g_object_unref(m_application);
    return loop_status != 0 ? loop_status : m_exit_status;
  }

  Status install_menu(const MenuBar &menu) override {
    if (!m_menu) {
      return Status::failure("cannot install the menu: the main window has no menu bar");
    }
    return m_menu->install(menu);
  }

  void exit(int status) override {
    m_exit_status = status;
    g_application_quit(G_APPLICATION(m_application));
  }

  void emit(std::string_view event, const nlohmann::json &payload) override {
    if (m_bridge) {
      m_bridge->emit(event, payload);
    }
  }

private:
  static void on_activate(GtkApplication *, gpointer self) {
    auto *shell = static_cast<Shell *>(self);
    if (shell->m_window != nullptr) {
      gtk_window_present(shell->m_window);
      return;
    }
    try {
      shell->create_main_window();
      const Status started = shell->start_up();
      if (!started.ok()) {
        shell->fail_start_up(started.error().message);
      }
    } catch (const std::exception &error) {
      shell->fail_start_up(std::string("unexpected error: ") + error.what());
    }
  }

  void fail_start_up(const std::string &message) {
    std::fprintf(stderr, "%s failed to start: %s\n", std::string(m_config.product_name).c_str(),
                 message.c_str());
    std::fflush(stderr);
    m_exit_status = EXIT_FAILURE;
    g_application_quit(G_APPLICATION(m_application));
  }

  void create_main_window() {
    const WindowConfig &window = m_config.main_window;
    if (const Result<AppFolders> folders = app_folders(); folders.ok()) {
      m_fonts.use_linux_fonts_for_absent_families(folders.value().cache_dir);
    }
    WebKitWebContext *context = webkit_web_context_get_default();
    if (m_config.page_source == PageSource::Embedded) {
      register_page_scheme(context, m_assets);
    }
    if (m_automation == Automation::Allowed) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    // The page is a dark control surface; the menu bar, select popups, dialogs, the About box and
    // tooltips are GTK's, and in the light theme they glare beside it.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    m_window = GTK_WINDOW(gtk_application_window_new(m_application));
    m_windows.emplace(std::string(window.label), m_window);
    gtk_window_set_title(m_window, std::string(window.title).c_str());
    gtk_window_set_default_size(m_window, window.width, window.height);
    gtk_window_set_icon_name(m_window, "isoquad");
    if (window.maximized) {
      gtk_window_maximize(m_window);
    }
    m_box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_box));

    WebKitUserContentManager *content_manager = webkit_user_content_manager_new();
    m_web_view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_manager,
        "is-controlled-by-automation", m_automation == Automation::Allowed ? TRUE : FALSE, nullptr));
    g_object_unref(content_manager);
    // The page draws with a 2D canvas, which WebKit paints on the CPU either way. Compositing its layers
    // through OpenGL on top of that costs about 140 MiB and well over a second before the first frame
    // where the GL is software (a virtual machine, a remote desktop), and gains nothing the page uses.
    // ISOQUAD_GPU_COMPOSITING=1 turns it back on.
    if (g_strcmp0(g_getenv("ISOQUAD_GPU_COMPOSITING"), "1") != 0) {
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(m_web_view),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(m_web_view), TRUE);
#endif
    // With the debug log on (G_MESSAGES_DEBUG=isoquad), the page's console lines are copied to standard
    // error too: the start-up benchmark waits for the page's own line there.
    if (!g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, G_LOG_DOMAIN)) {
      webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(m_web_view),
                                                                  TRUE);
    }
    gtk_box_pack_end(m_box, GTK_WIDGET(m_web_view), TRUE, TRUE, 0);
    g_signal_connect(m_web_view, "load-changed", G_CALLBACK(on_load_changed), this);
    m_boundary = PageBoundaryHooks{local_page_prefix(),
                                   [this](const std::vector<DroppedItem> &items) { take_drop(items); }};
    guard_page_boundary(m_web_view, &m_boundary);
    m_keys = KeyRouting{m_web_view, [this] { return m_menu && m_menu->menu_shell() != nullptr; }};
    route_keys_to_page_first(m_window, &m_keys);
    // The document title the page sets does not replace the configured one: nothing is connected to
    // the web view's "notify::title".

    m_bridge =
        std::make_unique<Bridge>(m_web_view, webkit_web_view_get_user_content_manager(m_web_view),
                                 [this](std::string_view name, const nlohmann::json &args,
                                        ReplyHandle reply) { dispatch(name, args, std::move(reply)); });
    std::unique_ptr<DialogAnswerer> dialogs;
    if (const char *answers = std::getenv(DIALOG_ANSWERS_VARIABLE); answers != nullptr && *answers != '\0') {
      dialogs = make_scripted_dialogs(answers);
    } else {
      dialogs = make_gtk_dialogs(m_window);
    }
    m_platform = std::make_unique<PlatformCommands>(m_config, m_window, *m_bridge, std::move(dialogs));
    m_menu =
        std::make_unique<MenuBarView>(m_window, m_box,
                                      MenuActions{[this](std::string_view id) { on_menu_item(id); },
                                                  [this](PredefinedItem item) {
                                                    run_predefined_item(item, m_window, m_web_view, m_config);
                                                  }});

    webkit_web_view_load_uri(m_web_view, entry_url().c_str());
    gtk_widget_show_all(GTK_WIDGET(m_window));
  }

  std::string entry_url() const {
    if (m_config.page_source == PageSource::DevelopmentServer) {
      return std::string(m_config.dev_server_url);
    }
    return std::string(PAGE_ORIGIN) + "/" + std::string(m_config.main_window.entry_page);
  }

  Result<AppFolders> app_folders() const {
    return resolve_app_folders(m_config.identifier,
                               [](const char *name) { return static_cast<const char *>(std::getenv(name)); });
  }

  /// The start-up hook: runs once the main window exists, before any page command is served.
  Status start_up() {
    const Result<AppFolders> folders = app_folders();
    if (!folders.ok()) {
      return Status::failure("resolving the data directory: " + folders.error().message);
    }
    const DataPaths paths = data_paths_for(folders.value().data_dir);
    if (const Status created = create_data_dir(paths.data_dir); !created.ok()) {
      return Status::failure("creating the data directory: " + created.error().message);
    }
    std::vector<std::string> recent = load_recent_files(paths.recent_files_store);
    m_recent_files = std::make_unique<RecentFilesState>(paths.recent_files_store, recent);
    if (const Status installed = install_menu(build_menu(recent)); !installed.ok()) {
      return Status::failure("installing the menu: " + installed.error().message);
    }
    m_menu_handler_registered = true;
    const auto main_window = m_windows.find(std::string(MAIN_WINDOW_LABEL));
    if (main_window == m_windows.end()) {
      return Status::failure("Main window is not available");
    }
    g_signal_connect(main_window->second, "delete-event", G_CALLBACK(on_delete), this);
    m_scopes =
        GrantScopes{m_config.update_feed_url, m_config.download_page_url, folders.value().file_scope()};
    m_platform->set_window_secret_file(paths.window_secret);
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      return Status::failure("launching the daemon: cannot find the application's own executable: " +
                             error.message());
    }
    replace_outdated_daemon();
    if (const Status launched =
            launch_daemon(executable.parent_path(), paths.presets_dir, paths.settings_path);
        !launched.ok()) {
      return Status::failure("launching the daemon: " + launched.error().message);
    }
    m_started = true;
    return Status::success();
  }

  /// The address every URI of the window's own page starts with.
  std::string local_page_prefix() const {
    return m_config.page_source == PageSource::DevelopmentServer ? std::string(m_config.dev_server_url)
                                                                 : std::string(PAGE_ORIGIN) + "/";
  }

  /// The daemon outlives the application, so after an upgrade the previous version's daemon still holds
  /// the port and would serve this page. The user's own daemon of another version is ended so that the
  /// one launched next can take the port; any other program is left alone (the page says the port is
  /// taken). Nothing here stops the start-up: at worst the old daemon keeps serving.
  void replace_outdated_daemon() {
    int port = DEFAULT_DAEMON_PORT;
    if (const char *value = g_getenv(std::string(DAEMON_PORT_VARIABLE).c_str()); value != nullptr) {
      port = static_cast<int>(g_ascii_strtoll(value, nullptr, 10));
    }
    const std::optional<PortHolder> holder = find_port_holder(port);
    if (!holder) {
      return;
    }
    if (!is_own_daemon(*holder, getuid())) {
      m_daemon_port_notice = port_taken_notice(*holder, port);
      return;
    }
    const std::optional<std::string> version = probe_daemon_version(port);
    if (!should_replace_daemon(*holder, getuid(), version, m_config.version)) {
      return;
    }
    g_debug("ending isoquad-daemon %s (process %d) on port %d",
            version.value_or("of an unknown version").c_str(), static_cast<int>(holder->pid), port);
    if (const Status stopped = stop_port_holder(*holder, port, std::chrono::seconds(3)); !stopped.ok()) {
      g_debug("%s", stopped.error().message.c_str());
    }
  }

  PageOrigin page_origin() const {
    const char *uri = webkit_web_view_get_uri(m_web_view);
    return uri != nullptr && is_local_page_uri(uri, local_page_prefix()) ? PageOrigin::Local
                                                                         : PageOrigin::Remote;
  }

  void dispatch(std::string_view name, const nlohmann::json &args, ReplyHandle reply) {
    if (!m_started) {
      reply->fail("the shell has not finished starting");
      return;
    }
    if (is_app_command(name)) {
      CommandContext context{*this,
                             m_close_state,
                             *m_recent_files,
                             page_origin(),
                             m_platform->picked_paths(),
                             m_daemon_port_notice};
      const std::optional<CommandReply> answer = handle_command(name, args, context);
      if (!answer) {
        reply->fail("unknown command `" + std::string(name) + "`");
      } else if (answer->kind == ReplyKind::Success) {
        reply->succeed(answer->value);
      } else {
        reply->fail(answer->value.is_string() ? answer->value.get<std::string>() : answer->value.dump());
      }
      return;
    }
    const std::optional<PlatformCommand> command = find_platform_command(name);
    if (!command) {
      reply->fail("unknown command `" + std::string(name) + "`");
      return;
    }
    std::string target;
    if (!command->target_argument.empty()) {
      const auto found = args.find(std::string(command->target_argument));
      if (found != args.end() && found->is_string()) {
        target = found->get<std::string>();
      } else if (command->scope != CommandScope::Refused && command->scope != CommandScope::Program) {
        reply->fail(std::string(name) + ": missing or invalid argument `" +
                    std::string(command->target_argument) + "` (expected a string)");
        return;
      }
    }
    const std::vector<std::string> recent = m_recent_files->entries();
    const RunGrants grants{m_platform->picked_paths(), recent};
    const PlatformCall call{name, MAIN_WINDOW_LABEL, page_origin(), target};
    if (const Status admitted = check_platform_call(call, m_scopes, grants); !admitted.ok()) {
      reply->fail(admitted.error().message);
      return;
    }
    m_platform->run(name, args, std::move(reply));
  }

  void on_menu_item(std::string_view id) {
    if (!m_menu_handler_registered || !m_recent_files) {
      return;
    }
    if (std::optional<MenuEvent> event = dispatch_menu_event(id, *m_recent_files)) {
      emit(event->name, event->payload);
    }
  }

  /// A debug line (G_MESSAGES_DEBUG=isoquad) that the start-up benchmark waits for; the web process runs
  /// once a load is committed, so the font environment it took can go.
  static void on_load_changed(WebKitWebView *web_view, WebKitLoadEvent load_event, gpointer self) {
    if (load_event == WEBKIT_LOAD_COMMITTED) {
      static_cast<Shell *>(self)->m_fonts.restore_environment();
    }
    if (load_event == WEBKIT_LOAD_FINISHED) {
      g_debug("page loaded: %s", webkit_web_view_get_uri(web_view));
    }
  }

  /// A dropped show is opened by the page, which asks about unsaved changes and checks the file first;
  /// the file is admitted to the file scope as a dialog's pick would be.
  void take_drop(const std::vector<DroppedItem> &items) {
    const DropVerdict verdict = judge_drop(items);
    if (const auto *show = std::get_if<OpenDroppedShow>(&verdict)) {
      m_platform->admit_dropped(show->path);
      emit(EVENT_SHOW_DROPPED, show->path);
    } else {
      emit(EVENT_DROP_REFUSED, std::get<RefusedDrop>(verdict).message);
    }
  }

  static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer self) {
    auto *shell = static_cast<Shell *>(self);
    return decide_close(shell->m_close_state, *shell) == CloseDecision::Cancel ? TRUE : FALSE;
  }

  static void on_automation_started(WebKitWebContext *, WebKitAutomationSession *session, gpointer self) {
    auto *shell = static_cast<Shell *>(self);
    WebKitApplicationInfo *info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(shell->m_config.product_name).c_str());
    webkit_application_info_set_version(info, 1, 0, 5);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  /// WebDriver drives the real main window rather than a window of its own.
  static WebKitWebView *on_create_web_view(WebKitAutomationSession *, gpointer self) {
    return static_cast<Shell *>(self)->m_web_view;
  }

  const AppConfig &m_config;
  Automation m_automation;
  GtkApplication *m_application = nullptr;
  CloseState m_close_state;
  std::unique_ptr<RecentFilesState> m_recent_files;
  AssetTable m_assets;
  GrantScopes m_scopes;
  std::map<std::string, GtkWindow *> m_windows;
  GtkWindow *m_window = nullptr;
  GtkBox *m_box = nullptr;
  WebKitWebView *m_web_view = nullptr;
  std::unique_ptr<Bridge> m_bridge;
  std::unique_ptr<PlatformCommands> m_platform;
  std::unique_ptr<MenuBarView> m_menu;
  // Read by the web view's and the window's signal handlers for as long as they live.
  PageBoundaryHooks m_boundary;
  KeyRouting m_keys;
  bool m_menu_handler_registered = false;
  bool m_started = false;
  std::string m_daemon_port_notice;
  WebProcessFonts m_fonts;
  int m_exit_status = 0;
};

} // namespace

int run(int argc, char **argv) {
  Automation automation = Automation::Off;
  for (int index = 1; index < argc; ++index) {
    if (std::strcmp(argv[index], "--automation") == 0) {
      automation = Automation::Allowed;
    } else {
      std::fprintf(stderr, "isoquad: unknown option %s (the one option is --automation)\n", argv[index]);
      return 2;
    }
  }
  Shell shell(app_config(), automation);
  return shell.run(argv[0]);
}

} // namespace isoquad::shell::gtk

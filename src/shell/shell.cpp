#include "shell/shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "d_log/log.h"
#include "lib/tray.h"
#include "lib/web.h"
#include "machine/d_os/child.h"
#include "machine/d_os/clock.h"
#include "machine/d_os/files.h"
#include "shell/page/assets.h"
#include "shell/view.h"

namespace dorv_shell {
namespace {

using dorv_lib::runEvent_t;
using dorv_lib::runKind_t;
using dorv_lib::d_local::done_t;

// Everything the shell holds; touched only on the main thread once the loop runs.
struct shellState_t {
  AppIndicator* indicator = nullptr;
  std::map<std::string, GtkCheckMenuItem*> checks;
  bool settingMark = false;  // a mark set by the program, not by the user
  std::function<void(const std::string&)> onMenu;
  std::function<void(runEvent_t&)> onRunEvent;
  std::atomic<int> exitCode{0};
  std::atomic<bool> built{false};
  int lockFd = -1;
  int listenFd = -1;
  std::function<void()> onSecondLaunch;
  std::string iconPath;
  std::string sockPath;
  bool automation = false;
  int releaseAfterMs = kHiddenReleaseMs;
};

shellState_t& State() {
  static shellState_t* state = new shellState_t();
  return *state;
}

}  // namespace

void Sh_Post(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // Always queued, never run in place: a thread that is not the main one must not touch GTK
  // even while the loop is not running yet.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Sh_DispatchRun(runEvent_t& event) {
  if (State().onRunEvent) State().onRunEvent(event);
}

namespace {

// --- single instance -----------------------------------------------------------------

gboolean OnHandOver(GIOChannel*, GIOCondition, gpointer) {
  // The second launch's arguments are not needed: it only asks for the window.
  if (dorv_lib::d_os::Os_TakeLocalCall(State().listenFd) && State().onSecondLaunch)
    State().onSecondLaunch();
  return G_SOURCE_CONTINUE;
}

dorv_lib::d_local::result_t<bool> NoLock(const std::string& lockPath, const std::string& why) {
  return dorv_lib::d_local::result_t<bool>::Fail("its lock file " + lockPath +
                                                 " can't be opened: " + why);
}

// The folder is made, private, by start-up before this runs.
dorv_lib::d_local::result_t<bool> SingleInstance(const std::string& folder,
                                                 std::function<void()> onSecondLaunch) {
  using dorv_lib::d_local::result_t;
  namespace d_os = dorv_lib::d_os;
  if (folder.empty()) return result_t<bool>::Ok(true);
  std::string lockPath = folder + "/dorv.lock";
  std::string sockPath = folder + "/dorv.sock";
  // Without the lock nothing tells this start from a second one: running anyway could make two
  // dorvs steer, journal and put back the same processes.
  const result_t<int> lock = d_os::Os_TakeLock(lockPath);
  if (!lock) return NoLock(lockPath, lock.error);
  if (*lock < 0) {
    // Another instance holds the lock: ask it for its window. It may still be starting, so
    // try for a short while.
    for (int attempt = 0; attempt < 40 && !d_os::Os_CallLocal(sockPath, "show\n"); ++attempt) {
      d_os::Os_SleepMs(50);
    }
    return result_t<bool>::Ok(false);
  }
  State().lockFd = *lock;
  State().onSecondLaunch = std::move(onSecondLaunch);
  // Without the socket a second launch only fails to bring the window forward.
  if (const result_t<int> listener = d_os::Os_ListenLocal(sockPath)) {
    State().listenFd = *listener;
    State().sockPath = sockPath;
  }
  return result_t<bool>::Ok(true);
}

// --- windows ----------------------------------------------------------------------------

GdkPixbuf* IconPixbuf(const dorv_lib::icon_t& icon) {
  if (icon.rgba == nullptr) return nullptr;
  return gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                  icon.width * 4, nullptr, nullptr);
}

// The icon as the bytes of a PNG file; none when it can't be made.
std::optional<std::string> IconPng(const dorv_lib::icon_t& icon) {
  GdkPixbuf* pixbuf = IconPixbuf(icon);
  if (pixbuf == nullptr) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  std::optional<std::string> png;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr))
    png.emplace(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

int OnXIoError(Display*) {
  // The display went away (the session is ending): nobody in the program asked for this exit,
  // but every steered process must still be put back.
  runEvent_t event;
  event.kind = runKind_t::Ending;
  Sh_DispatchRun(event);
  _exit(1);
}

// Sets an environment variable for dorv and its window's engine only, where the person has not
// set it: the programs dorv starts (an opened link's browser) don't get it.
void KeepForItself(const char* name, const char* value) {
  if (g_getenv(name) != nullptr) return;
  g_setenv(name, value, TRUE);
  dorv_lib::d_os::Os_KeepFromChildren(name);
}

// Mesa keeps its shader cache in the home the password database names (not HOME), outside
// dorv's folders: the window's graphics go in "web-cache" with the rest of WebKit's cache, or
// nowhere under automation, whose web view keeps nothing on disk. WebKit's processes take this
// environment as they start. Mesa (22.3 on Debian 12) reads MESA_SHADER_CACHE_DIR, and the older
// MESA_GLSL_CACHE_DIR only without it: a place the person chose in either stands.
void KeepShaderCache() {
  if (g_getenv("MESA_GLSL_CACHE_DIR") != nullptr) return;
  if (State().automation) {
    KeepForItself("MESA_SHADER_CACHE_DISABLE", "true");
    return;
  }
  if (const std::optional<std::filesystem::path> cache = dorv_lib::Sys_WebCacheDir())
    KeepForItself("MESA_SHADER_CACHE_DIR", cache->c_str());
}

bool IsSet(const char* value) { return value != nullptr && *value != '\0'; }

// The display the variables name, as the refusal says it.
std::string DisplayNamed(const char* x11, const char* wayland) {
  std::string named;
  if (IsSet(wayland)) named = std::string("WAYLAND_DISPLAY=") + wayland;
  if (IsSet(x11)) named += (named.empty() ? "" : " and ") + std::string("DISPLAY=") + x11;
  return named;
}

done_t Display() {
  // GDK would otherwise load the system's OpenGL driver at start to choose its visuals (with a
  // software driver that is some 40 MB, in a program that mostly sits in the tray). The web view
  // composites in its own process and draws into the window without it.
  KeepForItself("GDK_GL", "disable");
  // The page changes once a second, too seldom for the script engine's optimising compilers to
  // pay back: they went on compiling its code again as it aged, some 0.8 % of a core while a list
  // changed. Its first compiler alone serves it.
  KeepForItself("JSC_useDFGJIT", "false");
  KeepShaderCache();
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if (!IsSet(x11) && !IsSet(wayland))
    return done_t::Fail("neither DISPLAY nor WAYLAND_DISPLAY is set");
  // Only the sessions those variables name, in GTK's own order. Where neither opens, GTK would go
  // on to its HTML5 backend, whose socket lives in the runtime folder: with XDG_RUNTIME_DIR unset
  // GLib stands in the cache folder for it and makes that (~/.cache), which a refused start must
  // not leave behind.
  gdk_set_allowed_backends("wayland,x11");
  if (!gtk_init_check(nullptr, nullptr))
    return done_t::Fail("the display it is given (" + DisplayNamed(x11, wayland) +
                        ") can't be opened");
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(OnXIoError);
  return done_t::Ok();
}

void Leave() {
  if (State().sockPath.empty()) return;
  (void)dorv_lib::d_os::Os_RemoveFile(State().sockPath);
  State().sockPath.clear();
}

done_t Build(const dorv_lib::appContext_t& contextIn) {
  g_set_prgname("dorv");
  g_set_application_name(contextIn.productName.c_str());
  // The context lives as long as the process; the shell reads it on every page request.
  const auto* context = new dorv_lib::appContext_t(contextIn);

  if (State().listenFd >= 0) {
    GIOChannel* channel = g_io_channel_unix_new(State().listenFd);
    g_io_add_watch(channel, G_IO_IN, OnHandOver, nullptr);
    g_io_channel_unref(channel);
  }

  Vw_Build(*context, State().automation, State().releaseAfterMs);
  State().built = true;
  return done_t::Ok();
}

// --- status-bar icon ---------------------------------------------------------------------

void OnMenuItem(GtkMenuItem*, gpointer data) {
  if (State().settingMark) return;
  if (State().onMenu) State().onMenu(static_cast<const char*>(data));
}

done_t Tray(const std::vector<dorv_lib::trayItem_t>& items, const std::string& tooltip,
            const dorv_lib::icon_t& icon, std::function<void(const std::string&)> onMenu,
            std::function<void(const dorv_lib::trayClick_t&)>) {
  State().onMenu = std::move(onMenu);
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return done_t::Fail("the status-bar menu could not be made");
  GtkWidget* openItem = nullptr;
  for (const dorv_lib::trayItem_t& item : items) {
    GtkWidget* widget;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else if (item.check) {
      widget = gtk_check_menu_item_new_with_label(item.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      State().checks[item.id] = GTK_CHECK_MENU_ITEM(widget);
    } else {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
    }
    if (widget == nullptr) return done_t::Fail("the menu item " + item.id + " could not be made");
    if (!item.separator) {
      g_signal_connect(widget, "activate", G_CALLBACK(OnMenuItem), g_strdup(item.id.c_str()));
    }
    if (item.id == "open") openItem = widget;
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);

  // The indicator takes its image from a file: the window's icon, written as dorv's own files
  // are. Without it the indicator shows a theme's icon.
  const std::string iconName = "dorv-tray";
  std::string iconFolder;
  if (const std::optional<std::string> png = IconPng(icon)) {
    const auto written = dorv_lib::Sys_WriteTrayImage(*png);
    if (written) {
      State().iconPath = written->string();
      iconFolder = written->parent_path().string();
    } else {
      dorv_lib::d_log::Log_Warn("dorv_lib",
                                "Sys_WriteTrayImage: the status-bar icon's image "
                                "wasn't written, the icon is the theme's: " +
                                    written.error);
    }
  }
  AppIndicator* indicator = app_indicator_new(
      "dorv", State().iconPath.empty() ? "utilities-system-monitor" : iconName.c_str(),
      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return done_t::Fail("the status-bar icon could not be made");
  if (!State().iconPath.empty()) app_indicator_set_icon_theme_path(indicator, iconFolder.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // An indicator has no tooltip of its own and no left-click event: its title is what hosts show
  // on hover, and its secondary activation (a middle click on most hosts) opens the window.
  app_indicator_set_title(indicator, tooltip.c_str());
  if (openItem) app_indicator_set_secondary_activate_target(indicator, openItem);
  State().indicator = indicator;
  return done_t::Ok();
}

// --- the application handle ---------------------------------------------------------------

dorv_lib::appRef_t MakeApp() {
  auto app = std::make_shared<dorv_lib::app_t>();
  app->emit = [](const std::string& name, const std::string& payload) {
    if (!State().built) return false;
    Sh_Post([name, payload] { Vw_Emit(name, payload); });
    return true;
  };
  app->exit = [](int code) {
    Sh_Post([code] {
      runEvent_t event;
      event.kind = runKind_t::ExitRequested;
      Sh_DispatchRun(event);
      if (event.prevent) return;
      State().exitCode = code;
      Vw_AfterDeliveries([] { gtk_main_quit(); });
    });
  };
  app->showWindow = [](const std::string& label) { Sh_Post([label] { Vw_Show(label); }); };
  app->hideWindow = [](const std::string& label) { Sh_Post([label] { Vw_Hide(label); }); };
  app->setTooltip = [](const std::string& text) {
    Sh_Post([text] {
      if (State().indicator) app_indicator_set_title(State().indicator, text.c_str());
    });
  };
  app->setCheck = [](const std::string& id, bool on) {
    Sh_Post([id, on] {
      auto it = State().checks.find(id);
      if (it == State().checks.end()) return;
      if (gtk_check_menu_item_get_active(it->second) == static_cast<gboolean>(on)) return;
      // Setting the mark activates the item; that must not read as the user's choice.
      State().settingMark = true;
      gtk_check_menu_item_set_active(it->second, on);
      State().settingMark = false;
    });
  };
  return app;
}

// Under automation the driver's last answers (a script that saw the closing overlay) may still
// wait in the main loop to be written to it when the loop ends: they get a moment to go out.
void HandOverLastAnswers() {
  constexpr uint64_t kHandOverMs = 300;
  const uint64_t until = dorv_lib::d_os::Os_NowMs() + kHandOverMs;
  while (dorv_lib::d_os::Os_NowMs() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) dorv_lib::d_os::Os_SleepMs(5);
  }
}

void Run(std::function<void(runEvent_t&)> onRunEvent) {
  State().onRunEvent = std::move(onRunEvent);
  gtk_main();
  runEvent_t ending;
  ending.kind = runKind_t::Ending;
  Sh_DispatchRun(ending);
  if (State().automation) HandOverLastAnswers();
  Leave();
  std::fflush(stdout);
  std::_Exit(State().exitCode);
}

}  // namespace

dorv_lib::appRef_t Sh_App() {
  static dorv_lib::appRef_t app = MakeApp();
  return app;
}

dorv_lib::shell_t Sh_Gtk(bool automation, int releaseAfterMs) {
  State().automation = automation;
  State().releaseAfterMs = releaseAfterMs;
  dorv_lib::shell_t shell;
  shell.assets = Sys_Assets;
  shell.singleInstance = SingleInstance;
  shell.display = Display;
  shell.leave = Leave;
  shell.build = Build;
  shell.tray = Tray;
  shell.app = Sh_App;
  shell.run = Run;
  return shell;
}

}  // namespace dorv_shell

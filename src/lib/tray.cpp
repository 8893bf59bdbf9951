/*
 * Links the status-bar icon to the rest of the program in both directions: a snapshot becomes
 * tooltip text and check marks, and a menu click becomes a change, a shown window or a quit. The
 * click handlers set no mark themselves; the marks follow when Sys_TrayRefresh is next given a
 * snapshot. No state is kept here, so a toggle reads the current settings or latest snapshot when
 * clicked.
 */
#include "lib/tray.h"

#include <cmath>

#include "install/d_settings/folder.h"
#include "install/d_settings/store.h"
#include "lib/change.h"
#include "lib/sys.h"
#include "machine/d_os/files.h"
#include "steer/d_gov/gov.h"

namespace dorv_lib {
namespace {

// Focus set by hand and focus brought by an app count alike, so the tooltip and the check mark
// agree.
bool FocusOn(const d_local::snapshotEvent_t& snapshot) {
  return snapshot.focus.manual || snapshot.focus.app.has_value();
}

}  // namespace

d_local::result_t<std::filesystem::path> Sys_WriteTrayImage(std::string_view png) {
  using written_t = d_local::result_t<std::filesystem::path>;
  const std::optional<d_os::imageDir_t> image = d_os::Os_TrayImageDir();
  if (!image) return written_t::Fail("No home folder");
  // Asked before the folder is made, so a refusal here leaves nothing created.
  if (const std::optional<std::string> refusal = d_settings::S_TrayFolderRefusal())
    return written_t::Fail(*refusal);
  // In a folder others may add to (/tmp as the runtime folder), another user may lay a link or a
  // folder of theirs at the name after the look above: the folder is checked again as it is
  // opened, and the refusal says what stands there.
  if (const d_local::done_t made = d_os::Os_MakePrivateDir(image->dir); !made)
    return written_t::Fail(d_settings::S_TrayFolderRefusal().value_or(made.error));
  const std::filesystem::path path = image->dir / "dorv-tray.png";
  if (const d_local::done_t written = d_os::Os_WriteAtomic(path, png); !written)
    return written_t::Fail(written.error);
  return written_t::Ok(path);
}

std::string Sys_TrayText(const d_local::snapshotEvent_t& snapshot) {
  const char* word;
  // The order ranks the words: paused hides focus, and focus hides pressure.
  if (!snapshot.steering) {
    word = "Paused";
  } else if (FocusOn(snapshot)) {
    word = "Focus";
  } else {
    switch (snapshot.point.pressure) {
      case d_local::pressure_t::Busy:
        word = "Busy";
        break;
      case d_local::pressure_t::Strained:
        word = "Strained";
        break;
      default:
        word = "Steady";
        break;
    }
  }
  float cpu = snapshot.point.cpu;
  // Rounding a NaN or an infinity gives no defined number, so those show as 0; 37.5 shows as 38.
  long rounded = std::isfinite(cpu) ? std::lround(cpu) : 0;
  return std::string("Dorv \u00B7 ") + word + " \u00B7 CPU " + std::to_string(rounded) +
         "% \u00B7 " + std::to_string(snapshot.steered) + " steered";
}

void Sys_TrayRefresh(const appRef_t& app, const d_local::snapshotEvent_t& snapshot) {
  if (app->setTooltip) app->setTooltip(Sys_TrayText(snapshot));
  if (app->setCheck) {
    app->setCheck("steer", snapshot.steering);
    app->setCheck("focus", FocusOn(snapshot));
  }
}

void Sys_OnTrayMenu(const appRef_t& app, const std::string& id) {
  if (id == "steer") {
    Sys_Change(app, changeSteering_t{!d_settings::S_Get().steering, std::nullopt});
  } else if (id == "focus") {
    auto latest = d_gov::Gov_Latest();
    // Flips the manual part alone: when only an app brings focus, the mark is on, yet a click asks
    // for manual focus. With no snapshot yet, it asks for focus on.
    Sys_Change(app, changeFocus_t{latest ? !latest->focus.manual : true});
  } else if (id == "open") {
    Sys_ShowMain(app);
  } else if (id == "quit") {
    Sys_Quit(app, "quit from the tray");
  }
}

void Sys_OnTrayClick(const appRef_t& app, const trayClick_t& click) {
  if (click.button == trayClick_t::button_t::Left && click.up && !click.doubleClick)
    Sys_ShowMain(app);
}

void Sys_ShowMain(const appRef_t& app) {
  if (app->showWindow) app->showWindow("main");
}

void Sys_OnSecondLaunch(const appRef_t& app) { Sys_ShowMain(app); }

}  // namespace dorv_lib

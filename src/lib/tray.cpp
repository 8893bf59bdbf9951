#include "lib/tray.h"

#include <cmath>

#include "install/d_settings/store.h"
#include "lib/change.h"
#include "lib/sys.h"
#include "steer/d_gov/gov.h"

namespace dorv_lib {
namespace {

bool FocusOn(const d_local::snapshotEvent_t& snapshot) {
  return snapshot.focus.manual || snapshot.focus.app.has_value();
}

}  // namespace

std::string Sys_TrayText(const d_local::snapshotEvent_t& snapshot) {
  const char* word;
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

#pragma once
// For tests: a tray that keeps what it was given; the menu can be made to fail.

#include <string>
#include <vector>

#include "vq/platform/tray.h"

namespace vq::platform {

class FakeTray final : public Tray {
 public:
  const std::string& id() const override { return id_; }
  Result<void> set_icon(const TrayIconImage& icon) override {
    ++icon_sets;
    icon_ = icon;
    return ok();
  }
  Result<void> set_menu(const std::vector<TrayMenuEntry>& entries) override {
    if (fail_menu) return unexpected("menu refused");
    menu = entries;
    return ok();
  }
  Result<void> set_tooltip(std::string_view tooltip) override {
    this->tooltip = tooltip;
    return ok();
  }
  std::vector<TrayMenuEntry> menu;
  std::string tooltip = "unset";
  int icon_sets = 0;
  bool fail_menu = false;
  TrayIconImage icon_;

 private:
  std::string id_ = "quilex";
};

}  // namespace vq::platform

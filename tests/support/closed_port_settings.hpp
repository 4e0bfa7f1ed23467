#pragma once

// The build settings with every site address pointing at a closed port on
// this machine: the page's update check and news requests fail at once and
// nothing leaves the machine while a test or a benchmark runs the launcher.

#include "app/settings.hpp"

namespace razoriv::test {

inline Settings closed_port_settings() {
  return apply_settings_overrides(build_settings(), {{"site_base_url", "http://127.0.0.1:9"},
                                                     {"second_site_base_url", "http://127.0.0.1:9"},
                                                     {"cdn_base_url", "http://127.0.0.1:9"},
                                                     {"forum_base_url", "http://127.0.0.1:9"}})
      .value();
}

}  // namespace razoriv::test

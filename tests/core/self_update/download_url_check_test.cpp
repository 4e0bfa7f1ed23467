#include "self_update/download_url_check.hpp"

#include <gtest/gtest.h>

#include "app/settings.hpp"

namespace razoriv {
namespace {

struct UrlCase {
  const char* url;
  bool acceptable;
};

TEST(LauncherDownloadUrl, Table) {
  const auto hosts = build_settings().launcher_download_hosts;
  const UrlCase cases[] = {
      // Installers on allowed hosts.
      {"https://cdn.razoriv.com/download/linux/ZazivevAdizeroz-1.5.0.AppImage", true},
      {"HTTPS://RAZORIV.COM/Download/Linux/X", true},
      {"http://www.razoriv.net/files/setup.msi", true},
      {"  https://downloads.razoriv.com/x.deb\n", true},
      {"https://CDN.Razoriv.Com/X.DEB", true},
      // Game client archives, even on an allowed host.
      {"https://razoriv.com/download/client.jar", false},
      {"https://razoriv.com/download/standalone/setup.exe", false},
      {"https://razoriv.com/download/companion/setup.exe", false},
      {"https://razoriv.com/download/linux/client_standalone.AppImage", false},
      {"https://razoriv.com/download/linux/Client_Companion.deb", false},
      // Nothing that names an installer.
      {"https://razoriv.com/download/other/x.zip", false},
      {"https://razoriv.com/", false},
      // Scheme.
      {"", false},
      {"   ", false},
      {"ftp://razoriv.com/x.deb", false},
      {"https:/razoriv.com/x.deb", false},
      {"//razoriv.com/x.deb", false},
      // Hosts that are not allowed, with an allowed name elsewhere.
      {"https://evil.example/razoriv.com/download/linux/x.AppImage", false},
      {"https://razoriv.com.evil.example/x.deb", false},
      {"https://evilrazoriv.com/x.deb", false},
      {"https://razoriv.com./x.deb", false},
      // User information names the account, not the host.
      {"https://razoriv.com@evil.example/x.deb", false},
      {"https://razoriv.com:443@evil.example/x.deb", false},
      {"https://razoriv.com\\@evil.example/x.deb", false},
      {"https://user:pw@razoriv.com/x.deb", true},
      // Ports belong to neither.
      {"https://razoriv.com:8443/download/linux/x", true},
      {"https://evil.example:443/razoriv.com/x.deb", false},
      {"https://razoriv.com:99999/x.deb", false},
      // Query and fragment end the authority.
      {"https://evil.example#@razoriv.com/x.deb", false},
      {"https://evil.example?@razoriv.com/x.deb", false},
      // An escaped dot is decoded into the host libcurl would connect to.
      {"https://razoriv.com%2eevil.example/x.deb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_launcher_download_url(c.url, hosts), c.acceptable);
  }
}

TEST(LauncherDownloadUrl, HostsComeFromSettings) {
  const std::vector<std::string> hosts = {"127.0.0.1"};
  EXPECT_TRUE(is_launcher_download_url("http://127.0.0.1:8080/download/linux/x.AppImage", hosts));
  EXPECT_FALSE(is_launcher_download_url("https://cdn.razoriv.com/download/linux/x.AppImage", hosts));
  EXPECT_FALSE(is_launcher_download_url("http://127.0.0.1:8080/download/linux/x.AppImage", {}));
}

}  // namespace
}  // namespace razoriv

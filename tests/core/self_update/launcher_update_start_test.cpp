// The installer start ends the process, so these tests run the command in
// razoriv-cli as a child process, against a real server on 127.0.0.1 and
// with a recording "xdg-open" first on PATH.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/json_read.hpp"
#include "cli_run.hpp"
#include "commands/command_dispatch.hpp"
#include "http_test_server.hpp"
#include "self_update/launcher_update_info.hpp"
#include "self_update/launcher_update_installer.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

const std::string kInstaller = "#!/bin/sh\necho installing 1.5.0\n";

std::string installer_digest() {
  return sha256_hex({reinterpret_cast<const unsigned char*>(kInstaller.data()), kInstaller.size()});
}

class LauncherUpdateStart : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path tmpdir = dir.path() / "tmp";
  fs::path bin = dir.path() / "bin";
  fs::path opener_record = dir.path() / "xdg-open.record";
  fs::path folder = tmpdir / "razoriv-launcher-update";
  fs::path marker = home / ".dovavedo2" / "launcher_applied_version.txt";
  fs::path settings_file = dir.path() / "settings.json";
  std::unique_ptr<test::HttpTestServer> server;
  std::string installer_body = kInstaller;

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(bin);
    server = std::make_unique<test::HttpTestServer>([this](httplib::Server& s) {
      s.Get("/api/launcher/config", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(config_for(installer_url()), "application/json");
      });
      s.Get("/download/linux/ZazivevAdizeroz-1.5.0.AppImage", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(installer_body, "application/octet-stream");
      });
    });
    test::spit(settings_file, R"({"site_base_url": ")" + server->base_url() +
                                  R"(", "launcher_download_hosts": ["127.0.0.1"], "self_update": true})");
  }

  std::string installer_url() const { return server->url("/download/linux/ZazivevAdizeroz-1.5.0.AppImage"); }

  static std::string config_for(const std::string& url) {
    ordered_json linux_entry = {{"version", "1.5.0"},
                                {"url", url},
                                {"hash", installer_digest()},
                                {"size", kInstaller.size()}};
    return ordered_json{{"launcher", {{"version", "1.5.0"}, {"platforms", {{"linux", linux_entry}}}}}}.dump();
  }

  // An opener that notes when it started (bash's clock needs no extra
  // process) and what it was given.
  void install_recording_opener() {
    test::spit(bin / "xdg-open", "#!/bin/bash\nprintf '%s\\n%s\\n' \"${EPOCHREALTIME/./}\" \"$*\" > '" +
                                     opener_record.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }

  ordered_json update_info(const std::optional<json>& hash) const {
    ordered_json info = {{"updateAvailable", true}, {"currentVersion", "1.4.2"}, {"latestVersion", "1.5.0"},
                         {"mandatory", false},      {"changelog", ""},          {"downloadUrl", installer_url()}};
    if (hash) info["hash"] = *hash;
    return info;
  }

  test::CliRun run_cli(const std::vector<std::string>& command) {
    // Only the test's own bin directory: the machine's real opener must not
    // be found.
    return test::run_cli(command, {.settings = settings_file,
                                   .environment = std::vector<std::string>{
                                       "HOME=" + home.string(), "TMPDIR=" + tmpdir.string(), "PATH=" + bin.string()}});
  }

  test::CliRun download(const ordered_json& info) {
    return run_cli({"download_launcher_update", ordered_json{{"updateInfo", info}}.dump()});
  }
};

std::string failure_text(const test::CliRun& run) {
  auto doc = json::parse(run.out, nullptr, false);
  return doc.is_string() ? doc.get<std::string>() : "unexpected output: " + run.out;
}

TEST_F(LauncherUpdateStart, CheckThenInstallThenNoMoreOffer) {
  install_recording_opener();
  const test::CliRun check = run_cli({"check_launcher_updates"});
  ASSERT_EQ(check.status, 0) << check.out;
  const auto offer = json::parse(check.out);
  ASSERT_EQ(offer["updateAvailable"], true) << check.out;

  const test::CliRun install = download(offer);
  EXPECT_EQ(install.status, 0) << install.out;
  EXPECT_EQ(install.out, "") << "a successful start never answers";

  const fs::path saved = folder / "ZazivevAdizeroz-1.5.0.AppImage";
  EXPECT_EQ(test::slurp(saved), kInstaller);
  std::istringstream record(test::slurp(opener_record));
  std::string started_us, opened;
  std::getline(record, started_us);
  std::getline(record, opened);
  EXPECT_EQ(opened, saved.string());
  ASSERT_FALSE(started_us.empty());
  // The opener's own start-up eats into the pause, hence the slack below.
  const auto ended_us =
      std::chrono::duration_cast<std::chrono::microseconds>(install.ended.time_since_epoch()).count();
  const auto waited_ms = (ended_us - std::stoll(started_us)) / 1000;
  EXPECT_GE(waited_ms, 700);
  EXPECT_LT(waited_ms, 2500);

  EXPECT_EQ(test::slurp(marker), "1.5.0");
  EXPECT_NE(test::slurp(home / ".local/share/ZazivevAdizeroz/launcher.log")
                .find("Launcher update 1.5.0 downloaded to " + saved.string() + "\n"),
            std::string::npos);

  const test::CliRun again = run_cli({"check_launcher_updates"});
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(json::parse(again.out)["updateAvailable"], false) << again.out;
}

// A launcher killed while it puts the installer in place (kill -9, a crash)
// leaves the file it was writing beside that name. The next installer
// download removes it, and those of other versions a killed launcher left,
// but no file a writer at work holds, and nothing else in the folder.
TEST_F(LauncherUpdateStart, KilledDownloadLeavesNothingAfterTheNext) {
  install_recording_opener();
  const std::vector<std::string> environment = {"HOME=" + home.string(), "TMPDIR=" + tmpdir.string(),
                                                "PATH=" + bin.string(), "RAZORIV_KILL_AT_RENAME=1"};
  const test::CliRun killed =
      test::run_cli({"download_launcher_update", ordered_json{{"updateInfo", update_info(installer_digest())}}.dump()},
                    {.settings = settings_file,
                     .environment = environment,
                     .program = fs::path(RAZORIV_CLI_KILLED_AT_RENAME)});
  ASSERT_FALSE(killed.exited) << "not killed: " << killed.out << killed.err;
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(folder)) left.push_back(item.path().filename().string());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("ZazivevAdizeroz-1.5.0.AppImage.tmp-")) << left[0];

  test::spit(folder / "ZazivevAdizeroz-1.4.9.deb.tmp-12-0-345", "left by a launcher killed long ago");
  test::spit(folder / "ZazivevAdizeroz-1.4.9.deb", "an installer saved earlier");
  test::spit(folder / "notes.tmp-1-2-3", "not an installer's");
  test::spit(folder / "ZazivevAdizeroz-1.5.0.AppImage.tmp-99-0-1", "being written");
  const int held = ::open((folder / "ZazivevAdizeroz-1.5.0.AppImage.tmp-99-0-1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const test::CliRun next = download(update_info(installer_digest()));
  ::close(held);
  EXPECT_EQ(next.status, 0) << next.out;
  std::set<std::string> now;
  for (const auto& item : fs::directory_iterator(folder)) now.insert(item.path().filename().string());
  EXPECT_EQ(now, (std::set<std::string>{"ZazivevAdizeroz-1.5.0.AppImage", "ZazivevAdizeroz-1.4.9.deb",
                                        "notes.tmp-1-2-3", "ZazivevAdizeroz-1.5.0.AppImage.tmp-99-0-1"}));
  EXPECT_EQ(test::slurp(folder / "ZazivevAdizeroz-1.5.0.AppImage"), kInstaller);
}

TEST_F(LauncherUpdateStart, UpperCaseDigestMatches) {
  install_recording_opener();
  std::string hash = installer_digest();
  for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const test::CliRun run = download(update_info(hash));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(fs::exists(opener_record));
}

TEST_F(LauncherUpdateStart, WithoutOpenerTheUnrunnableFileIsTried) {
  const test::CliRun run = download(update_info(installer_digest()));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(failure_text(run), "Failed to start launcher installer: Permission denied (os error 13)");
  EXPECT_EQ(test::slurp(folder / "ZazivevAdizeroz-1.5.0.AppImage"), kInstaller);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(LauncherUpdateStart, DigestMismatchSavesNothing) {
  install_recording_opener();
  const std::string actual = installer_digest();
  const std::pair<std::optional<json>, std::string> cases[] = {
      {actual + " ", "Launcher hash mismatch. Expected " + actual + " , got " + actual},
      {std::nullopt, "Launcher hash mismatch. Expected , got " + actual},
      {json(nullptr), "Launcher hash mismatch. Expected , got " + actual},
  };
  for (const auto& [hash, message] : cases) {
    SCOPED_TRACE(message);
    const test::CliRun run = download(update_info(hash));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(failure_text(run), message);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(opener_record));
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST_F(LauncherUpdateStart, VersionWithAControlCharacterIsRefusedLikeOneWithASlash) {
  install_recording_opener();
  const fs::path log = home / ".local/share/ZazivevAdizeroz/launcher.log";
  for (const std::string version : {"1.5/0", "1.5.0\n[2026-01-01 00:00:00] [INFO] forged", "1.5\t0", "1.5.0\x7f"}) {
    SCOPED_TRACE(json(version).dump());
    ordered_json info = update_info(installer_digest());
    info["latestVersion"] = version;
    const test::CliRun run = download(info);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(failure_text(run), "Failed to save launcher update: Invalid argument (os error 22)");
    EXPECT_FALSE(fs::exists(opener_record));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
    EXPECT_EQ(test::slurp(log).find("forged"), std::string::npos);
  }
}

TEST_F(LauncherUpdateStart, PlantedFolderLinkIsRefused) {
  install_recording_opener();
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(tmpdir);
  fs::create_directory_symlink(elsewhere, folder);
  const test::CliRun run = download(update_info(installer_digest()));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(failure_text(run), "Failed to create temp dir: Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(opener_record));
  EXPECT_FALSE(fs::exists(marker));
}

// Refusals that come before any request, run in this process since they
// never reach the exit.
TEST(LauncherUpdateRefusals, BeforeAnyRequest) {
  test::TempHome home;
  int requests = 0;
  test::HttpTestServer server([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content("x", "text/plain");
    });
  });
  Context context{.settings = build_settings()};
  context.settings.self_update = true;  // also in a build made with self-update off
  context.settings.site_base_url = server.base_url();
  context.settings.launcher_download_hosts = {"127.0.0.1"};
  const json base = {{"updateAvailable", true}, {"currentVersion", "1.4.2"}, {"latestVersion", "1.5.0"},
                     {"mandatory", true},       {"changelog", ""},          {"hash", "00"}};
  auto with = [&](const char* key, json value) {
    json info = base;
    info[key] = std::move(value);
    return json{{"updateInfo", info}};
  };
  const std::pair<json, std::string> cases[] = {
      {json{{"updateInfo", base}}, "No launcher download URL provided"},
      {with("downloadUrl", nullptr), "No launcher download URL provided"},
      {with("downloadUrl", server.url("/download/client.jar")),
       "Launcher download URL is invalid or points at a JAR, not a desktop installer"},
      {with("downloadUrl", ""), "Launcher download URL is invalid or points at a JAR, not a desktop installer"},
      {with("downloadUrl", "https://cdn.razoriv.com/download/linux/x.AppImage"),
       "Launcher download URL is invalid or points at a JAR, not a desktop installer"},
      {json{{"updateInfo", {{"updateAvailable", true}, {"currentVersion", "1.4.2"}, {"latestVersion", "1.5.0"}}}},
       "invalid args `updateInfo` for command `download_launcher_update`: missing field `mandatory`"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    auto result = dispatch_here("download_launcher_update", args, context);
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error(), message);
  }
  EXPECT_EQ(requests, 0);
}

TEST(LauncherUpdateInfoRecord, WrittenWithEveryKeyInOrder) {
  const LauncherUpdateInfo info{.updateAvailable = true,
                                .currentVersion = "1.4.2",
                                .latestVersion = "1.5.0",
                                .mandatory = false,
                                .changelog = "notes",
                                .downloadUrl = "https://cdn.razoriv.com/x.deb",
                                .hash = std::nullopt,
                                .size = 1024};
  const auto text = to_json_value(info).dump();
  EXPECT_EQ(text,
            R"({"updateAvailable":true,"currentVersion":"1.4.2","latestVersion":"1.5.0","mandatory":false,)"
            R"("changelog":"notes","downloadUrl":"https://cdn.razoriv.com/x.deb","hash":null,"size":1024})");
  EXPECT_EQ(read_value<LauncherUpdateInfo>(json::parse(text)).value(), info);
}

}  // namespace
}  // namespace razoriv

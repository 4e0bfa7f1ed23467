/*
 * Starts one game client per set of credentials, each a Java process running the data directory's
 * client archive. launch_quick_play checks the archive and the list first, then finds the Java
 * runtime once and reuses it for every client.
 */
#include "client/quick_play.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/launcher_log.hpp"
#include "app/paths.hpp"
#include "base/path_text.hpp"
#include "client/client_launch.hpp"
#include "client/client_process.hpp"
#include "client/java_runtime.hpp"

namespace razoriv {

Result<QuickPlayCredentials> read_json(const json& v, std::type_identity<QuickPlayCredentials>) {
  QuickPlayCredentials c;
  FieldReader r(v, "QuickPlayCredentials");
  r.required("username", c.username).required("password", c.password);
  return r.finish(std::move(c));
}

Result<ordered_json> launch_quick_play(Context&, const std::vector<QuickPlayCredentials>& credentials) {
  const std::filesystem::path data_dir = launcher_data_dir();
  const std::filesystem::path jar = data_dir / "client.jar";
  struct stat st {};
  // Only existence is checked, not archive validity; as this comes first, an empty list with no
  // archive reports the missing archive.
  if (::stat(jar.c_str(), &st) != 0) return fail("Client JAR not found");
  if (credentials.empty()) return fail("No characters provided for Quick Play");

  const std::string java = find_java_executable();
  const std::string jar_text = path_text(jar);
  for (std::size_t i = 0; i < credentials.size(); ++i) {
    const auto& entry = credentials[i];
    // One-based for the log and error texts: the third entry, i = 2, is client "3".
    const std::string n = std::to_string(i + 1);
    const auto args = client_arguments(jar_text, entry.username, entry.password, ProgramCredentials::always);
    (void)append_log_line("Quick Play launching client " + n + " for user '" + entry.username + "'");
    auto client = start_client_process(java, args, data_dir, ClientStreams::inherited);
    // Clients already started keep running; the error names the failing client, its user and the
    // Java program used.
    if (!client) return fail("Failed to launch client " + n + " for " + entry.username + " with " + java + ": " + client.error());
    // Released at once: Quick Play neither watches nor waits for its clients.
    if (i + 1 < credentials.size()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return nullptr;
}

}  // namespace razoriv

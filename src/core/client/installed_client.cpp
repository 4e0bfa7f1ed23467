/*
 * Reports from the disk alone whether a valid client archive is installed and which version the
 * local manifest records. Any failure to read, decode or parse that manifest yields an empty
 * version, and get_installed_client asks for the version only after the archive passes the
 * validity test.
 */
#include "client/installed_client.hpp"

#include "app/paths.hpp"
#include "base/file_io.hpp"
#include "base/json_read.hpp"
#include "base/utf8_text.hpp"
#include "client/client_archive.hpp"
#include "client/client_update.hpp"
#include "net/http_client.hpp"

namespace razoriv {

std::string installed_client_version(const std::filesystem::path& data_dir) {
  // The local copy of a manifest that came as a text body, within its ceiling.
  auto text = read_whole_file(data_dir / "manifest.json", kMaxTextBodyBytes);
  if (!text || !is_well_formed_utf8(*text)) return {};
  auto document = parse_strict(*text);
  if (!document) return {};
  // Both "latest" and "files" are required, so a manifest without a files list yields empty even
  // when "standalone" is present.
  auto manifest = read_value<Manifest>(*document);
  return manifest ? manifest->latest.standalone : std::string();
}

Result<ordered_json> get_installed_client(Context&) {
  const auto data_dir = launcher_data_dir();
  const bool installed = is_valid_client_archive(data_dir / "client.jar");
  ordered_json answer = ordered_json::object();
  answer["installed"] = installed;
  answer["version"] = installed ? installed_client_version(data_dir) : std::string();
  return answer;
}

}  // namespace razoriv

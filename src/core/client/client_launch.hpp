#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"

namespace razoriv {

enum class ProgramCredentials {
  // "-username:" and "-password:" only with a user name (Play).
  with_username,
  // Always, even with an empty user name (Quick Play).
  always,
};

// The client command line after the program name: the fixed Java options,
// the credentials as system properties when there is a user name, the
// archive, then the credentials as program arguments. Values go in
// verbatim, one argument each, never through a shell.
std::vector<std::string> client_arguments(std::string_view jar_path, std::string_view username,
                                          std::string_view password, ProgramCredentials program_credentials);

// Starts "client.jar" for one character and returns once it is started; the
// client's stderr is copied into "client-launch.log". A client found ended two
// seconds in, with an error code or by a signal, is reported through
// context.emit as "client-exited" with {"status": code} or {"signal": number}
// (from a detached thread, up to two seconds after this returns); an error
// code is also noted in the launcher log. Every other end of the client, a
// clean exit at start or any end hours later, is reported as "client-ended"
// with the same kind of payload ({} when the system does not say how it
// ended): one event per client, whichever it is.
[[nodiscard]] Result<ordered_json> launch_client(Context& context, const std::string& username,
                                                 const std::string& password);

}  // namespace razoriv

// Every command the page asks for is one the back end has: a name the table
// lacks would only show as "command ... not found" once a player pressed the
// button. The page's modules are read as they are in the source tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "commands/command_dispatch.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

namespace fs = std::filesystem;

struct PageCommands {
  std::set<std::string> names;
  std::vector<std::string> unreadable;  // calls whose command name is not written out, "file:line"
};

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The commands named by the calls `invoke('name', ...)` in one module. The
// bridge's own `bridge.invoke(...)` and the definition `function invoke(`
// are the plumbing, not calls naming a command.
void read_calls(const fs::path& file, PageCommands& found) {
  const std::string text = test::slurp(file);
  const std::string word = "invoke";
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) {
    if (at > 0 && (is_name_char(text[at - 1]) || text[at - 1] == '.')) continue;
    auto next = at + word.size();
    if (next < text.size() && is_name_char(text[next])) continue;
    const auto line_start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const auto before = text.substr(line_start, at - line_start);
    const auto first = before.find_first_not_of(" \t");
    if (first != std::string::npos && (before.compare(first, 2, "//") == 0 || before[first] == '*')) continue;
    if (before.ends_with("function ")) continue;
    while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
    if (next >= text.size() || text[next] != '(') continue;  // a mention, not a call
    ++next;
    while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
    const char quote = next < text.size() ? text[next] : '\0';
    const auto close = (quote == '\'' || quote == '"' || quote == '`') ? text.find(quote, next + 1) : std::string::npos;
    const std::string name = close == std::string::npos ? "" : text.substr(next + 1, close - next - 1);
    if (name.empty() || name.find("${") != std::string::npos) {
      const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
      found.unreadable.push_back(file.filename().string() + ":" + std::to_string(line));
      continue;
    }
    found.names.insert(name);
  }
}

PageCommands page_commands() {
  PageCommands found;
  for (const auto& entry : fs::recursive_directory_iterator(RAZORIV_PAGE_SOURCE_DIR)) {
    if (entry.is_regular_file() && entry.path().extension() == ".js") read_calls(entry.path(), found);
  }
  return found;
}

TEST(PageCommands, EveryCommandThePageInvokesIsInTheTable) {
  const auto found = page_commands();
  EXPECT_TRUE(found.unreadable.empty()) << "calls whose command name this test cannot read: "
                                        << testing::PrintToString(found.unreadable);
  // The page's first call at start-up: the reader still finds the calls.
  ASSERT_TRUE(found.names.contains("get_config")) << testing::PrintToString(found.names);
  for (const auto& name : found.names) {
    EXPECT_NE(find_command(name), nullptr) << "the page invokes `" << name << "`, which the command table lacks";
  }
}

}  // namespace
}  // namespace razoriv

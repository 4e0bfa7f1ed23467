// The command bridge in the real web view, driven from the page: what a
// message may carry, what a command may do, and that every call is answered
// while the launcher keeps running.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "commands/command_dispatch.hpp"
#include "launcher_page.hpp"
#include "test_env.hpp"

namespace razoriv {
namespace {

// Where the gated test commands wait until the test lets them go, and the
// order in which things happened on the back end's side.
class Gate {
 public:
  void record(std::string entry) {
    std::lock_guard lock(mutex_);
    history_.push_back(std::move(entry));
  }
  std::vector<std::string> history() {
    std::lock_guard lock(mutex_);
    return history_;
  }
  std::size_t count(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    return std::ranges::count_if(history_, [&](const std::string& e) { return e.starts_with(prefix); });
  }
  void pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::vector<std::string> history_;
};

Gate& gate() {
  static Gate instance;
  return instance;
}

Result<ordered_json> wait_at_gate(Context&, const std::uint32_t& id) {
  gate().record("start " + std::to_string(id));
  gate().pass();
  gate().record("end " + std::to_string(id));
  return ordered_json(id);
}

Result<ordered_json> note_quick(Context&) {
  gate().record("quick");
  return ordered_json("quick");
}

// Faults in a command's own code that throw instead of failing with a
// message.
Result<ordered_json> throw_something(Context&, const std::string& what) {
  if (what == "thread") {
    // What std::thread throws when the system refuses one more thread.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  if (what == "json") return ordered_json(json(5).get<std::string>());
  throw 42;
}

Result<ordered_json> echo_as_event(Context& context, const std::string& event, const json& payload) {
  context.emit(event, ordered_json(payload));
  return ordered_json(payload);
}

// Text the back end holds is bytes; not all of them are UTF-8.
Result<ordered_json> emit_bytes(Context& context, const json& bytes) {
  std::string text;
  for (const auto& byte : bytes) text.push_back(static_cast<char>(byte.get<std::uint8_t>()));
  context.emit("download-progress", ordered_json{{"label", text}});
  return ordered_json(text);
}

Result<ordered_json> fail_with(Context&, const std::string& text) { return fail(text); }

std::span<const Command> bridge_test_commands() {
  using enum RunMode;
  static const std::vector<Command> table = [] {
    std::vector<Command> t(command_table().begin(), command_table().end());
    t.push_back(make_command<std::uint32_t>("test_wait_at_gate", async_task, {"id"}, &wait_at_gate));
    t.push_back(make_command<>("test_quick", async_task, {}, &note_quick));
    t.push_back(make_command<std::string>("test_throw", main_thread, {"what"}, &throw_something));
    t.push_back(make_command<std::string>("test_async_throw", async_task, {"what"}, &throw_something));
    t.push_back(make_command<std::string, json>("test_echo_event", async_task, {"event", "payload"}, &echo_as_event));
    t.push_back(make_command<json>("test_emit_bytes", async_task, {"bytes"}, &emit_bytes));
    t.push_back(make_command<std::string>("test_fail_with", main_thread, {"text"}, &fail_with));
    return t;
  }();
  return table;
}

class BridgeTest : public SharedLauncherPage {
 protected:
  static void SetUpTestSuite() { open_page(bridge_test_commands()); }
  static void TearDownTestSuite() {
    gate().open();
    close_page();
  }
};

// Posted the way a page script could post them, past launcherBridge.
TEST_F(BridgeTest, MessagesWhoseKindOrNameIsNotTextAreRefused) {
  const std::string answers = run_js(view(), R"(
    const handler = window.webkit.messageHandlers.razoriv;
    const messages = [
      '{"kind":5}', '{"kind":{}}', '{"kind":null}', '{"kind":["invoke"]}', '{"kind":true}', '{}',
      '{"kind":"invoke","name":5}', '{"kind":"invoke","name":{}}', '{"kind":"invoke","name":null}',
      '{"kind":"invoke","name":["get_config"]}', '{"kind":"invoke"}',
      '[]', '"invoke"', 'not json', 7, { kind: 'invoke', name: 'get_config' }];
    const answers = [];
    for (const message of messages) {
      const reply = JSON.parse(await handler.postMessage(message));
      answers.push(reply.ok ? 'answered' : reply.error);
    }
    answers.push(await window.launcherBridge.invoke('get_launcher_version'));
    return answers;)");
  std::vector<std::string> expected(16, "malformed bridge message");
  expected.push_back("1.4.2");
  EXPECT_EQ(answers, ordered_json(expected).dump());
}

TEST_F(BridgeTest, CommandsThatThrowAreAnsweredWithTheFault) {
  const std::string answers = run_js(view(), R"(
    const answers = [];
    for (const command of ['test_throw', 'test_async_throw']) {
      for (const what of ['thread', 'json', 'other']) {
        answers.push(await window.launcherBridge.invoke(command, { what }).then(() => 'resolved', (error) => error));
      }
    }
    answers.push(await window.launcherBridge.invoke('get_launcher_version'));
    return answers;)");
  std::vector<std::string> expected;
  for (const char* command : {"test_throw", "test_async_throw"}) {
    const std::string prefix = std::string("command ") + command + " failed: ";
    expected.push_back(prefix + "Resource temporarily unavailable");
    expected.push_back(prefix + "[json.exception.type_error.302] type must be string, but is number");
    expected.push_back(prefix + "unknown error");
  }
  expected.push_back("1.4.2");
  EXPECT_EQ(answers, ordered_json(expected).dump());
  const std::string log = test::slurp(home_->data_dir() / "launcher.log");
  for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
    EXPECT_NE(log.find(expected[i] + "\n"), std::string::npos) << expected[i] << "\nlog:\n" << log;
  }
}

// Text crossing the bridge becomes well-formed UTF-8 on the way in and comes
// back the same; the expected value is what the page's own UTF-8 encoder
// and decoder make of it (an unpaired surrogate turns into U+FFFD, a byte
// order mark stays). Nothing in a payload or an event name may run as
// script.
TEST_F(BridgeTest, HostileTextReachesThePageIntactInEventsRepliesAndErrors) {
  const std::string result = run_js(view(), R"(
    const texts = [
      '</script><script>window.__pwned = 1</script>', '"]);window.__pwned = 1;//', "');window.__pwned = 1;//",
      '`${window.__pwned = 1}`', '\u2028\u2029', '\0 \x01 \x1f \x7f \\ \\u0041 \\" \\\\', '\ufeff',
      '\u{1F600}', '\ud800', 'a\udfffb', '\udc00\ud800', '\ud83d'];
    const names = ['download-progress', 'client-exited', '"]);window.__pwned = 1;//', '</script>', '\u2028'];
    const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
    const utf8 = (v) => typeof v === 'string' ? decoder.decode(new TextEncoder().encode(v))
      : Array.isArray(v) ? v.map(utf8)
      : v && typeof v === 'object' ? Object.fromEntries(Object.entries(v).map(([k, x]) => [utf8(k), utf8(x)])) : v;
    const canon = (v) => Array.isArray(v) ? v.map(canon)
      : v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])])) : v;
    const same = (a, b) => JSON.stringify(canon(a)) === JSON.stringify(canon(b));

    const seen = [];
    const stops = names.map((name) => window.launcherBridge.listen(name, (e) => seen.push([name, e.payload])));
    const faults = [];
    for (const name of names) {
      for (const text of texts) {
        const payload = { text, list: [text, 1.5, null, true, -7], ['key ' + text]: text };
        const want = utf8(payload);
        seen.length = 0;
        const value = await window.launcherBridge.invoke('test_echo_event', { event: name, payload })
          .catch((error) => 'failed: ' + error);
        if (!same(value, want)) faults.push(['reply', name, text, value]);
        if (seen.length !== 1 || seen[0][0] !== name || !same(seen[0][1], want)) faults.push(['event', name, text, seen.slice()]);
      }
    }
    for (const text of texts) {
      const error = await window.launcherBridge.invoke('test_fail_with', { text }).then(() => null, (e) => e);
      if (error !== utf8(text)) faults.push(['error', text, error]);
    }
    stops.forEach((stop) => stop());
    return { faults, pwned: window.__pwned ?? null };)");
  EXPECT_EQ(result, R"({"faults":[],"pwned":null})");
}

TEST_F(BridgeTest, BackEndTextThatIsNotUtf8ArrivesAsThePagesDecoderReadsIt) {
  const std::string result = run_js(view(), R"(
    const cases = [[0x61, 0xed, 0xa0, 0x80, 0x62], [0xff], [0xf0, 0x9f], [0xc0, 0xaf], [0xe2, 0x80, 0xa8],
                   [0x22, 0x5d, 0x29, 0x3b], [0x00, 0x7f], [0xf4, 0x90, 0x80, 0x80], [0xef, 0xbb, 0xbf]];
    const faults = [];
    for (const bytes of cases) {
      const want = new TextDecoder('utf-8', { ignoreBOM: true }).decode(Uint8Array.from(bytes));
      const seen = [];
      const stop = window.launcherBridge.listen('download-progress', (e) => seen.push(e.payload.label));
      const value = await window.launcherBridge.invoke('test_emit_bytes', { bytes });
      stop();
      if (value !== want || seen.length !== 1 || seen[0] !== want) faults.push([bytes, value, seen]);
    }
    return faults;)");
  EXPECT_EQ(result, "[]");
}

// Async commands that hang (a stalled download) must not hold up a command
// the page calls after them.
TEST_F(BridgeTest, HangingAsyncCommandsDoNotHoldUpALaterOne) {
  constexpr int kHanging = 12;
  const std::string quick = run_js(view(), R"(
    window.__hanging = Promise.all(Array.from({ length: )" + std::to_string(kHanging) + R"( },
      (_, id) => window.launcherBridge.invoke('test_wait_at_gate', { id })));
    return await window.launcherBridge.invoke('test_quick');)");
  const auto before_open = gate().history();
  gate().open();
  EXPECT_EQ(quick, "\"quick\"");
  // Taken before the gate opened: the quick command had run, no hanging one
  // had ended.
  EXPECT_EQ(std::ranges::count(before_open, std::string("quick")), 1);
  EXPECT_EQ(std::ranges::count_if(before_open, [](const std::string& e) { return e.starts_with("end "); }), 0);

  std::vector<int> ids(kHanging);
  for (int i = 0; i < kHanging; ++i) ids[i] = i;
  EXPECT_EQ(run_js(view(), "return await window.__hanging;"), ordered_json(ids).dump());
  EXPECT_EQ(gate().count("start "), static_cast<std::size_t>(kHanging));
  EXPECT_EQ(gate().count("end "), static_cast<std::size_t>(kHanging));
}

// Closing the window while commands run: every call the page made is still
// answered with its command's own result. The web view is taken out of the
// window first, so its page outlives the bridge and can be asked afterwards.
TEST(BridgeShutdown, EveryRunningCallIsAnsweredWhenTheBridgeGoes) {
  constexpr int kRunning = 8;
  test::TempHome home;
  Context context{.settings = test::closed_port_settings()};
  auto window = open_launcher_page(context, bridge_test_commands());
  ASSERT_NE(window, nullptr);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(window->web_view()));
  run_js(view, R"(
    window.__settled = [];
    for (let id = 0; id < )" + std::to_string(kRunning) + R"(; ++id) {
      window.launcherBridge.invoke('test_wait_at_gate', { id })
        .then((value) => window.__settled.push(value), (error) => window.__settled.push('failed: ' + error));
    }
    return null;)");
  const bool all_started = spin_until([&] { return gate().count("start ") == kRunning; }, std::chrono::seconds(10));
  EXPECT_TRUE(all_started) << "started: " << gate().count("start ");

  gtk_container_remove(GTK_CONTAINER(window->window()), GTK_WIDGET(view));
  gate().open();
  window.reset();

  std::string settled;
  spin_until([&] {
    settled = run_js(view, "return window.__settled.slice().sort();");
    return std::ranges::count(settled, ',') == kRunning - 1;
  }, std::chrono::seconds(10));
  EXPECT_EQ(settled, "[0,1,2,3,4,5,6,7]");
  g_object_unref(view);
}

}  // namespace
}  // namespace razoriv

// The bridge and the headless backend in-process, with a test configuration of our own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "shell/bridge.hpp"
#include "shell/mime.hpp"
#include "shell/rendering.hpp"
#include "shell/shell.hpp"

namespace kolvane::shell {
namespace {

// Extensions are matched exactly and case-sensitively: "/x.JS" falls back to
// application/octet-stream. A name that is only an extension ("/.js") or has no dot ("/js",
// "/README") also falls back. In "/a.b/icon.svg" the type comes from the last dot, not the first.
TEST(Mime, TypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  for (auto [path, type] : {
           Case{"/index.html", "text/html"},
           Case{"/assets/index-BmyiVAZq.js", "text/javascript"},
           Case{"/assets/index-D3ev-D23.css", "text/css"},
           Case{"/logo.png", "image/png"},
           Case{"/a.b/icon.svg", "image/svg+xml"},
           Case{"/data.json", "application/json"},
           Case{"/README", "application/octet-stream"},
           Case{"/.js", "application/octet-stream"},
           Case{"/js", "application/octet-stream"},
           Case{"/x.JS", "application/octet-stream"},
       }) {
    EXPECT_EQ(mime_type_for(path), type) << path;
  }
}

// Only the listed CPU rasterizers count as software. A GPU string that merely mentions LLVM (the
// AMD one) or wraps an Intel name (virgl) does not.
TEST(Rendering, SoftwareWhereGlDrawsOnTheCpu) {
  for (const char* name :
       {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa DRI swrast", "Software Rasterizer"}) {
    EXPECT_TRUE(is_software_renderer(name)) << name;
  }
  for (const char* name :
       {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
        "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)",
        "NVIDIA GeForce RTX 3060/PCIe/SSE2", "virgl (Intel(R) Iris(R) Xe Graphics)"}) {
    EXPECT_FALSE(is_software_renderer(name)) << name;
  }
  struct Case {
    const char* what;
    std::vector<GlDevice> devices;
    Rendering expected;
  };
  // Each GlDevice is a name and a software flag. One non-software device is enough for
  // Accelerated; an empty list or only software devices gives Software.
  const Case cases[] = {
      {"no GL at all", {}, Rendering::Software},
      {"only Mesa's CPU device", {{"software", true}}, Rendering::Software},
      {"a GPU beside the CPU device",
       {{"software", true}, {"/dev/dri/card0", false}},
       Rendering::Accelerated},
      {"one GPU", {{"/dev/dri/card1", false}}, Rendering::Accelerated},
  };
  for (const Case& c : cases) EXPECT_EQ(rendering_for(c.devices), c.expected) << c.what;
}

// Parsing is exact: no trimming and no case folding, so "Software" and "software " fail. The error
// quotes the rejected text as given, including an empty string.
TEST(Rendering, OverrideNamesOneOfTheTwoPaths) {
  EXPECT_EQ(parse_rendering("accelerated").value(), Rendering::Accelerated);
  EXPECT_EQ(parse_rendering("software").value(), Rendering::Software);
  for (const char* wrong : {"", "Software", "gpu", "software "}) {
    auto parsed = parse_rendering(wrong);
    ASSERT_FALSE(parsed) << wrong;
    EXPECT_EQ(parsed.error(), std::string("KOLVANE_RENDERING must be \"accelerated\" or "
                                          "\"software\", not \"") +
                                  wrong + "\"");
  }
}

// Valid names hold letters of any script, including those beyond the first plane, decimal digits
// (Nd), and the marks '-', '/', ':' and '_'. Other symbols, spaces, NUL and every form of
// malformed UTF-8 are rejected: stray bytes, cut-off and overlong sequences, surrogates and values
// above U+10FFFF.
TEST(EventNames, LettersAndDigitsOfEveryScriptAndFourMarks) {
  struct Case {
    std::string name;
    bool valid;
    const char* why;
  };
  using namespace std::string_literals;
  // The no-break-space case is split into two literals because "\xA0b" would be read as one hex
  // escape. The NUL case needs the s suffix, since a plain char pointer would end the string at
  // the NUL and leave "a".
  const Case cases[] = {
      {"install-progress", true, "the program's own event"},
      {"a/b:c_d", true, "the four marks"},
      {"x1", true, "ASCII digit"},
      {"ünïcødé", true, "Latin letters with marks, precomposed"},
      {"日本", true, "CJK letters (Lo)"},
      {"٣", true, "Arabic-Indic digit three (Nd)"},
      {"\xF0\x9D\x90\x80", true, "mathematical bold A: a letter outside the first plane"},
      {"", false, "empty"},
      {"a b", false, "space"},
      {"a.b", false, "full stop"},
      {"a\"b", false, "quote"},
      {"<x>", false, "angle brackets"},
      {"÷", false, "division sign (Sm)"},
      {"a\xC2\xA0"
       "b",
       false, "no-break space (Zs)"},
      {"€", false, "euro sign (Sc)"},
      {"²", false, "superscript two (No), not a decimal digit"},
      {"u\xCC\x88", false, "combining diaeresis (Mn) is neither letter nor digit"},
      {"a\0b"s, false, "NUL"},
      {"a\xFF", false, "byte that never starts a character"},
      {"\xC3", false, "cut-off sequence"},
      {"\xC1\x81", false, "overlong \"A\""},
      {"\xE0\x80\xAD", false, "overlong \"-\""},
      {"\xC0\xAF", false, "overlong \"/\""},
      {"\xED\xA0\x80", false, "surrogate"},
      {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.why;
}

// A Resolver and its copy share one answered state. Whichever answers first is sent, and any later
// answer from either is dropped.
TEST(Resolver, OnlyTheFirstAnswerIsSent) {
  std::vector<std::string> sent;
  Resolver resolver(7, [&](std::string message) { sent.push_back(std::move(message)); });
  Resolver copy = resolver;
  // The rejection text is JSON-escaped: quotes become \" and the invalid byte \xff becomes U+FFFD
  // (EF BF BD in the expected output).
  copy.reject_text("late \"one\"\xff");
  resolver.resolve("true");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0],
      "{\"kind\":\"answer\",\"id\":7,\"ok\":false,\"error\":\"late \\\"one\\\"\xef\xbf\xbd\"}");
  // The original reports answered() although only its copy answered, which shows the state is
  // shared rather than copied.
  EXPECT_TRUE(resolver.answered());
}

// A window that notes which of its primitives each operation reached.
class RecordingWindow final : public detail::WindowBackend {
 public:
  // Names of the primitives reached, in order; set_size also records the size it received.
  std::vector<std::string> calls;
  // A monitor is present by default; the test resets it later to check the no-monitor answer.
  std::optional<detail::Monitor> monitor = detail::Monitor{{3840, 2160}, 1.5};

  detail::Size inner_size() override {
    calls.emplace_back("inner_size");
    return {1760, 1000};
  }
  void set_size(detail::Size size) override {
    calls.push_back("set_size " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  double scale_factor() override {
    calls.emplace_back("scale_factor");
    return 2;
  }
  std::optional<detail::Monitor> current_monitor() override {
    calls.emplace_back("current_monitor");
    return monitor;
  }
  void minimize() override { calls.emplace_back("minimize"); }
  void close() override { calls.emplace_back("close"); }
  void start_dragging() override { calls.emplace_back("start_dragging"); }
  void toggle_maximize() override { calls.emplace_back("toggle_maximize"); }
};

// Each case checks both the JSON answer and exactly which primitive, if any, was reached. Rejected
// arguments must never reach the backend.
TEST(Bridge, WindowOperationsByNameOnTheBackendsPrimitives) {
  ShellConfig config;
  // Making every "window." command built in lets the bridge answer these itself. allows accepting
  // everything keeps permission checks from rejecting any case.
  config.is_builtin = [](std::string_view op) { return op.starts_with("window."); };
  config.allows = [](std::string_view, const Origin&) { return true; };
  std::vector<std::string> sent;
  RecordingWindow window;
  detail::Bridge bridge(
      config, [&](detail::PageId, std::string message) { sent.push_back(std::move(message)); },
      window);
  // Recorded calls are cleared before each invoke, so a case sees only its own primitives. An
  // empty string means nothing was sent.
  auto call = [&](std::string_view cmd, std::string_view args) {
    window.calls.clear();
    bridge.receive(R"({"kind":"invoke","id":1,"cmd":")" + std::string(cmd) + R"(","args":)" +
                       std::string(args) + "}",
                   Origin{"main", "main", true});
    return sent.empty() ? std::string() : sent.back();
  };
  auto answer = [](bool ok, std::string_view value) {
    return std::string(R"({"kind":"answer","id":1,"ok":)") +
           (ok ? R"(true,"value":)" : R"(false,"error":)") + std::string(value) + "}";
  };

  struct Case {
    const char* cmd;
    const char* args;
    const char* primitive;  // "" for none
    bool ok;
    const char* value;
  };
  // set_size rounds fractional sizes to the nearest integer: 1000.5 becomes 1001 and 499.4 becomes
  // 499. A zero width is out of range, and a missing height is reported as not a number.
  // window.internal_toggle_maximize reaches toggle_maximize.
  const Case cases[] = {
      {"window.inner_size", "{}", "inner_size", true, R"({"width":1760,"height":1000})"},
      {"window.scale_factor", "{}", "scale_factor", true, "2"},
      {"window.current_monitor", "{}", "current_monitor", true,
       R"({"width":3840,"height":2160,"scale_factor":1.5})"},
      {"window.set_size", R"({"width":1000.5,"height":499.4})", "set_size 1001x499", true, "null"},
      {"window.set_size", R"({"width":0,"height":500})", "", false,
       R"("window.set_size: \"width\" is out of range")"},
      {"window.set_size", R"({"width":640})", "", false,
       R"("window.set_size: \"height\" must be a number")"},
      {"window.minimize", "{}", "minimize", true, "null"},
      {"window.close", "{}", "close", true, "null"},
      {"window.start_dragging", "{}", "start_dragging", true, "null"},
      {"window.internal_toggle_maximize", "{}", "toggle_maximize", true, "null"},
      {"window.set_title", R"({"title":"x"})", "", false,
       R"("window.set_title is not supported by this shell")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.cmd, c.args), answer(c.ok, c.value)) << c.cmd << " " << c.args;
    std::vector<std::string> reached;
    // An empty primitive string means no backend call is expected for the case.
    if (*c.primitive) reached.emplace_back(c.primitive);
    EXPECT_EQ(window.calls, reached) << c.cmd << " " << c.args;
  }

  // With no current monitor the call still succeeds, answering null rather than an error.
  window.monitor.reset();
  EXPECT_EQ(call("window.current_monitor", "{}"), answer(true, "null"));

  // Once the window is gone no primitive is reached, whatever the arguments.
  bridge.window_closed();
  // The closed check comes before argument checks and before the unsupported check. set_size with
  // "{}" and set_title therefore both get "the window is closed" instead of their usual errors.
  for (const char* cmd : {"window.inner_size", "window.set_size", "window.set_title"}) {
    EXPECT_EQ(call(cmd, "{}"), answer(false, "\"" + std::string(cmd) + ": the window is closed\""));
    EXPECT_TRUE(window.calls.empty()) << cmd;
  }
}

// A page that loads anew must not receive what belonged to the one before: every answer and
// event goes out marked with the page it is for, which the backend checks on delivery.
TEST(Bridge, AnswersAndEventsKeepThePageTheyBelongTo) {
  ShellConfig config;
  config.is_builtin = [](std::string_view op) { return op.starts_with("event."); };
  config.allows = [](std::string_view, const Origin&) { return true; };
  std::vector<Resolver> held;
  // Every call reaching the handler (here only install_and_launch, as "event." commands are built
  // in) keeps its resolver. Its answer can then be given after the page has changed.
  config.handler = [&](Call call) {
    held.push_back(call.resolver);
    return true;
  };
  std::vector<std::pair<detail::PageId, std::string>> sent;
  RecordingWindow window;
  detail::Bridge bridge(
      config,
      [&](detail::PageId page, std::string message) {
        sent.emplace_back(page, std::move(message));
      },
      window);
  const Origin origin{"main", "main", true};
  auto invoke = [&](std::string_view cmd, std::string_view args) {
    bridge.receive(R"({"kind":"invoke","id":1,"cmd":")" + std::string(cmd) + R"(","args":)" +
                       std::string(args) + "}",
                   origin);
  };

  // Trace: the first page listens, gets a held call and receives event 1. reset_page gives a new
  // page id that inherits no listeners, so event 2 is sent nowhere. After the new page listens,
  // event 3 goes to it. Both held calls carry id 1; only the page tag tells their answers apart.
  const detail::PageId first = bridge.page();
  invoke("event.listen", R"({"event":"install-progress"})");
  invoke("install_and_launch", "{}");
  ASSERT_TRUE(bridge.emit("install-progress", "1"));
  bridge.reset_page();
  const detail::PageId second = bridge.page();
  EXPECT_NE(second, first);
  invoke("install_and_launch", "{}");                 // the same id from the new page
  // emit returns true even though no page listens, so its result does not mean the event was
  // delivered.
  ASSERT_TRUE(bridge.emit("install-progress", "2"));  // not listened to by the new page
  invoke("event.listen", R"({"event":"install-progress"})");
  ASSERT_TRUE(bridge.emit("install-progress", "3"));
  ASSERT_EQ(held.size(), 2u);
  // Answers are resolved after the reset, yet the old call's answer is still tagged with the first
  // page. The page is fixed when the call arrives, not when it is answered.
  held[0].resolve(R"("old")");
  held[1].resolve(R"("new")");

  const std::string listened = R"({"kind":"answer","id":1,"ok":true,"value":null})";
  auto event = [](std::string_view payload) {
    return R"({"kind":"event","event":"install-progress","payload":)" + std::string(payload) + "}";
  };
  EXPECT_EQ(sent, (std::vector<std::pair<detail::PageId, std::string>>{
                      {first, listened},
                      {first, event("1")},
                      {second, listened},
                      {second, event("3")},
                      {first, R"({"kind":"answer","id":1,"ok":true,"value":"old"})"},
                      {second, R"({"kind":"answer","id":1,"ok":true,"value":"new"})"},
                  }));
}

// Pipes take the place of standard input and output. A handler that throws is turned into a
// rejection carrying the exception's text. The headless shell gives calls the origin "main",
// local.
TEST(Headless, HandlerFaultsBecomeRejections) {
  int to_shell[2], from_shell[2];
  ASSERT_EQ(pipe(to_shell), 0);
  ASSERT_EQ(pipe(from_shell), 0);
  ShellConfig config;
  config.is_builtin = [](std::string_view op) { return op.starts_with("window."); };
  config.allows = [](std::string_view, const Origin& origin) { return origin.local; };
  config.handler = [](Call call) -> bool {
    if (call.cmd == "boom") throw std::runtime_error("handler failed");
    if (call.cmd == "origin") {
      call.resolver.resolve(
          json_string(call.origin.window_label + (call.origin.local ? " local" : " remote")));
      return true;
    }
    return false;
  };
  // The options are the input descriptor, the output descriptor and an empty monitor.
  auto shell = make_headless_shell(config, HeadlessOptions{to_shell[0], from_shell[1], {}});
  ASSERT_TRUE(shell);
  std::thread loop([&] { (*shell)->run(); });
  std::string input = R"({"kind":"invoke","id":1,"cmd":"boom"})"
                      "\n"
                      R"({"kind":"invoke","id":2,"cmd":"origin"})"
                      "\n"
                      R"({"kind":"invoke","id":3,"cmd":"window.close"})"
                      "\n";
  ASSERT_EQ(write(to_shell[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // join returns while to_shell[1] is still open, so run ends without reaching end of input; here
  // that follows the window.close built-in.
  loop.join();
  // The read loop below stops at end of file, which needs this write end closed.
  close(from_shell[1]);
  std::string output;
  char chunk[1024];
  for (ssize_t n; (n = read(from_shell[0], chunk, sizeof chunk)) > 0;) output.append(chunk, n);
  EXPECT_EQ(output, R"({"kind":"answer","id":1,"ok":false,"error":"handler failed"})"
                    "\n"
                    R"({"kind":"answer","id":2,"ok":true,"value":"main local"})"
                    "\n"
                    R"({"kind":"answer","id":3,"ok":true,"value":null})"
                    "\n");
  close(to_shell[0]);
  close(to_shell[1]);
  close(from_shell[0]);
}

}  // namespace
}  // namespace kolvane::shell

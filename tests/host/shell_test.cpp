// The bridge and the headless backend in-process, with a test configuration of our own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "shell/bridge.hpp"
#include "shell/mime.hpp"
#include "shell/shell.hpp"

namespace kolvane::shell {
namespace {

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

TEST(EventNames, AllowedCharacters) {
  for (const char* good : {"install-progress", "a/b:c_d", "x1", "\xc3\xa9t\xc3\xa9"}) {
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  }
  for (const char* bad : {"", "a b", "a.b", "a\"b", "<x>"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

TEST(Resolver, OnlyTheFirstAnswerIsSent) {
  std::vector<std::string> sent;
  Resolver resolver(7, [&](std::string message) { sent.push_back(std::move(message)); });
  Resolver copy = resolver;
  copy.reject_text("late \"one\"\xff");
  resolver.resolve("true");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0],
      "{\"kind\":\"answer\",\"id\":7,\"ok\":false,\"error\":\"late \\\"one\\\"\xef\xbf\xbd\"}");
  EXPECT_TRUE(resolver.answered());
}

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
      call.resolver.resolve(detail::json_string(call.origin.window_label +
                                                (call.origin.local ? " local" : " remote")));
      return true;
    }
    return false;
  };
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
  loop.join();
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

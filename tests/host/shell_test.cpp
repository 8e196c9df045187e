// The bridge and the headless backend in-process, with a test configuration of our own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "shell/bridge.hpp"
#include "shell/mime.hpp"
#include "shell/shell.hpp"

namespace kolvane::shell {
namespace {

// Per the table, the type follows the final extension, matched case-sensitively; a dot in a folder
// name is ignored, and a name that is only ".js", has no extension or has an upper-case one gets
// application/octet-stream.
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

// A name is accepted only when it is non-empty valid UTF-8 and every character is a letter of any
// script, a decimal digit (Nd), or one of "-", "/", ":" and "_"; any malformed sequence rejects
// the whole name.
TEST(EventNames, LettersAndDigitsOfEveryScriptAndFourMarks) {
  struct Case {
    std::string name;
    bool valid;
    const char* why;
  };
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL inside the std::string; a plain literal would end the name
  // at it.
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

// Copies of a Resolver share one answer: the copy's rejection goes out, the original's later
// resolve is dropped, and the original still reports answered().
TEST(Resolver, OnlyTheFirstAnswerIsSent) {
  std::vector<std::string> sent;
  Resolver resolver(7, [&](std::string message) { sent.push_back(std::move(message)); });
  Resolver copy = resolver;
  copy.reject_text("late \"one\"\xff");
  resolver.resolve("true");
  ASSERT_EQ(sent.size(), 1u);
  // The id 7 given at construction tags the answer; the quotes are escaped and the byte 0xFF
  // becomes U+FFFD (EF BF BD), so the message stays valid JSON and UTF-8.
  EXPECT_EQ(
      sent[0],
      "{\"kind\":\"answer\",\"id\":7,\"ok\":false,\"error\":\"late \\\"one\\\"\xef\xbf\xbd\"}");
  EXPECT_TRUE(resolver.answered());
}

// Drives the headless backend over two pipes: requests go into to_shell one JSON object per line,
// and answers come out of from_shell the same way.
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
  // run() blocks, so it gets its own thread while this one writes the requests.
  std::thread loop([&] { (*shell)->run(); });
  // A throwing handler, an origin query and the built-in window.close: the exception text becomes
  // the rejection, the headless origin reads as local window "main", and window.close answers
  // null.
  std::string input = R"({"kind":"invoke","id":1,"cmd":"boom"})"
                      "\n"
                      R"({"kind":"invoke","id":2,"cmd":"origin"})"
                      "\n"
                      R"({"kind":"invoke","id":3,"cmd":"window.close"})"
                      "\n";
  ASSERT_EQ(write(to_shell[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // The write end of to_shell is still open, so run() returns here without ever seeing end of
  // input; the expected output has window.close's answer last.
  loop.join();
  // Closing the only remaining write end lets read() below return 0 once the buffered answers are
  // drained, instead of blocking.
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

// The dispatcher and the command tasks, through kolvane-headless: the real start-up, shell
// bridge and permission table, with fake command bodies (fake_bodies.hpp).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "headless_process.hpp"

namespace kolvane::testing {
namespace {

using json = nlohmann::ordered_json;

// One call and the answer it must get: `ok` picks whether "value" or "error" is compared, and
// `value` is compared as dump() text, so a JSON string keeps its quotes and escapes.
struct Expected {
  std::string cmd;
  json args;
  bool ok;
  std::string value;  // the answer's "value" or "error" as JSON text
};

// Each case waits for its own answer before the next is sent, so a failure belongs to one call;
// the trace names the command and its arguments.
void expect_answers(HeadlessProcess& loader, const std::vector<Expected>& cases) {
  for (const Expected& c : cases) {
    json answer = loader.answer(loader.invoke(c.cmd, c.args));
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    EXPECT_EQ(answer["ok"], c.ok);
    // dump() text comparison makes key order and number spelling part of the check, e.g. 1 against
    // 1.0.
    EXPECT_EQ(answer[c.ok ? "value" : "error"].dump(), c.value);
  }
}

// Names match whole and by case: the name comes back verbatim in the error, so the trailing space
// shows as two spaces before "not found", and the empty name as two spaces after "Command".
// Unknown keys in the arguments do not matter to is_unbranded.
TEST(Dispatcher, MatchesWholeNamesExactly) {
  HeadlessProcess loader({"--fake-bodies"});
  expect_answers(
      loader,
      {
          {"is_unbranded", json::object(), true, "false"},
          {"is_unbranded", {{"anything", {1, 2}}}, true, "false"},
          {"list_products", json::object(), true, "[]"},
          {"Is_unbranded", json::object(), false, R"("Command Is_unbranded not found")"},
          {"list_products ", json::object(), false, R"("Command list_products  not found")"},
          {"open_urlx", json::object(), false, R"("Command open_urlx not found")"},
          {"get_version5", json::object(), false, R"("Command get_version5 not found")"},
          {"", json::object(), false, R"("Command  not found")"},
          {"window.no_such_operation", json::object(), false,
           R"("Command window.no_such_operation not found")"},
      });
}

TEST(Dispatcher, ArgumentFailuresAndDecoding) {
  HeadlessProcess loader({"--fake-bodies"});
  const std::string install = "invalid args `productId` for command `install_and_launch`: ";
  // Builds the whole expected error for a wrongly typed productId, dumped as a JSON string. For
  // example, type_error("integer `5`") ends "invalid type: integer `5`, expected a string". Null,
  // sequence and map name no value.
  auto type_error = [&](const std::string& found) {
    return json(install + "invalid type: " + found + ", expected a string").dump();
  };
  // An array for the arguments, or a key in another case ("productid"), counts as the key missing.
  // A `file` given as null counts as absent ("(none)"), and extra keys are ignored. An id of
  // "fail:<text>" fails with the text, including an empty one. "throw" answers with the
  // exception's message.
  expect_answers(
      loader,
      {
          {"get_versions", json::object(), false,
           json("invalid args `productId` for command `get_versions`: command get_versions "
                "missing required key productId")
               .dump()},
          {"get_versions", json::array({1}), false,
           json("invalid args `productId` for command `get_versions`: command get_versions "
                "missing required key productId")
               .dump()},
          {"get_versions",
           {{"productid", "a"}},
           false,
           json("invalid args `productId` for command `get_versions`: command get_versions "
                "missing required key productId")
               .dump()},
          {"install_and_launch", {{"productId", 5}}, false, type_error("integer `5`")},
          {"install_and_launch", {{"productId", -3}}, false, type_error("integer `-3`")},
          {"install_and_launch",
           {{"productId", 18446744073709551615ull}},
           false,
           type_error("integer `18446744073709551615`")},
          {"install_and_launch", {{"productId", 1.5}}, false, type_error("floating point `1.5`")},
          {"install_and_launch",
           {{"productId", 1000.0}},
           false,
           type_error("floating point `1000.0`")},
          {"install_and_launch", {{"productId", true}}, false, type_error("boolean `true`")},
          {"install_and_launch", {{"productId", nullptr}}, false, type_error("null")},
          {"install_and_launch", {{"productId", {1}}}, false, type_error("sequence")},
          {"install_and_launch", {{"productId", {{"a", 1}}}}, false, type_error("map")},
          // The first failing parameter in declaration order is the one reported.
          {"install_and_launch", {{"productId", 5}, {"file", 7}}, false, type_error("integer `5`")},
          {"install_and_launch",
           {{"productId", "p"}, {"file", 7}},
           false,
           json("invalid args `file` for command `install_and_launch`: invalid type: integer "
                "`7`, expected a string")
               .dump()},
          {"install_and_launch", {{"productId", "p"}}, true, R"x("installed p (none)")x"},
          {"install_and_launch",
           {{"productId", "p"}, {"file", nullptr}},
           true,
           R"x("installed p (none)")x"},
          {"install_and_launch",
           {{"productId", "p"}, {"file", "a/1.0.exe"}},
           true,
           R"("installed p a/1.0.exe")"},
          {"open_url",
           {{"url", false}},
           false,
           json("invalid args `url` for command `open_url`: invalid type: boolean `false`, "
                "expected a string")
               .dump()},
          {"open_url", {{"url", "https://x.test/"}, {"extra", 1}}, true, "null"},
          {"open_product_folder", {{"productId", "p"}}, true, "null"},
          {"get_versions", {{"productId", ""}}, true, R"([""])"},
          {"get_versions", {{"productId", "fail:"}}, false, R"("")"},
          {"get_versions",
           {{"productId", "fail:no \"such\" product"}},
           false,
           R"("no \"such\" product")"},
          {"open_product_folder", {{"productId", "throw"}}, false, R"("fake body threw")"},
      });
}

TEST(Dispatcher, MalformedMessagesAreDroppedAndMissingArgsCountAsEmpty) {
  HeadlessProcess loader({"--fake-bodies"});
  // None of the first four lines gets an answer: one is not JSON, one has no id and one has a
  // string id. That makes the first line out the answer to 9007199254740993, an id above 2^53 that
  // must come back exactly as sent.
  loader.send_line("not json");
  loader.send_line(R"({"kind":"invoke","cmd":"is_unbranded"})");
  loader.send_line(R"({"kind":"invoke","id":"7","cmd":"is_unbranded"})");
  loader.send_line(R"({"kind":"invoke","id":9007199254740993,"cmd":"is_unbranded"})");
  // No "args" counts as empty arguments, so the missing key is reported.
  loader.send_line(R"({"kind":"invoke","id":12,"cmd":"get_versions"})");
  // A cmd that is not a string is still answered, with ok false.
  loader.send_line(R"({"kind":"invoke","id":13,"cmd":5})");
  auto first = loader.next_line();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, R"({"kind":"answer","id":9007199254740993,"ok":true,"value":false})");
  json missing = loader.answer(12);
  EXPECT_EQ(missing["error"],
            "invalid args `productId` for command `get_versions`: command get_versions missing "
            "required key productId");
  EXPECT_EQ(loader.answer(13)["ok"], false);
}

TEST(Dispatcher, StalledTaskBlocksOnlyItself) {
  HeadlessProcess loader({"--fake-bodies"});
  // Both calls wait on the same name "a".
  long long stalled = loader.invoke("get_versions", {{"productId", "stall:a"}});
  long long stalled_too = loader.invoke("get_versions", {{"productId", "stall:a"}});
  // Answered while both stalled calls still wait.
  EXPECT_EQ(loader.answer(loader.invoke("is_unbranded"))["value"], false);
  EXPECT_EQ(loader.answer(loader.invoke("get_versions", {{"productId", "x"}}))["value"],
            json::array({"x"}));
  // No answer to a stalled call has turned up among the messages received so far.
  EXPECT_TRUE(loader.seen.empty());
  // The single release of "a" wakes both stalled calls, since every waiter rechecks the released
  // set.
  EXPECT_EQ(loader.answer(loader.invoke("open_url", {{"url", "release:a"}}))["value"], nullptr);
  EXPECT_EQ(loader.answer(stalled)["value"], json::array({"stall:a"}));
  EXPECT_EQ(loader.answer(stalled_too)["value"], json::array({"stall:a"}));
}

TEST(Dispatcher, EveryTaskCommandLeavesTheMainThreadFree) {
  // --stall-list-products makes list_products wait on the name "list_products", so it needs a
  // release of its own.
  HeadlessProcess loader({"--fake-bodies", "--stall-list-products"});
  const std::pair<std::string, json> stalled_calls[] = {
      {"list_products", json::object()},
      {"get_versions", {{"productId", "stall:a"}}},
      {"install_and_launch", {{"productId", "stall:a"}}},
      {"open_product_folder", {{"productId", "stall:a"}}},
      {"open_url", {{"url", "stall:a"}}},
  };
  std::vector<long long> stalled;
  // Each task command is stalled in turn. A quick is_unbranded answer after each one shows that
  // the stalled body holds a thread other than the one reading input.
  for (const auto& [cmd, args] : stalled_calls) {
    stalled.push_back(loader.invoke(cmd, args));
    // A body that ran on the main thread would hold this answer back for good.
    EXPECT_EQ(loader.answer(loader.invoke("is_unbranded"))["value"], false) << cmd;
  }
  EXPECT_TRUE(loader.seen.empty()) << "no stalled call is answered before its release";
  loader.answer(loader.invoke("open_url", {{"url", "release:a"}}));
  // The first release frees the four "stall:a" calls; this one frees list_products.
  loader.answer(loader.invoke("open_url", {{"url", "release:list_products"}}));
  for (long long id : stalled) EXPECT_EQ(loader.answer(id)["ok"], true) << id;
}

TEST(Dispatcher, EveryCallIsAnsweredExactlyOnce) {
  HeadlessProcess loader({"--fake-bodies"});
  const int calls = 40;
  // Odd i calls get_versions and even i calls open_product_folder. productId is "throw" when i is
  // a multiple of 3 (0, 3, 6, …) and "ok" otherwise. Failing bodies must be answered too.
  for (int i = 0; i < calls; ++i) {
    loader.invoke(i % 2 ? "get_versions" : "open_product_folder",
                  {{"productId", i % 3 ? "ok" : "throw"}});
  }
  // Counting relies on the ids being 1 to 40; .at() throws for any other id.
  std::vector<int> answers(calls + 1, 0);
  for (int i = 0; i < calls; ++i) {
    auto message = loader.next_message();
    ASSERT_TRUE(message);
    answers.at((*message)["id"].get<int>())++;
  }
  // Nothing more arrives before the end of the output.
  loader.close_input();
  while (auto message = loader.next_message()) answers.at((*message)["id"].get<int>())++;
  // Each id counted exactly once, after the output ended, rules out both lost and doubled answers;
  // wait() then checks the process ended with status 0.
  for (int id = 1; id <= calls; ++id) EXPECT_EQ(answers[id], 1) << "id " << id;
  EXPECT_EQ(loader.wait(), 0);
}

TEST(Events, ReachOnlyListeningPagesInSendingOrder) {
  HeadlessProcess loader({"--fake-bodies"});
  // Not listening yet: nothing but the answer arrives.
  loader.answer(loader.invoke("install_and_launch", {{"productId", "events:3"}}));
  EXPECT_TRUE(loader.seen.empty());

  EXPECT_EQ(loader.answer(loader.invoke("event.listen", {{"event", "install-progress"}}))["value"],
            nullptr);
  // Both installs run at once, so their events may interleave.
  long long install = loader.invoke("install_and_launch", {{"productId", "events:200"}});
  long long other = loader.invoke("install_and_launch", {{"productId", "events:100"}});
  loader.answer(install);
  loader.answer(other);
  // Each install's events arrive in order and before its answer; the two may interleave.
  std::map<std::string, std::uint32_t> next_index;
  // next_index counts each product's events in arrival order, and each payload's index must equal
  // that count. Final counts of 200 and 100 show that no event was lost or repeated.
  for (const json& message : loader.seen) {
    ASSERT_EQ(message["kind"], "event");
    ASSERT_EQ(message["event"], "install-progress");
    const json& payload = message["payload"];
    EXPECT_EQ(payload["index"], next_index[payload["product_id"]]++);
  }
  EXPECT_EQ(next_index["events:200"], 200u);
  EXPECT_EQ(next_index["events:100"], 100u);

  // The payload reaches the page byte for byte, escaping and 64-bit sizes included.
  loader.seen.clear();
  // Sent as a raw line with id 500 so the event line can be read as text. The file name holds a
  // backslash and a quote, and the total 5368709120 does not fit 32 bits.
  loader.send_line(
      R"({"kind":"invoke","id":500,"cmd":"install_and_launch","args":{"productId":"events:1"}})");
  EXPECT_EQ(loader.next_line(),
            R"({"kind":"event","event":"install-progress","payload":{"product_id":"events:1",)"
            R"("phase":"download","index":0,"total_files":1,"current_file":"dir\\\"q\".bin",)"
            R"("file_bytes_done":0,"file_bytes_total":5368709120}})");
  loader.answer(500);

  // After unlistening, a new install's events reach nothing.
  loader.answer(loader.invoke("event.unlisten", {{"event", "install-progress"}}));
  loader.answer(loader.invoke("install_and_launch", {{"productId", "events:3"}}));
  EXPECT_TRUE(loader.seen.empty());
}

TEST(Events, ListenRejectsBadNames) {
  HeadlessProcess loader({"--fake-bodies"});
  // A missing name, a number, a name with a space and an empty name are each refused.
  for (json args :
       {json::object(), json{{"event", 5}}, json{{"event", "a b"}}, json{{"event", ""}}}) {
    EXPECT_EQ(loader.answer(loader.invoke("event.listen", args))["ok"], false) << args;
  }
}

// The window is simulated at 880×500, scale 1, on a 1920×1080 monitor. A width of 1000.4 gives
// 1000. A string width is refused naming the field. The maximize toggle makes the inner size the
// monitor's.
TEST(BuiltIns, WindowOperationsOnTheSimulatedWindow) {
  HeadlessProcess loader({"--fake-bodies"});
  expect_answers(loader,
                 {
                     {"window.inner_size", json::object(), true, R"({"width":880,"height":500})"},
                     {"window.scale_factor", json::object(), true, "1"},
                     {"window.current_monitor", json::object(), true,
                      R"({"width":1920,"height":1080,"scale_factor":1})"},
                     {"window.set_size", {{"width", 1000.4}, {"height", 500}}, true, "null"},
                     {"window.inner_size", json::object(), true, R"({"width":1000,"height":500})"},
                     {"window.set_size",
                      {{"width", "wide"}, {"height", 500}},
                      false,
                      R"("window.set_size: \"width\" must be a number")"},
                     {"window.minimize", json::object(), true, "null"},
                     {"window.start_dragging", json::object(), true, "null"},
                     {"window.internal_toggle_maximize", json::object(), true, "null"},
                     {"window.inner_size", json::object(), true, R"({"width":1920,"height":1080})"},
                 });
  // Operations the permission table does not grant are refused by name.
  for (const char* refused :
       {"window.set_title", "window.set_position", "window.toggle_maximize", "window.maximize"}) {
    // Only the start of the error is checked, and the arguments play no part in the refusal.
    json answer = loader.answer(loader.invoke(refused, {{"title", "x"}}));
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(
        answer["error"].get<std::string>().starts_with(std::string(refused) + " not allowed"))
        << answer;
  }
  // Closing the window ends the process with status 0.
  loader.answer(loader.invoke("window.close"));
  EXPECT_EQ(loader.wait(), 0);
}

TEST(BuiltIns, NoMonitor) {
  // With --no-monitor there is no monitor to report, so the value is null.
  HeadlessProcess loader({"--fake-bodies", "--no-monitor"});
  EXPECT_EQ(loader.answer(loader.invoke("window.current_monitor"))["value"], nullptr);
}

TEST(Startup, RealBodiesWithoutBucketSettings) {
  // A missing setting fails the bucket commands with a text naming it; start-up still succeeds.
  HeadlessProcess loader(
      {}, {"KOLVANE_R2_ENDPOINT=", "KOLVANE_R2_ACCESS_KEY_ID=", "KOLVANE_R2_SECRET_ACCESS_KEY="});
  json listed = loader.answer(loader.invoke("list_products"));
  EXPECT_EQ(listed["ok"], false);
  EXPECT_NE(listed["error"].get<std::string>().find("KOLVANE_R2_ENDPOINT"), std::string::npos)
      << listed;
  json refused = loader.answer(loader.invoke("open_url", {{"url", "http://x.test/"}}));
  // open_url refuses a plain http address before doing anything.
  EXPECT_EQ(refused["error"], "Only https URLs are allowed");
  EXPECT_EQ(loader.answer(loader.invoke("is_unbranded"))["value"], false);
}

}  // namespace
}  // namespace kolvane::testing

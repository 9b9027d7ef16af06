#pragma once

// Shared pieces of the link tests: parsing a link that must parse, and running page scripts in
// a real JavaScript engine (Node's vm) against a stand-in window that records what they did.

#include "support/process.h"
#include "support/result.h"
#include "support/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cv::testing {

inline url::Url link(std::string_view text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error();
    return parsed.value_or(url::Url{});
}

// "ok", or the error text: readable when a check fails.
template <class T> std::string outcome(const Result<T>& result) {
    return result ? "ok" : result.error();
}

// For each script: {"error": text} when it did not run, else {"globals": the window members it
// set, "events": every dispatched event as {type, detail} and every navigation as {assign}}.
inline nlohmann::json run_in_page(const std::vector<std::string>& scripts) {
    static const std::string program = R"js(
const vm = require('node:vm');
const results = JSON.parse(process.argv[1]).map((script) => {
  const events = [];
  const window = {
    dispatchEvent: (e) => { events.push({ type: e.type, detail: e.detail }); return true; },
    location: { assign: (to) => { events.push({ assign: to }); } },
  };
  class CustomEvent {
    constructor(type, init) { this.type = type; this.detail = init ? init.detail : null; }
  }
  try {
    vm.runInNewContext(script, { window, CustomEvent });
  } catch (e) {
    return { error: String(e) };
  }
  const globals = {};
  for (const name of Object.keys(window)) {
    if (name !== 'dispatchEvent' && name !== 'location') globals[name] = window[name];
  }
  return { globals, events };
});
process.stdout.write(JSON.stringify(results));
)js";
    const auto ran = run_captured("node", {"-e", program, nlohmann::json(scripts).dump()});
    EXPECT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->status.code, 0) << ran->err;
    return nlohmann::json::parse(ran->out, nullptr, false);
}

} // namespace cv::testing

#pragma once

// Sends one request to the dispatcher and waits for its answer.

#include "commands/dispatcher.h"
#include "tests/support/test_app.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

namespace cv::testing {

inline platform::CommandRequest json_request(std::string name, std::string body) {
    return {.name = std::move(name),
            .body = std::move(body),
            .raw = false,
            .headers = {},
            .page_url = "corvantine-app://localhost/",
            .window_label = "main"};
}

// A pending answer: the dispatcher may answer before it returns or later from another thread.
class Pending {
  public:
    Pending(App& app, platform::CommandRequest request) {
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        answer_ = promise->get_future();
        commands::dispatch(app, std::move(request),
                           [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
    }
    bool ready() const {
        return answer_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Gives up after a minute so that a lost answer fails the test instead of hanging it.
    Result<std::string> get() {
        if (answer_.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            return fail("test_timeout: no answer within a minute");
        }
        return answer_.get();
    }

  private:
    std::future<Result<std::string>> answer_;
};

inline Result<std::string> call(App& app, platform::CommandRequest request) {
    return Pending(app, std::move(request)).get();
}

// A shell script made executable, standing in for a program.
inline std::filesystem::path write_script(const std::filesystem::path& path,
                                          const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

} // namespace cv::testing

// User feedback to the cloud service's /feedback endpoint.  Needs no opt-in;
// every failure reaches the user as a text.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "app/ipc_args.h"

namespace mirelo {

inline constexpr std::chrono::milliseconds kFeedbackTimeout{10'000};

// Checks and sends one feedback: null on any 2xx answer, else the text for the
// user.  The request may take kFeedbackTimeout in all.
std::expected<void, std::string> submit_feedback(const std::filesystem::path& db, const ipc::FeedbackPayload& payload);

// The same with another bound on the whole request (tests shorten it).
std::expected<void, std::string> submit_feedback_within(const std::filesystem::path& db,
                                                        const ipc::FeedbackPayload& payload,
                                                        std::chrono::milliseconds timeout);

}  // namespace mirelo

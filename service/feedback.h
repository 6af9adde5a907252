#pragma once
// Feedback from the dialog of the front end: the message completed with the
// version, the system's name and the account, posted as one JSON object.
#include <optional>
#include <string>

#include "core/bounded.h"
#include "core/json.h"
#include "core/result.h"

namespace cv::service {

struct FeedbackMessage {
    std::string topic;
    std::string message;
    std::string email;
    std::string token;
    std::string kind;
    std::string version;
    std::string os;
    std::string context;
    std::string screenshot;
};
inline auto json_record(FeedbackMessage*) {
    using namespace json;
    using F = FeedbackMessage;
    return record<F>("FeedbackMessage", field("topic", &F::topic), field("message", &F::message),
                     field("email", &F::email), field("token", &F::token), field("kind", &F::kind),
                     field("version", &F::version), field("os", &F::os),
                     field("context", &F::context), field("screenshot", &F::screenshot));
}

struct FeedbackInput {
    NameText topic;
    MessageText message;
    std::optional<NameText> email;
    std::optional<NameText> kind;
    std::optional<MessageText> context;
    std::optional<PictureData> screenshot;
};
// The `send_feedback` arguments.
inline auto json_record(FeedbackInput*) {
    using namespace json;
    return record<FeedbackInput>(
        "FeedbackInput", field("topic", &FeedbackInput::topic, required),
        field("message", &FeedbackInput::message, required), field("email", &FeedbackInput::email),
        field("kind", &FeedbackInput::kind), field("context", &FeedbackInput::context),
        field("screenshot", &FeedbackInput::screenshot));
}

// What is posted for `input`, with the account from Config and `os_name`.
FeedbackMessage compose_feedback(const FeedbackInput& input, const std::string& os_name);

// Posts to api_main_feedback.php; success when the reply's `success` is true.
// Blocks: run it on the blocking pool.
Status send_feedback(const FeedbackInput& input);

}  // namespace cv::service

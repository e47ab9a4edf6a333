#pragma once
// One opened token-classification model: token ids in, a matrix of class scores out.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick {

class InferenceSession {
public:
    // A failure of the runtime or the model; its text is the whole description.
    class RuntimeError : public std::runtime_error {
    public:
        explicit RuntimeError(const std::string& description) : std::runtime_error(description) {}
        std::string description() const { return what(); }
    };

    // Logits of one pass: `rows` × `classes` values, row-major.
    struct Output {
        std::vector<float> logits;
        std::int64_t classes = 0;
    };

    virtual ~InferenceSession() = default;

    // One forward pass over the ids (the attention mask is all ones); throws RuntimeError.
    // Never called from two threads at once.
    virtual Output run(std::span<const std::int64_t> ids) = 0;
    // The runtime's own version text, "?" when it reports none.
    virtual std::string version() const = 0;
};

// Opens a session on a model file with a runtime library and an intra-op thread count;
// throws InferenceSession::RuntimeError.
using SessionOpener = std::function<std::unique_ptr<InferenceSession>(
    const std::filesystem::path& library, const std::filesystem::path& model, std::int32_t threads)>;

}  // namespace tarnwick

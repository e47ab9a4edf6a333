#pragma once
// What detectors promise, and the joined text that document detectors read.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/EntityCategory.hpp"
#include "core/document/Records.hpp"

namespace tarnwick {

// Looks at one text at a time; never fails. Implementations keep no state between calls.
class Detector {
public:
    virtual ~Detector() = default;
    virtual std::u16string_view identifier() const = 0;
    virtual CategorySet categories() const = 0;
    virtual std::vector<Detection> detect(std::u16string_view text) const = 0;
};

// Thrown when work is cancelled; passed on unchanged by every layer.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// Progress and cancellation for one document-detector run.
class DetectionContext {
public:
    DetectionContext(std::function<void(double)> progressHandler, std::function<bool()> cancelled)
        : progressHandler(std::move(progressHandler)), cancelled(std::move(cancelled)) {}

    // Clamps to 0...1 (NaN becomes 0) before passing it on.
    void report(double fraction) const;
    // Throws CancellationError once the run should stop.
    void checkCancellation() const;

    std::function<void(double)> progressHandler;
    std::function<bool()> cancelled;
};

// A detector that cannot run at all: a notice for the user and the technical cause.
class DetectorUnavailable : public std::exception {
public:
    DetectorUnavailable(std::string notice, std::string reason);
    const std::string& notice() const { return notice_; }
    const std::string& reason() const { return reason_; }
    // "<notice> (<reason>)".
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    friend bool operator==(const DetectorUnavailable& a, const DetectorUnavailable& b) {
        return a.notice_ == b.notice_ && a.reason_ == b.reason_;
    }

private:
    std::string notice_;
    std::string reason_;
    std::string description_;
};

// Reads a whole document's joined text; may be slow, report progress, be cancelled or unavailable.
class DocumentDetector {
public:
    virtual ~DocumentDetector() = default;
    virtual std::u16string_view identifier() const = 0;
    virtual CategorySet categories() const = 0;
    // Throws CancellationError, DetectorUnavailable, or any other error on failure.
    virtual std::vector<Detection> detect(std::u16string_view text, const DetectionContext& context) const = 0;
};

struct ClassifiedSpan {
    Span span;
    std::u16string label;
    double score = 0;
    friend bool operator==(const ClassifiedSpan&, const ClassifiedSpan&) = default;
};

class TokenClassifier {
public:
    virtual ~TokenClassifier() = default;
    // Throws on failure.
    virtual std::vector<ClassifiedSpan> classify(std::u16string_view text) const = 0;
};

// How a document arranges its segments into visual lines (a form's label and value, a table row).
struct ContextLayout {
    // A field's label, read like an optional shared text; an empty label is not the same as none.
    // A table repeats its column labels in every row and has a field per cell, so this takes the
    // eight bytes of the shared text alone: an empty label is held as one marker text.
    class Label {
    public:
        Label() = default;
        Label(std::nullopt_t) {}
        Label(SharedText text) : text_(text.empty() ? emptyMark() : std::move(text)) {}
        Label(std::u16string text) : Label(SharedText(std::move(text))) {}
        Label(std::u16string_view text) : Label(SharedText(text)) {}
        Label(const char16_t* text) : Label(SharedText(text)) {}
        Label(const std::optional<SharedText>& text) {
            if (text) *this = Label(*text);
        }
        Label(const std::optional<std::u16string>& text) {
            if (text) *this = Label(SharedText(*text));
        }

        bool has_value() const { return !text_.empty(); }
        explicit operator bool() const { return has_value(); }
        // The empty text for none.
        const SharedText& operator*() const { return marked() ? none() : text_; }
        const SharedText* operator->() const { return &**this; }
        operator std::optional<std::u16string>() const {
            return has_value() ? std::optional<std::u16string>((**this).string()) : std::nullopt;
        }

        friend bool operator==(const Label& a, const Label& b) { return a.has_value() == b.has_value() && *a == *b; }
        friend bool operator==(const Label& a, std::u16string_view b) { return a.has_value() && *a == b; }
        friend bool operator==(const Label& a, const std::u16string& b) { return a == std::u16string_view(b); }
        friend bool operator==(const Label& a, const char16_t* b) { return a == std::u16string_view(b); }
        friend bool operator==(const Label& a, std::nullopt_t) { return !a.has_value(); }

    private:
        static const SharedText& emptyMark() {
            static const SharedText mark(u"\uFFFF");
            return mark;
        }
        static const SharedText& none() {
            static const SharedText text;
            return text;
        }
        // Copies of the marker share its stored text.
        bool marked() const { return text_.data() == emptyMark().data(); }

        SharedText text_;
    };
    struct Field {
        std::int64_t segmentID = 0;
        Label label;
        friend bool operator==(const Field&, const Field&) = default;
    };
    static_assert(sizeof(Field) == 16, "one per table cell");
    std::vector<std::vector<Field>> lines;
    friend bool operator==(const ContextLayout&, const ContextLayout&) = default;
};

// The joined text of a document's segments, and the way back to them.
class DocumentText {
public:
    struct Piece {
        std::int64_t segmentIndex = 0;
        std::int64_t location = 0;
        std::int64_t length = 0;
        std::int64_t end() const { return location + length; }
        friend bool operator==(const Piece&, const Piece&) = default;
    };

    // `including`, when given, limits the text to the segments at those positions. The segments
    // are not kept: each one's text stands in the joined text at its piece.
    DocumentText(const std::vector<Segment>& segments, const ContextLayout* layout = nullptr,
                 const std::set<std::int64_t>* including = nullptr);

    const std::u16string& text() const { return text_; }
    const std::vector<Piece>& pieces() const { return pieces_; }

    // Detections in the joined text, mapped onto the segments they cover (by segment position).
    std::map<std::int64_t, std::vector<Detection>> segmentDetections(const std::vector<Detection>& detections) const;

private:
    std::u16string text_;
    std::vector<Piece> pieces_;
};

}  // namespace tarnwick

// Location, length, label and score, with 0 and -0 hashing alike.
template <>
struct std::hash<tarnwick::ClassifiedSpan> {
    std::size_t operator()(const tarnwick::ClassifiedSpan& s) const noexcept;
};

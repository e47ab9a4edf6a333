// Any bytes either open as a mail message or fail with DocumentError; what opens renders back
// unchanged when nothing is replaced, and a copy with every segment replaced reads back.
#include <cstddef>
#include <cstdint>

#include "core/document/EmailDocument.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    // The first byte picks the container and the options; the rest is the file.
    if (size == 0) return 0;
    const bool emlx = (data[0] & 1) != 0;
    RenderOptions options;
    options.removeUnreadableAttachments = (data[0] & 2) != 0;
    const Bytes bytes(data + 1, data + size);
    try {
        const EmailDocument document(bytes, emlx);
        RenderOptions keepAll;
        keepAll.removeUnreadableAttachments = false;
        if (!emlx && document.render({}, keepAll) != bytes) __builtin_trap();
        ReplacementLists everything;
        for (const Segment& segment : document.segments()) {
            const auto length = static_cast<std::int64_t>(segment.text.size());
            everything[segment.id].push_back(Replacement{Span{0, length / 2}, u"[PERSON_1]"});
            everything[segment.id].push_back(Replacement{Span{length / 2, length - length / 2}, u"\u00FCx"});
        }
        const Bytes masked = document.render(everything, options);
        if (!document.outputText(masked)) __builtin_trap();
    } catch (const DocumentError&) {
    }
    return 0;
}

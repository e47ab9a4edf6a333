#include "core/document/Document.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/document/MemoryBudget.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

std::string messageFor(DocumentError::Kind kind, const std::string& payload) {
    switch (kind) {
        case DocumentError::Kind::unsupportedFormat:
            return "Tarnwick can't open ." + payload + " files yet.";
        case DocumentError::Kind::unreadable:
            return "The file couldn't be read: " + payload;
        case DocumentError::Kind::renderFailed:
            return "The masked copy couldn't be written: " + payload;
        case DocumentError::Kind::encrypted:
            return "This file is password-protected. Remove the password, then try again.";
        case DocumentError::Kind::tooLarge:
            return "This file is too large to mask on this computer: " + payload + ".";
    }
    return payload;
}

std::string lowercaseUtf8(std::string_view text) {
    return unicode::toUtf8(unicode::lowercased(unicode::fromUtf8(text)));
}

}  // namespace

DocumentError::DocumentError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), message_(messageFor(kind_, payload_)) {}

FormatRegistry::FormatRegistry(std::vector<std::shared_ptr<const DocumentFormat>> formats) {
    registerContentsOf(formats);
}

void FormatRegistry::registerFormat(std::shared_ptr<const DocumentFormat> format) {
    if (!format) return;
    const std::string_view id = format->identifier();
    std::erase_if(formats_, [&](const auto& f) { return f->identifier() == id; });
    formats_.push_back(std::move(format));
}

void FormatRegistry::registerContentsOf(const std::vector<std::shared_ptr<const DocumentFormat>>& formats) {
    for (const auto& f : formats) registerFormat(f);
}

std::set<std::string> FormatRegistry::allFileExtensions() const {
    std::set<std::string> all;
    for (const auto& f : formats_) all.insert(f->fileExtensions().begin(), f->fileExtensions().end());
    return all;
}

const DocumentFormat* FormatRegistry::formatForExtension(std::string_view extension) const {
    const std::string key = lowercaseUtf8(extension);
    for (auto it = formats_.rbegin(); it != formats_.rend(); ++it)
        if ((*it)->fileExtensions().count(key)) return it->get();
    return nullptr;
}

const DocumentFormat* FormatRegistry::formatFor(const std::filesystem::path& file) const {
    return formatForExtension(lowercasedExtension(file));
}

std::shared_ptr<MaskableDocument> FormatRegistry::open(const std::filesystem::path& file) const {
    const std::string extension = lowercasedExtension(file);
    const DocumentFormat* format = formatForExtension(extension);
    if (!format) throw DocumentError::unsupportedFormat(extension);
    Bytes data = readFile(file);
    MemoryBudget::require(data.size());
    return format->open(std::move(data), extension);
}

std::string lowercasedExtension(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    return lowercaseUtf8(std::string_view(name).substr(dot + 1));
}

Bytes readFile(const std::filesystem::path& file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) throw std::system_error(errno, std::generic_category(), file.string());
    Bytes data;
    std::uint8_t buffer[1 << 16];
    while (true) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
        data.insert(data.end(), buffer, buffer + n);
        if (n < sizeof buffer) {
            if (std::ferror(f.get())) throw std::system_error(EIO, std::generic_category(), file.string());
            break;
        }
    }
    return data;
}

}  // namespace tarnwick

#pragma once
// Helpers for the web-engine tests: script results, log lines and Word documents made by the
// fixture script.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <QWebEnginePage>
#include <QWebEngineScript>

#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {

// The result of a script in the page, waiting for it with the harness's pump.
inline QVariant evaluate(DesktopHarness& harness, QWebEnginePage& page, const QString& script,
                         quint32 world = QWebEngineScript::ApplicationWorld) {
    QVariant result;
    bool done = false;
    page.runJavaScript(script, world, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    harness.pump([&] { return done; }, 20);
    return result;
}

// The messages of one log category while it lives.
class LogLines {
public:
    explicit LogLines(const char* category) : category_(category) {
        current() = this;
        previous_ = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    bool contains(const std::string& text) const {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (const std::string& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines;

private:
    static LogLines*& current() {
        static LogLines* lines = nullptr;
        return lines;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        LogLines* self = current();
        if (self && context.category && std::string(context.category) == self->category_)
            self->lines.push_back(message.toStdString());
    }
    std::string category_;
    QtMessageHandler previous_ = nullptr;
};

// Runs the fixture script into `folder`; "letter.docx", or "large.docx" of about `bytes` bytes.
inline std::filesystem::path wordFixture(const std::filesystem::path& folder, std::int64_t bytes = 0) {
    std::string command = std::string("/usr/bin/python3 '") + TARNWICK_WORD_FIXTURE_SCRIPT + "' '" + folder.string() + "'";
    if (bytes > 0) command += " " + std::to_string(bytes);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return folder / (bytes > 0 ? "large.docx" : "letter.docx");
}

}  // namespace tarnwick::testing

#pragma once
// Text from documents and file names reaches Qt only as plain text: Qt guesses rich text from
// anything that looks like a tag, which would let a file name or a detection style the window.

#include <filesystem>
#include <string>
#include <string_view>

#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

namespace tarnwick::PlainText {

QString fromUtf16(std::u16string_view text);
QString fromUtf8(std::string_view text);
QString fromPath(const std::filesystem::path& path);
std::u16string toUtf16(const QString& text);
std::string toUtf8(const QString& text);
std::filesystem::path toPath(const QString& text);

// A label that never reads its text as markup.
QLabel* label(const QString& text, QWidget* parent = nullptr);
void setLabel(QLabel& label, const QString& text);
// Tooltips have no plain-text switch: the text goes in escaped, with its line breaks kept.
QString toolTip(const QString& text);
// A message box whose texts are all plain.
void makePlain(QMessageBox& box);

}  // namespace tarnwick::PlainText

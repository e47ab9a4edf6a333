/*
 * Converts between Qt and standard strings, with paths passing through UTF-8 in both directions,
 * and forces labels and message boxes to show their text literally.
 */
#include "Tarnwick/shell/PlainText.hpp"

#include <QLabel>
#include <QMessageBox>

namespace tarnwick::PlainText {

QString fromUtf16(std::u16string_view text) {
    // QChar and char16_t are both 16 bits wide. The explicit length keeps embedded nulls, and the
    // string copies the units.
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString fromPath(const std::filesystem::path& path) { return fromUtf8(path.string()); }

std::u16string toUtf16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

std::string toUtf8(const QString& text) { return text.toUtf8().toStdString(); }

std::filesystem::path toPath(const QString& text) { return std::filesystem::path(toUtf8(text)); }

QLabel* label(const QString& text, QWidget* parent) {
    auto* result = new QLabel(parent);
    setLabel(*result, text);
    return result;
}

void setLabel(QLabel& label, const QString& text) {
    label.setTextFormat(Qt::PlainText);
    label.setText(text);
}

QString toolTip(const QString& text) {
    // An empty text must stay empty, because the wrapped paragraph would count as a tooltip.
    if (text.isEmpty()) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void makePlain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    // Reaches only labels that exist now, so call this after the box's texts are set.
    for (QLabel* child : box.findChildren<QLabel*>()) child->setTextFormat(Qt::PlainText);
}

}  // namespace tarnwick::PlainText

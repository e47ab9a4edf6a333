#pragma once
// The licence notices of the open-source parts the program uses, read from its resources.

#include <QDialog>

#include "Tarnwick/shell/Desktop.hpp"

class QPlainTextEdit;

namespace tarnwick {

class AcknowledgementsView : public QDialog {
    Q_OBJECT
public:
    inline static const QString noticesFolder = QStringLiteral(":/notices");

    explicit AcknowledgementsView(Desktop& desktop, QWidget* parent = nullptr);

    // The notices in `folder`, each left out when missing or not UTF-8.
    static QString notices(const QString& folder = noticesFolder);

    QPlainTextEdit* text() const { return text_; }

private:
    QPlainTextEdit* text_;
};

}  // namespace tarnwick

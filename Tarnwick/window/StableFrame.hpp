#pragma once
// A column of the review layout sized from fixed minimum and ideal lengths rather than from its
// content, so a column does not change width when what it shows changes. The content fills it.

#include <optional>

#include <QWidget>

namespace tarnwick {

class StableFrame : public QWidget {
public:
    StableFrame(QWidget* content, double minWidth, double minHeight, std::optional<double> idealWidth,
                std::optional<double> idealHeight, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
    double minWidth_;
    double minHeight_;
    std::optional<double> idealWidth_;
    std::optional<double> idealHeight_;
};

}  // namespace tarnwick

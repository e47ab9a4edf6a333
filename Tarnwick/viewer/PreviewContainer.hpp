#pragma once
// A plain view that holds one content view filling it; a new content replaces the old one at
// once. It asks for no size of its own, so the layout around it decides.

#include <QPointer>
#include <QSize>
#include <QWidget>

namespace tarnwick {

class PreviewContainer : public QWidget {
public:
    explicit PreviewContainer(QSize ideal, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // Takes `view` over; the previous content goes. Nothing empties the container.
    void setContent(QWidget* view);

    QSize sizeHint() const override { return ideal_; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QSize ideal_;
    QPointer<QWidget> content_;
};

}  // namespace tarnwick

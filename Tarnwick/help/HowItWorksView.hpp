#pragma once
// A fixed explanation of what Tarnwick does with a document, with a way to the licence notices.

#include <QDialog>
#include <QPointer>

#include "Tarnwick/shell/Desktop.hpp"

namespace tarnwick {

class AcknowledgementsView;

class HowItWorksView : public QDialog {
    Q_OBJECT
public:
    explicit HowItWorksView(Desktop& desktop, QWidget* parent = nullptr);

    // Opens the notices as a sheet over this one.
    void showAcknowledgements();
    // The notices sheet while it is open over this one.
    AcknowledgementsView* acknowledgements() const { return acknowledgements_; }

private:
    Desktop& desktop_;
    QPointer<AcknowledgementsView> acknowledgements_;
};

}  // namespace tarnwick

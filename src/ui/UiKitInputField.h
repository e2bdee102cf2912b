#pragma once

#include <QLineEdit>

namespace vu {

// A single-line field: white, rounded, no border line; text black 16 semibold, hint grey 16 semibold.
// The line edit is its own controller (text()) and focus node.
class UiKitInputField : public QLineEdit
{
    Q_OBJECT
public:
    static constexpr int kHeight = 50;

    explicit UiKitInputField(const QString &hintText, QWidget *parent = nullptr);
    QString hintText() const { return placeholderText(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace vu
